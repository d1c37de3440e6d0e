// Start-up as the kernel hands a program its environment and command tail.
#include <filesystem>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "dosbox_runner.h"
#include "pcsim/machine.h"

namespace fs = std::filesystem;

namespace {

struct Case {
    const char* name;
    std::vector<std::string> environment;
    std::string tail;
    std::string output;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Startup : public testing::TestWithParam<Case> {};

TEST_P(Startup, ArgumentsAndEnvironmentAsGiven)
{
    const Case& c = GetParam();
    testutil::DosboxRunner folder;  // scratch folder for drive C:
    fs::copy_file(testutil::com_path("ARGENV"), folder.drive_c() / "ARGENV.COM");
    pcsim::MachineConfig cfg;
    cfg.environment = c.environment;
    pcsim::Machine m(cfg);
    m.mount_folder('C', folder.drive_c());
    auto r = m.run("C:\\ARGENV.COM", c.tail);
    ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    EXPECT_EQ(r.console_output, c.output);
    EXPECT_EQ(r.exit_status, 1);
}

const std::string kLong = std::string(60, 'a') + " " + std::string(61, 'b');

INSTANTIATE_TEST_SUITE_P(Kernel, Startup, testing::Values(
    // No strings at all: the program path must still be found behind them.
    Case{"empty", {}, "x", "Arguments:\r\nC:\\ARGENV.COM\r\nx\r\n\r\nEnvironment:\r\n"},
    Case{"one", {"A=1"}, "", "Arguments:\r\nC:\\ARGENV.COM\r\n\r\nEnvironment:\r\nA=1\r\n"},
    // The longest arguments the kernel takes (125 characters behind the blank
    // it puts in front), with a quote left open at their end.
    Case{"long", {"A=1"}, kLong + " \"c",
         "Arguments:\r\nC:\\ARGENV.COM\r\n" + std::string(60, 'a') + "\r\n" + std::string(61, 'b') +
             "\r\nc\r\n\r\nEnvironment:\r\nA=1\r\n"}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
