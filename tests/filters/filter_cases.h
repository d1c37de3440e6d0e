// Runs of FIND, SORT and MORE that both kernels must give alike: the files
// of drive C:, the command tail, standard input, and what the run writes.
//
// A complaint goes to standard error. In the emulated PC, whose standard
// error is the console, it shows among the output; under DOSBox, whose
// standard output the harness redirects to a file, it shows on the screen
// and not in the file. So the expected output marks which pieces are
// complaints.
#pragma once

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace filter_test {

struct Piece {
    std::string text;
    bool complaint = false;
};
inline Piece err(const std::string& line) { return Piece{line + "\r\n", true}; }

struct FilterCase {
    std::string name;
    std::string program;  // "FIND"
    std::string args;
    std::map<std::string, std::string> files;
    std::string input;    // standard input
    std::vector<Piece> output;
    int status;
};
inline void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

// What the run writes: with the complaints (the emulated PC's console) or
// standard output alone (the file DOSBox's harness gets).
inline std::string shown(const FilterCase& c, bool with_complaints) {
    std::string out;
    for (const Piece& p : c.output)
        if (with_complaints || !p.complaint) out += p.text;
    return out;
}

const std::string kFruit = "apple\r\nBanana\r\ncherry pie\r\n";
const std::string kA = "one\r\ntwo\r\n";
const std::string kB = "three\r\nfour\r\n";

// Lines "w00000" .. in a fixed shuffled order, and the same sorted: what
// SORT must hold and order at its size.
inline std::vector<std::string> shuffled_words(int count) {
    std::vector<std::string> w;
    for (int i = 0; i < count; ++i) {
        char buf[16];
        snprintf(buf, sizeof buf, "w%05d", (i * 7919) % count);
        w.push_back(buf);
    }
    return w;
}
inline std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}
inline std::string sorted_joined(std::vector<std::string> lines, bool reverse) {
    std::sort(lines.begin(), lines.end());
    if (reverse) std::reverse(lines.begin(), lines.end());
    return joined(lines);
}

// 4,000 lines of 6 characters: 44,000 bytes held (characters and 5 bytes
// per line), near SORT's limit of 47,615.
const int kManyLines = 4000;

