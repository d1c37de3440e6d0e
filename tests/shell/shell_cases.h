// Batch files that SHELL.COM runs alike on every kernel: drive C:'s files,
// the batch file RUN.BAT and its arguments, and what `SHELL /C RUN.BAT
// args` writes, ends with and leaves on C:.
//
// A complaint goes to standard error. In the emulated PC, whose standard
// error is the console, it shows among the output; under DOSBox, whose
// standard output the harness redirects to a file, it shows on the screen
// and not in the file. So the expected output marks which pieces are
// complaints.
#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace shell_test {

struct Piece {
    std::string text;
    bool complaint = false;
};
inline Piece out(const std::string& text) { return Piece{text}; }
inline Piece line(const std::string& text) { return Piece{text + "\r\n"}; }
inline Piece err(const std::string& text) { return Piece{text + "\r\n", true}; }
// What PROBE TAIL writes for a command tail.
inline Piece tail(const std::string& text) { return line("[" + std::to_string(text.size()) + "]" + text + "|"); }
// A batch line shown while ECHO is on.
inline Piece shown(const std::string& text, const std::string& prompt = "C:\\>") {
    return Piece{"\r\n" + prompt + text + "\r\n"};
}

struct ShellCase {
    std::string name;
    std::vector<std::string> batch;               // RUN.BAT's lines
    std::string args;                             // after RUN.BAT
    std::map<std::string, std::string> files;     // on C: ("SUB/X.TXT"; a name ending in / is a folder)
    std::map<std::string, std::string> programs;  // on C: name -> built program ("BIN/TOOL.COM" -> "PROBE")
    std::vector<Piece> output;
    int status = 0;
    std::map<std::string, std::string> after;     // files made or changed by the run
    bool dos_shell = false;  // DOSBox's own shell, which follows DOS here, gives the same output
};
inline void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.name; }

inline std::string text_of(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

// What the run writes: with the complaints (the emulated PC's console) or
// standard output alone (the file DOSBox's harness gets).
inline std::string written(const ShellCase& c, bool with_complaints) {
    std::string s;
    for (const Piece& p : c.output)
        if (with_complaints || !p.complaint) s += p.text;
    return s;
}

// Every file and folder below `dir`, as "SUB/X.TXT" and "SUB/": what a run
// left on a drive.
inline std::set<std::string> listing(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        std::string n = std::filesystem::relative(e.path(), dir).generic_string();
        names.insert(e.is_directory() ? n + "/" : n);
    }
    return names;
}

// Every program the shell runs in these cases lies on C:.
inline const std::vector<std::string>& installed_programs() {
    static const std::vector<std::string> p = {"SHELL", "PROBE", "SORT", "FIND"};
    return p;
}

const std::string kList = "zeta\r\nalpha\r\nmid\r\n";
const std::string kSorted = "alpha\r\nmid\r\nzeta\r\n";

