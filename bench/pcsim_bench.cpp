// Prints how fast pcsim emulates: instructions per second on a register
// loop and on a program that reads a 1 MiB file through the kernel in
// 512-byte blocks, with the kernel calls that took, on a plain machine and
// with each strictness option (firmware stack use, dirty upper halves,
// strict segments). Never fails on timing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine_calls.h"
#include "pcsim/machine.h"

namespace fs = std::filesystem;

static void assemble(const fs::path& dir, const std::string& name, const std::string& src) {
    std::ofstream(dir / "t.asm") << "bits 16\norg 100h\n" << src;
    std::string cmd = "nasm -f bin -o '" + (dir / (name + ".COM")).string() + "' '" + (dir / "t.asm").string() + "'";
    if (std::system(cmd.c_str()) != 0) { std::fprintf(stderr, "nasm failed\n"); std::exit(1); }
}

// Runs `prog` three times on fresh machines of this configuration and prints
// the median speed.
static void measure(const char* what, const pcsim::MachineConfig& cfg, const fs::path& dir, const std::string& prog) {
    std::vector<double> seconds;
    pcsim::RunResult r;
    for (int i = 0; i < 3; ++i) {
        pcsim::Machine m(cfg);
        m.mount_folder('C', dir.string());
        auto t0 = std::chrono::steady_clock::now();
        r = m.run(prog);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(seconds.begin(), seconds.end());
    double s = seconds[1];
    uint64_t calls = 0;
    for (auto& [k, v] : r.kernel_calls) calls += v;
    std::printf("  %-32s %12llu instructions %8.3f s %8.1f M instructions/s  %llu kernel calls (%s)\n", what,
                (unsigned long long)r.instructions, s, r.instructions / s / 1e6, (unsigned long long)calls,
                pcsim::stop_reason_name(r.reason));
}

int main() {
    fs::path dir = fs::temp_directory_path() / "pcsim_bench";
    fs::create_directories(dir);
    assemble(dir, "LOOP", testutil::kRegisterLoopSource);
    assemble(dir, "READ", R"(
        mov dx, name
        mov ax, 3D00h
        int 21h
        mov bx, ax
    next:
        mov ah, 3Fh
        mov cx, 512
        mov dx, buf
        int 21h
        mov cx, ax
        mov di, ax
        jcxz done
        mov si, buf
    sum:
        lodsb
        add [total], al
        loop sum
        jmp next
    done:
        mov ax, 4C00h
        int 21h
    name db 'DATA.BIN', 0
    total db 0
    buf:
    )");
    std::ofstream(dir / "DATA.BIN", std::ios::binary) << std::string(1 << 20, 'x');
    // What the strict machine costs: each option alone against a plain run.
    struct Setting {
        const char* name;
        bool dirty, strict;
        uint16_t firmware_stack;
    };
    const Setting settings[] = {
        {"plain (no firmware stack use)", false, false, 0},
        {"firmware stack 256 bytes (typical PC)", false, false, pcsim::kTypicalFirmwareStack},
        {"dirty upper halves", true, false, 0},
        {"strict segments", false, true, 0},
        {"all three", true, true, pcsim::kTypicalFirmwareStack},
    };
    for (const auto& setting : settings) {
        pcsim::MachineConfig cfg;
        cfg.max_instructions = 1'000'000'000;
        cfg.dirty_upper_halves = setting.dirty;
        cfg.strict_segments = setting.strict;
        cfg.firmware_stack = setting.firmware_stack;
        std::printf("%s:\n", setting.name);
        measure("register loop", cfg, dir, "C:\\LOOP.COM");
        measure("read 1 MiB in 512-byte blocks", cfg, dir, "C:\\READ.COM");
    }
    fs::remove_all(dir);

    // What each machine pays at start for the check of its CPU engine.
    std::vector<double> check_us;
    bool code_map = true;
    for (int i = 0; i < 21; ++i) {
        pcsim::Machine m;
        check_us.push_back(double(m.engine_check().nanoseconds) / 1000);
        code_map = code_map && m.engine_check().code_map;
    }
    std::sort(check_us.begin(), check_us.end());
    std::printf("engine start-up check: %.0f us (median of %zu machines; %.0f to %.0f), fast path %s\n",
                check_us[check_us.size() / 2], check_us.size(), check_us.front(), check_us.back(),
                code_map ? "confirmed" : "NOT confirmed");
}
