// The demonstration programs under pcsim against DOSBox as the peer kernel:
// console bytes, exit statuses and files must be the same, case by case.
// KEYECHO runs only here: it never ends under a real kernel without a key
// that breaks it.
#include <gtest/gtest.h>

#include <map>

#include "asm.h"
#include "dosbox_runner.h"
#include "pcsim/machine.h"

namespace {

// The demonstration programs run where nothing promises them zero upper
// halves, as on a real PC.
pcsim::MachineConfig demo_config() {
    pcsim::MachineConfig cfg;
    cfg.max_instructions = 50'000'000;
    cfg.dirty_upper_halves = true;
    return cfg;
}

std::map<std::string, std::string> files_of(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.size() > 4 && name.substr(name.size() - 4) == ".COM") continue;
        std::ifstream f(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        out[name] = ss.str();
    }
    return out;
}

struct DemoCase {
    std::string program;  // e.g. "ARGENV"
    std::string args;
    std::string input;
    std::map<std::string, std::string> files_before;
};

// Environment strings DOSBox hands programs, read from ARGENV's own output
// there, so that pcsim can be given the same block.
std::vector<std::string> environment_after(const std::string& output) {
    std::vector<std::string> env;
    auto at = output.find("\r\nEnvironment:\r\n");
    if (at == std::string::npos) return env;
    std::string rest = output.substr(at + 16);
    size_t p = 0;
    while (p < rest.size()) {
        size_t e = rest.find("\r\n", p);
        if (e == std::string::npos) break;
        env.push_back(rest.substr(p, e - p));
        p = e + 2;
    }
    return env;
}

TEST(DemosAgainstDosbox, SameOutputStatusAndFiles) {
    const std::string long_file(3000, 'x');
    const DemoCase cases[] = {
        {"ARGENV", "", "", {}},
        {"ARGENV", "a b c", "", {}},
        {"ARGENV", "\"with blanks  in\" x \"\" z", "", {}},
        {"WILDTEST", "", "", {}},
        {"WILDTEST", "ignored args", "", {}},
        {"WRITETST", "", "", {}},
        {"WRITETST", "NEW.TXT", "", {}},
        {"WRITETST", "LONG.TXT extra", "", {{"LONG.TXT", long_file}}},
        {"WRITETST", "NODIR\\X.TXT", "", {}},
        {"WRITETST", "NUL", "", {}},
        {"SYSDEMO", "", "hello there\r", {}},
        {"SYSDEMO", "x y", "\r", {}},
        {"SYSDEMO", "", "abc\bd\r", {}},
    };
    // DOSBox: one session per case keeps the folders apart.
    std::vector<testutil::DosOutcome> peer;
    std::vector<std::map<std::string, std::string>> peer_files;
    for (const auto& c : cases) {
        testutil::DosboxRunner dos;
        dos.install(c.program);
        for (auto& [n, b] : c.files_before) dos.put_file(n, b);
        std::string cmd = c.program + ".COM" + (c.args.empty() ? "" : " " + c.args);
        peer.push_back(dos.run(testutil::DosCase{cmd, c.input}));
        peer_files.push_back(files_of(dos.drive_c()));
    }
    std::vector<std::string> env = environment_after(peer[0].output);
    ASSERT_FALSE(env.empty()) << peer[0].output;

    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.program + " " + c.args);
        TempDrive drive;
        fs::copy_file(testutil::com_path(c.program), drive.dir() / (c.program + ".COM"));
        for (auto& [n, b] : c.files_before) drive.put(n, b);
        pcsim::MachineConfig cfg = demo_config();
        cfg.environment = env;
        // The peer runs "PROG < IN > OUT": the same here.
        cfg.redirect_stdin = cfg.redirect_stdout = true;
        pcsim::Machine m(cfg);
        m.mount_folder('C', drive.dir().string());
        m.set_input(c.input);
        auto r = m.run("C:\\" + c.program + ".COM", c.args);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.console_output, peer[i].output);
        EXPECT_EQ(r.exit_status, peer[i].status);
        EXPECT_EQ(files_of(drive.dir()), peer_files[i]);
    }
}