inline std::vector<ShellCase> shell_cases() {
    return {
        {"EchoOffShowsOnlyWhatCommandsWrite",
         {"@ECHO OFF", "ECHO one", "ECHO.", "ECHO   two  spaces", "ECHO", "ECHO ON", "ECHO"},
         "", {}, {},
         {line("one"), line(""), line("  two  spaces"), line("ECHO is off"), shown("ECHO"), line("ECHO is on")}},
        {"EchoOnShowsEachLineAfterThePrompt",
         {"ECHO hi", "@ECHO quiet", "REM a remark", "", ":label"},
         "", {}, {},
         {shown("ECHO hi"), line("hi"), line("quiet"), shown("REM a remark")}},
        {"ArgumentsAndVariablesAreReplaced",
         {"@ECHO OFF", "ECHO %0 %1 %2 [%3] 100%%", "SET GREETING=hello there", "ECHO %GREETING%, %UNSET%!",
          "SHIFT", "ECHO %1 %0", "SET GREETING=", "ECHO [%GREETING%]"},
         "first second", {}, {},
         {line("RUN.BAT first second [] 100%"), line("hello there, !"), line("second first"), line("[]")},
         0, {}, true},
        {"ProgramsGetTheirTailAsTyped",
         {"@ECHO OFF", "PROBE TAIL", "PROBE TAIL one \"two words\" \"\"", "PROBE   TAIL   x", "PROBE.COM TAIL %1"},
         "arg", {}, {},
         {tail(" TAIL"), tail(" TAIL one \"two words\" \"\""), tail("   TAIL   x"), tail(" TAIL arg")}},
        {"ErrorlevelIsTheLastProgramsStatus",
         {"@ECHO OFF", "PROBE EXIT 3", "IF ERRORLEVEL 4 ECHO four", "IF ERRORLEVEL 3 ECHO three",
          "IF NOT ERRORLEVEL 3 ECHO below", "IF ERRORLEVEL 2 ECHO two", "PROBE EXIT 7"},
         "", {}, {},
         {line("three"), line("two")}, 7},
        {"IfExistAndComparisons",
         {"@ECHO OFF", "IF EXIST A.TXT ECHO a is there", "IF EXIST NONE.TXT ECHO wrong",
          "IF NOT EXIST NONE.TXT ECHO none is not", "IF EXIST *.TXT ECHO some text",
          "IF %1==yes ECHO said yes", "IF NOT %1==no ECHO not no", "IF \"%2\"==\"\" ECHO no second"},
         "yes", {{"A.TXT", "a\r\n"}, {"SUB/", ""}}, {},
         {line("a is there"), line("none is not"), line("some text"), line("said yes"), line("not no"),
          line("no second")},
         0, {}, true},
        {"TypeShowsFilesUpToCtrlZ",
         {"@ECHO OFF", "TYPE A.TXT", "TYPE B.TXT", "TYPE NONE.TXT", "ECHO after"},
         "", {{"A.TXT", "abc\r\ndef\r\n\x1Aignored\r\n"}, {"B.TXT", "x\r\n"}}, {},
         {line("abc"), line("def"), line("x"), err("File not found"), line("after")}},
        {"PipesAndRedirections",
         {"@ECHO OFF", "SET TEMP=C:\\TMP", "TYPE LIST.TXT | SORT", "ECHO first> OUT.TXT", "ECHO second>>OUT.TXT",
          "SORT < OUT.TXT", "SORT<LIST.TXT>SORTED.TXT", "TYPE LIST.TXT | SORT | FIND \"m\"", "ECHO back on the console"},
         "", {{"LIST.TXT", kList}, {"TMP/", ""}}, {},
         {out(kSorted), line("first"), line("second"), line("mid"), line("back on the console")},
         0, {{"OUT.TXT", "first\r\nsecond\r\n"}, {"SORTED.TXT", kSorted}}},
        // As in DOS, a folder is no file: IF EXIST NAME\NUL asks for a folder.
        {"IfExistIsForFiles",
         {"@ECHO OFF", "IF EXIST SUB ECHO wrong", "IF NOT EXIST SUB ECHO no file SUB", "IF EXIST SUB\\IN.TXT ECHO inside"},
         "", {{"SUB/IN.TXT", "x"}}, {},
         {line("no file SUB"), line("inside")}},
        {"PipeFileInTheCurrentFolderWithoutTemp",
         {"@ECHO OFF", "SET TEMP=", "TYPE LIST.TXT | SORT", "SET TEMP=C:\\NONE", "TYPE LIST.TXT | SORT"},
         "", {{"LIST.TXT", kList}}, {},
         {out(kSorted), out(kSorted)}},
        {"RedirectedHandlesAreGivenBack",
         {"@ECHO OFF", "ECHO x > F.TXT", "TYPE F.TXT | SORT > G.TXT", "SORT < F.TXT > NUL", "PROBE HANDLES"},
         "", {{"TMP/", ""}}, {},
         {line("0 open")}, 0, {{"F.TXT", "x \r\n"}, {"G.TXT", "x \r\n"}}},
        {"FailuresAreReportedAndTheBatchGoesOn",
         {"@ECHO OFF", "NOSUCH arg", "SORT < NONE.TXT", "Q:", "CD NOWHERE", "TYPE", "ECHO | ", "ECHO done"},
         "", {}, {},
         {err("Bad command or file name"), err("File not found"), err("Invalid drive specification"),
          line("Invalid directory"), line("Required parameter missing"), err("Syntax error"), line("done")}},
        {"ProgramsAreFoundAlongPath",
         {"@ECHO OFF", "SET PATH=C:\\NONE;C:\\BIN", "TOOL TAIL a", "BIN\\TOOL TAIL b", "C:\\BIN\\TOOL.COM TAIL c",
          "PATH", "PATH ;", "PATH", "TOOL TAIL d"},
         "", {}, {{"BIN/TOOL.COM", "PROBE"}},
         {tail(" TAIL a"), tail(" TAIL b"), tail(" TAIL c"), line("PATH=C:\\NONE;C:\\BIN"), line("No Path"),
          err("Bad command or file name")},
         1},
        {"ABatchFileNamedInABatchFileTakesItsPlace",
         {"@ECHO OFF", "SUB x", "ECHO never"},
         "", {{"SUB.BAT", "@ECHO in sub %1 %0\r\n"}}, {},
         {line("in sub x SUB")}, 0, {}, true},
        {"GotoFindsLabels",
         {"@ECHO OFF", "GOTO skip", "ECHO skipped", ":skip", "ECHO after skip", "GOTO nowhere", "ECHO not reached"},
         "", {}, {},
         {line("after skip"), line("Label not found")}},
        {"ExitEndsTheShell",
         {"@ECHO OFF", "ECHO before", "PROBE EXIT 4", "EXIT", "ECHO after"},
         "", {}, {},
         {line("before")}, 4},
        {"CdMovesAroundTheDrive",
         {"@ECHO OFF", "CD SUB", "CD", "TYPE IN.TXT", "CD ..", "CD", "CD \\SUB\\DEEP", "CD", "CD\\", "CD"},
         "", {{"SUB/IN.TXT", "inside\r\n"}, {"SUB/DEEP/", ""}}, {},
         {line("C:\\SUB"), line("inside"), line("C:\\"), line("C:\\SUB\\DEEP"), line("C:\\")}},
    };
}

}  // namespace shell_test
