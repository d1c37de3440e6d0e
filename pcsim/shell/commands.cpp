// The prompt's own commands that touch no files: SET, ECHO, VER, HELP, PAUSE.
#include <cstdio>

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
    std::string name = upper(trim(text.substr(0, eq)));
    std::string value = text.substr(eq + 1);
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

void Shell::State::cmd_ver(const std::string&) {
    uint16_t v = dos.version();
    char buf[64];
    snprintf(buf, sizeof buf, "pcsim DOS Version %u.%02u", v & 0xFFu, v >> 8);
    say("");
    say(buf);
}

void Shell::State::cmd_help(const std::string&) {
    static const char* const lines[] = {
        "CD [drive:][path]      Shows or changes the current directory (also CHDIR)",
        "COPY source [target]   Copies files, also between drives",
        "DEL name               Deletes files (also ERASE)",
        "DIR [name] [/W]        Lists the files of a directory; /W in columns",
        "ECHO [ON|OFF|text]     Shows a text, or turns command echo on or off",
        "EXIT                   Leaves the prompt",
        "HELP                   Shows this list",
        "MD path                Makes a directory (also MKDIR)",
        "RD path                Removes an empty directory (also RMDIR)",
        "REN name newname       Renames files (also RENAME)",
        "SET [name=[value]]     Shows or changes the environment",
        "TYPE name              Shows a text file",
        "VER                    Shows the version",
        "drive:                 Changes the current drive",
        "Batch files: REM, @, ECHO OFF, PAUSE, GOTO label, SHIFT, CALL name,",
        "  IF [NOT] ERRORLEVEL n command, IF [NOT] EXIST name command,",
        "  IF [NOT] text1==text2 command; %0 to %9 are the arguments, %NAME% the environment.",
        "Any other name runs a program (.COM) or batch file (.BAT) from the current",
        "directory or the PATH.",
    };
    for (const char* l : lines) say(l);
}

void Shell::State::cmd_pause(const std::string&) {
    dos.write("Press any key to continue . . .");
    dos.key();
    say("");
}

}  // namespace pcsim
