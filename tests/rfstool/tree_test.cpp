// Whole trees through the command line: format --from a host folder, and
// get -r back into one, with the names, depths and room the volume allows.
#include "helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

using rfstest::pattern;
using rfstest::read_host_file;
using rfstest::run_rfstool;
using rfstest::write_host_file;

namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

class Tree : public testing::Test {
protected:
    void SetUp() override
    {
        src = dir.path("src");
        fs::create_directories(src + "/docs/old");
        write_host_file(src + "/readme.txt", pattern(5, 1));
        write_host_file(src + "/docs/big.bin", pattern(3000, 2));
        write_host_file(src + "/docs/old/empty", {});
        image = dir.path("vol.img");
    }
    rfstest::TempDir dir;
    std::string src, image;
    const std::vector<std::string> at{"--time", "2024-05-06 07:08:09"};
};

TEST_F(Tree, FormatFromAFolderAndGetItAllBack)
{
    auto r = run_rfstool({"format", image, "--size", "64K", "--from", src, "--room", "1K", at[0], at[1]});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty() && r.err.empty());
    // Folders come before what they hold, names sorted and upper-cased;
    // each file has two free blocks (1K) behind it.
    auto map = run_rfstool({"map", image, "--list"});
    EXPECT_TRUE(contains(map.out, "         1           1  directory  DOCS\n"
                                  "         2           1  file       BIG.BIN\n"
                                  "         3           6  data       BIG.BIN\n"
                                  "         9           2  free\n"
                                  "        11           1  directory  OLD\n"
                                  "        12           1  file       EMPTY\n"
                                  "        13           2  free\n"
                                  "        15           1  file       README.TXT\n"
                                  "        16           1  data       README.TXT\n"))
        << map.out;
    EXPECT_EQ(run_rfstool({"ls", "-l", image}).out,
              "     0  ----D-           0  2024-05-06 07:08:09           1  DOCS\n"
              "     1  -----A           5  2024-05-06 07:08:09          15  README.TXT\n");
    EXPECT_EQ(run_rfstool({"check", "--strict", image}).status, 0);

    std::string out = dir.path("out");
    auto get = run_rfstool({"get", "-r", image, "/", out});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(read_host_file(out + "/README.TXT"), pattern(5, 1));
    EXPECT_EQ(read_host_file(out + "/DOCS/BIG.BIN"), pattern(3000, 2));
    EXPECT_TRUE(fs::is_regular_file(out + "/DOCS/OLD/EMPTY"));
    EXPECT_EQ(fs::file_size(out + "/DOCS/OLD/EMPTY"), 0u);

    // A subdirectory alone; an existing host file is never overwritten.
    std::string part = dir.path("part");
    ASSERT_EQ(run_rfstool({"get", "-r", image, "docs", part}).status, 0);
    EXPECT_EQ(read_host_file(part + "/BIG.BIN"), pattern(3000, 2));
    write_host_file(part + "/BIG.BIN", {'k', 'e', 'e', 'p'});
    auto again = run_rfstool({"get", "-r", image, "docs", part});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(contains(again.err, "not overwritten")) << again.err;
    EXPECT_EQ(read_host_file(part + "/BIG.BIN"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST_F(Tree, FormatRefusesWhatTheVolumeCannotHoldAndMakesNoImage)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> spoil;
        std::vector<std::string> args;
        const char* words;
    };
    const Case cases[] = {
        {"a long name", [](const std::string& s) { write_host_file(s + "/toolongname.txt", {}); }, {}, "not an 8.3 name"},
        {"two names that meet", [](const std::string& s) { write_host_file(s + "/README.TXT", {}); }, {},
         "both become README.TXT"},
        {"a device name", [](const std::string& s) { write_host_file(s + "/aux.dat", {}); }, {},
         "\"AUX.DAT\" is a DOS device name"},
        {"seven levels", [](const std::string& s) { fs::create_directories(s + "/a/b/c/d/e/f/g"); }, {},
         "7 levels deep"},
        {"not enough blocks", [](const std::string&) {}, {"--size", "8K"}, "needs"},
        {"no room for the room", [](const std::string&) {}, {"--size", "64K", "--room", "100K"}, "needs"},
        {"a folder that is missing", [](const std::string& s) { fs::remove_all(s); }, {}, "is not a folder"},
    };
    for (const Case& c : cases) {
        std::string tree = dir.path(std::string("tree-") + c.what);
        fs::copy(src, tree, fs::copy_options::recursive);
        c.spoil(tree);
        std::string refused = dir.path("refused.img");
        std::vector<std::string> args{"format", refused, "--from", tree};
        if (c.args.empty())
            args.insert(args.end(), {"--size", "64K"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_rfstool(args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_TRUE(contains(r.err, c.words)) << c.what << ": " << r.err;
        EXPECT_FALSE(fs::exists(refused)) << c.what;
    }
    EXPECT_EQ(run_rfstool({"format", image, "--size", "64K", "--room", "1K"}).status, 2);
}

// Names the kernel stores as it gets them: a name that is no plain 8.3 name
// (here one with a path separator) is left out, never written elsewhere.
TEST_F(Tree, GetLeavesOutNamesThatAreNoHostNames)
{
    ASSERT_EQ(run_rfstool({"format", image, "--size", "64K", "--from", src}).status, 0);
    std::vector<uint8_t> bytes = read_host_file(image);
    // README.TXT is the last entry; its name becomes "../X".
    auto ls = run_rfstool({"ls", "-l", image});
    size_t block = std::stoul(ls.out.substr(ls.out.rfind("  ", ls.out.rfind("README")) - 10, 10));
    const char evil[13] = "../X";
    std::copy(evil, evil + 13, bytes.begin() + std::ptrdiff_t(block * 512 + 10));
    write_host_file(image, bytes);
    std::string out = dir.path("deep/out");
    auto r = run_rfstool({"get", "-r", image, "/", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "left out \"../X\": not a plain 8.3 name")) << r.err;
    EXPECT_FALSE(fs::exists(dir.path("deep/X")));
    EXPECT_EQ(read_host_file(out + "/DOCS/BIG.BIN"), pattern(3000, 2));
}

}  // namespace
