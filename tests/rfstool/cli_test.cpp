// The rfstool command line: exit statuses, what goes to standard output and
// what to standard error, and the commands end to end.
#include "helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

using rfstest::pattern;
using rfstest::read_host_file;
using rfstest::run_rfstool;
using rfstest::write_host_file;

namespace {

bool contains(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

class Cli : public testing::Test {
protected:
    void SetUp() override
    {
        image = dir.path("vol.img");
        auto r = run_rfstool({"format", image, "--size", "64K"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    rfstest::TempDir dir;
    std::string image;
};

TEST(CliUsage, NoCommandIsAUsageError)
{
    auto r = run_rfstool({});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(r.err.empty());
}

TEST(CliUsage, UnknownOptionIsAUsageError)
{
    auto r = run_rfstool({"ls", "x.img", "--frobnicate"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "frobnicate")) << r.err;
}

TEST(CliUsage, EveryCommandHasHelp)
{
    for (const char* command : {"format", "info", "ls", "put", "get", "mkdir", "rm", "rmdir", "check", "repair", "map"}) {
        auto r = run_rfstool({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_TRUE(contains(r.out, "Usage:")) << command << ": " << r.out;
        EXPECT_TRUE(r.err.empty()) << command;
    }
    EXPECT_TRUE(contains(run_rfstool({"format", "--help"}).out, "--sectors-per-block"));
}

TEST(CliUsage, LeaveOrphansNeedsForce)
{
    EXPECT_EQ(run_rfstool({"rm", "x.img", "D", "--leave-orphans"}).status, 2);
}

TEST_F(Cli, FormatWithSuffixesAndGeometry)
{
    std::string other = dir.path("other.img");
    auto r = run_rfstool({"format", other, "--size", "2M", "--bytes-per-sector", "1024", "--sectors-per-block", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_host_file(other).size(), 2u << 20);
    auto info = run_rfstool({"info", other});
    EXPECT_EQ(info.status, 0);
    EXPECT_TRUE(contains(info.out, "total_blocks       512\n")) << info.out;
    EXPECT_TRUE(contains(info.out, "block_size         4096\n")) << info.out;
    EXPECT_TRUE(contains(info.out, "free_blocks        511\n")) << info.out;
    EXPECT_TRUE(contains(info.out, "first_entry        0\n")) << info.out;
}

TEST_F(Cli, FormatRefusesWhatTheDriverCannotServe)
{
    struct Case {
        std::vector<std::string> args;
        const char* words;
    };
    for (const Case& c : {Case{{"--size", "64K", "--bytes-per-sector", "500"}, "not a power of two"},
                          Case{{"--size", "64K", "--sectors-per-block", "3"}, "not a power of two"},
                          Case{{"--size", "1M", "--bytes-per-sector", "512", "--sectors-per-block", "128"}, "65536"},
                          Case{{"--size", "512"}, "at least 2 blocks"},
                          Case{{"--size", "1000"}, "not a multiple"},
                          Case{{"--size", "12Q"}, "size"}}) {
        std::string refused = dir.path("refused.img");
        std::vector<std::string> args{"format", refused};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_rfstool(args);
        EXPECT_EQ(r.status, 1) << c.words;
        EXPECT_TRUE(contains(r.err, c.words)) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(std::filesystem::exists(refused)) << c.words;
    }
}

TEST_F(Cli, PutLsGetRoundTrip)
{
    std::string host = dir.path("data.bin");
    write_host_file(host, pattern(1500, 7));
    const std::vector<std::string> at{"--time", "2024-02-29 08:09:10"};
    auto mk = run_rfstool({"mkdir", image, "docs", at[0], at[1]});
    ASSERT_EQ(mk.status, 0) << mk.err;
    auto put = run_rfstool({"put", image, host, "docs\\data.bin", at[0], at[1]});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_TRUE(put.out.empty() && put.err.empty());
    // An existing directory as target takes the host file's name.
    std::string other = dir.path("other.bin");
    write_host_file(other, pattern(1500, 7));
    ASSERT_EQ(run_rfstool({"put", image, other, "/DOCS/", "--attr", "RA", at[0], at[1]}).status, 0);

    auto ls = run_rfstool({"ls", "-l", image, "docs"});
    EXPECT_EQ(ls.status, 0);
    EXPECT_EQ(ls.out,
              "     0  -----A        1500  2024-02-29 08:09:10           2  DATA.BIN\n"
              "     1  R----A        1500  2024-02-29 08:09:10           6  OTHER.BIN\n")
        << ls.out;
    EXPECT_EQ(run_rfstool({"ls", image}).out, "DOCS\n");

    std::string back = dir.path("back.bin");
    ASSERT_EQ(run_rfstool({"get", image, "DOCS/DATA.BIN", back}).status, 0);
    EXPECT_EQ(read_host_file(back), pattern(1500, 7));
}

TEST_F(Cli, PutFromStandardInputAndGetToStandardOutput)
{
    std::string host = dir.path("in.txt");
    write_host_file(host, {'h', 'e', 'l', 'l', 'o'});
    ASSERT_EQ(run_rfstool({"put", image, "-", "HELLO.TXT"}, host).status, 0);
    auto get = run_rfstool({"get", image, "hello.txt", "-"});
    EXPECT_EQ(get.status, 0);
    EXPECT_EQ(get.out, "hello");
}

TEST_F(Cli, SourceDateEpochStampsNewEntries)
{
    ASSERT_EQ(run_rfstool({"mkdir", image, "D"}, "", {"SOURCE_DATE_EPOCH=1700000000"}).status, 0);
    EXPECT_TRUE(contains(run_rfstool({"ls", "-l", image}).out, "2023-11-14 22:13:20"));
}

TEST_F(Cli, RefusalsReportOnStandardErrorAndLeaveTheImage)
{
    std::string big = dir.path("big.bin");
    write_host_file(big, pattern(200 * 512, 1));
    struct Case {
        std::vector<std::string> args;
        const char* words;
    };
    std::string small = dir.path("small.bin");
    write_host_file(small, pattern(10, 1));
    ASSERT_EQ(run_rfstool({"put", image, small, "LOCKED", "--attr", "R"}).status, 0);
    ASSERT_EQ(run_rfstool({"mkdir", image, "FULLDIR"}).status, 0);
    ASSERT_EQ(run_rfstool({"put", image, small, "FULLDIR/X"}).status, 0);
    std::vector<uint8_t> before = read_host_file(image);
    for (const Case& c : {Case{{"put", image, big, "BIG.BIN"}, "no room"},
                          Case{{"put", image, small, "WAYTOOLONG.TXT"}, "not an 8.3 name"},
                          Case{{"put", image, small, "NODIR/FILE"}, "no NODIR"},
                          Case{{"rm", image, "LOCKED"}, "read-only"},
                          Case{{"rm", image, "FULLDIR"}, "directory"},
                          Case{{"rmdir", image, "FULLDIR"}, "not empty"},
                          Case{{"get", image, "NOTHERE", dir.path("x")}, "no NOTHERE"},
                          Case{{"put", image, dir.path("absent"), "A"}, "cannot open"},
                          Case{{"mkdir", image, "LOCKED/SUB"}, "not a directory"},
                          Case{{"put", image, small, "X", "--time", "yesterday"}, "expected YYYY-MM-DD"},
                          Case{{"put", image, small, "CON"}, "\"CON\" is a DOS device name"},
                          Case{{"put", image, small, "nul.txt"}, "\"NUL.TXT\" is a DOS device name"},
                          Case{{"put", image, small, "AUX"}, "\"AUX\" is a DOS device name"},
                          Case{{"put", image, small, "FULLDIR/PRN.DAT"}, "\"PRN.DAT\" is a DOS device name"},
                          Case{{"put", image, small, "COM1"}, "\"COM1\" is a DOS device name"},
                          Case{{"put", image, small, "LPT1"}, "\"LPT1\" is a DOS device name"},
                          Case{{"put", image, small, "CLOCK$"}, "\"CLOCK$\" is a DOS device name"},
                          Case{{"mkdir", image, "Lpt2"}, "\"LPT2\" is a DOS device name"}}) {
        auto r = run_rfstool(c.args);
        EXPECT_EQ(r.status, 1) << c.words;
        EXPECT_TRUE(r.err.rfind("rfstool: ", 0) == 0 && contains(r.err, c.words)) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_TRUE(read_host_file(image) == before) << c.words;
    }
    EXPECT_EQ(run_rfstool({"rm", image, "LOCKED", "--force"}).status, 0);
}

TEST_F(Cli, CheckStatusAndReport)
{
    auto sound = run_rfstool({"check", image});
    EXPECT_EQ(sound.status, 0);
    EXPECT_EQ(sound.out, "sound: 0 entries, 128 blocks of 512 bytes\n");

    ASSERT_EQ(run_rfstool({"mkdir", image, "D"}).status, 0);
    std::vector<uint8_t> bytes = read_host_file(image);
    bytes[512] = 1;  // D's next points back to D
    bytes[89] = 3;   // bytes_per_sector 0x0300
    write_host_file(image, bytes);
    auto damaged = run_rfstool({"check", image});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_TRUE(contains(damaged.out, "block 0: error: bytes_per_sector 768 is not a power of two")) << damaged.out;
    EXPECT_TRUE(contains(damaged.out, "not sound: 1 error, 0 warnings")) << damaged.out;

    bytes[89] = 2;
    write_host_file(image, bytes);
    auto loop = run_rfstool({"check", "-q", image});
    EXPECT_EQ(loop.status, 1);
    EXPECT_EQ(loop.out, "block 1: error: next points back to block 1: the chain does not rise (a loop)\n");
    // Reading commands go as far as the chain goes, and say so.
    auto ls = run_rfstool({"ls", image});
    EXPECT_EQ(ls.status, 1);
    EXPECT_EQ(ls.out, "D\n");
    EXPECT_TRUE(contains(ls.err, "damaged")) << ls.err;
}

TEST_F(Cli, CheckWarningsFailOnlyWhenStrict)
{
    ASSERT_EQ(run_rfstool({"mkdir", image, "D"}).status, 0);
    std::vector<uint8_t> bytes = read_host_file(image);
    bytes[512 + 10] = 'd';  // a lower-case name
    write_host_file(image, bytes);
    EXPECT_EQ(run_rfstool({"check", image}).status, 0);
    auto strict = run_rfstool({"check", "--strict", image});
    EXPECT_EQ(strict.status, 1);
    EXPECT_TRUE(contains(strict.out, "block 1: warning:")) << strict.out;
}

TEST_F(Cli, NotAVolume)
{
    std::string junk = dir.path("junk");
    write_host_file(junk, pattern(4096, 3));
    for (const char* command : {"info", "ls", "map"}) {
        auto r = run_rfstool({command, junk});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "not a root volume")) << r.err;
    }
    EXPECT_EQ(run_rfstool({"check", junk}).status, 1);
}

TEST_F(Cli, MapDrawsTextAndPng)
{
    std::string host = dir.path("f");
    write_host_file(host, pattern(1100, 1));
    ASSERT_EQ(run_rfstool({"mkdir", image, "D"}).status, 0);
    ASSERT_EQ(run_rfstool({"put", image, host, "D/F"}).status, 0);
    std::string png = dir.path("map.png");
    auto r = run_rfstool({"map", image, "--columns", "16", "--list", "--png", png});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "         0  HDF###..........\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "         3           3  data       F\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "         6         122  free\n")) << r.out;
    std::vector<uint8_t> picture = read_host_file(png);
    ASSERT_GT(picture.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(picture.begin(), picture.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
}

}  // namespace
