// The demonstration programs run under DOSBox, a kernel nobody here wrote:
// console bytes, files and exit statuses as a user would see them.
#include <string>
#include <gtest/gtest.h>
#include "dosbox_runner.h"

using testutil::DosboxRunner;
using testutil::DosCase;

namespace {

// The expected contents of every file WRITETST writes: 8 bytes ending in a NUL. The length
// argument is needed because building from the literal alone would stop at the \0 and leave only 7
// bytes.
const std::string kTesti("Testi\r\n\0", 8);

TEST(ArgEnvUnderDosbox, ListsArgumentsThenEnvironment)
{
    DosboxRunner dos;
    dos.install("ARGENV");
    struct Case {
        std::string tail;
        std::string lines;  // the lines after argument 0
    };
    // Each tail begins with a blank because it is appended straight after the program name. The
    // cases cover a quoted argument keeping its blanks, "" giving an empty argument, a tab
    // separating arguments, and quotes inside a word joining a"b c"d into one argument.
    const Case cases[] = {
        {"", ""},
        {" a b c", "a\r\nb\r\nc\r\n"},
        {" \"with blanks  in\" x", "with blanks  in\r\nx\r\n"},
        {" \"\" z", "\r\nz\r\n"},
        {" tab\there a\"b c\"d", "tab\r\nhere\r\nab cd\r\n"},
    };
    std::vector<DosCase> runs;
    for (const Case& c : cases)
        runs.push_back({"ARGENV.COM" + c.tail, ""});
    // One result comes back for each case, in the order given, and the loop below indexes the
    // results by the case's position.
    auto out = dos.run(runs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].tail);
        // Argument 0 is the program's full path. A blank line separates the arguments from the
        // environment heading.
        std::string head = "Arguments:\r\nC:\\ARGENV.COM\r\n" + cases[i].lines + "\r\nEnvironment:\r\n";
        ASSERT_EQ(out[i].output.substr(0, head.size()), head);
        // DOSBox's shell always passes its COMSPEC; every line ends in CR LF.
        std::string env = out[i].output.substr(head.size());
        EXPECT_NE(env.find("COMSPEC=Z:\\COMMAND.COM\r\n"), std::string::npos);
        // This can't underflow, since the COMSPEC line already found makes the environment at
        // least that long.
        EXPECT_EQ(env.substr(env.size() - 2), "\r\n");
        EXPECT_EQ(out[i].status, 1);
    }
}

TEST(WildTestUnderDosbox, WritesThreeResultsAndEndsWithTheLastCount)
{
    DosboxRunner dos;
    dos.install("WILDTEST");
    // The words after the program name must not change what it prints.
    auto r = dos.run(DosCase{"WILDTEST.COM ignored args", ""});
    EXPECT_EQ(r.output, "0\r\n0\r\n1\r\n");
    EXPECT_EQ(r.status, 2);
}

TEST(WriteTestUnderDosbox, CreatesCutsAndReports)
{
    DosboxRunner dos;
    dos.install("WRITETST");
    // LONG.TXT starts at 3000 bytes, so reading it back as the 8 written bytes shows the file was
    // cut to the new length rather than written over at its start.
    dos.put_file("LONG.TXT", std::string(3000, 'x'));
    auto out = dos.run({
        {"WRITETST.COM", ""},
        {"WRITETST.COM NEW.TXT", ""},
        {"WRITETST.COM LONG.TXT", ""},
        {"WRITETST.COM TWICE.TXT", ""},
        {"WRITETST.COM TWICE.TXT", ""},
        {"WRITETST.COM NODIR\\X.TXT", ""},
        {"WRITETST.COM FIRST.TXT SECOND.TXT", ""},
    });
    EXPECT_EQ(out[0].output, "No file name\r\n");
    EXPECT_EQ(out[0].status, 1);
    // Run 5 is left out because its directory NODIR does not exist. Run 6 passes two names and
    // must write only the first, which the check on SECOND.TXT below confirms.
    for (int i : {1, 2, 3, 4, 6}) {
        EXPECT_EQ(out[i].output, "Write OK\r\n") << i;
        EXPECT_EQ(out[i].status, 0) << i;
    }
    EXPECT_EQ(dos.read_file("NEW.TXT"), kTesti);
    EXPECT_EQ(dos.read_file("LONG.TXT"), kTesti);
    EXPECT_EQ(dos.read_file("TWICE.TXT"), kTesti);
    EXPECT_EQ(dos.read_file("FIRST.TXT"), kTesti);
    EXPECT_FALSE(dos.exists("SECOND.TXT"));
    EXPECT_EQ(out[5].output, "Error opening file\r\n");
    EXPECT_EQ(out[5].status, 2);
}

TEST(SysDemoUnderDosbox, EchoesTheTypedLine)
{
    DosboxRunner dos;
    dos.install("SYSDEMO");
    // A 59-character line, typed in the run that also gets arguments the program ignores.
    const std::string line59(59, 'q');
    const std::string mixed = "Mixed 123 \t!";
    auto out = dos.run({
        {"SYSDEMO.COM", mixed + "\r"},
        {"SYSDEMO.COM", "\r"},
        {"SYSDEMO.COM extra args", line59 + "\r"},
    });
    const std::string typed[] = {mixed, "", line59};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string& o = out[i].output;
        // The kernel echoes the line (to the same redirected output) before
        // the program's buffered text reaches the file at its end.
        std::string echo = typed[i] + "\r";
        // The echo ends in CR alone, with no LF.
        ASSERT_EQ(o.substr(0, echo.size()), echo);
        std::string rest = o.substr(echo.size());
        const std::string first = "This example was compiled with ";
        ASSERT_EQ(rest.substr(0, first.size()), first);
        // Skips the first line, whose compiler text is not checked, up to and including its CR LF.
        std::string tail = rest.substr(rest.find("\r\n") + 2);
        EXPECT_EQ(tail, "This program demonstrates the workings of DOS kernel syscalls.\r\n"
                        "Type something:\r\n"
                        "You typed: " + typed[i] + "\r\n");
        EXPECT_EQ(out[i].status, 0);
    }
}

}  // namespace