inline std::vector<FilterCase> filter_cases() {
    const auto many = shuffled_words(kManyLines);
    return {
        // FIND
        {"FindPrintsMatchingLines", "FIND", "\"an\"", {}, kFruit, {{"Banana\r\n"}}, 0},
        {"FindIgnoresCaseWithI", "FIND", "/I \"AN\"", {}, kFruit, {{"Banana\r\n"}}, 0},
        {"FindIsCaseSensitiveWithoutI", "FIND", "\"AN\"", {}, kFruit, {}, 1},
        {"FindInvertsWithV", "FIND", "/V \"an\"", {}, kFruit, {{"apple\r\ncherry pie\r\n"}}, 0},
        {"FindCountsWithC", "FIND", "/C \"e\"", {}, kFruit, {{"2\r\n"}}, 0},
        {"FindNumbersWithN", "FIND", "/N \"e\"", {}, kFruit, {{"[1]apple\r\n[3]cherry pie\r\n"}}, 0},
        {"FindSwitchesTogetherAndAfterTheString", "FIND", "/v/n \"A\" /i", {}, kFruit, {{"[3]cherry pie\r\n"}}, 0},
        {"FindCountsInvertedWithVC", "FIND", "/V /C \"pie\"", {}, kFruit, {{"2\r\n"}}, 0},
        {"FindNothingFoundIsStatusOne", "FIND", "\"kiwi\"", {}, kFruit, {}, 1},
        {"FindCountOfNothingIsZero", "FIND", "/C \"kiwi\"", {}, kFruit, {{"0\r\n"}}, 1},
        {"FindEmptyStringMatchesEveryLine", "FIND", "\"\"", {}, "a\r\n\r\nb\r\n", {{"a\r\n\r\nb\r\n"}}, 0},
        {"FindDoubledQuoteStandsForOne", "FIND", "\"say \"\"hi\"\"\"", {}, "say hi\r\nsay \"hi\" now\r\n",
         {{"say \"hi\" now\r\n"}}, 0},
        {"FindLastLineWithoutEnd", "FIND", "\"x\"", {}, "a\r\nxb", {{"xb\r\n"}}, 0},
        {"FindStopsAtCtrlZ", "FIND", "\"x\"", {}, "x1\r\n\x1Ax2\r\n", {{"x1\r\n"}}, 0},
        {"FindInFilesHeadsEachWithItsName", "FIND", "\"o\" a.txt B.TXT", {{"A.TXT", kA}, {"B.TXT", kB}}, "",
         {{"\r\n---------- A.TXT\r\none\r\ntwo\r\n\r\n---------- B.TXT\r\nfour\r\n"}}, 0},
        {"FindCountsPerFile", "FIND", "/C \"t\" A.TXT B.TXT", {{"A.TXT", kA}, {"B.TXT", kB}}, "",
         {{"\r\n---------- A.TXT: 1\r\n\r\n---------- B.TXT: 1\r\n"}}, 0},
        {"FindReadsFilesNotStandardInput", "FIND", "\"o\" A.TXT", {{"A.TXT", kA}}, "no\r\n",
         {{"\r\n---------- A.TXT\r\none\r\ntwo\r\n"}}, 0},
        {"FindMissingFileComplainsAndGoesOn", "FIND", "\"w\" NOPE.TXT A.TXT", {{"A.TXT", kA}}, "",
         {err("File not found - NOPE.TXT"), {"\r\n---------- A.TXT\r\ntwo\r\n"}}, 2},
        {"FindWithoutQuotesIsAFormatError", "FIND", "one A.TXT", {{"A.TXT", kA}}, "",
         {err("FIND: Parameter format not correct")}, 2},
        {"FindWithoutStringIsAFormatError", "FIND", "/C", {}, kFruit, {err("FIND: Parameter format not correct")}, 2},
        {"FindUnknownSwitch", "FIND", "/Q \"a\"", {}, kFruit, {err("FIND: Invalid switch - /Q")}, 2},

        // SORT
        {"SortOrdersLinesIgnoringCase", "SORT", "", {}, "pear\r\nApple\r\nbanana\r\n",
         {{"Apple\r\nbanana\r\npear\r\n"}}, 0},
        {"SortReversesWithR", "SORT", "/R", {}, "pear\r\nApple\r\nbanana\r\n", {{"pear\r\nbanana\r\nApple\r\n"}}, 0},
        {"SortFromColumnWithPlus", "SORT", "/+3", {}, "xxc\r\nyya\r\nb\r\nzzb\r\n",
         {{"b\r\nyya\r\nzzb\r\nxxc\r\n"}}, 0},
        {"SortReverseFromColumn", "SORT", "/R /+2", {}, "ab\r\nbc\r\nca\r\n", {{"bc\r\nab\r\nca\r\n"}}, 0},
        {"SortKeepsEqualLinesInInputOrder", "SORT", "", {}, "b\r\nB\r\na\r\nA\r\n", {{"a\r\nA\r\nb\r\nB\r\n"}}, 0},
        {"SortKeepsEqualLinesInInputOrderReversed", "SORT", "/R", {}, "b\r\nB\r\na\r\nA\r\n",
         {{"b\r\nB\r\na\r\nA\r\n"}}, 0},
        {"SortEndsTheLastLine", "SORT", "", {}, "b\r\na", {{"a\r\nb\r\n"}}, 0},
        {"SortStopsAtCtrlZ", "SORT", "", {}, "b\r\na\r\n\x1A" "c\r\n", {{"a\r\nb\r\n"}}, 0},
        {"SortOfNothing", "SORT", "", {}, "", {}, 0},
        {"SortKeepsEmptyLinesFirst", "SORT", "", {}, "b\r\n\r\na\r\n", {{"\r\na\r\nb\r\n"}}, 0},
        {"SortReadsAFile", "SORT", "LIST.TXT", {{"LIST.TXT", "2\r\n1\r\n"}}, "3\r\n", {{"1\r\n2\r\n"}}, 0},
        {"SortMissingFile", "SORT", "NOPE.TXT", {}, "", {err("File not found - NOPE.TXT")}, 2},
        {"SortTwoFilesIsTooMany", "SORT", "A.TXT B.TXT", {{"A.TXT", kA}, {"B.TXT", kB}}, "",
         {err("SORT: Too many parameters - B.TXT")}, 1},
        {"SortUnknownSwitch", "SORT", "/X", {}, "a\r\n", {err("SORT: Invalid switch - /X")}, 1},
        {"SortColumnZeroIsRefused", "SORT", "/+0", {}, "a\r\n", {err("SORT: Invalid switch - /+0")}, 1},
        {"SortHoldsManyLines", "SORT", "", {}, joined(many), {{sorted_joined(many, false)}}, 0},
        {"SortHoldsManyLinesReversed", "SORT", "/R", {}, joined(many), {{sorted_joined(many, true)}}, 0},
        {"SortRefusesMoreThanItHolds", "SORT", "", {}, std::string(48000, 'x') + "\r\n",
         {err("SORT: Insufficient memory")}, 3},

        // MORE, with less than a screen
        {"MorePassesShortInputThrough", "MORE", "", {}, "a\r\n\tb\r\nc", {{"a\r\n\tb\r\nc"}}, 0},
        {"MoreShowsAFile", "MORE", "A.TXT", {{"A.TXT", kA}}, "", {{kA}}, 0},
        {"MoreShowsFilesOneAfterAnother", "MORE", "A.TXT B.TXT", {{"A.TXT", kA}, {"B.TXT", kB}}, "", {{kA + kB}}, 0},
        {"MoreMissingFile", "MORE", "NOPE.TXT A.TXT", {{"A.TXT", kA}}, "",
         {err("File not found - NOPE.TXT"), {kA}}, 2},
        {"MoreUnknownSwitch", "MORE", "/X", {}, "a\r\n", {err("MORE: Invalid switch - /X")}, 1},
    };
}

}  // namespace filter_test
