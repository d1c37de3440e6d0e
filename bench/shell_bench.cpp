// SHELL.COM in the emulated PC: its size, the paragraphs it keeps while a
// child runs, the block a child gets, the stack it uses on the deepest line
// the tests know, and emulated instructions per batch line.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "pcsim/machine.h"

namespace fs = std::filesystem;

namespace {

void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

pcsim::RunResult run(const fs::path& c, const std::string& args, const std::string& keys = "") {
    pcsim::MachineConfig cfg;
    cfg.environment = {"PATH=C:\\", "COMSPEC=C:\\SHELL.COM", "TEMP=C:\\TMP"};
    pcsim::Machine m(cfg);
    m.mount_folder('C', c.string());
    m.add_keys(pcsim::parse_key_script(keys));
    return m.run("C:\\SHELL.COM", args);
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "shell-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    fs::path c = pattern;
    for (const char* p : {"SHELL", "PROBE", "SORT", "FIND"})
        fs::copy_file(fs::path(COM_OUTPUT_DIR) / (std::string(p) + ".COM"), c / (std::string(p) + ".COM"));
    fs::create_directories(c / "TMP");
    put(c / "LIST.TXT", "zeta\r\nalpha\r\nmid\r\n");
    put(c / "DEEP.BAT", "IF EXIST LIST.TXT DIR LIST.TXT | FIND \"LIST\"\r\nIF EXIST LIST.TXT PROBE MEM | SORT\r\n");
    std::string lines;
    for (int i = 0; i < 100; ++i) lines += "ECHO line\r\n";
    put(c / "ECHO100.BAT", "@ECHO OFF\r\n" + lines);
    put(c / "EMPTY.BAT", "@ECHO OFF\r\n");

    std::printf("SHELL.COM: %ju bytes\n", static_cast<uintmax_t>(fs::file_size(c / "SHELL.COM")));

    auto deep = run(c, "", "DEEP | SORT\rEXIT\r");
    std::smatch m;
    if (std::regex_search(deep.console_output, m,
                          std::regex("parent block ([0-9]+) environment ([0-9]+) largest free ([0-9]+) own ([0-9]+)"))) {
        unsigned block = std::stoul(m[1]);
        std::printf("kept while a child runs: %u paragraphs (%u bytes: prefix, image, data, stack; the "
                    "environment inside), %s paragraphs of environment block elsewhere\n",
                    block, block * 16, m[2].str().c_str());
        std::printf("meanwhile (pcsim's kernel model, nothing else resident) the child keeps %s paragraphs "
                    "after shrinking its own block, and %s paragraphs are free in one block\n",
                    m[4].str().c_str(), m[3].str().c_str());
        if (deep.lowest_sp.count(deep.psp)) {
            unsigned used = block * 16 - deep.lowest_sp.at(deep.psp);
            std::printf("stack on the deepest line (a pipe into a batch file of IF and pipes): %u of %u bytes "
                        "(the firmware's %u included), %d to spare\n",
                        used, SHELL_STACK_SIZE, pcsim::kTypicalFirmwareStack, int(SHELL_STACK_SIZE) - int(used));
        }
    }

    auto empty = run(c, "/C EMPTY");
    auto hundred = run(c, "/C ECHO100");
    std::printf("instructions: start, an empty batch file and the end: %llu; each ECHO line of a batch "
                "file: %.0f\n",
                static_cast<unsigned long long>(empty.instructions),
                double(hundred.instructions - empty.instructions) / 100.0);
    auto pipe = run(c, "/C TYPE LIST.TXT | SORT");
    std::printf("instructions of SHELL /C TYPE LIST.TXT | SORT (SORT's own included): %llu\n",
                static_cast<unsigned long long>(pipe.instructions));
    fs::remove_all(c);
    return 0;
}
