// Boots a hard-disk image on one of three PCs -- pcsim's bare PC, QEMU with
// its BIOS, Bochs with its BIOS -- with the first serial port as the
// console: types lines only once the text each waits for has appeared,
// collects what the machine sends, and stops it at a marker or a time-out.
#pragma once

#include <string>
#include <vector>

namespace boottest {

enum class Pc { pcsim, qemu, bochs };
const char* pc_name(Pc pc);

// Why this machine cannot run here (a program or a BIOS image missing), or
// "" when it can.
std::string missing_machine(Pc pc);

struct Step {
    std::string wait_for;  // appears after what the previous step waited for
    std::string line;      // then typed, followed by CR (Enter)
};

struct BootPlan {
    std::string image;                 // booted from a copy, so the file stays as it is
    std::vector<std::string> slaves;   // further hard disks: primary slave (copies too)
    std::vector<Step> steps;
    std::string marker;                // the machine is stopped once this follows the last step
    double timeout_seconds = 60;
};

struct BootTranscript {
    std::string text;             // every byte the machine sent on the serial line
    bool finished = false;        // every step typed and the marker seen
    std::string failure;          // otherwise: what was still awaited, or why the machine did not start
    double first_line_seconds = -1;  // from the start to the first line end sent
    double seconds = 0;           // to the marker (or the time-out)
};

BootTranscript boot(Pc pc, const BootPlan& plan);

// The transcript's lines without their line ends, CR LF or LF.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace boottest
