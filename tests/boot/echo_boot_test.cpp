// The test boot sector on the three PCs: the firmware's serial port, int 10h
// and int 13h, and lines typed on the serial line, with the same transcript
// on each.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "boot_harness.h"
#include "boot_sector.h"
#include "uart_probe.h"

namespace boottest {
namespace {

struct MachineCase {
    const char* name;
    Pc pc;
};
void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.name; }
std::string case_name(const ::testing::TestParamInfo<MachineCase>& info) { return info.param.name; }

const MachineCase kMachines[] = {{"pcsimBare", Pc::pcsim}, {"qemu", Pc::qemu}, {"bochs", Pc::bochs}};

// Sector 2 of the test disk: the line the boot sector shows after reading it.
std::string second_sector() {
    std::string s = "read through int 13h\r\n";
    s.push_back('\0');
    return s;
}

class EchoBootSector : public ::testing::TestWithParam<MachineCase> {
protected:
    void SetUp() override {
        std::string why = missing_machine(GetParam().pc);
        if (!why.empty()) GTEST_SKIP() << GetParam().name << " is not available: " << why;
        image_ = images_.image_from_file("echo", BOOT_TEST_DIR "/echo_boot.asm", second_sector());
    }
    ImageDir images_;
    std::string image_;
};

TEST_P(EchoBootSector, echoesTypedLinesWithTheSameTranscriptAsEveryOtherMachine) {
    BootPlan plan;
    plan.image = image_;
    // A rubout (DEL) inside a line takes back the byte before it.
    plan.steps = {{"> ", "hello world"}, {"> ", "ab\x7f" "c"}, {"> ", "halt"}};
    plan.marker = "Bye\r\n";
    plan.timeout_seconds = 60;
    BootTranscript t = boot(GetParam().pc, plan);
    ASSERT_TRUE(t.finished) << t.failure << "\n--- transcript ---\n" << t.text;
    EXPECT_EQ(t.text,
              "Echo boot sector: hello\r\n"
              "Sector 2: read through int 13h\r\n"
              "> hello world\r\n"
              "You typed: hello world\r\n"
              "> ab\b \bc\r\n"
              "You typed: ac\r\n"
              "> halt\r\n"
              "Bye\r\n");
    std::printf("%s: first line after %.2f s, the marker after %.2f s\n", GetParam().name, t.first_line_seconds,
                t.seconds);
}

TEST_P(EchoBootSector, waitsForTheTextBeforeTyping) {
    // A line is typed only once its text has appeared: one that never does
    // leaves the rest untyped, and the time-out says which.
    BootPlan plan;
    plan.image = image_;
    plan.steps = {{"> ", "first"}, {"never shown", "second"}};
    plan.marker = "Bye";
    plan.timeout_seconds = 8;
    BootTranscript t = boot(GetParam().pc, plan);
    EXPECT_FALSE(t.finished);
    EXPECT_NE(t.failure.find("\"never shown\" (step 2)"), std::string::npos) << t.failure;
    EXPECT_NE(t.text.find("You typed: first\r\n> "), std::string::npos) << t.text;
    EXPECT_EQ(t.text.find("second"), std::string::npos) << t.text;
}

// The serial port's registers read back as the 16550 of every machine
// gives them: pcsim's model against two it did not write.
TEST_P(EchoBootSector, serialPortRegistersReadTheSameAsOnEveryOtherMachine) {
    BootPlan plan;
    plan.image = images_.image("uart", kUartProbe);
    plan.marker = "\r\n";
    plan.timeout_seconds = 60;
    BootTranscript t = boot(GetParam().pc, plan);
    ASSERT_TRUE(t.finished) << t.failure << "\n--- transcript ---\n" << t.text;
    EXPECT_EQ(t.text, kUartAnswer);
}

INSTANTIATE_TEST_SUITE_P(Machines, EchoBootSector, ::testing::ValuesIn(kMachines), case_name);

TEST(BootHarness, reportsAMachineThatIsNotInstalledWithItsPackage) {
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "/nonexistent", 1);
    std::string qemu = missing_machine(Pc::qemu), bochs = missing_machine(Pc::bochs);
    setenv("PATH", saved.c_str(), 1);
    EXPECT_NE(qemu.find("qemu-system-x86"), std::string::npos) << qemu;
    EXPECT_NE(bochs.find("package bochs"), std::string::npos) << bochs;
}

}  // namespace
}  // namespace boottest
