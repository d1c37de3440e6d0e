// Prints what DIR at the prompt costs on a root volume on a CD-ROM read
// through CDEXT.COM, with the entries a CD sector apart (512-byte blocks,
// each file 1,536 bytes): for a root of n files F00000.TXT.., on a machine
// that just installed ROOTFS.COM, the int 13h calls, driver calls, port
// accesses and emulated instructions of "DIR D:\F<n/2>.TXT" (one file) and
// of "DIR D:\" (all of them, also per entry). Never fails on timing.
// Usage: cd_dir_bench [ENTRIES...] (default 3000)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "machine_calls.h"
#include "pcsim/machine.h"
#include "pcsim/shell.h"
#include "rfstool/volume.h"

namespace fs = std::filesystem;

namespace {

struct Cost {
    uint64_t int13 = 0, driver_calls = 0, ports = 0, instructions = 0;
    bool ok = false;
};

std::string name_of(size_t i) {
    char b[16];
    snprintf(b, sizeof b, "F%05zu.TXT", i);
    return b;
}

Cost dir_cost(const fs::path& c, const std::string& image, const std::string& line, const std::string& expect) {
    pcsim::MachineConfig cfg;
    cfg.max_instructions = 4'000'000'000;
    testutil::attach_backing(cfg, testutil::kVolumeBackings[2], image);
    pcsim::Machine m(cfg);
    m.mount_folder('C', c.string());
    m.add_disk(0, testutil::kVolumeBackings[2].disk);
    m.run("C:\\CDEXT.COM");
    auto r = m.run("C:\\ROOTFS.COM", "0");
    if (r.reason != pcsim::StopReason::resident) {
        std::fprintf(stderr, "ROOTFS.COM did not stay resident: %s\n", r.error.c_str());
        std::exit(1);
    }
    pcsim::Shell sh(m);
    pcsim::Statistics before = m.statistics();
    uint64_t i0 = m.instructions();
    m.clear_console_output();
    sh.execute(line);
    const pcsim::Statistics& after = m.statistics();
    Cost cost;
    cost.int13 = testutil::count_of(after.interrupts, 0x13) - testutil::count_of(before.interrupts, 0x13);
    cost.driver_calls = testutil::total(after.driver_calls) - testutil::total(before.driver_calls);
    cost.ports = testutil::port_accesses(after) - testutil::port_accesses(before);
    cost.instructions = m.instructions() - i0;
    cost.ok = m.console_output().find(expect) != std::string::npos;
    return cost;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(size_t(std::strtoul(argv[i], nullptr, 10)));
    if (sizes.empty()) sizes = {3000};
    fs::path dir = fs::temp_directory_path() / ("cd_dir_bench_" + std::to_string(getpid()));
    fs::create_directories(dir / "c");
    for (const char* p : {"ROOTFS", "CDEXT"})
        fs::copy_file(fs::path(COM_DIR) / (std::string(p) + ".COM"), dir / "c" / (std::string(p) + ".COM"));
    rfs::Stamp when{2024, 1, 1, 0, 0, 0};
    std::printf("DIR on a CD-ROM (CDEXT.COM, secondary master): root of n files of 1,536 bytes, entries a CD sector\n"
                "apart; each figure from a machine that just installed ROOTFS.COM.\n\n");
    std::printf("%6s  %-22s %9s %9s %12s %14s %14s\n", "n", "command", "int 13h", "per entry", "driver calls",
                "port accesses", "instructions");
    for (size_t n : sizes) {
        std::string image = (dir / "cd.iso").string();
        {
            uint64_t bytes = (uint64_t(n) * 4 + 64) * 512;
            bytes = (bytes + 2047) / 2048 * 2048;
            rfs::format_image(image, bytes, rfs::Geometry{});
            auto storage = rfs::FileStorage::open(image, true);
            rfs::Volume v(*storage);
            std::vector<uint8_t> data(1536, 'x');
            for (size_t i = 0; i < n; ++i) v.add_file(name_of(i), data, {rfs::attr_archive, when});
        }
        std::string one = name_of(n / 2);
        struct Row {
            std::string line, expect;
        } rows[] = {{"DIR D:\\" + one, "1 file(s)"}, {"DIR D:\\", std::to_string(n) + " file(s)"}};
        for (const Row& row : rows) {
            Cost c = dir_cost(dir / "c", image, row.line, row.expect);
            std::printf("%6zu  %-22s %9llu %9.3f %12llu %14llu %14llu%s\n", n, row.line.c_str(),
                        (unsigned long long)c.int13, double(c.int13) / double(n), (unsigned long long)c.driver_calls,
                        (unsigned long long)c.ports, (unsigned long long)c.instructions, c.ok ? "" : "  (FAILED)");
        }
        fs::remove(image);
    }
    fs::remove_all(dir);
    return 0;
}
