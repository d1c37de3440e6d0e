// Names, paths, sizes, time stamps and attribute letters as rfstool reads them.
#include "rfstool/volume.h"

#include <gtest/gtest.h>

using namespace rfs;

TEST(Names, AreUpperCased8_3AsTheKernelStoresThem)
{
    const std::pair<const char*, const char*> good[] = {
        {"readme.txt", "README.TXT"}, {"MAKEFILE", "MAKEFILE"}, {"a", "A"},        {"x.c", "X.C"},
        {"dotted.", "DOTTED"},        {"12345678.123", "12345678.123"},            {"~$!#.%&'", "~$!#.%&'"},
        {"{A}-(B)", "{A}-(B)"},       {"\x80\xff", "\x80\xff"}};
    for (auto [given, stored] : good)
        EXPECT_EQ(normalize_name(given), stored) << given;
    for (const char* bad : {"", ".", "..", ".TXT", "123456789", "A.1234", "A.B.C", "A B", "A*", "A?", "A/B", "A\\B",
                            "A:B", "A+B", "A,B", "A;B", "A=B", "A[B]", "A|B", "A<B>", "A\"B", "A\tB"})
        EXPECT_THROW(normalize_name(bad), Error) << bad;
    EXPECT_TRUE(is_normal_name("README.TXT"));
    EXPECT_FALSE(is_normal_name("readme.txt"));
    EXPECT_FALSE(is_normal_name("DOTTED."));
}

TEST(Names, PathsSplitAtBothSeparators)
{
    EXPECT_EQ(split_path("dir/sub\\file.txt"), (std::vector<std::string>{"DIR", "SUB", "FILE.TXT"}));
    EXPECT_EQ(split_path("\\DIR\\FILE"), (std::vector<std::string>{"DIR", "FILE"}));
    EXPECT_EQ(split_path("//a//b/"), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(split_path("").empty());
    EXPECT_TRUE(split_path("/").empty());
    EXPECT_THROW(split_path("DIR/../X"), Error);
}

TEST(Sizes, TakeBinarySuffixes)
{
    EXPECT_EQ(parse_size("4096"), 4096u);
    EXPECT_EQ(parse_size("64K"), 65536u);
    EXPECT_EQ(parse_size("64k"), 65536u);
    EXPECT_EQ(parse_size("1M"), 1048576u);
    EXPECT_EQ(parse_size("1MiB"), 1048576u);
    EXPECT_EQ(parse_size("2GB"), 2ull << 30);
    EXPECT_EQ(parse_size("3T"), 3ull << 40);
    for (const char* bad : {"", "K", "1X", "1.5M", "-1", "99999999999999999999", "20000000T", "1 M"})
        EXPECT_THROW(parse_size(bad), Error) << bad;
}

TEST(Stamps, ParseAndFormat)
{
    EXPECT_EQ(parse_stamp("2024-02-29 08:09:10"), (Stamp{2024, 2, 29, 8, 9, 10}));
    EXPECT_EQ(parse_stamp("1999-12-31T23:59"), (Stamp{1999, 12, 31, 23, 59, 0}));
    EXPECT_EQ(parse_stamp("@0"), (Stamp{1970, 1, 1, 0, 0, 0}));
    EXPECT_EQ(parse_stamp("@1700000000"), (Stamp{2023, 11, 14, 22, 13, 20}));
    for (const char* bad : {"", "2024-13-01 00:00", "2024-01-01 24:00", "2024-01-01", "2048-01-01 00:00",
                            "2024-01-01 00:00:60", "2024-01-01 00:00:00x", "@", "@x"})
        EXPECT_THROW(parse_stamp(bad), Error) << bad;
    EXPECT_EQ(format_stamp({2024, 2, 29, 8, 9, 10}), "2024-02-29 08:09:10");
}

TEST(Attributes, LettersAndNumbers)
{
    EXPECT_EQ(format_attributes(0x21), "R----A");
    EXPECT_EQ(format_attributes(0x10), "----D-");
    EXPECT_EQ(parse_attributes("A"), attr_archive);
    EXPECT_EQ(parse_attributes("rhsa"), 0x27);
    EXPECT_EQ(parse_attributes(""), 0);
    EXPECT_EQ(parse_attributes("0x21"), 0x21);
    EXPECT_EQ(parse_attributes("33"), 33);
    for (const char* bad : {"D", "X", "0x10000", "0xZZ", "70000"})
        EXPECT_THROW(parse_attributes(bad), Error) << bad;
}

TEST(OnDisk, UsedBlocksAsTheFormatCountsThem)
{
    EXPECT_EQ(used_blocks(0, 9), 1u);
    EXPECT_EQ(used_blocks(1, 9), 2u);
    EXPECT_EQ(used_blocks(512, 9), 2u);
    EXPECT_EQ(used_blocks(513, 9), 3u);
    EXPECT_EQ(used_blocks(UINT32_MAX, 15), 131073u);
    EXPECT_EQ(used_blocks(UINT32_MAX, 7), 33554433u);
    EXPECT_TRUE(geometry_usable(128, 1));
    EXPECT_TRUE(geometry_usable(512, 64));
    EXPECT_FALSE(geometry_usable(512, 128));
    EXPECT_FALSE(geometry_usable(64, 1));
    EXPECT_FALSE(geometry_usable(384, 1));
}
