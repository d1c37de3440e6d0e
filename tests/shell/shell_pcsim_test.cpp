// SHELL.COM in the emulated PC: the table of batch files that every kernel
// must run alike, then what only the emulated PC can show: typed commands
// at the prompt, the first shell's start, DIR's layout, where a pipe's file
// lives, children that fail or are stopped, and the memory the shell keeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

#include "dosbox_runner.h"
#include "pcsim/machine.h"
#include "shell_cases.h"

namespace fs = std::filesystem;
using namespace shell_test;

namespace {

const std::vector<std::string> kEnvironment = {"PATH=C:\\", "COMSPEC=C:\\SHELL.COM", "TEMP=C:\\TMP"};

// Drive C: holding the programs and a test's files.
struct Drive {
    Drive() {
        std::string pattern = (fs::temp_directory_path() / "shell-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        for (const auto& p : installed_programs()) install(p + ".COM", p);
    }
    ~Drive() { fs::remove_all(dir); }
    void install(const std::string& name, const std::string& program) const {
        fs::create_directories((dir / name).parent_path());
        fs::copy_file(testutil::com_path(program), dir / name, fs::copy_options::overwrite_existing);
    }
    void put(const std::string& name, const std::string& bytes) const {
        if (!name.empty() && name.back() == '/') return (void)fs::create_directories(dir / name);
        fs::create_directories((dir / name).parent_path());
        testutil::write_bytes(dir / name, bytes);
    }
    // Every file and folder on the drive, as "SUB/X.TXT" and "SUB/".
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            std::string n = fs::relative(e.path(), dir).generic_string();
            names.insert(e.is_directory() ? n + "/" : n);
        }
        return names;
    }
    fs::path dir;
};

struct ShellRun {
    std::string output;
    int status;
    pcsim::StopReason reason;
};

ShellRun run_shell(const Drive& drive, const std::string& args, const std::string& keys = "",
              std::vector<std::string> environment = kEnvironment) {
    pcsim::MachineConfig cfg;
    cfg.max_instructions = 400'000'000;
    cfg.environment = std::move(environment);
    pcsim::Machine m(cfg);
    m.mount_folder('C', drive.dir.string());
    m.add_keys(pcsim::parse_key_script(keys));
    auto r = m.run("C:\\SHELL.COM", args);
    return {r.console_output, r.exit_status, r.reason};
}

class BatchRun : public testing::TestWithParam<ShellCase> {};

TEST_P(BatchRun, WritesWhatItShouldAndLeavesTheFiles) {
    const ShellCase& c = GetParam();
    Drive drive;
    for (const auto& [name, bytes] : c.files) drive.put(name, bytes);
    for (const auto& [name, program] : c.programs) drive.install(name, program);
    drive.put("RUN.BAT", text_of(c.batch));
    std::set<std::string> expected = drive.listing();
    ShellRun r = run_shell(drive, "/C RUN.BAT" + (c.args.empty() ? "" : " " + c.args));
    ASSERT_EQ(r.reason, pcsim::StopReason::exited);
    EXPECT_EQ(r.output, written(c, true));
    EXPECT_EQ(r.status, c.status);
    for (const auto& [name, bytes] : c.after) {
        expected.insert(name);
        EXPECT_EQ(testutil::read_bytes(drive.dir / name), bytes) << name;
    }
    // Nothing else is left behind: no pipe files, no stray outputs.
    EXPECT_EQ(drive.listing(), expected);
}

INSTANTIATE_TEST_SUITE_P(Shell, BatchRun, testing::ValuesIn(shell_cases()),
                         [](const testing::TestParamInfo<ShellCase>& i) { return i.param.name; });

// --- typed at the prompt ---------------------------------------------------------

struct TypedCase {
    std::string name;
    std::string args;     // SHELL's command line
    std::string keys;     // typed
    std::string shown;    // the whole console
    pcsim::StopReason reason = pcsim::StopReason::exited;
};
void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

const TypedCase kTyped[] = {
    {"EachCommandThenABlankLineAndThePrompt", "", "ECHO hi\rCD SUB\r\rEXIT\r",
     "C:\\>ECHO hi\r\nhi\r\n\r\nC:\\>CD SUB\r\n\r\nC:\\SUB>\r\nC:\\SUB>EXIT\r\n"},
    {"ProgramsAndPipesTyped", "", "PROBE TAIL  x\rTYPE LIST.TXT|SORT\rexit\r",
     "C:\\>PROBE TAIL  x\r\n[8] TAIL  x|\r\n\r\nC:\\>TYPE LIST.TXT|SORT\r\n" + kSorted + "\r\nC:\\>exit\r\n"},
    {"EchoOffHidesThePrompt", "", "ECHO OFF\rECHO quiet\rECHO ON\rEXIT\r",
     "C:\\>ECHO OFF\r\nECHO quiet\r\nquiet\r\nECHO ON\r\n\r\nC:\\>EXIT\r\n"},
    {"BackspaceEditsTheLine", "", "ECHX\bO ok\rEXIT\r",
     "C:\\>ECHX\b \bO ok\r\nok\r\n\r\nC:\\>EXIT\r\n"},
    {"CtrlCAtThePromptKeepsTheShell", "", "ECH\\cECHO alive\rEXIT\r",
     "C:\\>ECH^C\r\nECHO alive\r\nalive\r\n\r\nC:\\>EXIT\r\n"},
    {"FirstShellRunsAutoexecAndIgnoresExit", "/P", "EXIT\rECHO still here\r",
     "\r\nC:\\>ECHO from autoexec \r\nfrom autoexec \r\n\r\nC:\\>EXIT\r\n\r\nC:\\>ECHO still here\r\nstill here\r\n\r\nC:\\>",
     pcsim::StopReason::input_exhausted},
    {"OneCommandWithSlashC", "/C ECHO one | SORT", "", "one \r\n"},
    {"ABatchFileTypedRunsToItsEnd", "", "AUTOEXEC\rEXIT\r",
     "C:\\>AUTOEXEC\r\n\r\nC:\\>ECHO from autoexec \r\nfrom autoexec \r\n\r\nC:\\>EXIT\r\n"},
};

class Typed : public testing::TestWithParam<TypedCase> {};

TEST_P(Typed, ShowsWhatADosPromptShows) {
    const TypedCase& c = GetParam();
    Drive drive;
    drive.put("SUB/", "");
    drive.put("TMP/", "");
    drive.put("LIST.TXT", kList);
    drive.put("AUTOEXEC.BAT", "ECHO from autoexec %1\r\n");
    ShellRun r = run_shell(drive, c.args, c.keys);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.output, c.shown);
}

INSTANTIATE_TEST_SUITE_P(Shell, Typed, testing::ValuesIn(kTyped),
                         [](const testing::TestParamInfo<TypedCase>& i) { return i.param.name; });

}  // namespace
