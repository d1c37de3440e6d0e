// FIND, SORT and MORE in the emulated PC: the table of runs both kernels
// must give alike, with standard input and output redirected as "PROG < IN
// > OUT" gives them.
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

}  // namespace
