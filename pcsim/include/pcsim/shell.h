// A DOS command prompt and batch files on the emulated PC, served from the
// host: every command is a sequence of int 21h calls the root process makes
// on the machine, and programs start through Machine::run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pcsim/machine.h"

namespace pcsim {

class Shell {
public:
    // Takes a small block of emulated memory for names and data transfers
    // (int 21h AH=48h, owned by the root process). Throws if none is left.
    explicit Shell(Machine& machine);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Runs one command line as typed at the prompt; false after EXIT.
    bool execute(const std::string& line);
    // The prompt: reads lines (edited, with history) and runs them until
    // EXIT or the end of the console input.
    void interactive();
    // Runs a batch file: NAME (searched as a command would be), a DOS path,
    // or a host path (with a '/'), with its %1.. arguments; false after EXIT.
    bool run_batch(const std::string& file, const std::vector<std::string>& args = {});

    // The exit status of the last program, as IF ERRORLEVEL tests it.
    int errorlevel() const;

    struct State;

private:
    std::unique_ptr<State> s_;
};

}  // namespace pcsim
