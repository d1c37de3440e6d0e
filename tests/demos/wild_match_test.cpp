// The wildcard matcher of WILDTEST, compiled for the host over a stand-in
// for real-mode memory, against its table of edge cases.
#include <cstring>
#include <ostream>
#include <string>
#include <gtest/gtest.h>
#include "platform/x86.h"

// Defines the storage that the shim's extern declarations name. 0x110000 bytes reach FFFF:FFFF,
// linear 0x10FFEF, so no seg:off pair can index past the end.
uint8_t host_memory[0x110000];
uint16_t host_fs;

// Defined in WILDTEST's source, compiled for the host with the shim header.
far_ptr find_char_folded(far_ptr at, uint8_t c);
int16_t wild_match(far_ptr pattern, far_ptr name);

namespace {

// Pattern and name go into different segments, near their ends, to show
// that the matcher follows each far pointer on its own.
far_ptr place(uint16_t seg, uint16_t off, const std::string& s)
{
    // The copy includes the terminating NUL, which the matcher needs to find each string's end.
    // For example, 1234:0F00 lands at linear 0x13240 and 9000:0010 at 0x90010.
    std::memcpy(&host_memory[(uint32_t(seg) << 4) + off], s.c_str(), s.size() + 1);
    return make_far(seg, off);
}

struct Case {
    const char* title;
    const char* pattern;
    const char* name;
    // 0 means a match. In several rows a mismatch gives the unmatched pattern byte minus the name
    // byte: '?' against an empty name gives 63, '*' gives 42, and a 'D' left over in the name
    // gives -68.
    int expected;
};

// Bytes outside printable ASCII as \xHH, so a failure shows what was given.
void print_quoted(const char* s, std::ostream* os)
{
    *os << '"';
    for (; *s; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c >= 0x20 && c < 0x7F)
            *os << *s;
        else
            *os << "\\x" << std::hex << std::uppercase << unsigned(c) << std::dec;
    }
    *os << '"';
}

// googletest finds this overload by argument-dependent lookup and uses it to print a failing
// parameter. Without it, the Case's bytes would be dumped raw.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.title << ": pattern ";
    print_quoted(c.pattern, os);
    *os << " against name ";
    print_quoted(c.name, os);
    *os << " gives " << c.expected;
}

class WildMatch : public testing::TestWithParam<Case> {};

TEST_P(WildMatch, GivesTheTabledResult)
{
    const Case& c = GetParam();
    far_ptr pattern = place(0x1234, 0x0F00, c.pattern);
    far_ptr name = place(0x9000, 0x0010, c.name);
    EXPECT_EQ(wild_match(pattern, name), c.expected) << "pattern '" << c.pattern << "' name '" << c.name << "'";
}

// The lambda names each instance by its title, so every title must be unique and a valid test-name
// identifier.
INSTANTIATE_TEST_SUITE_P(EdgeCases, WildMatch, testing::Values(
    Case{"EmptyPatternMatchesEmptyName", "", "", 0},
    Case{"StarMatchesOneCharacter", "*", "X", 0},
    Case{"StarNeedsACharacter", "*", "", 42},
    Case{"TrailingStarNeedsACharacter", "A*", "A", 42},
    Case{"StarMatchesTheRest", "AUTO*", "AUTOEXEC.BAT", 0},
    Case{"QuestionMarkNeedsACharacter", "?", "", 63},
    Case{"NameShorterThanPattern", "A?C", "AB", 67},
    Case{"QuestionMarkMatchesAnyCharacter", "A?C", "ABC", 0},
    Case{"NameLongerThanPattern", "ABC", "ABCD", -68},
    Case{"PatternLongerThanName", "ABCD", "ABC", 68},
    Case{"LettersFoldToUppercase", "abc", "ABC", 0},
    Case{"BytesFrom80hDoNotFold", "\xE4", "\xC4", 1},
    Case{"StarThenLetterNotInName", "*x", "ABC", 120},
    Case{"StarThenLetterFoldsCase", "*X", "abx", 0},
    Case{"StarStopsAtTheFirstDot", "*.bat", "X.BAK.BAT", 1},  // no second attempt at the later dot
    Case{"StarDotStarNeedsADot", "*.*", "README", 46},
    Case{"StarDotStarNeedsAnExtension", "*.*", "A.", 42},
    Case{"TwoStarsDoNotMatch", "**", "ABC", 42},
    Case{"StarThenQuestionMarkDoNotMatch", "*?", "ABC", 63},
    Case{"QuestionMarkMatchesAStar", "?", "*", 0},
    Case{"PendingHighByteIsUnsigned", "\xFF", "", 255},
    Case{"HighByteOfNameIsUnsigned", "", "\xFF", -255},
    Case{"StarDotStarMatchesNameWithExtension", "*.*", "AUTOEXEC.BAT", 0},
    Case{"StarDotExtensionMatches", "*.bat", "AUTOEXEC.BAT", 0},
    Case{"DifferentNamesDiffer", "COMMAND.COM", "AUTOEXEC.BAT", 1}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.title); });

TEST(FindCharFolded, FindsTheTerminatorAndFoldsBothSides)
{
    far_ptr s = place(0x2000, 0x0100, "abC");
    // Both 'C' and 'c' find the uppercase C at offset 0x0102, showing that the search folds case
    // on both sides.
    EXPECT_EQ(find_char_folded(s, 'C').off, 0x0102);
    EXPECT_EQ(find_char_folded(s, 'c').off, 0x0102);
    EXPECT_EQ(find_char_folded(s, 'B').off, 0x0101);
    // Searching for 0 finds the terminator, one byte past the three characters, in the same
    // segment.
    far_ptr end = find_char_folded(s, 0);
    EXPECT_EQ(end.seg, 0x2000);
    EXPECT_EQ(end.off, 0x0103);
    // A character absent from the string gives the null far pointer 0000:0000.
    EXPECT_TRUE(far_is_null(find_char_folded(s, 'x')));
}

}  // namespace
