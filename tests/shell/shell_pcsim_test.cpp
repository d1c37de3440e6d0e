// SHELL.COM in the emulated PC: the table of batch files that every kernel
// must run alike, then what only the emulated PC can show: typed commands
// at the prompt, the first shell's start, DIR's layout, where a pipe's file
// lives, children that fail or are stopped, and the memory the shell keeps.
#include <gtest/gtest.h>

#include <utime.h>

#include <cstdlib>
#include <ctime>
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
    explicit Drive(bool with_programs = true) {
        std::string pattern = (fs::temp_directory_path() / "shell-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        if (with_programs)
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
    std::set<std::string> listing() const { return shell_test::listing(dir); }
    fs::path dir;
};

struct ShellRun {
    std::string output;
    int status;
    pcsim::StopReason reason;
};

ShellRun run_shell(const Drive& drive, const std::string& args, const std::string& keys = "",
                   std::vector<std::string> environment = kEnvironment, pcsim::RunResult* result = nullptr,
                   const Drive* drive_d = nullptr) {
    pcsim::MachineConfig cfg;
    cfg.max_instructions = 400'000'000;
    cfg.environment = std::move(environment);
    // As demanding as a real kernel may be: upper register halves it does
    // not define are left dirty, and no access may leave its segment.
    cfg.dirty_upper_halves = true;
    cfg.strict_segments = true;
    pcsim::Machine m(cfg);
    m.mount_folder('C', drive.dir.string());
    if (drive_d) m.mount_folder('D', drive_d->dir.string());
    m.set_current_drive('C');
    m.add_keys(pcsim::parse_key_script(keys));
    auto r = m.run("C:\\SHELL.COM", args);
    if (result) *result = r;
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
    {"VerClsAndPause", "", "VER\rCLS\rPAUSE\rxEXIT\r",
     "C:\\>VER\r\n\r\nDOS Version 5.00\r\n\r\nC:\\>CLS\r\n\x1B[2J\x1B[HC:\\>PAUSE\r\n"
     "Press any key to continue . . .\r\n\r\nC:\\>EXIT\r\n"},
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

// --- what only the emulated PC shows ----------------------------------------------

// A file's time stamp, as the kernel shows the host's (in local time).
void stamp(const fs::path& p, int year, int month, int day, int hour, int minute) {
    setenv("TZ", "UTC", 1);
    tzset();
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    utimbuf times{timegm(&t), timegm(&t)};
    ASSERT_EQ(utime(p.c_str(), &times), 0) << p;
}

std::string with_commas(uintmax_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

// Blanks to the left of `text` up to `width` characters.
std::string right(const std::string& text, size_t width) {
    return std::string(text.size() < width ? width - text.size() : 0, ' ') + text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
}

// Each line as expected; one given as "~regex" only matches it.
void expect_lines(const std::string& output, const std::vector<std::string>& expected) {
    std::vector<std::string> got = lines_of(output);
    for (size_t i = 0; i < std::max(got.size(), expected.size()); ++i) {
        std::string g = i < got.size() ? got[i] : "<none>";
        std::string e = i < expected.size() ? expected[i] : "<none>";
        if (!e.empty() && e[0] == '~')
            EXPECT_TRUE(std::regex_match(g, std::regex(e.substr(1)))) << "line " << i << ": " << g << "\n  against " << e;
        else
            EXPECT_EQ(g, e) << "line " << i;
    }
}

TEST(ShellDir, ShowsTheDosLayout) {
    Drive drive(false);
    drive.install("SHELL.COM", "SHELL");
    drive.put("A.TXT", std::string(1234, 'a'));
    drive.put("LONGNAME.DAT", std::string(1234567, 'l'));
    drive.put("NOEXT", "hello");
    drive.put("INNER/", "");
    uintmax_t shell_size = fs::file_size(drive.dir / "SHELL.COM");
    for (const char* n : {"A.TXT", "LONGNAME.DAT", "INNER", "SHELL.COM"}) stamp(drive.dir / n, 2024, 3, 5, 14, 7);
    stamp(drive.dir / "NOEXT", 2023, 12, 31, 0, 30);
    ShellRun r = run_shell(drive, "", "DIR\rDIR *.TXT\rDIR /W\rDIR INNER\rDIR NONE.XYZ\rDIR Q:\rDIR /X\rDIR A B\rEXIT\r");
    const std::string volume = " Volume in drive C has no label";
    const std::string free_line = "~ {32}bytes free|( +[0-9,]+ bytes free)";
    std::string all_bytes = with_commas(1234 + 1234567 + 5 + shell_size);
    std::string five_files = "        5 file(s)" + right(all_bytes, 15) + " bytes";
    expect_lines(r.output, {
        "C:\\>DIR", volume, " Directory of C:\\", "",
        "A        TXT          1,234 03-05-24  2:07p",
        "INNER            <DIR>      03-05-24  2:07p",
        "LONGNAME DAT      1,234,567 03-05-24  2:07p",
        "NOEXT                     5 12-31-23 12:30a",
        "SHELL    COM " + right(with_commas(shell_size), 14) + " 03-05-24  2:07p",
        five_files, free_line, "",
        "C:\\>DIR *.TXT", volume, " Directory of C:\\", "",
        "A        TXT          1,234 03-05-24  2:07p",
        "        1 file(s)          1,234 bytes", free_line, "",
        "C:\\>DIR /W", volume, " Directory of C:\\", "",
        "A.TXT           [INNER]         LONGNAME.DAT    NOEXT           SHELL.COM",
        five_files, free_line, "",
        "C:\\>DIR INNER", volume, " Directory of C:\\INNER", "",
        ".                <DIR>      03-05-24  2:07p",
        "~\\.\\.               <DIR>      \\d\\d-\\d\\d-\\d\\d [ 1]\\d:\\d\\d[ap]",
        "        2 file(s)              0 bytes", free_line, "",
        "C:\\>DIR NONE.XYZ", volume, " Directory of C:\\", "", "File not found", "",
        "C:\\>DIR Q:", "Invalid drive specification", "",
        "C:\\>DIR /X", "Invalid switch - /X", "",
        "C:\\>DIR A B", "Too many parameters", "",
        "C:\\>EXIT"});
    // The free bytes stand right-aligned where DOS puts them.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex("\r\n( +[0-9,]+) bytes free\r\n")));
    EXPECT_EQ(m[1].length(), 32);
}

// The file between two commands of a pipe: in TEMP's folder when it names
// one, else in the current directory; gone once the line has run.
TEST(ShellPipe, FileLiesInTempAndIsRemoved) {
    Drive drive;
    drive.put("TMP/", "");
    ShellRun in_temp = run_shell(drive, "/C DIR C:\\TMP | FIND \"_PIPE\"");
    EXPECT_NE(in_temp.output.find("_PIPE1   TMP "), std::string::npos) << in_temp.output;
    ShellRun in_current = run_shell(drive, "/C DIR | FIND \"_PIPE\"", "", {"PATH=C:\\"});
    EXPECT_NE(in_current.output.find("_PIPE1   TMP "), std::string::npos) << in_current.output;
    std::set<std::string> expected = {"TMP/"};
    for (const auto& p : installed_programs()) expected.insert(p + ".COM");
    EXPECT_EQ(drive.listing(), expected);
}

// A child stopped by Ctrl-C: the batch file asks whether to go on.
TEST(ShellChild, StoppedByCtrlCLeavesTheShellWorking) {
    Drive drive;
    drive.install("SYSDEMO.COM", "SYSDEMO");
    drive.put("CC.BAT", "@ECHO OFF\r\nSYSDEMO\r\nECHO next\r\n");
    const std::string stopped = "ab^C\r\nTerminate batch job (Y/N)?";
    ShellRun go_on = run_shell(drive, "/C CC", "ab\\cxN");
    EXPECT_NE(go_on.output.find(stopped + "X\r\n" + "Terminate batch job (Y/N)?N\r\nnext\r\n"), std::string::npos)
        << go_on.output;
    ShellRun stop = run_shell(drive, "/C CC", "ab\\cY");
    EXPECT_NE(stop.output.find(stopped + "Y\r\n"), std::string::npos) << stop.output;
    EXPECT_EQ(stop.output.find("next"), std::string::npos) << stop.output;
    ShellRun typed = run_shell(drive, "", "SYSDEMO\r\\cECHO alive\rEXIT\r");
    EXPECT_NE(typed.output.find("^C\r\n\r\nC:\\>ECHO alive\r\nalive\r\n"), std::string::npos) << typed.output;
}

// Children the kernel will not start: the shell says why and goes on.
TEST(ShellChild, ThatCannotLoadLeavesTheShellWorking) {
    Drive drive;
    drive.put("BAD.COM", "MZ" + std::string(100, '\0'));
    ShellRun r = run_shell(drive, "", "BAD\rPROBE HOG\rPROBE EXIT 1\rECHO alive\rEXIT\r");
    expect_lines(r.output, {"C:\\>BAD", "Invalid format", "",
                            "~C:\\\\>PROBE HOG", "~took [0-9]+", "",
                            "C:\\>PROBE EXIT 1", "Not enough memory", "",
                            "C:\\>ECHO alive", "alive", "", "C:\\>EXIT"});
}

// The memory the shell keeps while a child runs, on the deepest line the
// tests know (a pipe into a batch file whose lines are an IF and a pipe),
// with the stack it leaves to spare there, firmware use included.
TEST(ShellMemory, SmallWhileAChildRunsWithStackToSpare) {
    Drive drive;
    drive.put("TMP/", "");
    drive.put("LIST.TXT", kList);
    drive.put("DEEP.BAT", "IF EXIST LIST.TXT DIR LIST.TXT | FIND \"LIST\"\r\nIF EXIST LIST.TXT PROBE MEM | SORT\r\n");
    pcsim::RunResult result;
    ShellRun r = run_shell(drive, "", "DEEP | SORT\rEXIT\r", kEnvironment, &result);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex("parent block ([0-9]+) environment ([0-9]+) largest")))
        << r.output;
    unsigned block = std::stoul(m[1]);
    // The block was shrunk from all memory to the shell's image, data and
    // stack, and the environment lies inside it.
    EXPECT_LT(block, 0x1000u);
    EXPECT_EQ(m[2], "0");
    ASSERT_TRUE(result.lowest_sp.count(result.psp));
    unsigned stack_bottom = block * 16 - SHELL_STACK_SIZE;
    unsigned spare = result.lowest_sp.at(result.psp) - stack_bottom;
    std::cout << "SHELL.COM keeps " << block << " paragraphs while a child runs; "
              << spare << " bytes of its stack to spare on the deepest line\n";
    RecordProperty("resident_paragraphs", block);
    RecordProperty("stack_to_spare", spare);
    EXPECT_GE(spare, 256u);
}

// SET into a full environment says so and keeps what was there, the value
// it would have replaced included.
TEST(ShellEnvironment, FullKeepsTheOldValues) {
    Drive drive;
    const std::string a(110, 'a'), b(110, 'b'), c(45, 'c'), d(120, 'd');
    drive.put("FULL.BAT", text_of({"@ECHO OFF", "SET V1=" + a, "SET V2=" + a, "SET V3=" + a, "SET V4=" + a,
                                   "SET V5=" + c, "SET V6=" + c, "SET V1=" + d, "ECHO %V1%", "ECHO [%V6%]",
                                   "SET V1=" + b, "ECHO %V1%", "SET V5=", "SET V5=x", "ECHO %V5%"}));
    ShellRun r = run_shell(drive, "/C FULL", "", {});
    EXPECT_EQ(r.output, "Out of environment space\r\nOut of environment space\r\n" + a + "\r\n[]\r\n" + b +
                            "\r\nx\r\n");
}

// Drive changes and each drive's own current directory.
TEST(ShellDrives, EachDriveKeepsItsDirectory) {
    Drive c, d(false);
    d.put("SUB/D.TXT", "on d\r\n");
    ShellRun r = run_shell(c, "", "D:\rCD SUB\rTYPE D.TXT\rC:\rCD D:\rTYPE D:D.TXT\rD:\rEXIT\r", kEnvironment,
                           nullptr, &d);
    expect_lines(r.output, {"C:\\>D:", "", "D:\\>CD SUB", "", "D:\\SUB>TYPE D.TXT", "on d", "",
                            "D:\\SUB>C:", "", "C:\\>CD D:", "D:\\SUB", "", "C:\\>TYPE D:D.TXT", "on d", "",
                            "C:\\>D:", "", "D:\\SUB>EXIT"});
}

}  // namespace
