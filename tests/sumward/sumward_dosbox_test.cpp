// SUMWARD.COM under DOSBox, a real kernel nobody here wrote: console bytes,
// exit statuses and the list's bytes after each run. Cases that need no
// fresh current directory share one DOSBox session.
#include "dosbox_runner.h"
#include "sumward_cases.h"

#include <gtest/gtest.h>

using namespace sumward_test;
using testutil::DosboxRunner;
using testutil::DosCase;

namespace {

const std::string a_bytes = "A program\r\n";
const std::string b_bytes = random_bytes(700, 2);
const std::string c_bytes = random_bytes(64, 3);

struct Fixture {
    DosboxRunner dos;
    std::string da = host_md5sum(a_bytes), db = host_md5sum(b_bytes), dc = host_md5sum(c_bytes);
    Fixture()
    {
        dos.install("SUMWARD");
        dos.put_file("A.COM", a_bytes);
        dos.put_file("B.COM", b_bytes);
        dos.put_file("C.COM", c_bytes);
    }
};

TEST(SumwardDosbox, StartAndCheckRuns)
{
    Fixture f;
    const std::string wrong32(32, '0');
    // Matching, trailing text ignored, differing, unopenable, lowercase,
    // short, empty digest, empty line, then a 1Ah that ends the list.
    f.dos.put_file("CHECK.TXT", "A.COM " + f.da + "\r\n" +
                                    "A.COM " + f.da + " trailing words\r\n" +
                                    "B.COM " + wrong32 + "\r\n" +
                                    "MISSING.COM\r\n" +
                                    "C.COM " + lower(f.dc) + "\r\n" +
                                    "A.COM 0123\r\n" +
                                    "A.COM \r\n" +
                                    "\r\n" +
                                    "\x1A" + "B.COM\r\n");
    f.dos.put_file("EMPTY.TXT", "");
    f.dos.put_file("ENDED.TXT", "B.COM " + wrong32 + "\r\nA.COM\r\n");
    f.dos.put_file("NOWAIT.TXT", "MISSING.COM\r\nA.COM " + f.da + "\r\n");
    const std::string ended_before = f.dos.read_file("ENDED.TXT");
    const std::string check_before = f.dos.read_file("CHECK.TXT");

    auto out = f.dos.run(std::vector<DosCase>{
        {"SUMWARD.COM", "x\r\n"},
        {"SUMWARD.COM NOFILE.TXT", "\r\n"},
        {"SUMWARD.COM EMPTY.TXT", ""},
        {"SUMWARD.COM CHECK.TXT EXTRA.TXT", "y\r\nY\r\nY\r\nY\r\nY\r\n"},
        {"SUMWARD.COM ENDED.TXT", "n\r\n"},
        {"SUMWARD.COM NOWAIT.TXT", ""},
    });

    EXPECT_EQ(out[0].output, usage);
    EXPECT_EQ(out[0].status, 1);

    EXPECT_EQ(out[1].output, list_unusable("NOFILE.TXT"));
    EXPECT_EQ(out[1].status, 2);

    EXPECT_EQ(out[2].output, "");
    EXPECT_EQ(out[2].status, 0);

    // The y and its line end bring the warning twice more; the line end left
    // behind each Y is taken by the next read at once.
    EXPECT_EQ(out[3].output, ok("A.COM", f.da) + ok("A.COM", f.da) +
                                 wrong("B.COM", f.db, wrong32) + warnings(3) +
                                 cannot_open("MISSING.COM") +
                                 wrong("C.COM", f.dc, lower(f.dc)) + warnings(1) +
                                 wrong("A.COM", f.da, "0123\r\n") + warnings(2) +
                                 wrong("A.COM", f.da, "\r\n") + warnings(2) +
                                 cannot_open(""));
    EXPECT_EQ(out[3].status, 0);
    EXPECT_EQ(f.dos.read_file("CHECK.TXT"), check_before);

    // Input ends with the warning unconfirmed: the run stops there, nothing
    // is recorded, and the status says so.
    EXPECT_EQ(out[4].output, wrong("B.COM", f.db, wrong32) + warnings(3) + input_ended);
    EXPECT_EQ(out[4].status, 3);
    EXPECT_EQ(f.dos.read_file("ENDED.TXT"), ended_before);

    // A wait at the end of input does not hold the run.
    EXPECT_EQ(out[5].output, cannot_open("MISSING.COM") + ok("A.COM", f.da));
    EXPECT_EQ(out[5].status, 0);
}

TEST(SumwardDosbox, RecordingDigests)
{
    Fixture f;
    const std::string cut(199, 'X');
    const std::string hidden = "C.COM\r\nC.COM\r\nC.COM\r\nC.COM\r\nC.COM\r\nC.COM\r\nC.COM\r\nC.COM\r\n";
    f.dos.put_file("TWO.TXT", "A.COM\r\nB.COM\r\n");
    f.dos.put_file("LF.TXT", "A.COM\nB.COM\n");
    f.dos.put_file("NOEND.TXT", "A.COM\r\nB.COM");
    f.dos.put_file("CUT.TXT", cut + "A.COM\r\nB.COM\r\n");
    f.dos.put_file("TAIL.TXT", "A.COM\r\n\x1A" + hidden);

    auto out = f.dos.run(std::vector<DosCase>{
        {"SUMWARD.COM TWO.TXT", "\r\n\r\n"},
        {"SUMWARD.COM TWO.TXT", ""},
        {"SUMWARD.COM LF.TXT", "\r\n\r\n"},
        {"SUMWARD.COM NOEND.TXT", "\r\n\r\n"},
        {"SUMWARD.COM CUT.TXT", "\r\n\r\nY\r\n"},
        {"SUMWARD.COM TAIL.TXT", "\r\n"},
        {"SUMWARD.COM TAIL.TXT", ""},
    });

    // Each digest makes the list 33 bytes longer; the line after a recorded
    // one is read next as if nothing had been inserted.
    const std::string two = "A.COM " + f.da + "\r\nB.COM " + f.db + "\r\n";
    EXPECT_EQ(out[0].output, not_saved("A.COM", f.da) + not_saved("B.COM", f.db));
    EXPECT_EQ(out[0].status, 0);
    EXPECT_EQ(out[1].output, ok("A.COM", f.da) + ok("B.COM", f.db));
    EXPECT_EQ(f.dos.read_file("TWO.TXT"), two);
    EXPECT_EQ(two.size(), 14u + 2 * 33);

    // Lines ending in a lone LF and a last line without a line end are
    // recorded whole, with CR LF line ends from there on.
    EXPECT_EQ(out[2].output, not_saved("A.COM", f.da) + not_saved("B.COM", f.db));
    EXPECT_EQ(f.dos.read_file("LF.TXT"), two);
    EXPECT_EQ(out[3].output, not_saved("A.COM", f.da) + not_saved("B.COM", f.db));
    EXPECT_EQ(f.dos.read_file("NOEND.TXT"), two);

    // The rest of an over-long line is no line of its own: no digest goes
    // into the middle of it, and the warning holds the run.
    EXPECT_EQ(out[4].output, cannot_open(cut) + not_saved("A.COM", f.da) + line_unfit + warnings(1) +
                                 not_saved("B.COM", f.db));
    EXPECT_EQ(f.dos.read_file("CUT.TXT"), cut + "A.COM\r\nB.COM " + f.db + "\r\n");

    // Text hidden behind a 1Ah stays hidden after the list has grown.
    EXPECT_EQ(out[5].output, not_saved("A.COM", f.da));
    EXPECT_EQ(f.dos.read_file("TAIL.TXT"), "A.COM " + f.da + "\r\n\x1A" + hidden.substr(33));
    EXPECT_EQ(out[6].output, ok("A.COM", f.da));

    for (const auto& o : out)
        EXPECT_EQ(o.status, 0);
    EXPECT_FALSE(f.dos.exists("_SUMWARD.TMP"));
}

TEST(SumwardDosbox, LeftoverBackupBlocksEveryRecording)
{
    Fixture f;
    f.dos.put_file("_SUMWARD.TMP", "\r\nleft from an earlier run\r\n");
    f.dos.put_file("TWO.TXT", "A.COM\r\nB.COM\r\n");
    auto out = f.dos.run(DosCase{"SUMWARD.COM TWO.TXT", "\r\nY\r\nY\r\n"});
    EXPECT_EQ(out.output, not_saved("A.COM", f.da) + backup_exists + warnings(1) +
                              not_saved("B.COM", f.db) + backup_exists + warnings(1));
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(f.dos.read_file("TWO.TXT"), "A.COM\r\nB.COM\r\n");
    EXPECT_EQ(f.dos.read_file("_SUMWARD.TMP"), "\r\nleft from an earlier run\r\n");
}

// Several MiB in 512-byte reads, against the host's md5sum.
TEST(SumwardDosbox, LargeFileDigestMatchesHost)
{
    Fixture f;
    const std::string big = random_bytes(3 * 1024 * 1024 + 123, 7);
    const std::string digest = host_md5sum(big);
    f.dos.put_file("BIG.DAT", big);
    f.dos.put_file("BIG.TXT", "BIG.DAT " + digest + "\r\n");
    auto out = f.dos.run(DosCase{"SUMWARD.COM BIG.TXT", ""});
    EXPECT_EQ(out.output, ok("BIG.DAT", digest));
    EXPECT_EQ(out.status, 0);
}

}  // namespace
