// Start-up when the kernel gives a program less memory than it would like:
// the argument and environment lists stay empty rather than being read
// through, streams fall back to unbuffered, and too little for the stack
// at all ends the program with a message.
#include <cstdio>
#include <filesystem>
#include <string>
#include <gtest/gtest.h>
#include "dosbox_runner.h"
#include "pcsim/machine.h"

namespace fs = std::filesystem;

namespace {

// End of the program's bss, from its linked image: where the heap begins.
unsigned bss_end(const std::string& program)
{
    std::string cmd = "nm " + (fs::path(TARGET_ELF_DIR) / (program + ".elf")).string();
    FILE* p = popen(cmd.c_str(), "r");
    char line[256];
    unsigned value = 0;
    while (p && fgets(line, sizeof line, p)) {
        unsigned v;
        char name[200];
        if (sscanf(line, "%x %*s %199s", &v, name) == 2 && std::string(name) == "__bss_end")
            value = v;
    }
    if (p)
        pclose(p);
    return value;
}

struct Case {
    const char* title;
    unsigned room;            // bytes of memory above the program's bss (0: plenty)
    const char* program;
    const char* args;
    std::string output;
    int status;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.title; }

class LowMemory : public testing::TestWithParam<Case> {};

TEST_P(LowMemory, ProgramCopes)
{
    const Case& c = GetParam();
    testutil::DosboxRunner folder;  // only for its scratch drive folder
    for (const char* p : {"HOGMEM", c.program})
        fs::copy_file(testutil::com_path(p), folder.drive_c() / (std::string(p) + ".COM"));
    pcsim::MachineConfig cfg;
    cfg.environment = {"PATH=C:\\", "LONGER=" + std::string(200, 'v')};
    pcsim::Machine m(cfg);
    m.mount_folder('C', folder.drive_c());
    unsigned end = bss_end(c.program);
    ASSERT_NE(end, 0u);
    // What HOGMEM leaves holds the program's environment block and then its
    // own block, each behind a header paragraph.
    size_t env_bytes = 1 + 2 + std::string("C:\\.COM").size() + std::string(c.program).size() + 1;
    for (const std::string& e : cfg.environment)
        env_bytes += e.size() + 1;
    unsigned env_paras = (env_bytes + 15) / 16;
    char leave[8];
    snprintf(leave, sizeof leave, "%X", c.room ? (end + c.room) / 16 + env_paras + 2 : 0x1000);
    auto hog = m.run("C:\\HOGMEM.COM", leave);
    ASSERT_EQ(hog.reason, pcsim::StopReason::resident) << hog.error;
    auto r = m.run(std::string("C:\\") + c.program + ".COM", c.args);
    EXPECT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    EXPECT_EQ(r.console_output, c.output);
    EXPECT_EQ(r.exit_status, c.status);
}

const std::string kFull = "Arguments:\r\nC:\\ARGENV.COM\r\na\r\nb c\r\n\r\nEnvironment:\r\nPATH=C:\\\r\nLONGER=" +
                          std::string(200, 'v') + "\r\n";

INSTANTIATE_TEST_SUITE_P(Start, LowMemory, testing::Values(
    // Plenty: everything as usual.
    Case{"PlentyOfRoom", 0, "ARGENV", "a \"b c\"", kFull, 1},
    // Room for the stack but not for a heap: both lists are empty.
    Case{"NoHeapEmptiesTheLists", 0x300, "ARGENV", "a \"b c\"", "Arguments:\r\n\r\nEnvironment:\r\n", 1},
    // No heap means no arguments, so no file name either.
    Case{"NoHeapMeansNoFileName", 0x300, "WRITETST", "X.TXT", "No file name\r\n", 1},
    // Not even room for the stack.
    Case{"NoRoomForTheStack", 0x100, "ARGENV", "", "Not enough memory\r\n", 255}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.title); });

}  // namespace
