// Prints how fast pcsim emulates: instructions per second on a register
// loop and on a program that reads a 1 MiB file through the kernel in
// 512-byte blocks, with the kernel calls that took. Never fails on timing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pcsim/machine.h"

namespace fs = std::filesystem;

static void assemble(const fs::path& dir, const std::string& name, const std::string& src) {
    std::ofstream(dir / "t.asm") << "bits 16\norg 100h\n" << src;
    std::string cmd = "nasm -f bin -o '" + (dir / (name + ".COM")).string() + "' '" + (dir / "t.asm").string() + "'";
    if (std::system(cmd.c_str()) != 0) { std::fprintf(stderr, "nasm failed\n"); std::exit(1); }
}

static void measure(const char* what, pcsim::Machine& m, const std::string& prog) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = m.run(prog);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    uint64_t calls = 0;
    for (auto& [k, v] : r.kernel_calls) calls += v;
    std::printf("%-34s %12llu instructions %8.3f s %8.1f M instructions/s  %llu kernel calls (%s)\n", what,
                (unsigned long long)r.instructions, s, r.instructions / s / 1e6, (unsigned long long)calls,
                pcsim::stop_reason_name(r.reason));
}

int main() {
    fs::path dir = fs::temp_directory_path() / "pcsim_bench";
    fs::create_directories(dir);
    assemble(dir, "LOOP", R"(
        mov cx, 2000
    outer:
        mov dx, 25000
    inner:
        add ax, bx
        xor si, ax
        dec dx
        jnz inner
        loop outer
        mov ax, 4C00h
        int 21h
    )");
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
    pcsim::MachineConfig cfg;
    cfg.max_instructions = 1'000'000'000;
    pcsim::Machine m(cfg);
    m.mount_folder('C', dir.string());
    measure("register loop", m, "C:\\LOOP.COM");
    measure("read 1 MiB in 512-byte blocks", m, "C:\\READ.COM");
    fs::remove_all(dir);
}
