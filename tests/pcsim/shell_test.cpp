// The command prompt and batch files on the emulated PC: every command with
// its normal and its error case, batch files with arguments, IF, GOTO and
// loops, line editing with scripted keys, and the front end's --prompt and
// --boot.
#include <gtest/gtest.h>
#include <utime.h>

#include <regex>
#include <set>

#include "asm.h"
#include "cli.h"
#include "pcsim/machine.h"
#include "pcsim/shell.h"

namespace {

const std::string kBin = PCSIM_BIN_DIR;

std::string read_host(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Run-dependent parts of a transcript: where the watchdog stopped a program.
std::string normalised(const std::string& s) {
    return std::regex_replace(s, std::regex("[0-9A-F]{4}:[0-9A-F]{4}"), "SSSS:OOOO");
}

// Drive C: with a few files, the demonstration programs in C:\BIN (on the
// PATH) and small programs of the tests' own; drive E: a second host folder
// with room for 64 KiB.
class Session {
public:
    explicit Session(uint64_t max_instructions = 20'000'000) {
        setenv("TZ", "UTC", 1);
        tzset();
        fs::create_directories(c_.dir() / "SUB");
        fs::create_directories(c_.dir() / "BIN");
        c_.put("README.TXT", "Drive C of the test machine.\r\n\x1A" "after the end");
        c_.put("NOTES.TXT", "one\r\ntwo\r\n");
        c_.put("BIG.DAT", std::string(70000, 'x'));
        c_.put("SUB/INNER.TXT", "inner\r\n");
        for (const char* p : {"ARGENV.COM", "WILDTEST.COM", "FIND.COM", "SORT.COM", "MORE.COM"})
            fs::copy_file(kBin + "/" + p, c_.dir() / "BIN" / p);
        c_.com("BIN/SPIN", "jmp $");
        c_.put("BIN/MZ.COM", "MZ" + std::string(64, '\0'));
        c_.put("BIN/HELLO.BAT", "@ECHO hello from a batch file\r\n");
        e_.put("OTHER.TXT", "other drive\r\n");
        e_.put("RUN.BAT", "@ECHO on drive E\r\n");
        // Fixed times, so that DIR shows the same dates on every run.
        utimbuf t{1704164640, 1704164640};  // 2024-01-02 03:04 UTC
        for (const auto& d : {c_.dir(), e_.dir()}) {
            for (const auto& f : fs::recursive_directory_iterator(d)) utime(f.path().c_str(), &t);
            utime(d.c_str(), &t);
        }
        pcsim::MachineConfig cfg;
        cfg.max_instructions = max_instructions;
        cfg.environment = {"PATH=C:\\BIN", "COMSPEC=C:\\COMMAND.COM"};
        m_ = std::make_unique<pcsim::Machine>(cfg);
        m_->mount_folder('C', c_.dir().string());
        m_->mount_folder('E', e_.dir().string());
        m_->set_drive_limit('E', 65536);
        m_->set_current_drive('C');
        shell_ = std::make_unique<pcsim::Shell>(*m_);
    }
    // Runs command lines one after another; what they wrote.
    std::string run(const std::string& lines) {
        m_->clear_console_output();
        std::istringstream in(lines);
        for (std::string line; std::getline(in, line);) shell_->execute(line);
        return normalised(m_->console_output());
    }
    pcsim::Machine& machine() { return *m_; }
    pcsim::Shell& shell() { return *shell_; }
    const TempDrive& c() const { return c_; }
    const TempDrive& e() const { return e_; }

private:
    TempDrive c_, e_;
    std::unique_ptr<pcsim::Machine> m_;
    std::unique_ptr<pcsim::Shell> shell_;
};

struct CommandCase {
    const char* name;
    const char* setup;     // lines run first, their output not compared
    const char* keys;      // console input the commands may read
    const char* commands;  // lines whose output is compared
    const char* expected;
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

const char* const kRootListing =
    " Volume in drive C has no label\r\n"
    " Directory of C:\\\r\n"
    "\r\n"
    "BIG      DAT         70,000 01-02-24  3:04a\r\n"
    "BIN              <DIR>      01-02-24  3:04a\r\n"
    "NOTES    TXT             10 01-02-24  3:04a\r\n"
    "README   TXT             44 01-02-24  3:04a\r\n"
    "SUB              <DIR>      01-02-24  3:04a\r\n"
    "        5 file(s)         70,054 bytes\r\n"
    "                     268,431,360 bytes free\r\n";

const char* const kArgenvPlain =
    "Arguments:\r\nC:\\BIN\\ARGENV.COM\r\n\r\nEnvironment:\r\nPATH=C:\\BIN\r\nCOMSPEC=C:\\COMMAND.COM\r\n";

const CommandCase kCommands[] = {
    {"DirListsSizesDatesAndFreeSpace", "", "", "DIR", kRootListing},
    {"DirWideListsNamesInColumns", "", "", "DIR /W",
     " Volume in drive C has no label\r\n Directory of C:\\\r\n\r\n"
     "BIG.DAT         [BIN]           NOTES.TXT       README.TXT      [SUB]\r\n"
     "        5 file(s)         70,054 bytes\r\n                     268,431,360 bytes free\r\n"},
    {"DirWithWildcardListsMatches", "", "", "DIR *.TXT",
     " Volume in drive C has no label\r\n Directory of C:\\\r\n\r\n"
     "NOTES    TXT             10 01-02-24  3:04a\r\nREADME   TXT             44 01-02-24  3:04a\r\n"
     "        2 file(s)             54 bytes\r\n                     268,431,360 bytes free\r\n"},
    {"DirOfSubdirectoryShowsDotEntries", "", "", "DIR SUB",
     " Volume in drive C has no label\r\n Directory of C:\\SUB\r\n\r\n"
     ".                <DIR>      01-02-24  3:04a\r\n..               <DIR>      01-02-24  3:04a\r\n"
     "INNER    TXT              7 01-02-24  3:04a\r\n"
     "        3 file(s)              7 bytes\r\n                     268,431,360 bytes free\r\n"},
    {"DirOfOtherDriveShowsItsFreeSpace", "", "", "DIR E:*.TXT",
     " Volume in drive E has no label\r\n Directory of E:\\\r\n\r\n"
     "OTHER    TXT             13 01-02-24  3:04a\r\n"
     "        1 file(s)             13 bytes\r\n                          61,440 bytes free\r\n"},
    {"DirMatchingNothingSaysFileNotFound", "", "", "DIR *.XYZ",
     " Volume in drive C has no label\r\n Directory of C:\\\r\n\r\nFile not found\r\n"},
    {"DirOfMissingDirectorySaysPathNotFound", "", "", "DIR NOPE\\*.*",
     " Volume in drive C has no label\r\n Directory of C:\\NOPE\r\n\r\nPath not found\r\n"},
    {"DirOfMissingDrive", "", "", "DIR Q:", "Invalid drive specification\r\n"},
    {"DirWithUnknownSwitch", "", "", "DIR /Z", "Invalid switch - /Z\r\n"},
    {"TypeShowsFileUpToCtrlZ", "", "", "TYPE README.TXT", "Drive C of the test machine.\r\n"},
    {"TypeOfMissingFile", "", "", "TYPE NOPE.TXT", "File not found\r\n"},
    {"TypeWithoutName", "", "", "TYPE", "Required parameter missing\r\n"},
    {"CdChangesDirectory", "CD SUB", "", "CD\nTYPE INNER.TXT", "C:\\SUB\r\ninner\r\n"},
    {"CdDotDotGoesUp", "CD SUB", "", "CD..\nCD", "C:\\\r\n"},
    {"CdOfOtherDriveShowsItsDirectory", "", "", "CD E:", "E:\\\r\n"},
    {"CdToMissingDirectory", "", "", "CD NOPE", "Invalid directory\r\n"},
    {"MdMakesDirectory", "", "", "MD NEW\nCD NEW\nCD", "C:\\NEW\r\n"},
    {"MdOfExistingDirectory", "", "", "MD SUB", "Unable to create directory\r\n"},
    {"MdWithoutName", "", "", "MD", "Required parameter missing\r\n"},
    {"RdRemovesEmptyDirectory", "MD NEW", "", "RD NEW\nCD NEW", "Invalid directory\r\n"},
    {"RdOfDirectoryWithFiles", "", "", "RD SUB", "Invalid path, not directory,\r\nor directory not empty\r\n"},
    {"DelRemovesFile", "", "", "DEL NOTES.TXT\nTYPE NOTES.TXT", "File not found\r\n"},
    {"DelWithWildcard", "", "", "DEL SUB\\*.TXT\nTYPE SUB\\INNER.TXT", "File not found\r\n"},
    {"DelOfMissingFile", "", "", "DEL NOPE.TXT", "File not found\r\n"},
    {"DelOfEverythingAsksAndNoKeeps", "", "N\r", "DEL SUB\\*.*\nTYPE SUB\\INNER.TXT",
     "All files in directory will be deleted!\r\nAre you sure (Y/N)?N\r\ninner\r\n"},
    {"DelOfEverythingAsksAndYesDeletes", "", "y\r", "DEL SUB\nTYPE SUB\\INNER.TXT",
     "All files in directory will be deleted!\r\nAre you sure (Y/N)?y\r\nFile not found\r\n"},
    {"RenRenamesFile", "", "", "REN NOTES.TXT LIST.TXT\nTYPE LIST.TXT\nTYPE NOTES.TXT", "one\r\ntwo\r\nFile not found\r\n"},
    {"RenWithWildcards", "", "", "REN *.TXT *.DOC\nDIR *.DOC /W",
     " Volume in drive C has no label\r\n Directory of C:\\\r\n\r\nNOTES.DOC       README.DOC\r\n"
     "        2 file(s)             54 bytes\r\n                     268,431,360 bytes free\r\n"},
    {"RenOfMissingFile", "", "", "REN NOPE.TXT X.TXT", "Duplicate file name or file not found\r\n"},
    {"RenOntoExistingName", "", "", "REN NOTES.TXT README.TXT\nTYPE NOTES.TXT",
     "Duplicate file name or file not found\r\none\r\ntwo\r\n"},
    {"RenWithOneName", "", "", "REN NOTES.TXT", "Required parameter missing\r\n"},
    {"CopyToOtherDriveAndBack", "", "",
     "COPY NOTES.TXT E:\nCOPY E:NOTES.TXT SUB\\BACK.TXT\nTYPE SUB\\BACK.TXT",
     "        1 file(s) copied\r\n        1 file(s) copied\r\none\r\ntwo\r\n"},
    {"CopyWithWildcardNamesEachFile", "", "", "COPY SUB\\*.TXT E:\nTYPE E:INNER.TXT",
     "SUB\\INNER.TXT\r\n        1 file(s) copied\r\ninner\r\n"},
    {"CopyOfMissingFile", "", "", "COPY NOPE.TXT E:", "File not found - NOPE.TXT\r\n        0 file(s) copied\r\n"},
    {"CopyOntoItself", "", "", "COPY NOTES.TXT", "File cannot be copied onto itself\r\n        0 file(s) copied\r\n"},
    {"CopyIntoFullDriveLeavesNothing", "", "", "COPY BIG.DAT E:\nTYPE E:BIG.DAT",
     "Insufficient disk space\r\n        0 file(s) copied\r\nFile not found\r\n"},
    {"CopyOfSeveralFilesIntoOneJoinsThem", "", "", "COPY *.TXT E:ALL.TXT\nTYPE E:ALL.TXT",
     "NOTES.TXT\r\nREADME.TXT\r\n        1 file(s) copied\r\none\r\ntwo\r\nDrive C of the test machine.\r\n"},
    {"DriveLetterChangesDrive", "", "", "E:\nCD\nTYPE OTHER.TXT", "E:\\\r\nother drive\r\n"},
    {"MissingDriveLetter", "", "", "Q:\nCD", "Invalid drive specification\r\nC:\\\r\n"},
    {"SetAddsAndShows", "", "", "SET X=1\nSET", "PATH=C:\\BIN\r\nCOMSPEC=C:\\COMMAND.COM\r\nX=1\r\n"},
    {"SetWithEmptyValueRemoves", "SET X=1", "", "set x=\nSET", "PATH=C:\\BIN\r\nCOMSPEC=C:\\COMMAND.COM\r\n"},
    {"SetWithoutEquals", "", "", "SET X", "Syntax error\r\n"},
    {"ProgramsGetTheEnvironmentSetGave", "SET PATH=C:\\BIN;E:\\", "", "SET GREETING=hi there\nARGENV",
     "Arguments:\r\nC:\\BIN\\ARGENV.COM\r\n\r\nEnvironment:\r\nPATH=C:\\BIN;E:\\\r\nCOMSPEC=C:\\COMMAND.COM\r\n"
     "GREETING=hi there\r\n"},
    {"EchoShowsText", "", "", "ECHO hello  world", "hello  world\r\n"},
    {"EchoAloneShowsState", "", "", "ECHO\nECHO OFF\nECHO", "ECHO is on\r\nECHO is off\r\n"},
    {"EchoDotShowsEmptyLine", "", "", "ECHO.", "\r\n"},
    {"VerShowsKernelVersion", "", "", "VER", "\r\npcsim DOS Version 5.00\r\n"},
    {"ProgramOnPathWithArguments", "", "", "argenv one two",
     "Arguments:\r\nC:\\BIN\\ARGENV.COM\r\none\r\ntwo\r\n\r\nEnvironment:\r\nPATH=C:\\BIN\r\nCOMSPEC=C:\\COMMAND.COM\r\n"},
    {"ProgramByPathOnOtherDrive", "COPY C:\\BIN\\ARGENV.COM E:\\", "", "E:\\ARGENV.COM",
     "Arguments:\r\nE:\\ARGENV.COM\r\n\r\nEnvironment:\r\nPATH=C:\\BIN\r\nCOMSPEC=C:\\COMMAND.COM\r\n"},
    {"ErrorlevelAfterStatusOne", "ARGENV", "", "IF ERRORLEVEL 1 ECHO one or more\nIF ERRORLEVEL 2 ECHO two or more",
     "one or more\r\n"},
    {"ErrorlevelAfterStatusTwo", "WILDTEST", "", "IF ERRORLEVEL 2 ECHO two or more\nIF NOT ERRORLEVEL 3 ECHO below three",
     "two or more\r\nbelow three\r\n"},
    {"IfExist", "", "", "IF EXIST NOTES.TXT ECHO yes\nIF NOT EXIST NOPE.TXT ECHO no\nIF EXIST SUB\\*.TXT ECHO some",
     "yes\r\nno\r\nsome\r\n"},
    {"IfCompare", "", "", "IF a==a ECHO same\nIF NOT a==b ECHO differ\nIF a==", "same\r\ndiffer\r\nSyntax error\r\n"},
    {"MissingCommand", "", "", "NOSUCH\nECHO still here", "Bad command or file name\r\nstill here\r\n"},
    {"FileThatIsNoProgram", "", "", "README.TXT", "Bad command or file name\r\n"},
    {"ProgramThatFailsToLoad", "", "", "MZ\nECHO still here",
     "Cannot run MZ.COM: C:\\BIN\\MZ.COM is an MZ executable, not a .COM program\r\nstill here\r\n"},
    {"ProgramStoppedByInstructionLimit", "", "", "SPIN\nECHO still here",
     "\r\nSPIN.COM stopped: instruction limit reached at SSSS:OOOO\r\nstill here\r\n"},
    {"BatchFileByName", "", "", "HELLO", "hello from a batch file\r\n"},
    {"BatchFileOnOtherDrive", "", "", "E:RUN", "on drive E\r\n"},

    // Redirection: output of commands and programs into files, input from them.
    {"RedirectOutputOfType", "", "", "TYPE NOTES.TXT > OUT.TXT\nTYPE OUT.TXT", "one\r\ntwo\r\n"},
    {"RedirectOutputOfProgramKeepsErrorlevel", "", "", "ARGENV a > OUT.TXT\nIF ERRORLEVEL 1 TYPE OUT.TXT",
     "Arguments:\r\nC:\\BIN\\ARGENV.COM\r\na\r\n\r\nEnvironment:\r\nPATH=C:\\BIN\r\nCOMSPEC=C:\\COMMAND.COM\r\n"},
    {"RedirectOutputOfDir", "", "", "DIR *.DAT > LIST.TXT\nTYPE LIST.TXT",
     " Volume in drive C has no label\r\n Directory of C:\\\r\n\r\n"
     "BIG      DAT         70,000 01-02-24  3:04a\r\n"
     "        1 file(s)         70,000 bytes\r\n                     268,431,360 bytes free\r\n"},
    {"RedirectKeepsTheBlankBeforeIt", "", "", "ECHO first > OUT.TXT\nECHO second>>OUT.TXT\nTYPE OUT.TXT",
     "first \r\nsecond\r\n"},
    {"RedirectReplacesTheFile", "", "", "ECHO a longer line>OUT.TXT\nECHO x>OUT.TXT\nTYPE OUT.TXT", "x\r\n"},
    {"AppendCreatesAMissingFile", "", "", "ECHO new>>NEW.TXT\nTYPE NEW.TXT", "new\r\n"},
    {"RedirectionFirstOnTheLine", "", "", ">OUT.TXT ECHO hi\nTYPE OUT.TXT", "hi\r\n"},
    {"RedirectionToOtherDrive", "", "", "TYPE NOTES.TXT >E:\\OUT.TXT\nTYPE E:OUT.TXT", "one\r\ntwo\r\n"},
    {"QuotedRedirectionSignsStayText", "", "", "ECHO \"a>b|c<d\"\nIF NOT EXIST B ECHO no file", "\"a>b|c<d\"\r\nno file\r\n"},
    {"InputFromAFile", "", "", "SORT /R < NOTES.TXT", "two\r\none\r\n"},
    {"InputAndOutputTogether", "", "", "SORT /R <NOTES.TXT >OUT.TXT\nTYPE OUT.TXT", "two\r\none\r\n"},
    {"InputFromAMissingFile", "", "", "SORT < NOPE.TXT\nECHO still here", "File not found\r\nstill here\r\n"},
    {"OutputOntoADirectory", "", "", "ECHO x > SUB", "Access denied\r\n"},
    {"OutputIntoAMissingDirectory", "", "", "ECHO x > NODIR\\OUT.TXT", "Path not found\r\n"},
    {"OutputOfAMissingCommandStillMadeTheFile", "", "", "NOSUCH > OUT.TXT\nIF EXIST OUT.TXT ECHO made",
     "Bad command or file name\r\nmade\r\n"},
    {"RedirectionWithoutAName", "", "", "ECHO x >\nSORT <\nECHO x >>", "Syntax error\r\nSyntax error\r\nSyntax error\r\n"},

    // Pipes: each side's output is the next side's input.
    {"PipeIntoSort", "", "", "TYPE NOTES.TXT | SORT /R", "two\r\none\r\n"},
    {"PipeIntoFind", "", "", "DIR | FIND \"TXT\"",
     "NOTES    TXT             10 01-02-24  3:04a\r\nREADME   TXT             44 01-02-24  3:04a\r\n"},
    {"PipeIntoMore", "", "", "TYPE NOTES.TXT|MORE", "one\r\ntwo\r\n"},
    {"PipeFromAProgram", "", "", "ARGENV x y | FIND /C \"\"", "8\r\n"},
    {"PipeThroughThreeCommands", "", "", "TYPE NOTES.TXT | FIND \"o\" | SORT /R", "two\r\none\r\n"},
    {"PipeFromEcho", "", "", "ECHO hello| FIND \"ll\"", "hello\r\n"},
    {"PipeThenRedirect", "", "", "TYPE NOTES.TXT | SORT /R > OUT.TXT\nTYPE OUT.TXT", "two\r\none\r\n"},
    {"PipeErrorlevelIsTheLastProgramsOne", "", "", "TYPE NOTES.TXT | FIND \"zzz\"\nIF ERRORLEVEL 1 ECHO none found",
     "none found\r\n"},
    {"PipeFromAMissingCommand", "", "", "NOSUCH | SORT\nECHO still here", "Bad command or file name\r\nstill here\r\n"},
    {"PipeFromAFailingType", "", "", "TYPE NOPE.TXT | SORT", "File not found\r\n"},
    {"PipeFromAStoppedProgram", "", "", "SPIN | SORT\nECHO still here",
     "\r\nSPIN.COM stopped: instruction limit reached at SSSS:OOOO\r\nstill here\r\n"},
    {"PipeWithAnEmptySide", "", "", "TYPE NOTES.TXT |\n| SORT\nTYPE NOTES.TXT || SORT",
     "Syntax error\r\nSyntax error\r\nSyntax error\r\n"},

    // FOR, CLS, TYPE of several files.
    {"ForShowsAndRunsTheCommandForEachWord", "", "", "FOR %V IN (a b) DO ECHO %V",
     "\r\nC:\\>ECHO a\r\na\r\n\r\nC:\\>ECHO b\r\nb\r\n"},
    {"ForQuietWhenEchoIsOff", "ECHO OFF", "", "FOR %V IN (a,b;c  d) DO ECHO [%V]", "[a]\r\n[b]\r\n[c]\r\n[d]\r\n"},
    {"ForWithWildcards", "ECHO OFF", "", "for %f in (*.TXT SUB\\*.TXT x) do ECHO %f",
     "NOTES.TXT\r\nREADME.TXT\r\nSUB\\INNER.TXT\r\nx\r\n"},
    {"ForWildcardMatchingNothing", "ECHO OFF", "", "FOR %F IN (*.XYZ) DO ECHO %F\nECHO end", "end\r\n"},
    {"ForVariableNamesKeepTheirCase", "ECHO OFF", "", "FOR %v IN (a) DO ECHO %v %V", "a %V\r\n"},
    {"ForRunsPrograms", "ECHO OFF", "", "FOR %F IN (NOTES.TXT README.TXT) DO FIND /C \"o\" %F",
     "\r\n---------- NOTES.TXT: 2\r\n\r\n---------- README.TXT: 1\r\n"},
    {"ForWithRedirection", "ECHO OFF", "", "FOR %V IN (a b) DO ECHO %V>>OUT.TXT\nTYPE OUT.TXT", "a\r\nb\r\n"},
    {"ForSyntaxErrors", "", "", "FOR %V IN a DO ECHO\nFOR %V IN (a) ECHO %V\nFOR V IN (a) DO ECHO\nFOR %V IN (a) DO",
     "Syntax error\r\nSyntax error\r\nSyntax error\r\nSyntax error\r\n"},
    {"ForCannotBeNested", "ECHO OFF", "", "FOR %A IN (1) DO FOR %B IN (2) DO ECHO %A%B", "FOR cannot be nested\r\n"},
    {"ClsClearsTheScreen", "", "", "CLS", "\x1B[2J\x1B[H"},
    {"ClsIntoAFile", "", "", "CLS > OUT.TXT\nTYPE OUT.TXT", "\x1B[2J\x1B[H"},
    {"TypeOfSeveralFiles", "", "", "TYPE NOTES.TXT SUB\\INNER.TXT", "one\r\ntwo\r\ninner\r\n"},
    {"TypeWithWildcards", "", "", "TYPE SUB\\*.TXT *.TXT", "inner\r\none\r\ntwo\r\nDrive C of the test machine.\r\n"},
    {"TypeOfSeveralWithOneMissing", "", "", "TYPE NOPE.TXT NOTES.TXT", "File not found - NOPE.TXT\r\none\r\ntwo\r\n"},
};

class Command : public testing::TestWithParam<CommandCase> {};

TEST_P(Command, ShowsWhatDosPromptShows) {
    const CommandCase& c = GetParam();
    Session s;
    s.run(c.setup);
    s.machine().set_input(c.keys);
    EXPECT_EQ(s.run(c.commands), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Prompt, Command, testing::ValuesIn(kCommands),
                         [](const testing::TestParamInfo<CommandCase>& i) { return std::string(i.param.name); });

TEST(Prompt, HelpNamesEveryCommand) {
    Session s;
    std::string help = s.run("HELP");
    for (const char* name : {"CD", "COPY", "DEL", "DIR", "ECHO", "EXIT", "HELP", "MD", "RD", "REN", "SET", "TYPE",
                             "VER", "IF", "GOTO", "ERRORLEVEL", "EXIST", "REM", "FOR", "CLS", "PROMPT", "PATH", " > ",
                             " >> ", " < ", " | "})
        EXPECT_NE(help.find(name), std::string::npos) << name;
}

// The whole of a batch file's run as it shows: echoed lines with the prompt,
// quiet ones, arguments, a loop over them with SHIFT and GOTO, and the exit
// statuses of ARGENV (1) and WILDTEST (2) tested with IF ERRORLEVEL.
TEST(Batch, ArgumentsErrorlevelGotoAndLoop) {
    Session s;
    s.c().put("DEMO.BAT",
              "REM shown, since echo is on\r\n"
              "@ECHO OFF\r\n"
              "ECHO %0 got %1 and %2\r\n"
              ":loop\r\n"
              "IF \"%1\"==\"\" GOTO done\r\n"
              "ECHO arg %1\r\n"
              "SHIFT\r\n"
              "GOTO loop\r\n"
              ":done\r\n"
              "ARGENV\r\n"
              "IF ERRORLEVEL 2 GOTO wrong\r\n"
              "IF ERRORLEVEL 1 ECHO ARGENV status 1\r\n"
              "WILDTEST\r\n"
              "IF ERRORLEVEL 2 ECHO WILDTEST status 2\r\n"
              "IF EXIST %PATH%\\ARGENV.COM ECHO found in %PATH%\r\n"
              "ECHO 100%% done\r\n"
              "GOTO end\r\n"
              "ECHO skipped\r\n"
              ":end\r\n");
    std::string out = s.run("DEMO first second");
    std::string argenv_out = kArgenvPlain;
    EXPECT_EQ(out,
              "\r\nC:\\>REM shown, since echo is on\r\n"
              "DEMO got first and second\r\n"
              "arg first\r\n"
              "arg second\r\n" +
                  argenv_out +
                  "ARGENV status 1\r\n"
                  "0\r\n0\r\n1\r\n"
                  "WILDTEST status 2\r\n"
                  "found in C:\\BIN\r\n"
                  "100% done\r\n");
    EXPECT_EQ(s.shell().errorlevel(), 2);
    // Echo is back on at the prompt.
    EXPECT_EQ(s.run("ECHO"), "ECHO is on\r\n");
}

// CALL runs another batch file and comes back; naming one without CALL
// hands over to it; a missing label ends the batch file; EXIT ends it all.
TEST(Batch, CallChainMissingLabelAndExit) {
    Session s;
    s.c().put("INNER.BAT", "@ECHO inner %1\r\n");
    s.c().put("OUTER.BAT", "@ECHO OFF\r\nCALL INNER one\r\nECHO back\r\nINNER two\r\nECHO not reached\r\n");
    s.c().put("NOLABEL.BAT", "@GOTO nowhere\r\n@ECHO not reached\r\n");
    s.c().put("LEAVE.BAT", "@ECHO leaving\r\n@EXIT\r\n@ECHO not reached\r\n");
    s.c().put("SELF.BAT", "@CALL SELF\r\n");
    EXPECT_EQ(s.run("OUTER"), "inner one\r\nback\r\ninner two\r\n");
    EXPECT_EQ(s.run("NOLABEL\nECHO after"), "Label not found\r\nafter\r\n");
    EXPECT_EQ(s.run("SELF"), "Batch files nested too deeply\r\n");
    EXPECT_EQ(s.run("NOBATCH.BAT"), "Bad command or file name\r\n");
    EXPECT_TRUE(s.shell().run_batch("C:\\OUTER.BAT"));
    EXPECT_FALSE(s.shell().run_batch("LEAVE"));
    EXPECT_FALSE(s.shell().execute("ECHO after EXIT"));
}

// FOR in a batch file: %%V for the variable, wildcards in the set, the
// batch file's own arguments and a redirection of each command's output.
TEST(Batch, ForWithDoublePercent) {
    Session s;
    s.c().put("LOOP.BAT",
              "@ECHO OFF\r\n"
              "FOR %%F IN (*.TXT %1) DO ECHO file %%F\r\n"
              "FOR %%F IN (NOTES.TXT) DO TYPE %%F >> COPY.TXT\r\n"
              "FOR %%F IN (NOTES.TXT) DO TYPE %%F >> COPY.TXT\r\n"
              "TYPE COPY.TXT\r\n");
    EXPECT_EQ(s.run("LOOP extra"),
              "file NOTES.TXT\r\nfile README.TXT\r\nfile extra\r\none\r\ntwo\r\none\r\ntwo\r\n");
}

// Redirection in a batch file, where echo is on: the command line shown is
// the whole line, and only the command's own output goes into the file.
TEST(Batch, RedirectionAndPipesInBatchFile) {
    Session s;
    s.c().put("SAVE.BAT", "TYPE NOTES.TXT | SORT /R > SORTED.TXT\r\n@TYPE SORTED.TXT\r\n");
    EXPECT_EQ(s.run("SAVE"), "\r\nC:\\>TYPE NOTES.TXT | SORT /R > SORTED.TXT\r\ntwo\r\none\r\n");
}

// A file that cannot be written is refused before the command runs.
TEST(Prompt, RedirectionOntoAReadOnlyFile) {
    Session s;
    s.c().put("RO.TXT", "kept\r\n");
    s.machine().set_read_only("C:\\RO.TXT");
    EXPECT_EQ(s.run("ECHO x > RO.TXT\nECHO x >> RO.TXT\nTYPE NOTES.TXT | SORT > RO.TXT\nTYPE RO.TXT"),
              "Access denied\r\nAccess denied\r\nAccess denied\r\nkept\r\n");
}

// What is in drive C: after the commands, besides the test's own files.
std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& f : fs::recursive_directory_iterator(dir)) names.insert(f.path().lexically_relative(dir).string());
    return names;
}

// Pipes leave no temporary file behind: after a good run, after a left side
// that fails to start, fails to find its file or is stopped, and on another
// current drive.
TEST(Prompt, PipesLeaveNoTemporaryFiles) {
    Session s;
    auto c_before = files_in(s.c().dir()), e_before = files_in(s.e().dir());
    std::string out = s.run(
        "TYPE NOTES.TXT | FIND \"o\" | SORT\n"
        "NOSUCH | SORT\n"
        "TYPE NOPE.TXT | SORT\n"
        "SPIN | FIND \"x\"\n"
        "SORT < NOPE.TXT | FIND \"x\"\n"
        "TYPE NOTES.TXT | NOSUCH\n"
        "E:\n"
        "TYPE C:NOTES.TXT | SORT /R\n"
        "C:");
    EXPECT_EQ(out,
              "one\r\ntwo\r\n"
              "Bad command or file name\r\n"
              "File not found\r\n"
              "\r\nSPIN.COM stopped: instruction limit reached at SSSS:OOOO\r\n"
              "File not found\r\n"
              "Bad command or file name\r\n"
              "two\r\none\r\n");
    EXPECT_EQ(files_in(s.c().dir()), c_before);
    EXPECT_EQ(files_in(s.e().dir()), e_before);
}

// PROMPT and its codes at the interactive prompt; SET shows what it set and
// PROMPT alone brings back the usual one.
TEST(Prompt, PromptCodes) {
    Session s;
    s.machine().set_input(
        "PROMPT $N$G\r"
        "CD SUB\r"
        "PROMPT [$P]$_$$ $Q$L$B\r"
        "PROMPT at $T on $D$G\r"
        "SET\r"
        "PROMPT\r"
        "ECHO back\r");
    s.machine().clear_console_output();
    s.shell().interactive();
    std::string out = std::regex_replace(s.machine().console_output(),
                                         std::regex("[ 0-9][0-9]:[0-9]{2}:[0-9]{2}\\.[0-9]{2}"), "HH:MM:SS.hh");
    EXPECT_EQ(out,
              "C:\\>PROMPT $N$G\r\n\r\n"
              "C>CD SUB\r\n\r\n"
              "C>PROMPT [$P]$_$$ $Q$L$B\r\n\r\n"
              "[C:\\SUB]\r\n$ =<|PROMPT at $T on $D$G\r\n\r\n"
              "at HH:MM:SS.hh on Mon 01-01-2024>SET\r\n"
              "PATH=C:\\BIN\r\nCOMSPEC=C:\\COMMAND.COM\r\nPROMPT=at $T on $D$G\r\n\r\n"
              "at HH:MM:SS.hh on Mon 01-01-2024>PROMPT\r\n\r\n"
              "C:\\SUB>ECHO back\r\nback\r\n\r\n"
              "C:\\SUB>\r\n");
}

// Ctrl-C (or Ctrl-Break) while a batch file runs, typed between its lines or
// ending a program it started, asks whether to end the batch file; Y ends it
// (and the batch files that called it), N goes on with the next line.
TEST(Batch, CtrlCAsksTerminateBatchJob) {
    struct Case {
        const char* what;
        const char* keys;
        const char* shown;
    };
    const Case cases[] = {
        {"Ctrl-C between lines, Y", "ab\\cY",
         "one\r\n^C\r\nTerminate batch job (Y/N)?Y\r\nafter\r\n"},
        {"Ctrl-C between lines, n", "ab\\cn",
         "one\r\n^C\r\nTerminate batch job (Y/N)?n\r\ntwo\r\nthree\r\nback in outer\r\nafter\r\n"},
        {"other keys are asked again", "ab\\cxN",
         "one\r\n^C\r\nTerminate batch job (Y/N)?x\r\nTerminate batch job (Y/N)?N\r\ntwo\r\nthree\r\n"
         "back in outer\r\nafter\r\n"},
        {"Ctrl-Break between lines", "ab\\k00y", "one\r\n^C\r\nTerminate batch job (Y/N)?y\r\nafter\r\n"},
        {"Ctrl-C ending the program", "a\\cN",
         "one\r\n^C\r\nTerminate batch job (Y/N)?N\r\ntwo\r\nthree\r\nback in outer\r\nafter\r\n"},
        {"no answer left ends it", "a\\c", "one\r\n^C\r\nTerminate batch job (Y/N)?\r\nafter\r\n"},
    };
    for (const auto& c : cases) {
        Session s;
        // KEY takes two keys: a Ctrl-C among them ends it, one after them
        // waits for the prompt between the lines.
        s.c().com("BIN/KEY", "mov ah,8\nint 21h\nmov ah,8\nint 21h\nmov ah,4Ch\nint 21h");
        s.c().put("INNER.BAT", "@ECHO OFF\r\nECHO one\r\nKEY\r\nECHO two\r\nECHO three\r\n");
        s.c().put("OUTER.BAT", "@ECHO OFF\r\nCALL INNER\r\nECHO back in outer\r\n");
        s.machine().add_keys(pcsim::parse_key_script(c.keys));
        EXPECT_EQ(s.run("OUTER\nECHO after"), c.shown) << c.what;
    }
}

TEST(Prompt, ExitEndsIt) {
    Session s;
    EXPECT_TRUE(s.shell().execute("ECHO"));
    EXPECT_FALSE(s.shell().execute("EXIT"));
    s.machine().set_input("ECHO not reached\r");
    s.machine().clear_console_output();
    s.shell().interactive();
    EXPECT_EQ(s.machine().console_output(), "");
}

// The prompt with scripted keys: the line editor (cursor keys, insert,
// delete, Esc), the history (Up, Down, F3), Ctrl-C dropping a line, and the
// end of the input ending the prompt.
TEST(Prompt, LineEditingAndHistoryWithScriptedKeys) {
    Session s;
    s.machine().add_keys(pcsim::parse_key_script(
        "ECHO helo\\k4Bl\\r"        // Left, insert: "ECHO hello"
        "\\k48\\r"                   // Up: the same again
        "ECHO x\\k47\\k53\\k53\\k53\\k53\\k53\\k53TYPE NOTES.TXT\\r"  // Home, Del all, retype
        "wrong\\e"                   // Esc clears
        "ECHO kept\\b\\bpt\\r"       // Backspace
        "junk\\c"                    // Ctrl-C drops the line
        "\\k48\\k48\\k48\\k50\\r"    // Up three times, Down once: "TYPE NOTES.TXT"
        "\\k3D\\r"                   // F3: the last line
        "ECHO no end of line"));
    s.machine().clear_console_output();
    s.shell().interactive();
    std::string out = s.machine().console_output();
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("\r\nhello\r\n"), 2u) << out;
    EXPECT_EQ(count("\r\none\r\ntwo\r\n"), 3u) << out;
    EXPECT_EQ(count("\r\nkept\r\n"), 1u) << out;
    EXPECT_EQ(count("^C\r\n"), 1u) << out;
    EXPECT_EQ(count("wrong\r\n"), 0u) << out;
    EXPECT_EQ(count("junk\r\n"), 0u) << out;
    EXPECT_NE(out.find("\r\nno end of line\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 8), "\r\nC:\\>\r\n") << out;
}

// A program that reads the console gets the keys typed after its command
// line, and the prompt goes on with the rest.
TEST(Prompt, ProgramsReadTheKeysAfterTheirLine) {
    Session s;
    s.c().com("BIN/ASK", "mov ah,1\nint 21h\nmov ah,4Ch\nint 21h");
    s.machine().set_input("ASK\rZIF ERRORLEVEL 90 ECHO got Z\r");
    s.machine().clear_console_output();
    s.shell().interactive();
    EXPECT_EQ(s.machine().console_output(), "C:\\>ASK\r\nZ\r\nC:\\>IF ERRORLEVEL 90 ECHO got Z\r\ngot Z\r\n\r\nC:\\>\r\n");
    EXPECT_EQ(s.shell().errorlevel(), 'Z');
}

// Everyday use of the prompt as DOS answers it: keys typed at the prompt
// (scripted, as a person types them), a batch file T.BAT where one is given,
// everything shown, and the files left. Where DOSBox follows DOS the batch
// cases are also run there (prompt_dosbox_test.cpp).
struct DosUseCase {
    const char* name;
    const char* batch;  // T.BAT, or "" for none
    const char* keys;   // typed at the prompt (key script)
    const char* shown;
    std::vector<std::pair<const char*, const char*>> files;  // name and bytes; nullptr: no such file
};
void PrintTo(const DosUseCase& c, std::ostream* os) { *os << c.name; }

const DosUseCase kDosUse[] = {
    // Ctrl-C while COPY CON or TYPE CON reads: ^C, and back at the prompt.
    {"CtrlCInCopyConLeavesNoFile", "", "COPY CON NEW.TXT\\rhello\\rwor\\cECHO after\\r",
     "C:\\>COPY CON NEW.TXT\r\nhello\r\nwor^C\r\n\r\nC:\\>ECHO after\r\nafter\r\n\r\nC:\\>\r\n", {{"NEW.TXT", nullptr}}},
    {"CtrlBreakInCopyCon", "", "COPY CON NEW.TXT\\rhello\\r\\k00ECHO after\\r",
     "C:\\>COPY CON NEW.TXT\r\nhello\r\n^C\r\n\r\nC:\\>ECHO after\r\nafter\r\n\r\nC:\\>\r\n", {{"NEW.TXT", nullptr}}},
    {"CtrlCInTypeCon", "", "TYPE CON\\rhello\\r\\cECHO after\\r",
     "C:\\>TYPE CON\r\nhello\r\nhello\r\n^C\r\n\r\nC:\\>ECHO after\r\nafter\r\n\r\nC:\\>\r\n", {}},
    // COPY CON ends at Ctrl-Z (or F6) and Enter; the text is kept up to it
    // and the file, copied from a device as text, ends with a Ctrl-Z.
    {"CopyConEndsAtCtrlZAndEnter", "", "COPY CON NEW.TXT\\rhello\\rbye\\x1Alost\\rECHO after\\r",
     "C:\\>COPY CON NEW.TXT\r\nhello\r\nbye^Z\r\n        1 file(s) copied\r\n\r\nC:\\>ECHO after\r\nafter\r\n\r\nC:\\>\r\n",
     {{"NEW.TXT", "hello\r\nbye\x1A"}}},
    {"CopyConEndsAtF6AndEnter", "", "COPY CON NEW.TXT\\rhello\\r\\k40\\rTYPE NEW.TXT\\r",
     "C:\\>COPY CON NEW.TXT\r\nhello\r\n^Z\r\n        1 file(s) copied\r\n\r\nC:\\>TYPE NEW.TXT\r\nhello\r\n\r\nC:\\>\r\n",
     {{"NEW.TXT", "hello\r\n\x1A"}}},
    {"CopyConBackspaceTakesCtrlZBack", "", "COPY CON NEW.TXT\\rab\\x1A\\bc\\r\\k40\\r",
     "C:\\>COPY CON NEW.TXT\r\nab^Z\b\b  \b\bc\r\n^Z\r\n        1 file(s) copied\r\n\r\nC:\\>\r\n",
     {{"NEW.TXT", "abc\r\n\x1A"}}},
    {"TypeConIntoAFileShowsTheTypingOnly", "", "TYPE CON > OUT.TXT\\rhello\\r\\x1A\\r",
     "C:\\>TYPE CON > OUT.TXT\r\nhello\r\n^Z\r\n\r\nC:\\>\r\n", {{"OUT.TXT", "hello\r\n"}}},
    {"CopyWildcardsIntoAFileTheyMatchLeaveItOut", "", "COPY *.TXT B.TXT\\r",
     "C:\\>COPY *.TXT B.TXT\r\nA.TXT\r\nNOTES.TXT\r\nREADME.TXT\r\n        1 file(s) copied\r\n\r\nC:\\>\r\n",
     {{"B.TXT", "one\r\none\r\ntwo\r\nDrive C of the test machine.\r\n\x1A"}}},
    {"TypeConEndsAtCtrlZ", "", "TYPE CON\\rhello\\r\\x1A\\rECHO after\\r",
     "C:\\>TYPE CON\r\nhello\r\nhello\r\n^Z\r\n\r\nC:\\>ECHO after\r\nafter\r\n\r\nC:\\>\r\n", {}},
    // IF EXIST NAME\NUL: true only for a directory.
    {"IfExistNulIsTrueOnlyForADirectory",
     "@ECHO OFF\r\nIF EXIST SUB\\NUL ECHO dir SUB\r\nIF EXIST NOTES.TXT\\NUL ECHO dir NOTES.TXT\r\n"
     "IF EXIST NOPE\\NUL ECHO dir NOPE\r\nIF NOT EXIST NOPE\\NUL ECHO no dir NOPE\r\nIF EXIST C:\\NUL ECHO root\r\n"
     "IF EXIST Q:\\NUL ECHO drive Q\r\nIF EXIST SUB ECHO file SUB\r\n",
     "T\\r", "C:\\>T\r\ndir SUB\r\nno dir NOPE\r\nroot\r\n\r\nC:\\>\r\n", {}},
    // COPY with +: joined as text (each part up to its Ctrl-Z, one at the
    // end) unless /B; A+B alone adds B to A.
    {"CopyJoinsFilesAsText", "", "COPY A.TXT+B.TXT AB.TXT\\r",
     "C:\\>COPY A.TXT+B.TXT AB.TXT\r\nA.TXT\r\nB.TXT\r\n        1 file(s) copied\r\n\r\nC:\\>\r\n",
     {{"AB.TXT", "one\r\ntwo\r\n\x1A"}}},
    {"CopyJoinsBinaryWithB", "", "COPY /B A.TXT+B.TXT AB.BIN\\r",
     "C:\\>COPY /B A.TXT+B.TXT AB.BIN\r\nA.TXT\r\nB.TXT\r\n        1 file(s) copied\r\n\r\nC:\\>\r\n",
     {{"AB.BIN", "one\r\n\x1Ajunktwo\r\n"}}},
    {"CopyJoinsWithBlanksAndSwitchesAfterNames", "", "COPY A.TXT /B + B.TXT AB.BIN /A\\r",
     "C:\\>COPY A.TXT /B + B.TXT AB.BIN /A\r\nA.TXT\r\nB.TXT\r\n        1 file(s) copied\r\n\r\nC:\\>\r\n",
     {{"AB.BIN", "one\r\n\x1Ajunktwo\r\n\x1A"}}},
    {"CopyPlusAloneAddsToTheFirst", "", "COPY B.TXT+NOTES.TXT\\r",
     "C:\\>COPY B.TXT+NOTES.TXT\r\nB.TXT\r\nNOTES.TXT\r\n        1 file(s) copied\r\n\r\nC:\\>\r\n",
     {{"B.TXT", "two\r\none\r\ntwo\r\n\x1A"}}},
    {"CopyJoinWithAMissingPart", "", "COPY A.TXT+NOPE.TXT AB.TXT\\r",
     "C:\\>COPY A.TXT+NOPE.TXT AB.TXT\r\nFile not found - NOPE.TXT\r\nA.TXT\r\n        1 file(s) copied\r\n\r\nC:\\>\r\n",
     {{"AB.TXT", "one\r\n\x1A"}}},
    {"CopyWildcardsIntoOneFileJoinAsText", "", "COPY ?.TXT ALL.DOC\\r",
     "C:\\>COPY ?.TXT ALL.DOC\r\nA.TXT\r\nB.TXT\r\n        1 file(s) copied\r\n\r\nC:\\>\r\n",
     {{"ALL.DOC", "one\r\ntwo\r\n\x1A"}}},
    {"CopyOfOneFileIsBinary", "", "COPY A.TXT A2.TXT\\r",
     "C:\\>COPY A.TXT A2.TXT\r\n        1 file(s) copied\r\n\r\nC:\\>\r\n", {{"A2.TXT", "one\r\n\x1Ajunk"}}},
    // PATH is an internal command, and programs are found along it.
    {"PathShowsSetsAndClears", "", "PATH\\rPATH c:\\\\sub;C:\\\\BIN\\rPATH\\rHI\\rPATH ;\\rPATH\\rHI\\r",
     "C:\\>PATH\r\nPATH=C:\\BIN\r\n\r\nC:\\>PATH c:\\sub;C:\\BIN\r\n\r\nC:\\>PATH\r\nPATH=C:\\SUB;C:\\BIN\r\n\r\n"
     "C:\\>HI\r\nhi from SUB\r\n\r\nC:\\>PATH ;\r\n\r\nC:\\>PATH\r\nNo Path\r\n\r\nC:\\>HI\r\nBad command or file name\r\n"
     "\r\nC:\\>\r\n",
     {}},
    // A current directory is at most 63 characters after C:\ ; MD and CD
    // refuse a longer one (here 65 and 64), and one of 63 is shown whole.
    {"LongDirectoriesAreRefused", "",
     "MD AAAAAAAA\\\\BBBBBBBB\\\\CCCCCCCC\\\\DDDDDDDD\\\\EEEEEEEE\\\\FFFFFFFF\\\\GGG\\\\HHHHH\\\\I\\r"
     "CD AAAAAAAA\\\\BBBBBBBB\\\\CCCCCCCC\\\\DDDDDDDD\\\\EEEEEEEE\\\\FFFFFFFF\\\\GGG\\\\HHHHHH\\r"
     "CD AAAAAAAA\\\\BBBBBBBB\\\\CCCCCCCC\\\\DDDDDDDD\\\\EEEEEEEE\\\\FFFFFFFF\\\\GGG\\\\HHHHH\\r"
     "CD\\r",
     "C:\\>MD AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGG\\HHHHH\\I\r\n"
     "Unable to create directory\r\n\r\n"
     "C:\\>CD AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGG\\HHHHHH\r\n"
     "Invalid directory\r\n\r\n"
     "C:\\>CD AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGG\\HHHHH\r\n\r\n"
     "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGG\\HHHHH>CD\r\n"
     "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGG\\HHHHH\r\n\r\n"
     "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGG\\HHHHH>\r\n",
     {}},
    // A lone % is dropped, the rest of the line kept.
    {"LonePercentIsDropped", "@ECHO OFF\r\necho [100%] done\r\necho a%b c\r\necho 50% off %NOSUCH% end\r\necho 100%\r\n",
     "T\\r", "C:\\>T\r\n[100] done\r\nab c\r\n50NOSUCH end\r\n100\r\n\r\nC:\\>\r\n", {}},
    // Ctrl-C stops DIR, and PAUSE in a batch file asks about the batch file.
    {"CtrlCStopsDir", "", "DIR SUB\\r\\cECHO after\\r",
     "C:\\>DIR SUB\r\n^C\r\n\r\nC:\\>ECHO after\r\nafter\r\n\r\nC:\\>\r\n", {}},
    // (Scripted keys are all typed ahead, so the Ctrl-C reaches the second
    // PAUSE of one line: between lines the batch file itself would take it.)
    {"CtrlCAtPauseInBatchYes", "@ECHO OFF\r\nFOR %%A IN (1 2) DO PAUSE\r\nECHO not reached\r\n", "T\\rx\\cy",
     "C:\\>T\r\nPress any key to continue . . .\r\nPress any key to continue . . .^C\r\n"
     "Terminate batch job (Y/N)?y\r\n\r\nC:\\>\r\n", {}},
    {"CtrlCAtPauseInBatchNo", "@ECHO OFF\r\nFOR %%A IN (1 2 3) DO PAUSE\r\nECHO goes on\r\n", "T\\rx\\cn",
     "C:\\>T\r\nPress any key to continue . . .\r\nPress any key to continue . . .^C\r\n"
     "Terminate batch job (Y/N)?n\r\ngoes on\r\n\r\nC:\\>\r\n", {}},
    {"CtrlCInCopyConInBatch", "@ECHO OFF\r\nCOPY CON NEW.TXT\r\nECHO not reached\r\n", "T\\rabc\\cY",
     "C:\\>T\r\nabc^C\r\nTerminate batch job (Y/N)?Y\r\n\r\nC:\\>\r\n", {{"NEW.TXT", nullptr}}},
    {"PauseAtThePromptCountsOtherKeys", "", "PAUSE\\rxECHO after\\r",
     "C:\\>PAUSE\r\nPress any key to continue . . .\r\n\r\nC:\\>ECHO after\r\nafter\r\n\r\nC:\\>\r\n", {}},
    // DIR /B, /S, /P and a missing drive.
    {"DirBareListsNamesOnly", "", "DIR /B SUB\\r",
     "C:\\>DIR /B SUB\r\nDEEP\r\nHI.BAT\r\nINNER.TXT\r\n\r\nC:\\>\r\n", {}},
    {"DirBareWithSubdirectoriesGivesFullNames", "", "DIR SUB /B /S\\r",
     "C:\\>DIR SUB /B /S\r\nC:\\SUB\\DEEP\r\nC:\\SUB\\HI.BAT\r\nC:\\SUB\\INNER.TXT\r\nC:\\SUB\\DEEP\\X.TXT\r\n\r\nC:\\>\r\n", {}},
    {"DirWithSubdirectoriesListsEachAndTotals", "", "DIR SUB\\\\*.TXT /S\\r",
     "C:\\>DIR SUB\\*.TXT /S\r\n Volume in drive C has no label\r\n"
     " Directory of C:\\SUB\r\n\r\nINNER    TXT              7 01-02-24  3:04a\r\n        1 file(s)              7 bytes\r\n\r\n"
     " Directory of C:\\SUB\\DEEP\r\n\r\nX        TXT              3 01-02-24  3:04a\r\n        1 file(s)              3 bytes\r\n\r\n"
     "Total files listed:\r\n        2 file(s)             10 bytes\r\n                     268,431,360 bytes free\r\n"
     "\r\nC:\\>\r\n",
     {}},
    {"DirWithSubdirectoriesFindingNothing", "", "DIR *.XYZ /S\\r",
     "C:\\>DIR *.XYZ /S\r\n Volume in drive C has no label\r\nFile not found\r\n\r\nC:\\>\r\n", {}},
    {"DirOfAMissingDrive", "", "DIR Q:\\rDIR Q:\\\\*.* /B\\r",
     "C:\\>DIR Q:\r\nInvalid drive specification\r\n\r\nC:\\>DIR Q:\\*.* /B\r\nInvalid drive specification\r\n\r\nC:\\>\r\n", {}},
};

class DosUse : public testing::TestWithParam<DosUseCase> {};

TEST_P(DosUse, AnswersAsDos) {
    const DosUseCase& c = GetParam();
    Session s;
    s.c().put("A.TXT", "one\r\n\x1Ajunk");
    s.c().put("B.TXT", "two\r\n");
    fs::create_directories(s.c().dir() / "SUB" / "DEEP");
    s.c().put("SUB/DEEP/X.TXT", "xyz");
    s.c().put("SUB/HI.BAT", "@ECHO hi from SUB\r\n");
    fs::create_directories(s.c().dir() / "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGG/HHHHH");
    fs::create_directories(s.c().dir() / "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGG/HHHHHH");
    utimbuf t{1704164640, 1704164640};
    for (const char* f : {"SUB/INNER.TXT", "SUB/DEEP/X.TXT", "SUB/DEEP", "SUB/HI.BAT"})
        utime((s.c().dir() / f).c_str(), &t);
    if (*c.batch) s.c().put("T.BAT", c.batch);
    s.machine().add_keys(pcsim::parse_key_script(c.keys));
    s.machine().clear_console_output();
    s.shell().interactive();
    EXPECT_EQ(s.machine().console_output(), c.shown);
    for (const auto& [name, bytes] : c.files) {
        if (!bytes) EXPECT_FALSE(fs::exists(s.c().dir() / name)) << name;
        else EXPECT_EQ(read_host(s.c().dir() / name), bytes) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Prompt, DosUse, testing::ValuesIn(kDosUse),
                         [](const testing::TestParamInfo<DosUseCase>& i) { return std::string(i.param.name); });

// DIR /P waits after each screenful (23 lines), says where it goes on, and
// a Ctrl-C typed meanwhile stops the listing; without /P all 400 entries
// come.
TEST(Prompt, DirPausesAndStopsAtCtrlC) {
    Session s;
    fs::create_directories(s.c().dir() / "MANY");
    for (int i = 0; i < 400; ++i) s.c().put("MANY/F" + std::to_string(1000 + i) + ".TXT", "");
    auto count = [](const std::string& out, const std::string& what) {
        size_t n = 0;
        for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
        return n;
    };
    s.machine().add_keys(pcsim::parse_key_script("DIR MANY /P\\rx \\cECHO after\\r"));
    s.machine().clear_console_output();
    s.shell().interactive();
    std::string out = s.machine().console_output();
    // Header (3 lines), . and .., 18 files, a wait; the line it goes on
    // with and 22 files, a wait; one more file, and the Ctrl-C stops it.
    EXPECT_EQ(count(out, "Press any key to continue . . .\r\n\r\n(continuing C:\\MANY)\r\n"), 2u) << out;
    EXPECT_EQ(count(out, " TXT "), 18u + 22u + 1u) << out;
    size_t first_wait = out.find("Press any key");
    EXPECT_LT(out.find("F1017    TXT "), first_wait) << out;
    EXPECT_GT(out.find("F1018    TXT "), first_wait) << out;
    EXPECT_NE(out.find("F1040    TXT "), std::string::npos) << out;
    EXPECT_NE(out.find("^C\r\n\r\nC:\\>ECHO after\r\nafter\r\n"), std::string::npos) << out;
    EXPECT_EQ(count(out, "bytes free"), 0u) << out;

    s.machine().add_keys(pcsim::parse_key_script("DIR MANY /B\\r"));
    s.machine().clear_console_output();
    s.shell().interactive();
    EXPECT_EQ(count(s.machine().console_output(), ".TXT\r\n"), 400u);
}

TEST(FrontEnd, PromptAndBootFile) {
    Session s;
    s.c().put("BOOT.BAT", "@ECHO OFF\r\nECHO booting with %1\r\nWILDTEST\r\n");
    std::string host_bat = (s.c().dir() / "host.bat").string();
    s.c().put("host.bat", "ECHO from the host\r\nARGENV %1\r\n");
    std::string c = "--drive C=" + s.c().dir().string() + " --env PATH=C:\\\\BIN ";
    struct Case {
        const char* what;
        std::string args;
        int status;
        std::string text;
    };
    const Case cases[] = {
        {"prompt until EXIT, status of the last program", c + "--prompt --input 'ARGENV\\rEXIT\\rECHO no\\r'", 1,
         "C:\\>ARGENV\r\nArguments:\r\nC:\\BIN\\ARGENV.COM\r\n\r\nEnvironment:\r\nPATH=C:\\BIN\r\n\r\nC:\\>EXIT\r\n"},
        {"prompt until the input ends", c + "--prompt --input 'ECHO hi\\r'", 0, "C:\\>ECHO hi\r\nhi\r\n\r\nC:\\>\r\n"},
        {"prompt after programs, a failed load not ending it", c + "--run MISSING --prompt --input 'ECHO hi\\r'", 0,
         "pcsim: program not found: C:\\MISSING.COM\nC:\\>ECHO hi\r\nhi\r\n\r\nC:\\>\r\n"},
        {"boot file by DOS name with an argument", c + "--boot 'BOOT fast'", 2, "booting with fast\r\n0\r\n0\r\n1\r\n"},
        {"boot file from the host, shown as it runs", c + "--boot '" + host_bat + " x' --input ''", 1,
         "\r\nC:\\>ECHO from the host\r\nfrom the host\r\n\r\nC:\\>ARGENV x\r\nArguments:\r\nC:\\BIN\\ARGENV.COM\r\nx\r\n"},
        {"boot file then the prompt", c + "--boot BOOT --prompt --input 'ECHO and now\\r'", 2,
         "booting with \r\n0\r\n0\r\n1\r\nC:\\>ECHO and now\r\nand now\r\n"},
        {"missing boot file", c + "--boot NOPE", 0, "Batch file missing\r\n"},
    };
    for (const auto& k : cases) {
        auto r = run_cli(k.args);
        EXPECT_EQ(r.status, k.status) << k.what << "\n" << r.output;
        EXPECT_NE(r.output.find(k.text), std::string::npos) << k.what << "\n" << r.output;
    }
}

}  // namespace
