// Test helper: runs host commands (the pcsim front end among them) and
// collects what they print.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct CommandResult {
    int status;          // exit status, -1 if the command did not exit
    std::string output;  // stdout and stderr together
};

inline CommandResult run_command(const std::string& command) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// build/bin/pcsim with these arguments, its standard input empty.
inline CommandResult run_cli(const std::string& args) {
    return run_command(std::string(PCSIM_BIN_DIR) + "/pcsim " + args + " </dev/null");
}
