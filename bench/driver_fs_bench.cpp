// Prints what a drive served by ROOTFS.COM costs: emulated instructions and
// driver calls to open a file in a directory of 100 entries (cold and warm,
// with the kernel's name cache and without), to list that directory and to
// read a 64 KiB file. Never fails on timing.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "machine_calls.h"
#include "pcsim/machine.h"
#include "rfstool/volume.h"

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kSeg = 0x9000;

struct Cost {
    uint64_t instructions = 0, calls = 0;
};

class Meter {
public:
    explicit Meter(pcsim::Machine& m) : m_(m), i_(m.instructions()), c_(calls()) {}
    Cost done() const { return {m_.instructions() - i_, calls() - c_}; }

private:
    uint64_t calls() const {
        uint64_t n = 0;
        for (auto& [slot, count] : m_.statistics().driver_calls) n += count;
        return n;
    }
    pcsim::Machine& m_;
    uint64_t i_, c_;
};

pcsim::Machine::Regs dos(pcsim::Machine& m, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    return testutil::dos_call(m, kSeg, ax, bx, cx, dx);
}

uint16_t open_file(pcsim::Machine& m, const std::string& name) {
    m.write_bytes(kSeg, 0, name.c_str(), name.size() + 1);
    return dos(m, 0x3D00, 0, 0, 0).ax;
}

void row(const char* what, const Cost& c) {
    std::printf("%-44s %10llu instructions %6llu driver calls\n", what, (unsigned long long)c.instructions,
                (unsigned long long)c.calls);
}

}  // namespace

int main() {
    fs::path dir = fs::temp_directory_path() / "driver_fs_bench";
    fs::remove_all(dir);
    fs::create_directories(dir / "boot");
    fs::copy_file(fs::path(COM_DIR) / "ROOTFS.COM", dir / "boot" / "ROOTFS.COM");
    std::string image = (dir / "root.img").string();
    {
        rfs::format_image(image, 1 << 20, rfs::Geometry{});
        auto storage = rfs::FileStorage::open(image, true);
        rfs::Volume v(*storage);
        rfs::Stamp when{2024, 1, 1, 0, 0, 0};
        v.make_directory("DIR", when);
        std::vector<uint8_t> small(100, 'x');
        for (int i = 0; i < 100; ++i) v.add_file("DIR/F" + std::to_string(i) + ".TXT", small, {rfs::attr_archive, when});
        std::vector<uint8_t> big(65536);
        for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
        v.add_file("BIG.BIN", big, {rfs::attr_archive, when});
    }
    std::printf("ROOTFS.COM on a 1 MiB volume of 512-byte blocks; DIR holds 100 files, the last one F99.TXT\n");
    for (bool cached : {true, false}) {
        pcsim::MachineConfig cfg;
        cfg.driver_name_cache = cached;
        pcsim::Machine m(cfg);
        m.mount_folder('C', (dir / "boot").string());
        m.add_disk(0, image);
        if (m.run("C:\\ROOTFS.COM", "0").reason != pcsim::StopReason::resident) {
            std::fprintf(stderr, "ROOTFS.COM did not stay resident\n");
            return 1;
        }
        std::printf("\nname cache %s\n", cached ? "on" : "off");
        for (const char* when : {"cold", "warm"}) {
            Meter meter(m);
            uint16_t h = open_file(m, "D:\\DIR\\F99.TXT");
            Cost c = meter.done();
            dos(m, 0x3E00, h);
            row((std::string("open DIR\\F99.TXT, ") + when).c_str(), c);
        }
        {
            Meter meter(m);
            dos(m, 0x1A00, 0, 0, 0x400);
            m.write_bytes(kSeg, 0, "D:\\DIR\\*.*", 11);
            int found = 0;
            for (auto r = dos(m, 0x4E00, 0, 0x10, 0); !(r.flags & 1); r = dos(m, 0x4F00)) ++found;
            Cost c = meter.done();
            row(("list DIR (" + std::to_string(found) + " entries found)").c_str(), c);
        }
        {
            Meter meter(m);
            uint16_t h = open_file(m, "D:\\BIG.BIN");
            uint32_t total = 0;
            for (int i = 0; i < 2; ++i) total += dos(m, 0x3F00, h, 0x8000, 0x1000).ax;
            dos(m, 0x3E00, h);
            Cost c = meter.done();
            row(("open, read " + std::to_string(total) + " bytes of BIG.BIN, close").c_str(), c);
        }
    }
    fs::remove_all(dir);
    return 0;
}
