// The pcsim front end's bare PC: --boot-disk with scripted input, its exit
// statuses and the options it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "boot_sector.h"

namespace boottest {
namespace {

struct Outcome {
    int status;
    std::string output;  // stdout and stderr together
};

Outcome pcsim_cli(const std::string& args) {
    std::string cmd = std::string(PCSIM_BIN_DIR) + "/pcsim " + args + " </dev/null 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

std::string echo_image(const ImageDir& d) {
    std::string sector2 = "from sector 2\r\n";
    sector2.push_back('\0');
    return d.image_from_file("echo", BOOT_TEST_DIR "/echo_boot.asm", sector2);
}

TEST(BootDiskOption, bootsTheImageWithScriptedInputAndEndsWhenTheGuestHalts) {
    ImageDir d;
    Outcome o = pcsim_cli("--boot-disk " + echo_image(d) + " --input 'dir\\rhalt\\r'");
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.output.find("Sector 2: from sector 2\r\n> dir\r\nYou typed: dir\r\n> halt\r\nBye\r\n"),
              std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("pcsim: halted"), std::string::npos) << o.output;
}

TEST(BootDiskOption, endsWhenTheInputIsUsedUpAndTheGuestWaitsForMore) {
    ImageDir d;
    Outcome o = pcsim_cli("--boot-disk " + echo_image(d) + " --input 'one\\r'");
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.output.find("You typed: one\r\n> "), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("pcsim: input exhausted"), std::string::npos) << o.output;
}

TEST(BootDiskOption, reportsTheInstructionLimit) {
    ImageDir d;
    Outcome o = pcsim_cli("--boot-disk " + echo_image(d) + " --max-instructions 500");
    EXPECT_EQ(o.status, 124) << o.output;
}

TEST(BootDiskOption, refusesADiskWithoutABootSector) {
    ImageDir d;
    Outcome o = pcsim_cli("--boot-disk " + d.image("blank", "cli\nhlt\n", "", false));
    EXPECT_EQ(o.status, 125) << o.output;
    EXPECT_NE(o.output.find("no boot sector"), std::string::npos) << o.output;
}

TEST(BootDiskOption, refusesProgramsDrivesAndASecondPrimaryMaster) {
    ImageDir d;
    std::string img = echo_image(d);
    for (const std::string& extra : {std::string("SUMWARD"), std::string("--drive C=."), "--hdd 0:0=" + img}) {
        Outcome o = pcsim_cli("--boot-disk " + img + " " + extra);
        EXPECT_EQ(o.status, 2) << extra << ": " << o.output;
    }
}

TEST(BootDiskOption, helpExplainsWhenABarePcEnds) {
    Outcome o = pcsim_cli("--help");
    EXPECT_NE(o.output.find("--boot-disk"), std::string::npos);
    EXPECT_NE(o.output.find("looks for more 10000 times in a row"), std::string::npos) << o.output;
}

}  // namespace
}  // namespace boottest
