// Prints what a drive served by ROOTFS.COM costs the kernel and the driver:
//  1. for root directories of 10, 100, 1,000 and 10,000 entries: emulated
//     instructions and driver calls of a cold and a warm listing (find
//     first/next), of DIR at the prompt (cold and warm), of a cold open of the
//     last file, and of a cold open of a file in a 10-entry subdirectory that
//     lies behind all of them ("cold": a machine that just installed
//     ROOTFS.COM);
//  2. port accesses per 2048 bytes of file for 512-byte, 4 KiB and 32 KiB
//     reads on each disk backing (the floor is 1,024: one word per two bytes);
//  3. emulation speed on 512-byte reads of a file through ROOTFS.COM on a
//     host image, against a register loop, in one run: 8 MiB, so that the
//     translation of the reader's and the driver's code, done once, weighs
//     no more on the figure than it does on the loop's (the first MiB alone
//     is shown too).
// Never fails on timing. Usage: driver_fs_bench [LARGEST_DIRECTORY]
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "machine_calls.h"
#include "pcsim/machine.h"
#include "pcsim/shell.h"
#include "rfstool/volume.h"

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kSeg = 0x9000;

struct Cost {
    uint64_t instructions = 0, calls = 0;
    bool failed = false;
};

uint64_t driver_calls(const pcsim::Machine& m) { return testutil::total(m.statistics().driver_calls); }

Cost measure(pcsim::Machine& m, const std::function<bool()>& what) {
    uint64_t i = m.instructions(), c = driver_calls(m);
    bool ok = false;
    try {
        ok = what();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "  (%s)\n", e.what());
    }
    return {m.instructions() - i, driver_calls(m) - c, !ok};
}

pcsim::Machine::Regs dos(pcsim::Machine& m, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    return testutil::dos_call(m, kSeg, ax, bx, cx, dx);
}

bool open_close(pcsim::Machine& m, const std::string& name) {
    m.write_bytes(kSeg, 0, name.c_str(), name.size() + 1);
    auto r = dos(m, 0x3D00, 0, 0, 0);
    if (r.flags & 1) return false;
    dos(m, 0x3E00, r.ax);
    return true;
}

// Entries a search of D:\*.* (directories too) hands out.
size_t list(pcsim::Machine& m) {
    dos(m, 0x1A00, 0, 0, 0x400);
    m.write_bytes(kSeg, 0, "D:\\*.*", 7);
    size_t found = 0;
    for (auto r = dos(m, 0x4E00, 0, 0x10, 0); !(r.flags & 1); r = dos(m, 0x4F00)) ++found;
    return found;
}

void assemble(const fs::path& dir, const std::string& name, const std::string& src) {
    std::ofstream(dir / "t.asm") << "bits 16\norg 100h\n" << src;
    std::string cmd = "nasm -f bin -o '" + (dir / (name + ".COM")).string() + "' '" + (dir / "t.asm").string() + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "nasm failed\n");
        std::exit(1);
    }
}

struct Boot {
    pcsim::MachineConfig cfg;
    std::string disk;
    bool cdext = false;
};

std::unique_ptr<pcsim::Machine> boot(const fs::path& c, const Boot& b) {
    auto m = std::make_unique<pcsim::Machine>(b.cfg);
    m->mount_folder('C', c.string());
    m->add_disk(0, b.disk);
    if (b.cdext) m->run("C:\\CDEXT.COM");
    auto r = m->run("C:\\ROOTFS.COM", "0");
    if (r.reason != pcsim::StopReason::resident) {
        std::fprintf(stderr, "ROOTFS.COM did not stay resident: %s\n", r.error.c_str());
        std::exit(1);
    }
    return m;
}

