// FIND, SORT and MORE in the emulated PC: the table of runs both kernels
// must give alike, with standard input and output redirected as "PROG < IN
// > OUT" gives them, and MORE's screens, whose keys only the emulated PC can
// type.
#include <gtest/gtest.h>

#include <filesystem>

#include "dosbox_runner.h"
#include "filter_cases.h"
#include "pcsim/machine.h"

namespace fs = std::filesystem;
using namespace filter_test;

namespace {

// Drive C: holding the filters and a test's files.
struct Drive {
    Drive() {
        std::string pattern = (fs::temp_directory_path() / "filters-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        for (const char* p : {"FIND", "SORT", "MORE"})
            fs::copy_file(testutil::com_path(p), dir / (std::string(p) + ".COM"));
    }
    ~Drive() { fs::remove_all(dir); }
    void put(const std::string& name, const std::string& bytes) const { testutil::write_bytes(dir / name, bytes); }
    fs::path dir;
};

class FilterRun : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterRun, WritesWhatItShould) {
    const FilterCase& c = GetParam();
    Drive drive;
    for (const auto& [name, bytes] : c.files) drive.put(name, bytes);
    pcsim::MachineConfig cfg;
    cfg.max_instructions = 100'000'000;
    cfg.redirect_stdin = cfg.redirect_stdout = true;
    pcsim::Machine m(cfg);
    m.mount_folder('C', drive.dir.string());
    m.set_input(c.input);
    auto r = m.run("C:\\" + c.program + ".COM", c.args);
    ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    EXPECT_EQ(r.console_output, shown(c, true));
    EXPECT_EQ(r.exit_status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Filters, FilterRun, testing::ValuesIn(filter_cases()),
                         [](const testing::TestParamInfo<FilterCase>& i) { return i.param.name; });

std::string numbered_lines(int first, int last) {
    std::string s;
    for (int i = first; i <= last; ++i) s += "line " + std::to_string(i) + "\r\n";
    return s;
}

const std::string kPrompt = "-- More --";

struct ScreenCase {
    std::string name;
    std::string text;   // the file shown
    std::string keys;   // key script typed at the prompts
    std::string shown;  // the console afterwards
    int status;
};
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

const std::string kLong(100, 'L');
const std::string kFull(80, 'F');

const ScreenCase kScreens[] = {
    {"TwentyFourLinesThenThePrompt", numbered_lines(1, 30), " ",
     numbered_lines(1, 24) + kPrompt + "\r\n" + numbered_lines(25, 30), 0},
    {"ExactlyAScreenNeedsNoKey", numbered_lines(1, 23), "", numbered_lines(1, 23), 0},
    {"EveryScreenAsksAgain", numbered_lines(1, 60), "ab",
     numbered_lines(1, 24) + kPrompt + "\r\n" + numbered_lines(25, 48) + kPrompt + "\r\n" + numbered_lines(49, 60), 0},
    {"CtrlCAtThePromptStops", numbered_lines(1, 60), " \\c",
     numbered_lines(1, 24) + kPrompt + "\r\n" + numbered_lines(25, 48) + kPrompt + "^C\r\n", 3},
    {"NoKeyLeftStops", numbered_lines(1, 30), "", numbered_lines(1, 24) + kPrompt + "^C\r\n", 3},
    {"ExtendedKeyIsOneKey", numbered_lines(1, 60), "\\k50\\c",
     numbered_lines(1, 24) + kPrompt + "\r\n" + numbered_lines(25, 48) + kPrompt + "^C\r\n", 3},
    {"LongLineTakesTwoRows", numbered_lines(1, 22) + kLong + "\r\nafter\r\n", " ",
     numbered_lines(1, 22) + kLong + "\r\n" + kPrompt + "\r\nafter\r\n", 0},
    {"FullWidthLineTakesTwoRows", numbered_lines(1, 22) + kFull + "\r\nafter\r\n", " ",
     numbered_lines(1, 22) + kFull + "\r\n" + kPrompt + "\r\nafter\r\n", 0},
};

class MoreScreens : public testing::TestWithParam<ScreenCase> {};

// MORE reads its keys from the console device while it shows a file.
TEST_P(MoreScreens, PromptsAfterEachScreen) {
    const ScreenCase& c = GetParam();
    Drive drive;
    drive.put("TEXT.TXT", c.text);
    pcsim::MachineConfig cfg;
    cfg.max_instructions = 100'000'000;
    pcsim::Machine m(cfg);
    m.mount_folder('C', drive.dir.string());
    m.add_keys(pcsim::parse_key_script(c.keys));
    auto r = m.run("C:\\MORE.COM", "TEXT.TXT");
    ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    EXPECT_EQ(r.console_output, c.shown);
    EXPECT_EQ(r.exit_status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Filters, MoreScreens, testing::ValuesIn(kScreens),
                         [](const testing::TestParamInfo<ScreenCase>& i) { return i.param.name; });

}  // namespace
