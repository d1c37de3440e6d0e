// Batch files of everyday use run at pcsim's prompt and at DOSBox's, a DOS
// prompt nobody here wrote; where DOSBox follows DOS the two must agree.
// Where it does not, the case is in shell_test.cpp alone, with what DOS
// answers: DOSBox 0.74 joins COPY A+B in binary and copies *.TXT ALL.TXT
// wrongly, ends PATH's line without CR LF, takes IF EXIST DIR as true for a
// directory, allows current directories up to 79 characters, says "Illegal
// Path." for a missing drive and has no DIR /S; and it cannot be given keys.
#include <gtest/gtest.h>

#include <filesystem>

#include "dosbox_runner.h"
#include "pcsim/machine.h"
#include "pcsim/shell.h"

namespace fs = std::filesystem;
using testutil::DosboxRunner;

namespace {

struct BatchCase {
    const char* name;
    const char* batch;
};

const BatchCase kCases[] = {
    {"IfExistNulTestsForADirectory",
     "@ECHO OFF\r\nIF EXIST SUB\\NUL ECHO dir SUB\r\nIF EXIST A.TXT\\NUL ECHO dir A.TXT\r\n"
     "IF EXIST NOPE\\NUL ECHO dir NOPE\r\nIF NOT EXIST NOPE\\NUL ECHO no dir NOPE\r\n"
     "IF NOT EXIST A.TXT\\NUL ECHO no dir A.TXT\r\n"},
    {"LonePercentIsDropped",
     "@ECHO OFF\r\necho [100%] done\r\necho a%b c\r\necho 50% off %NOSUCH% end\r\necho 100%\r\n"},
};

// The files each side starts with.
void fill(const fs::path& c) {
    fs::create_directories(c / "SUB");
    testutil::write_bytes(c / "A.TXT", "one\r\n\x1Ajunk");
    testutil::write_bytes(c / "B.TXT", "two\r\n");
}

std::string run_in_pcsim(const std::string& batch) {
    char tmpl[] = "/tmp/pcsim_prompt_XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    fs::path c = tmpl;
    fill(c);
    testutil::write_bytes(c / "T.BAT", batch);
    std::string out;
    {
        pcsim::MachineConfig cfg;
        pcsim::Machine m(cfg);
        m.mount_folder('C', c.string());
        m.set_current_drive('C');
        pcsim::Shell shell(m);
        m.clear_console_output();
        shell.execute("T");
        out = m.console_output();
    }
    fs::remove_all(c);
    return out;
}

TEST(PromptUnderDosbox, BatchFilesAnswerAsAtPcsimsPrompt) {
    DosboxRunner dos;
    fill(dos.drive_c());
    std::vector<testutil::DosCase> runs;
    for (const auto& c : kCases) {
        std::string file = std::string(c.name).substr(0, 6) + ".BAT";
        dos.put_file(file, c.batch);
        // Through a second shell: DOSBox's CALL does not pass its
        // redirection on to the batch file's commands.
        runs.push_back({"COMMAND /C " + file, ""});
    }
    auto out = dos.run(runs);
    for (size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(kCases[i].name);
        EXPECT_EQ(run_in_pcsim(kCases[i].batch), out[i].output);
    }
}

}  // namespace
