// The booted kernel on QEMU: the test image's first program (KTEST.COM)
// runs programs from C: as a command interpreter would, and lines are
// typed at its prompt "K>" through the serial port.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include "kernel/core/bootfs.h"
#include "qemu_boot.h"

namespace {

using kerneltest::QemuBoot;

const std::string kImage = KTEST_IMAGE;
const std::string kPrompt = "\r\nK>";

#define SKIP_WITHOUT_QEMU()                                                        \
    if (kerneltest::qemu_binary().empty())                                        \
        GTEST_SKIP() << "qemu-system-i386 is not installed: the boot is not run"

// Boots the test image and waits for the prompt behind its script.
struct Booted {
    explicit Booted(const std::string& image = kImage, const std::vector<std::string>& extra = {})
        : qemu(image, extra)
    {
        booted = qemu.wait_for("K>MEM\r\nfree ") && qemu.wait_for(kPrompt);
    }
    // Types a line and returns what it printed up to the next prompt.
    std::string run(const std::string& line)
    {
        size_t from = qemu.mark();
        qemu.type(line + "\r");
        if (!qemu.wait_for(kPrompt))
            return "(no prompt) " + qemu.lines(from);
        std::string out = qemu.lines(from);
        return out.substr(0, out.size() - 3);  // the prompt's "\nK>"
    }
    QemuBoot qemu;
    bool booted;
};

::testing::AssertionResult starts_with(const std::string& text, const std::string& start)
{
    if (text.compare(0, start.size(), start) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" does not start with \"" << start << "\"";
}

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(QemuBoot, RunsTheBootScriptsProgramsFromTheBootDrive)
{
    SKIP_WITHOUT_QEMU();
    Booted b;
    ASSERT_TRUE(b.booted) << b.qemu.lines();
    std::string t = b.qemu.lines();
    // SUMWARD checks every program on C: against the digests recorded when
    // the image was built.
    EXPECT_EQ(count(t, "- OK!"), count(t, "md5sum of file")) << t;
    EXPECT_EQ(count(t, "- OK!"), count(t, ".COM ")) << "one line each in the sorted list\n" << t;
    EXPECT_GE(count(t, "- OK!"), 10) << t;
    EXPECT_NE(t.find("K>SUMWARD FILELIST.TXT\n"), std::string::npos);
    EXPECT_NE(t.find("Arguments:\nC:\\ARGENV.COM\none\ntwo words\n\n\nEnvironment:\nPATH=C:\\\n"
                     "COMSPEC=C:\\KTEST.COM\nTEMP=Z:\\\nstatus 1 type 0\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("K>WILDTEST\n0\n0\n1\nstatus 2 type 0\n"), std::string::npos) << t;
    // SORT read its standard input from the list (a duplicated handle).
    size_t sorted = t.find("K>INTO FILELIST.TXT SORT\nARGENV.COM ");
    ASSERT_NE(sorted, std::string::npos) << t;
    EXPECT_LT(t.find("\nBADPROG.COM ", sorted), t.find("\nCDEXT.COM ", sorted));
    EXPECT_LT(t.find("\nSUMWARD.COM ", sorted), t.find("\nWILDTEST.COM ", sorted));
}

TEST(QemuBoot, TypedLineReachesBufferedInputAndTheMemoryComesBack)
{
    SKIP_WITHOUT_QEMU();
    Booted b;
    ASSERT_TRUE(b.booted) << b.qemu.lines();
    std::string before = b.run("MEM");
    size_t from = b.qemu.mark();
    b.qemu.type("SYSDEMO\r");
    ASSERT_TRUE(b.qemu.wait_for("Type something:\r\n")) << b.qemu.lines(from);
    b.qemu.type("hello, kernel\x7F\x7Fl!\r");
    ASSERT_TRUE(b.qemu.wait_for(kPrompt));
    EXPECT_NE(b.qemu.lines(from).find("You typed: hello, kernl!\nstatus 0 type 0"), std::string::npos)
        << b.qemu.lines(from);
    EXPECT_EQ(b.run("MEM"), "MEM\n" + before.substr(4));
}

TEST(QemuBoot, CtrlCEndsTheProgramThroughInt23AndGivesItsMemoryBack)
{
    SKIP_WITHOUT_QEMU();
    Booted b;
    ASSERT_TRUE(b.booted) << b.qemu.lines();
    std::string before = b.run("MEM");
    size_t from = b.qemu.mark();
    b.qemu.type("KEYECHO\r");
    b.qemu.type("ab");
    b.qemu.type("\x03");
    ASSERT_TRUE(b.qemu.wait_for(kPrompt)) << b.qemu.lines(from);
    EXPECT_NE(b.qemu.lines(from).find("^C\nstatus 0 type 1"), std::string::npos) << b.qemu.lines(from);
    EXPECT_EQ(b.run("MEM"), "MEM\n" + before.substr(4));
}

TEST(QemuBoot, BadProgramGetsDosErrorsAndLeavesTheKernelWorking)
{
    SKIP_WITHOUT_QEMU();
    Booted b;
    ASSERT_TRUE(b.booted) << b.qemu.lines();
    std::string before = b.run("MEM");
    std::string out = b.run("BADPROG") + "\n";
    const char* expected[] = {
        "child: handle 5 not inherited",
        "child: handle 6 inherited",
        "close handle 99: error 6",
        "read handle 15: error 6",
        "write handle 200: error 6",
        "seek handle 7: error 6",
        "duplicate handle 19: error 6",
        "function 12h: error 1",
        "function F0h: AL=00 NC",
        "exec function 4B05h: error 1",
        "free segment 0060h: error 9",
        "free segment 0001h: error 9",
        "resize segment 0060h: error 9",
        "open a directory: error 5",
        "open a missing file: error 2",
        "open on a missing drive: error 3",
        "create on C:: error 5",
        "open C:'s list to write: ok",
        "write to C:'s list: error 5",
        "opened 15 files, then error 4",
        // Each child's 15 files are closed when it ends: a third child still
        // finds room among the kernel's 40 open files.
        "child 3: exec 0, status 3 type 0",
        "allocate FFFFh: error 8, largest large",
        "allocate the largest: ok",
        "allocate 1 more: error 8",
        "exec with no memory left: -8",
        "ends with 15 files open and its blocks kept",
        "status 9 type 0",
    };
    for (const char* line : expected)
        EXPECT_NE(out.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(count(out, "child: 15 files open, a block kept, ends without closing"), 3) << out;
    EXPECT_EQ(b.run("MEM"), "MEM\n" + before.substr(4));
    EXPECT_NE(b.run("WILDTEST").find("0\n0\n1\nstatus 2 type 0"), std::string::npos);
}

TEST(QemuBoot, ResidentProgramKeepsItsBlockAndTheKernelReadsThroughItsHook)
{
    SKIP_WITHOUT_QEMU();
    Booted b;
    ASSERT_TRUE(b.booted) << b.qemu.lines();
    unsigned before = 0, after = 0;
    ASSERT_EQ(sscanf(b.run("MEM").c_str(), "MEM\nfree %u", &before), 1);
    std::string out = b.run("CDEXT");
    EXPECT_NE(out.find("status 0 type 3"), std::string::npos) << out;
    ASSERT_EQ(sscanf(b.run("MEM").c_str(), "MEM\nfree %u", &after), 1);
    EXPECT_LT(after, before);
    EXPECT_GT(after + 1024, before) << "CDEXT keeps far less than 16 KiB";
    // The kernel's own int 13h calls now pass through CDEXT's handler.
    out = b.run("SUMWARD FILELIST.TXT");
    EXPECT_EQ(count(out, "- OK!"), count(out, "md5sum of file"));
    EXPECT_NE(out.find("status 0 type 0"), std::string::npos) << out;
}

// The boot drive's first data sector of a file, read from the image.
uint32_t sector_of(const std::string& image, const std::string& name11)
{
    std::ifstream in(image, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint32_t drive = 1 + uint32_t(bytes[0x1B0] | bytes[0x1B1] << 8);
    bootfs::Header h;
    memcpy(&h, &bytes[drive * 512], sizeof h);
    for (uint16_t i = 0; i < h.files; ++i) {
        bootfs::Entry e;
        memcpy(&e, &bytes[(drive + 1) * 512 + i * sizeof e], sizeof e);
        if (std::string(e.name, 11) == name11)
            return drive + e.first_sector;
    }
    return 0;
}

struct DiskErrorCase {
    const char* name;
    char answer;
    const char* outcome;  // what the transcript shows after the answer
    const char* then;     // typed after it
};
void PrintTo(const DiskErrorCase& c, std::ostream* os) { *os << c.name; }

class DiskError : public ::testing::TestWithParam<DiskErrorCase> {};

TEST_P(DiskError, AFailedReadOfTheBootDriveAsksAbortRetryFail)
{
    SKIP_WITHOUT_QEMU();
    uint32_t sector = sector_of(kImage, "SORT    COM");
    ASSERT_NE(sector, 0u);
    std::string rules = ::testing::TempDir() + "kernel_blkdebug.conf";
    {
        std::ofstream r(rules);
        r << "[inject-error]\nevent = \"read_aio\"\nerrno = \"5\"\nsector = \"" << sector << "\"\n";
    }
    QemuBoot q("blkdebug:" + rules + ":" + kImage);
    ASSERT_TRUE(q.wait_for("Disk error reading drive C\r\nAbort, Retry, Fail?")) << q.lines();
    q.type(std::string(1, GetParam().answer));
    ASSERT_TRUE(q.wait_for(GetParam().outcome)) << q.lines();
    q.type(GetParam().then);
    // The kernel goes on: the next program of the script runs.
    EXPECT_TRUE(q.wait_for("K>ARGENV one")) << q.lines();
    EXPECT_TRUE(q.wait_for("status 1 type 0")) << q.lines();
}

INSTANTIATE_TEST_SUITE_P(Answers, DiskError,
                         ::testing::Values(DiskErrorCase{"failGivesTheProgramAnError", 'F',
                                                         "F\r\nCould not calculate the checksum of file SORT.COM", "\r"},
                                           DiskErrorCase{"abortEndsTheProgram", 'a', "A\r\nstatus 0 type 2\r\n", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The image the build makes, with the command interpreter as its first
// program: the boot script runs, SYSDEMO takes a typed line, the prompt follows.
TEST(QemuBoot, TheImagesBootScriptRunsToThePrompt)
{
    SKIP_WITHOUT_QEMU();
    if (!HAVE_SHELL)
        GTEST_SKIP() << "SHELL.COM is not built in this tree: the image has no command interpreter";
    QemuBoot q(HD_IMAGE);
    ASSERT_TRUE(q.wait_for("Type something:")) << q.lines();
    q.type("typed at boot\r");
    ASSERT_TRUE(q.wait_for("C:\\>")) << q.lines();
    std::string t = q.lines();
    EXPECT_EQ(count(t, "- OK!"), count(t, "md5sum of file")) << t;
    EXPECT_GE(count(t, "- OK!"), 10) << t;
    EXPECT_NE(t.find("Arguments:\nC:\\ARGENV.COM\none\ntwo words\n\n\nEnvironment:\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\n0\n0\n1\n"), std::string::npos) << t;
    EXPECT_NE(t.find("ARGENV.COM "), std::string::npos) << t;
    EXPECT_NE(t.find("FILELIST"), std::string::npos) << t;
    EXPECT_NE(t.find("You typed: typed at boot"), std::string::npos) << t;
}

}  // namespace

namespace {

// A resident int 13h handler that reads and sets a vector through int 21h
// with interrupts disabled, inside the kernel's own disk reads (as a disk
// driver hooking its interrupt line does): every call is answered, the
// interrupts stay disabled, and the kernel's reads go on.
TEST(QemuBoot, VectorsAreServedWithInterruptsDisabledInsideTheKernelsDiskCalls)
{
    SKIP_WITHOUT_QEMU();
    Booted b;
    ASSERT_TRUE(b.booted) << b.qemu.lines();
    EXPECT_NE(b.run("HOOK13").find("int 13h hooked\nstatus 0 type 3"), std::string::npos);
    std::string out = b.run("SUMWARD FILELIST.TXT");
    EXPECT_GE(count(out, "- OK!"), 10) << out;
    EXPECT_EQ(count(out, "- OK!"), count(out, "md5sum of file")) << out;
    unsigned calls = 0, enabled = 99;
    std::string report = b.run("HOOK13");
    ASSERT_EQ(sscanf(report.c_str(), "HOOK13\ncalls %u, interrupts enabled %u", &calls, &enabled), 2) << report;
    EXPECT_GT(calls, 10u) << "SUMWARD's reads of C: went through the hook";
    EXPECT_EQ(enabled, 0u);
    EXPECT_NE(report.find("\nstatus 0 type 0"), std::string::npos) << "ended through INT 20h: " << report;
}

}  // namespace

namespace {

// Ctrl-C at the first program's own prompt ends it as any program; the
// kernel starts it again (the machine's command interpreter must not go),
// with all its memory back.
TEST(QemuBoot, CtrlCEndingTheFirstProgramStartsItAgain)
{
    SKIP_WITHOUT_QEMU();
    Booted b;
    ASSERT_TRUE(b.booted) << b.qemu.lines();
    unsigned first = 0, again = 0;
    ASSERT_EQ(sscanf(b.qemu.transcript().c_str(), "KTEST started, free %u", &first), 1);
    size_t from = b.qemu.mark();
    b.qemu.type("\x03");
    ASSERT_TRUE(b.qemu.wait_for("KTEST started, free ")) << b.qemu.lines(from);
    EXPECT_EQ(b.qemu.lines(from).substr(0, 16), "^C\nKTEST started") << b.qemu.lines(from);
    ASSERT_TRUE(b.qemu.wait_for("K>MEM\r\nfree ") && b.qemu.wait_for("\r\nK>")) << b.qemu.lines(from);
    size_t at = b.qemu.transcript().find("KTEST started, free ", from);
    ASSERT_EQ(sscanf(b.qemu.transcript().c_str() + at, "KTEST started, free %u", &again), 1);
    EXPECT_EQ(again, first);
}

}  // namespace

namespace {

// The two halves of a pipe as the command interpreter makes it: one
// program's standard output into a file on the RAM drive TEMP names, the
// next program's standard input from it.
TEST(QemuBoot, OutputIntoARamDriveFileIsTheNextProgramsInput)
{
    SKIP_WITHOUT_QEMU();
    Booted b;
    ASSERT_TRUE(b.booted) << b.qemu.lines();
    EXPECT_EQ(b.run("OUTTO Z:\\PIPE.TMP ARGENV a b"), "OUTTO Z:\\PIPE.TMP ARGENV a b\nstatus 1 type 0");
    EXPECT_EQ(b.run("INTO Z:\\PIPE.TMP SORT"),
              "INTO Z:\\PIPE.TMP SORT\n\na\nArguments:\nb\nC:\\ARGENV.COM\nCOMSPEC=C:\\KTEST.COM\nEnvironment:\n"
              "PATH=C:\\\nTEMP=Z:\\\nstatus 0 type 0");
    EXPECT_EQ(b.run("INTO Z:\\PIPE.TMP FIND \"PATH\""), "INTO Z:\\PIPE.TMP FIND \"PATH\"\nPATH=C:\\\nstatus 0 type 0");
}

}  // namespace

namespace {

// The date comes from the clock chip once; the firmware's midnight flag
// (its tick count passing 1800B0h) moves it on a day, into a leap day here.
TEST(QemuBoot, MidnightMovesTheDateOn)
{
    SKIP_WITHOUT_QEMU();
    Booted b(kImage, {"-rtc", "base=2024-02-28T12:00:00"});
    ASSERT_TRUE(b.booted) << b.qemu.lines();
    EXPECT_TRUE(starts_with(b.run("DATE"), "DATE\ndate 2024-02-28 day 3 time"));
    b.run("NEARMIDNIGHT");
    EXPECT_TRUE(starts_with(b.run("DATE"), "DATE\ndate 2024-02-28 day 3 time 23:59"));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(starts_with(b.run("DATE"), "DATE\ndate 2024-02-29 day 4 time 00:00:0"));
}

}  // namespace