// WRITETST on a full disk and on a read-only file, under pcsim alone (the
// peer would need a small file system of its own for the first).
TEST(DemosInPcsim, WriteTestFullDiskAndReadOnly) {
    TempDrive drive;
    fs::copy_file(testutil::com_path("WRITETST"), drive.dir() / "WRITETST.COM");
    drive.put("RO.TXT", "old");
    pcsim::Machine m(demo_config());
    m.mount_folder('C', drive.dir().string());
    m.set_read_only("C:\\RO.TXT");
    auto r = m.run("C:\\WRITETST.COM", "RO.TXT");
    EXPECT_EQ(r.console_output, "Error opening file\r\n");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(drive.get("RO.TXT"), "old");
    uint64_t used = fs::file_size(drive.dir() / "WRITETST.COM") + 3;
    m.set_drive_limit('C', used + 4);
    r = m.run("C:\\WRITETST.COM", "FULL.TXT");
    EXPECT_EQ(r.console_output, "Error writing\r\n");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(drive.get("FULL.TXT"), "Test");
    // A device is opened without the cut, and its stream is line-buffered:
    // the text up to the line feed, then the zero byte at the flush.
    m.set_drive_limit('C', UINT64_MAX);
    r = m.run("C:\\WRITETST.COM", "CON");
    EXPECT_EQ(r.console_output, std::string("Testi\r\n\0Write OK\r\n", 18));
    EXPECT_EQ(r.exit_status, 0);
}

// A line longer than the buffer: the kernel keeps 59 characters, beeps for
// the rest and still stores the CR. (DOSBox 0.74 never ends this input: it
// beeps at the CR of a full buffer too, so it cannot serve as the peer.)
TEST(DemosInPcsim, SysdemoFullLine) {
    TempDrive drive;
    fs::copy_file(testutil::com_path("SYSDEMO"), drive.dir() / "SYSDEMO.COM");
    pcsim::Machine m(demo_config());
    m.mount_folder('C', drive.dir().string());
    m.set_input(std::string(70, 'k') + "\r");
    auto r = m.run("C:\\SYSDEMO.COM");
    ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    std::string echo = std::string(59, 'k') + std::string(11, '\a') + "\r";
    std::string answer = "You typed: " + std::string(59, 'k') + "\r\n";
    EXPECT_NE(r.console_output.find(echo + answer), std::string::npos) << r.console_output;
    EXPECT_EQ(r.exit_status, 0);
}

// KEYECHO: echo without the kernel echoing, CR alone, extended keys as 0
// and the scan code, bytes 80h-FFh, nothing before a line feed, and
// Ctrl-C ending it with what was still buffered lost.
TEST(DemosInPcsim, KeyEcho) {
    TempDrive drive;
    fs::copy_file(testutil::com_path("KEYECHO"), drive.dir() / "KEYECHO.COM");
    struct Case { std::string script; std::string shown; };
    const Case cases[] = {
        {"abc\\n", "abc\r\n"},
        {"abc", ""},                                  // never flushed
        {std::string(130, 'x'), std::string(128, 'x')}, // a full line buffer appears at once
        {"\\r\\n", "\r\r\n"},
        {"\\k48\\k3B\\n", std::string("\0\x48\0\x3B\r\n", 6)},
        {"\\x80\\xFF\\xE9\\n", "\x80\xFF\xE9\r\n"},
        {"one\\ntwo\\cthree\\n", "one\r\n^C\r\n"},  // "two" lost, "three" never read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        pcsim::MachineConfig cfg = demo_config();
        pcsim::Machine m(cfg);
        m.mount_folder('C', drive.dir().string());
        m.add_keys(pcsim::parse_key_script(c.script));
        auto r = m.run("C:\\KEYECHO.COM");
        EXPECT_EQ(r.console_output, c.shown);
        EXPECT_EQ(r.termination_type, 1);
        bool ctrl_c = c.script.find("\\c") != std::string::npos;
        EXPECT_EQ(r.reason, ctrl_c ? pcsim::StopReason::exited : pcsim::StopReason::input_exhausted);
    }
}

}  // namespace
