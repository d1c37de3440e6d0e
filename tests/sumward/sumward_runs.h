// Whole runs of SUMWARD that both kernels must give alike: the files of
// drive C:, the command tail, the lines the user types, and what the run
// shows and leaves behind.
//
// The two kernels differ in one visible way. In the emulated PC standard
// input is the console, and the kernel's line input echoes each typed line
// (ending in CR LF) at the moment the program first reads from it. Under
// DOSBox standard input is redirected from a file, and nothing is echoed.
// So the expected output marks where a line is taken from the keyboard, and
// each runner expands the mark: to the echoed line, or to nothing.
#pragma once

#include "sumward_cases.h"

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace sumward_test {

// One piece of the expected console output: text, or the point where the
// next typed line is read (and echoed by the console).
struct Shown {
    std::string text;
    bool echo = false;
};
inline Shown typed_line() { return Shown{"", true}; }

struct RunCase {
    std::string title;
    std::map<std::string, std::string> files;  // drive C: before the run
    std::string args;
    std::vector<std::string> lines;            // typed lines, without ENTER
    std::vector<Shown> output;
    int status;
    std::map<std::string, std::string> after;  // files to compare after the run
    std::vector<std::string> absent_after;     // files that must not exist then
};
// A run as the test runner names it: by its title, not by its bytes.
inline void PrintTo(const RunCase& c, std::ostream* os) { *os << c.title; }

// The console output with each mark expanded; with `echo`, a mark becomes
// the next typed line and CR LF, otherwise nothing.
inline std::string expand(const RunCase& c, bool echo)
{
    std::string out;
    size_t next = 0;
    for (const Shown& piece : c.output) {
        if (!piece.echo) {
            out += piece.text;
            continue;
        }
        if (echo)
            out += c.lines.at(next) + "\r\n";
        ++next;
    }
    return out;
}

// Standard input as a file would hold it (DOSBox), and as keys (pcsim).
inline std::string input_file(const RunCase& c)
{
    std::string s;
    for (const auto& l : c.lines)
        s += l + "\r\n";
    return s;
}
inline std::string input_keys(const RunCase& c)
{
    std::string s;
    for (const auto& l : c.lines)
        s += l + "\r";
    return s;
}

inline const std::string a_bytes = "A program\r\n";
inline const std::string b_bytes = random_bytes(700, 2);

inline std::vector<RunCase> run_cases()
{
    const std::string da = host_md5sum(a_bytes), db = host_md5sum(b_bytes);
    const std::string wrong32(32, '0');
    const std::string two = "A.COM\r\nB.COM\r\n";
    const std::string two_recorded = "A.COM " + da + "\r\nB.COM " + db + "\r\n";
    const std::string cut(199, 'X');
    const std::string hidden = "A.COM\r\nA.COM\r\nA.COM\r\nA.COM\r\nA.COM\r\nA.COM\r\nA.COM\r\nA.COM\r\n";
    const std::map<std::string, std::string> programs = {{"A.COM", a_bytes}, {"B.COM", b_bytes}};
    auto with = [&](std::map<std::string, std::string> more) {
        more.insert(programs.begin(), programs.end());
        return more;
    };
    const Shown t = typed_line();

    return {
        // The usage lines, and no read: a typed line would show in the echo.
        {"NoArgument", with({}), "", {"x"}, {{usage}}, 1, {}, {}},
        {"ListMissing", with({}), "NOFILE.TXT", {""}, {{list_unusable("NOFILE.TXT")}, t}, 2, {}, {}},
        {"ListEmpty", with({{"EMPTY.TXT", ""}}), "EMPTY.TXT", {}, {}, 0, {{"EMPTY.TXT", ""}}, {}},
        {"RecordsTwoDigests", with({{"TWO.TXT", two}}), "TWO.TXT", {"", ""},
         {{not_saved("A.COM", da)}, t, {not_saved("B.COM", db)}, t}, 0,
         {{"TWO.TXT", two_recorded}}, {"_SUMWARD.TMP"}},
        {"AllMatch", with({{"OK.TXT", two_recorded}}), "OK.TXT", {}, {{ok("A.COM", da) + ok("B.COM", db)}}, 0,
         {{"OK.TXT", two_recorded}}, {}},
        // y and its line end bring the warning twice more; Y ends the loop
        // and its line end is taken at once by the next wait.
        {"MismatchWarningLoop",
         with({{"BAD.TXT", "B.COM " + wrong32 + "\r\nA.COM " + da + "\r\nMISSING.COM\r\nNOPE.COM\r\n"}}),
         "BAD.TXT",
         {"y", "Y", ""},
         {{wrong("B.COM", db, wrong32) + warning}, t, {warnings(2)}, t,
          {ok("A.COM", da) + cannot_open("MISSING.COM") + cannot_open("NOPE.COM")}, t},
         0,
         {{"BAD.TXT", "B.COM " + wrong32 + "\r\nA.COM " + da + "\r\nMISSING.COM\r\nNOPE.COM\r\n"}},
         {}},
        {"LeftoverBackupBlocksRecording",
         with({{"TWO.TXT", two}, {"_SUMWARD.TMP", "\r\nleft from an earlier run\r\n"}}), "TWO.TXT",
         {"", "Y", "Y"},
         {{not_saved("A.COM", da)}, t, {backup_exists + warning}, t,
          {not_saved("B.COM", db) + backup_exists + warning}, t},
         0, {{"TWO.TXT", two}, {"_SUMWARD.TMP", "\r\nleft from an earlier run\r\n"}}, {}},
        // Input ends with the warning standing: the run stops unconfirmed
        // and records nothing more.
        {"InputEndsInWarning", with({{"ENDED.TXT", "B.COM " + wrong32 + "\r\nA.COM\r\n"}}), "ENDED.TXT",
         {"n"}, {{wrong("B.COM", db, wrong32) + warning}, t, {warnings(2) + input_ended}}, 3,
         {{"ENDED.TXT", "B.COM " + wrong32 + "\r\nA.COM\r\n"}}, {}},
        // A wait at the end of input does not hold the run.
        {"InputEndsAtWait", with({{"NOWAIT.TXT", "MISSING.COM\r\nA.COM " + da + "\r\n"}}), "NOWAIT.TXT", {},
         {{cannot_open("MISSING.COM") + ok("A.COM", da)}}, 0, {}, {}},
        // Lines ending in a lone LF, and a last line without its line end
        // (whose last character is part of the name), are recorded whole.
        {"LoneLineFeeds", with({{"LF.TXT", "A.COM\nB.COM\n"}}), "LF.TXT", {"", ""},
         {{not_saved("A.COM", da)}, t, {not_saved("B.COM", db)}, t}, 0, {{"LF.TXT", two_recorded}},
         {"_SUMWARD.TMP"}},
        {"UnterminatedLastLine", with({{"NOEND.TXT", "A.COM\r\nB.COM"}}), "NOEND.TXT", {"", ""},
         {{not_saved("A.COM", da)}, t, {not_saved("B.COM", db)}, t}, 0, {{"NOEND.TXT", two_recorded}},
         {"_SUMWARD.TMP"}},
        {"UnterminatedRecordedLastLine", with({{"DONE.TXT", "A.COM " + da + "\r\nB.COM " + db}}), "DONE.TXT",
         {}, {{ok("A.COM", da) + ok("B.COM", db)}}, 0, {{"DONE.TXT", "A.COM " + da + "\r\nB.COM " + db}}, {}},
        // The second piece of an over-long line takes no digest.
        {"OverlongLine", with({{"CUT.TXT", cut + "A.COM\r\nB.COM\r\n"}}), "CUT.TXT", {"", "", "Y"},
         {{cannot_open(cut)}, t, {not_saved("A.COM", da)}, t, {line_unfit + warning}, t,
          {not_saved("B.COM", db)}},
         0, {{"CUT.TXT", cut + "A.COM\r\nB.COM " + db + "\r\n"}}, {"_SUMWARD.TMP"}},
        // A 1Ah at the start of a line ends the list.
        {"EndMarkAtLineStart", with({{"MARK.TXT", "A.COM " + da + "\r\n\x1A" + "B.COM\r\nB.COM\r\n"}}),
         "MARK.TXT", {}, {{ok("A.COM", da)}}, 0,
         {{"MARK.TXT", "A.COM " + da + "\r\n\x1A" + "B.COM\r\nB.COM\r\n"}}, {}},
        // Text hidden behind a 1Ah stays hidden after the list has grown.
        {"HiddenTailStaysHidden", with({{"TAIL.TXT", "A.COM\r\n\x1A" + hidden}}), "TAIL.TXT", {""},
         {{not_saved("A.COM", da)}, t}, 0, {{"TAIL.TXT", "A.COM " + da + "\r\n\x1A" + hidden.substr(33)}},
         {"_SUMWARD.TMP"}},
    };
}

}  // namespace sumward_test
