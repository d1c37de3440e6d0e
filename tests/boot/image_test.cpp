// The system's own image, build/boot/hd.img, booted on pcsim's bare PC, QEMU
// and Bochs: its boot script and commands typed at its prompt give the same
// lines on the three (but for lines that name the machine or the time), and
// the boot script's programs answer as they do on pcsim's kernel model.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "boot_harness.h"
#include "boot_sector.h"
#include "pcsim/machine.h"

namespace fs = std::filesystem;

namespace boottest {
namespace {

struct MachineCase {
    const char* name;
    Pc pc;
};
void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.name; }
std::string case_name(const ::testing::TestParamInfo<MachineCase>& info) { return info.param.name; }

// The boot script's commands, in the order the image's AUTOEXEC.BAT runs
// them, and the line SYSDEMO is given.
const char* const kScriptCommands[] = {
    "SUMWARD FILELIST.TXT", "ARGENV one \"two words\" \"\"", "WILDTEST", "TYPE FILELIST.TXT | SORT", "DIR", "SYSDEMO",
};
const char* kSysdemoLine = "Hello from the boot test";
const char* kPrompt = "C:\\>";

// What is typed: SYSDEMO's line, then commands at the prompt.
BootPlan image_plan() {
    BootPlan plan;
    plan.image = BOOT_IMAGE;
    plan.steps = {{"Type something:", kSysdemoLine},
                  {kPrompt, "VER"},
                  {kPrompt, "ECHO typed at the prompt"},
                  {kPrompt, "ARGENV a \"b c\""},
                  {kPrompt, "TYPE FILELIST.TXT"},
                  {kPrompt, "DIR"}};
    plan.marker = kPrompt;
    plan.timeout_seconds = 180;
    return plan;
}

bool names_machine_or_time(const std::string& line) {
    static const std::regex time(R"(\b[0-9]{1,2}:[0-9]{2}(:[0-9]{2})?)");
    static const std::regex machine("pcsim|qemu|bochs|seabios", std::regex::icase);
    return std::regex_search(line, time) || std::regex_search(line, machine);
}

// Lines that differ must both name the machine or the time.
void expect_same_lines(const std::string& expected, const std::string& actual, const std::string& what) {
    std::vector<std::string> a = lines_of(expected), b = lines_of(actual);
    ASSERT_EQ(a.size(), b.size()) << what << ": line counts differ\n--- expected ---\n"
                                  << expected << "\n--- actual ---\n" << actual;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            EXPECT_TRUE(names_machine_or_time(a[i]) && names_machine_or_time(b[i]))
                << what << ", line " << i + 1 << ":\n  expected: " << a[i] << "\n  actual:   " << b[i];
}

// What COMMAND wrote: from the line the shell shows it on (after the
// prompt) to the blank line before the next prompt.
std::string output_of(const std::string& transcript, const std::string& command) {
    std::string shown = std::string(kPrompt) + command + "\r\n";
    size_t at = transcript.find(shown);
    if (at == std::string::npos) return "(\"" + command + "\" not in the transcript)";
    at += shown.size();
    size_t end = transcript.find(std::string("\r\n") + kPrompt, at);
    std::string out = transcript.substr(at, end == std::string::npos ? std::string::npos : end - at);
    while (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0) out.resize(out.size() - 2);
    return out;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class BootImage : public ::testing::TestWithParam<MachineCase> {
protected:
    void SetUp() override {
        std::string why = missing_machine(GetParam().pc);
        if (!why.empty()) GTEST_SKIP() << GetParam().name << " is not available: " << why;
        if (!fs::exists(BOOT_IMAGE)) GTEST_SKIP() << BOOT_IMAGE << " is not built (target boot_image)";
    }

    BootTranscript boot_here(Pc pc) {
        BootTranscript t = boot(pc, image_plan());
        if (!t.finished) ADD_FAILURE() << pc_name(pc) << ": " << t.failure << "\n--- transcript ---\n" << t.text;
        else
            std::printf("%s: first line after %.2f s, the last prompt after %.2f s\n", pc_name(pc),
                        t.first_line_seconds, t.seconds);
        return t;
    }
};

TEST_P(BootImage, bootScriptAndTypedCommandsShowTheSameLinesAsOnPcsimsBarePc) {
    BootTranscript here = boot_here(GetParam().pc);
    BootTranscript reference = boot_here(Pc::pcsim);
    ASSERT_TRUE(here.finished && reference.finished);
    expect_same_lines(reference.text, here.text, GetParam().name);
    EXPECT_NE(here.text.find(std::string(kPrompt) + "ECHO typed at the prompt\r\ntyped at the prompt\r\n"),
              std::string::npos)
        << here.text;
}

// The boot script's programs again, one by one through SHELL.COM /C on
// pcsim's kernel model, on a C: that holds what the image's C: holds.
TEST_P(BootImage, bootScriptProgramsAnswerAsOnPcsimsKernelModel) {
    BootTranscript booted = boot_here(GetParam().pc);
    ASSERT_TRUE(booted.finished);

    ImageDir dir;
    fs::path c = dir.dir() / "c", z = dir.dir() / "z";
    fs::create_directories(c);
    fs::create_directories(z);
    // FILELIST.TXT as the booted system typed it; the programs it names;
    // the boot script; all dated as the image dates them.
    std::string filelist = output_of(booted.text, "TYPE FILELIST.TXT") + "\r\n";
    std::ofstream(c / "FILELIST.TXT", std::ios::binary) << filelist;
    uint64_t bytes = filelist.size();
    for (const std::string& line : lines_of(filelist)) {
        std::string name = line.substr(0, line.find(' '));
        if (name.empty()) continue;
        fs::copy_file(fs::path(PCSIM_BIN_DIR) / name, c / name);
        bytes += fs::file_size(c / name);
    }
    fs::copy_file(BOOT_SCRIPT, c / "AUTOEXEC.BAT");
    bytes += fs::file_size(c / "AUTOEXEC.BAT");
    std::tm midnight{};
    midnight.tm_year = 2024 - 1900;
    midnight.tm_mday = 1;
    midnight.tm_isdst = -1;
    utimbuf when{std::mktime(&midnight), std::mktime(&midnight)};
    for (auto& f : fs::directory_iterator(c)) utime(f.path().c_str(), &when);

    for (const char* command : kScriptCommands) {
        pcsim::MachineConfig cfg;
        cfg.environment = {"PATH=C:\\", "COMSPEC=C:\\SHELL.COM", "TEMP=Z:\\"};
        cfg.max_instructions = 500'000'000;
        pcsim::Machine m(cfg);
        m.mount_folder('C', c.string());
        m.mount_folder('Z', z.string());
        m.set_drive_limit('C', bytes);  // full, as the image's C: is
        m.set_current_drive('C');
        m.set_input(std::string(kSysdemoLine) + "\r");
        pcsim::RunResult r = m.run("C:\\SHELL.COM", std::string("/C ") + command);
        ASSERT_TRUE(r.ok()) << command << ": " << r.error;
        std::string model = r.console_output;
        while (model.size() >= 2 && model.compare(model.size() - 2, 2, "\r\n") == 0) model.resize(model.size() - 2);
        std::string here = output_of(booted.text, command);
        EXPECT_FALSE(here.empty()) << command << " showed nothing";
        if (std::string(command) == "DIR") {
            // A host folder lists its names sorted; the image's C: keeps the
            // order it was made in. The same lines, in any order.
            std::vector<std::string> a = lines_of(model), b = lines_of(here);
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            EXPECT_EQ(a, b) << "DIR\n--- kernel model ---\n" << model << "\n--- booted ---\n" << here;
        } else {
            expect_same_lines(model, here, command);
        }
    }
}

const MachineCase kAllMachines[] = {{"pcsimBare", Pc::pcsim}, {"qemu", Pc::qemu}, {"bochs", Pc::bochs}};
INSTANTIATE_TEST_SUITE_P(Machines, BootImage, ::testing::ValuesIn(kAllMachines), case_name);

}  // namespace
}  // namespace boottest
