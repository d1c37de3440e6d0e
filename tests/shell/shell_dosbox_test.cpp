// SHELL.COM under DOSBox, a kernel nobody here wrote: the same table of
// batch files as in the emulated PC, standard output only (complaints go
// to the screen there). Where DOSBox's own shell follows DOS, the same
// batch files run by it give the same output too.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "dosbox_runner.h"
#include "shell_cases.h"

namespace fs = std::filesystem;
using namespace shell_test;
using testutil::DosboxRunner;

namespace {

void fill(const DosboxRunner& dos, const ShellCase& c) {
    for (const auto& p : installed_programs()) dos.install(p);
    for (const auto& [name, bytes] : c.files) {
        if (!name.empty() && name.back() == '/') fs::create_directories(dos.drive_c() / name);
        else dos.put_file(name, bytes);
    }
    for (const auto& [name, program] : c.programs) {
        fs::create_directories((dos.drive_c() / name).parent_path());
        fs::copy_file(testutil::com_path(program), dos.drive_c() / name);
    }
    dos.put_file("RUN.BAT", text_of(c.batch));
}

class ShellUnderDosbox : public testing::TestWithParam<ShellCase> {};

TEST_P(ShellUnderDosbox, SameOutputStatusAndFilesAsInTheEmulatedPc) {
    const ShellCase& c = GetParam();
    DosboxRunner dos;
    fill(dos, c);
    std::set<std::string> expected = listing(dos.drive_c());
    auto r = dos.run({"SHELL.COM /C RUN.BAT" + (c.args.empty() ? "" : " " + c.args), ""});
    EXPECT_EQ(r.output, written(c, false));
    EXPECT_EQ(r.status, c.status);
    for (const auto& [name, bytes] : c.after) {
        expected.insert(name);
        EXPECT_EQ(dos.read_file(name), bytes) << name;
    }
    EXPECT_EQ(listing(dos.drive_c()), expected);
}

INSTANTIATE_TEST_SUITE_P(Shell, ShellUnderDosbox, testing::ValuesIn(shell_cases()),
                         [](const testing::TestParamInfo<ShellCase>& i) { return i.param.name; });

std::vector<ShellCase> dos_shell_cases() {
    std::vector<ShellCase> picked;
    for (const auto& c : shell_cases())
        if (c.dos_shell) picked.push_back(c);
    return picked;
}

class DosboxOwnShell : public testing::TestWithParam<ShellCase> {};

// The expected output of these cases is what a DOS shell gives, not only
// what ours does.
TEST_P(DosboxOwnShell, GivesTheSameOutput) {
    const ShellCase& c = GetParam();
    DosboxRunner dos;
    fill(dos, c);
    auto r = dos.run({"Z:\\COMMAND.COM /C RUN.BAT" + (c.args.empty() ? "" : " " + c.args), ""});
    EXPECT_EQ(r.output, written(c, false));
    for (const auto& [name, bytes] : c.after) EXPECT_EQ(dos.read_file(name), bytes) << name;
}

INSTANTIATE_TEST_SUITE_P(Shell, DosboxOwnShell, testing::ValuesIn(dos_shell_cases()),
                         [](const testing::TestParamInfo<ShellCase>& i) { return i.param.name; });

}  // namespace
