// Prints what it costs to read a 64 KiB file from the root volume through
// ROOTFS.COM on each backing of disk 0: a host image, an ATA hard disk read
// by the firmware's int 13h ("bios:80h") and a CD-ROM read by CDEXT.COM
// ("bios:E2h"): emulated instructions, port accesses, int 13h calls and
// hardware interrupts of the reading program's run. Never fails on timing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "machine_calls.h"
#include "pcsim/machine.h"

namespace fs = std::filesystem;
using testutil::count_of;

namespace {

void assemble(const fs::path& dir, const std::string& name, const std::string& src) {
    std::ofstream(dir / "t.asm") << "bits 16\norg 100h\n" << src;
    std::string cmd = "nasm -f bin -o '" + (dir / (name + ".COM")).string() + "' '" + (dir / "t.asm").string() + "'";
    if (std::system(cmd.c_str()) != 0) { std::fprintf(stderr, "nasm failed\n"); std::exit(1); }
}

}  // namespace

int main() {
    fs::path dir = fs::temp_directory_path() / ("rootvol_bench_" + std::to_string(getpid()));
    fs::create_directories(dir / "c");
    fs::create_directories(dir / "tree");
    std::string data(64 * 1024, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + (i >> 9));
    std::ofstream(dir / "tree" / "BIG.BIN", std::ios::binary) << data;
    std::string image = (dir / "root.img").string();
    std::string cmd = std::string(RFSTOOL) + " format '" + image + "' --size 1M --from '" + (dir / "tree").string() + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) { std::fprintf(stderr, "rfstool failed\n"); return 1; }
    for (const char* p : {"ROOTFS", "CDEXT"}) fs::copy_file(fs::path(COM_DIR) / (std::string(p) + ".COM"), dir / "c" / (std::string(p) + ".COM"));
    assemble(dir / "c", "READ64", testutil::big_file_reader(4096, 65536));

    const auto& backings = testutil::kVolumeBackings;
    std::printf("Reading a 64 KiB file from the root volume (ROOTFS.COM 0), 4 KiB per read call:\n");
    for (auto& b : backings) {
        pcsim::MachineConfig cfg;
        cfg.max_instructions = 1'000'000'000;
        testutil::attach_backing(cfg, b, image);
        pcsim::Machine m(cfg);
        m.mount_folder('C', (dir / "c").string());
        m.add_disk(0, b.disk ? b.disk : image);
        if (b.cdext) m.run("C:\\CDEXT.COM");
        auto root = m.run("C:\\ROOTFS.COM", "0");
        if (root.reason != pcsim::StopReason::resident) { std::fprintf(stderr, "ROOTFS: %s\n", root.error.c_str()); return 1; }
        pcsim::Statistics before = m.statistics();
        auto t0 = std::chrono::steady_clock::now();
        auto r = m.run("C:\\READ64.COM");
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const pcsim::Statistics& after = m.statistics();
        uint64_t ports = testutil::port_accesses(after) - testutil::port_accesses(before);
        std::printf("  %-32s %10llu instructions %8llu port accesses %5llu int 13h %5llu irqs  %6.3f s%s\n", b.name,
                    (unsigned long long)r.instructions, (unsigned long long)ports,
                    (unsigned long long)(count_of(after.interrupts, 0x13) - count_of(before.interrupts, 0x13)),
                    (unsigned long long)(after.irqs_delivered - before.irqs_delivered), s,
                    r.exit_status == 0 ? "" : "  (the read FAILED)");
    }
    fs::remove_all(dir);
}
