// The prompt's own commands that touch no files: SET, PATH, ECHO, VER,
// HELP, PAUSE, CLS, PROMPT, and FOR, which runs others.
#include <cstdio>
#include <cstring>

#include "shell/state.h"

namespace pcsim {

using namespace shell;

void Shell::State::cmd_set(const std::string& rest) {
    std::string text = trim(rest);
    std::vector<std::string> env = dos.machine().environment();
    if (text.empty()) {
        for (const auto& e : env) say(e);
        return;
    }
    auto eq = text.find('=');
    if (eq == std::string::npos || trim(text.substr(0, eq)).empty()) return say("Syntax error");
    setenv(trim(text.substr(0, eq)), text.substr(eq + 1));
}

void Shell::State::setenv(const std::string& variable, const std::string& value) {
    std::string name = upper(variable);
    std::vector<std::string> env = dos.machine().environment();
    std::vector<std::string> kept;
    bool replaced = false;
    for (const auto& e : env) {
        if (upper(e.substr(0, e.find('='))) != name) { kept.push_back(e); continue; }
        if (!value.empty() && !replaced) kept.push_back(name + "=" + value);
        replaced = true;
    }
    if (!replaced && !value.empty()) kept.push_back(name + "=" + value);
    dos.machine().set_environment(kept);
}

void Shell::State::cmd_echo(const std::string& rest) {
    if (trim(rest).empty() && (rest.empty() || rest[0] == ' ' || rest[0] == '\t'))
        return say(echo ? "ECHO is on" : "ECHO is off");
    std::string text = rest.substr(1);
    std::string word = upper(trim(text));
    if ((rest[0] == ' ' || rest[0] == '\t') && (word == "ON" || word == "OFF")) {
        echo = word == "ON";
        return;
    }
    say(text);
}

std::string Shell::State::version_text() {
    uint16_t v = dos.version();
    char buf[64];
    snprintf(buf, sizeof buf, "pcsim DOS Version %u.%02u", v & 0xFFu, v >> 8);
    return buf;
}

void Shell::State::cmd_ver(const std::string&) {
    say("");
    say(version_text());
}

void Shell::State::cmd_cls(const std::string&) {
    // Clear the screen and home the cursor, as the console's terminal
    // (and an ANSI console driver) understands it.
    dos.write("\x1B[2J\x1B[H");
}

void Shell::State::cmd_prompt(const std::string& rest) { setenv("PROMPT", trim(rest)); }

// FOR %V IN (set) DO command: the command once for each word of the set,
// %V replaced by the word; a word with wildcards stands for the files it
// matches. Each command is shown as a batch line is, when echo is on.
void Shell::State::cmd_for(const std::string& rest) {
    std::string s = ltrim(rest);
    auto keyword = [&](const char* word) {
        size_t n = strlen(word);
        if (upper(s.substr(0, n)) != word || (s.size() > n && s[n] != ' ' && s[n] != '\t' && s[n] != '(')) return false;
        s = ltrim(s.substr(n));
        return true;
    };
    if (s.size() < 3 || s[0] != '%' || s[1] == ' ' || s[1] == '\t' || (s[2] != ' ' && s[2] != '\t'))
        return complain("Syntax error");
    std::string variable = s.substr(0, 2);
    s = ltrim(s.substr(2));
    if (!keyword("IN") || s.empty() || s[0] != '(') return complain("Syntax error");
    size_t close = s.find(')');
    if (close == std::string::npos) return complain("Syntax error");
    std::string set = s.substr(1, close - 1);
    s = ltrim(s.substr(close + 1));
    if (!keyword("DO") || trim(s).empty()) return complain("Syntax error");
    std::string command = s;
    std::string first = upper(command.substr(0, command.find_first_of(" \t")));
    if (in_for || first == "FOR") return complain("FOR cannot be nested");

    std::vector<std::string> values;
    for (const auto& w : words(set)) {
        if (!has_wildcards(w)) { values.push_back(w); continue; }
        std::vector<FoundEntry> found;
        dos.find(w, 0, found);
        for (const auto& f : found) values.push_back(split_last(w).first + f.name);
    }
    in_for = true;
    for (const auto& v : values) {
        std::string line;
        for (size_t at = 0; at < command.size();) {
            if (command.compare(at, 2, variable) == 0) { line += v; at += 2; }
            else line.push_back(command[at++]);
        }
        if (echo) dos.write("\r\n" + prompt() + line + "\r\n");
        run_line(line);
        if (exit_requested || broken) break;
    }
    in_for = false;
}

void Shell::State::cmd_help(const std::string&) {
    static const char* const lines[] = {
        "CD [drive:][path]      Shows or changes the current directory (also CHDIR)",
        "COPY source [target]   Copies files, also between drives; a+b joins files",
        "                       (as text, each up to its Ctrl-Z, unless /B); COPY CON name",
        "                       takes typed lines until Ctrl-Z or F6 and Enter",
        "DEL name               Deletes files (also ERASE)",
        "DIR [name] [/W/P/B/S]  Lists the files of a directory; /W in columns, /P a",
        "                       screenful at a time, /B names only, /S with subdirectories",
        "CLS                    Clears the screen",
        "ECHO [ON|OFF|text]     Shows a text, or turns command echo on or off",
        "EXIT                   Leaves the prompt",
        "FOR %V IN (set) DO command  Runs the command for each word or file of the set",
        "                       (%%V in a batch file; wildcards name files)",
        "HELP                   Shows this list",
        "MD path                Makes a directory (also MKDIR)",
        "PATH [dirs|;]          Shows, sets or (;) clears where programs are searched",
        "PROMPT [text]          Sets the prompt: $P drive and directory, $G >, $N drive,",
        "                       $D date, $T time, $$ $, $_ new line (also $L $B $Q $V $E $H)",
        "RD path                Removes an empty directory (also RMDIR)",
        "REN name newname       Renames files (also RENAME)",
        "SET [name=[value]]     Shows or changes the environment",
        "TYPE name...           Shows text files",
        "VER                    Shows the version",
        "drive:                 Changes the current drive",
        "Batch files: REM, @, ECHO OFF, PAUSE, GOTO label, SHIFT, CALL name,",
        "  IF [NOT] ERRORLEVEL n command, IF [NOT] EXIST name command,",
        "  IF [NOT] text1==text2 command; %0 to %9 are the arguments, %NAME% the environment.",
        "Any other name runs a program (.COM) or batch file (.BAT) from the current",
        "directory or the PATH.",
        "Redirection, anywhere on a line: command > file (output into a new file),",
        "  command >> file (added to a file), command < file (input from a file),",
        "  command | command (the first one's output is the second one's input).",
        "Keys: F1 and F3 copy one or all of the rest of the last line; Ctrl-C or",
        "  Ctrl-Break (Ctrl-\\ at a terminal) stops a command, and while a batch file",
        "  runs asks whether to end it.",
    };
    for (const char* l : lines) say(l);
}

void Shell::State::cmd_pause(const std::string&) {
    dos.write("Press any key to continue . . .");
    int k = dos.key();
    if (k == 0x03 || k == kCtrlBreak) break_command();
    say("");
}

// PATH shows the search path or "No Path"; PATH ; clears it; PATH dirs
// sets it, in capitals as DOS keeps it.
void Shell::State::cmd_path(const std::string& rest) {
    std::string text = trim(rest);
    if (!text.empty() && text[0] == '=') text = trim(text.substr(1));
    if (text.empty()) {
        std::string path = getenv("PATH");
        return say(path.empty() ? "No Path" : "PATH=" + path);
    }
    setenv("PATH", text == ";" ? "" : upper(text));
}

}  // namespace pcsim