void cell(const Cost& c) {
    if (c.failed) std::printf(" %14s %7s", "FAILED", "");
    else std::printf(" %14llu %7llu", (unsigned long long)c.instructions, (unsigned long long)c.calls);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as soon as it is measured
    size_t largest = argc > 1 ? size_t(std::strtoul(argv[1], nullptr, 10)) : 10000;
    fs::path dir = fs::temp_directory_path() / ("driver_fs_bench_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "c");
    for (const char* p : {"ROOTFS", "CDEXT"}) fs::copy_file(fs::path(COM_DIR) / (std::string(p) + ".COM"), dir / "c" / (std::string(p) + ".COM"));
    rfs::Stamp when{2024, 1, 1, 0, 0, 0};

    // 1. Directories.
    std::printf("Root directory of n files F0..F(n-1).TXT (16 bytes each), then SUB with 10 files; 512-byte blocks,\n"
                "host image. Each cell: emulated instructions, driver calls. Cold: a machine that just installed ROOTFS.COM.\n\n");
    std::printf("%7s %22s %22s %22s %22s %22s %22s\n", "n", "list cold", "list warm", "DIR cold", "DIR warm",
                "open last cold", "open SUB\\S9 cold");
    for (size_t n : {size_t(10), size_t(100), size_t(1000), size_t(10000)}) {
        if (n > largest) break;
        std::string image = (dir / ("dir" + std::to_string(n) + ".img")).string();
        {
            rfs::format_image(image, (2 * n + 64) * 512, rfs::Geometry{});
            auto storage = rfs::FileStorage::open(image, true);
            rfs::Volume v(*storage);
            std::vector<uint8_t> small(16, 'x');
            for (size_t i = 0; i < n; ++i) v.add_file("F" + std::to_string(i) + ".TXT", small, {rfs::attr_archive, when});
            v.make_directory("SUB", when);
            for (int i = 0; i < 10; ++i) v.add_file("SUB/S" + std::to_string(i) + ".TXT", small, {rfs::attr_archive, when});
        }
        Boot b;
        b.cfg.max_instructions = 4'000'000'000;
        b.disk = image;
        Cost list_cold, list_warm, dir_cold, dir_warm, open_last, open_sub;
        {
            auto m = boot(dir / "c", b);
            list_cold = measure(*m, [&] { return list(*m) == n + 1; });
            list_warm = measure(*m, [&] { return list(*m) == n + 1; });
        }
        {
            auto m = boot(dir / "c", b);
            pcsim::Shell sh(*m);
            auto dir_ok = [&] {
                m->clear_console_output();
                sh.execute("DIR D:\\");
                return m->console_output().find("file(s)") != std::string::npos;
            };
            dir_cold = measure(*m, dir_ok);
            dir_warm = measure(*m, dir_ok);
        }
        {
            auto m = boot(dir / "c", b);
            open_last = measure(*m, [&] { return open_close(*m, "D:\\F" + std::to_string(n - 1) + ".TXT"); });
        }
        {
            auto m = boot(dir / "c", b);
            open_sub = measure(*m, [&] { return open_close(*m, "D:\\SUB\\S9.TXT"); });
        }
        std::printf("%7zu", n);
        for (const Cost* c : {&list_cold, &list_warm, &dir_cold, &dir_warm, &open_last, &open_sub}) cell(*c);
        std::printf("\n");
        fs::remove(image);
    }

    // 2. Port accesses per 2048 bytes of file.
    const uint32_t kBig = 256 * 1024;
    {
        fs::create_directories(dir / "tree");
        std::string data(kBig, '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + (i >> 9));
        std::string image = (dir / "ports.img").string();
        rfs::format_image(image, 1 << 20, rfs::Geometry{});
        {
            auto storage = rfs::FileStorage::open(image, true);
            rfs::Volume v(*storage);
            v.add_file("BIG.BIN", std::vector<uint8_t>(data.begin(), data.end()), {rfs::attr_archive, when});
        }
        for (unsigned chunk : {512u, 4096u, 32768u}) assemble(dir / "c", "R" + std::to_string(chunk), testutil::big_file_reader(chunk, kBig));
        std::printf("\nReading a 256 KiB file from the root volume: port accesses per 2048 bytes of file (floor 1024)\n");
        std::printf("%-34s %12s %12s %12s\n", "backing", "512-byte", "4 KiB", "32 KiB");
        const auto& backings = testutil::kVolumeBackings;
        for (auto& k : backings) {
            std::printf("%-34s", k.name);
            for (unsigned chunk : {512u, 4096u, 32768u}) {
                Boot b;
                b.cfg.max_instructions = 4'000'000'000;
                testutil::attach_backing(b.cfg, k, image);
                b.disk = k.disk ? k.disk : image;
                b.cdext = k.cdext;
                auto m = boot(dir / "c", b);
                pcsim::Statistics before = m->statistics();
                auto r = m->run("C:\\R" + std::to_string(chunk) + ".COM");
                const pcsim::Statistics& after = m->statistics();
                uint64_t ports = testutil::port_accesses(after) - testutil::port_accesses(before);
                if (r.exit_status != 0) std::printf(" %12s", "FAILED");
                else std::printf(" %12.1f", double(ports) / (kBig / 2048.0));
            }
            std::printf("\n");
        }
    }

    // 3. Emulation speed.
    {
        assemble(dir / "c", "LOOP", testutil::kRegisterLoopSource);
        std::string image = (dir / "speed.img").string();
        constexpr uint32_t kSpeedFile = 8u << 20;
        rfs::format_image(image, kSpeedFile + (3 << 20), rfs::Geometry{});
        {
            auto storage = rfs::FileStorage::open(image, true);
            rfs::Volume v(*storage);
            std::vector<uint8_t> data(kSpeedFile);
            for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13);
            v.add_file("BIG.BIN", data, {rfs::attr_archive, when});
            data.resize(1 << 20);
            v.add_file("ONE.BIN", data, {rfs::attr_archive, when});
        }
        assemble(dir / "c", "READ1M", testutil::big_file_reader(512, 1 << 20, "D:\\ONE.BIN"));
        assemble(dir / "c", "READ512", testutil::big_file_reader(512, kSpeedFile));
        Boot b;
        b.cfg.max_instructions = 4'000'000'000;
        b.disk = image;
        auto m = boot(dir / "c", b);
        // Wall time, and the CPU time of this thread (on a machine whose
        // cores are shared, the second moves less with the others' load).
        struct Rate {
            double wall, cpu;
        };
        auto cpu_seconds = [] {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
        };
        auto timed = [&](const char* what, const std::string& prog) {
            auto t0 = std::chrono::steady_clock::now();
            double c0 = cpu_seconds();
            auto r = m->run(prog);
            double c = cpu_seconds() - c0;
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            Rate rate{r.instructions / s / 1e6, r.instructions / c / 1e6};
            std::printf("%-52s %12llu instructions %8.3f s %8.1f M instructions/s (CPU time %.3f s: %.1f M/s)%s\n",
                        what, (unsigned long long)r.instructions, s, rate.wall, c, rate.cpu,
                        r.exit_status == 0 ? "" : "  (FAILED)");
            return rate;
        };
        std::printf("\nEmulation speed (one run of each, same machine)\n");
        Rate loop = timed("register loop", "C:\\LOOP.COM");
        timed("first MiB only, the code translated as it runs", "C:\\READ1M.COM");
        Rate read = timed("read 8 MiB from D: (ROOTFS.COM, host image), 512 B", "C:\\READ512.COM");
        std::printf("read workload / register loop: %.2f (by CPU time %.2f)\n", read.wall / loop.wall,
                    read.cpu / loop.cpu);
    }

    fs::remove_all(dir);
    return 0;
}
