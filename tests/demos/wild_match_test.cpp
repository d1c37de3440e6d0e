// The wildcard matcher of WILDTEST, compiled for the host over a stand-in
// for real-mode memory, against its table of edge cases.
#include <cstring>
#include <string>
#include <gtest/gtest.h>
#include "platform/x86.h"

uint8_t host_memory[0x110000];
uint16_t host_fs;

far_ptr find_char_folded(far_ptr at, uint8_t c);
int16_t wild_match(far_ptr pattern, far_ptr name);

namespace {

// Pattern and name go into different segments, near their ends, to show
// that the matcher follows each far pointer on its own.
far_ptr place(uint16_t seg, uint16_t off, const std::string& s)
{
    std::memcpy(&host_memory[(uint32_t(seg) << 4) + off], s.c_str(), s.size() + 1);
    return make_far(seg, off);
}

struct Case {
    const char* pattern;
    const char* name;
    int expected;
};

class WildMatch : public testing::TestWithParam<Case> {};

TEST_P(WildMatch, GivesTheTabledResult)
{
    const Case& c = GetParam();
    far_ptr pattern = place(0x1234, 0x0F00, c.pattern);
    far_ptr name = place(0x9000, 0x0010, c.name);
    EXPECT_EQ(wild_match(pattern, name), c.expected) << "pattern '" << c.pattern << "' name '" << c.name << "'";
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, WildMatch, testing::Values(
    Case{"", "", 0},
    Case{"*", "X", 0},
    Case{"*", "", 42},
    Case{"A*", "A", 42},
    Case{"AUTO*", "AUTOEXEC.BAT", 0},
    Case{"?", "", 63},
    Case{"A?C", "AB", 67},
    Case{"A?C", "ABC", 0},
    Case{"ABC", "ABCD", -68},
    Case{"ABCD", "ABC", 68},
    Case{"abc", "ABC", 0},
    Case{"\xE4", "\xC4", 1},          // bytes from 80h up do not fold
    Case{"*x", "ABC", 120},
    Case{"*X", "abx", 0},
    Case{"*.bat", "X.BAK.BAT", 1},    // no second attempt at the later dot
    Case{"*.*", "README", 46},
    Case{"*.*", "A.", 42},
    Case{"**", "ABC", 42},
    Case{"*?", "ABC", 63},
    Case{"?", "*", 0},
    Case{"\xFF", "", 255},            // unsigned arithmetic on the pending byte
    Case{"", "\xFF", -255},
    Case{"*.*", "AUTOEXEC.BAT", 0},
    Case{"*.bat", "AUTOEXEC.BAT", 0},
    Case{"COMMAND.COM", "AUTOEXEC.BAT", 1}));

TEST(FindCharFolded, FindsTheTerminatorAndFoldsBothSides)
{
    far_ptr s = place(0x2000, 0x0100, "abC");
    EXPECT_EQ(find_char_folded(s, 'C').off, 0x0102);
    EXPECT_EQ(find_char_folded(s, 'c').off, 0x0102);
    EXPECT_EQ(find_char_folded(s, 'B').off, 0x0101);
    far_ptr end = find_char_folded(s, 0);
    EXPECT_EQ(end.seg, 0x2000);
    EXPECT_EQ(end.off, 0x0103);
    EXPECT_TRUE(far_is_null(find_char_folded(s, 'x')));
}

}  // namespace
