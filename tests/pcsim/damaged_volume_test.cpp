// Damaged root volumes through the real ROOTFS.COM: a thousand volumes
// damaged at random are each mounted, listed and read. No run may hang (the
// instruction limit is never the way out) or crash, and reading writes
// nothing: not a byte of the image, nothing outside it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "rootvol.h"

namespace {

constexpr uint32_t kBlock = 512;
constexpr uint32_t kBlocks = 64;

// A small volume with nested directories and files of a few sizes.
std::vector<uint8_t> base_volume() {
    rfs::MemoryStorage storage(kBlocks * kBlock);
    rfs::format_volume(storage, kBlocks, rfs::Geometry{});
    rfs::Volume v(storage);
    rfs::Stamp when{2024, 3, 4, 5, 6, 7};
    v.add_file("A.TXT", rfstest::pattern(700, 1), {rfs::attr_archive, when});
    v.make_directory("D", when);
    v.add_file("D/B.BIN", rfstest::pattern(1500, 2), {rfs::attr_archive, when});
    v.make_directory("D/E", when);
    v.add_file("D/E/C.TXT", rfstest::pattern(10, 3), {rfs::attr_read_only, when});
    v.add_file("EMPTY", std::vector<uint8_t>{}, {rfs::attr_archive, when});
    v.add_file("LAST.DAT", rfstest::pattern(3000, 4), {rfs::attr_archive, when});
    return storage.bytes();
}

// Entry blocks of the base volume, where the damage goes.
const uint32_t kEntries[] = {1, 4, 5, 9, 10, 11, 13};

template <typename T>
void poke(std::vector<uint8_t>& image, size_t at, T value) {
    if (at + sizeof value <= image.size()) std::memcpy(image.data() + at, &value, sizeof value);
}

// One to three kinds of damage, chosen by the seed.
std::vector<uint8_t> damage(std::vector<uint8_t> image, std::mt19937& rng, std::string& what) {
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    auto wild = [&]() -> uint32_t {
        switch (pick(5)) {
        case 0: return 0;
        case 1: return pick(kBlocks + 4);   // near the volume
        case 2: return 0xFFFFFFFFu;
        case 3: return uint32_t(1) << pick(32);
        default: return rng();
        }
    };
    int kinds = 1 + int(pick(3));
    for (int i = 0; i < kinds; ++i) {
        size_t entry = size_t(kEntries[pick(sizeof kEntries / sizeof kEntries[0])]) * kBlock;
        switch (pick(9)) {
        case 0: poke(image, 64, wild()); what += "first_entry "; break;
        case 1: poke(image, 80, wild()); what += "total_blocks "; break;
        case 2: poke(image, 88, uint16_t(wild())); what += "bytes_per_sector "; break;
        case 3: poke(image, 90, uint8_t(wild())); what += "sectors_per_block "; break;
        case 4: poke(image, entry, wild()); what += "next "; break;
        case 5: poke(image, entry + 40, wild()); what += "size "; break;
        case 6: poke(image, entry + 24, wild()); what += "parent "; break;
        case 7: poke(image, entry + 28, wild()); what += "parent_high "; break;
        default:
            // Often inside block 0 or the first entries, where it hurts most.
            image.resize(pick(pick(2) ? 2 * kBlock : uint32_t(image.size())));
            what += "truncated ";
            break;
        }
    }
    return image;
}

// Lists a directory and everything below it, reading every file; returns
// false when the kernel call did not come back.
bool walk(Dos& dos, const std::string& dir, int depth, uint32_t& files) {
    std::string listing = dos.find(dir + "*.*", 0x16);
    size_t at = 0;
    while (depth < 4) {
        size_t end = listing.find(' ', at);
        if (end == std::string::npos) break;
        std::string item = listing.substr(at, end - at);
        at = end + 1;
        if (item == "./" || item == "../") continue;
        if (!item.empty() && item.back() == '/') {
            if (!walk(dos, dir + item.substr(0, item.size() - 1) + "\\", depth + 1, files)) return false;
            continue;
        }
        std::string name = item.substr(0, item.find(':'));
        int h = dos.open(dir + name, 0);
        if (h < 0) continue;
        ++files;
        std::string data;
        for (int chunk = 0; chunk < 8; ++chunk)
            if (dos.read(h, 0x8000, data) != "read 32768") break;
        dos.close(h);
    }
    return true;
}

// A failure names its volume's seed: PCSIM_DAMAGE_SEED=that PCSIM_DAMAGE_COUNT=1
// replays that one volume alone.
TEST(DamagedVolumes, MountedListedAndReadWithoutHangCrashOrWrite) {
    const char* env = std::getenv("PCSIM_DAMAGE_SEED");
    const uint32_t seed = env ? uint32_t(std::strtoul(env, nullptr, 0)) : 20261217u;
    const char* count = std::getenv("PCSIM_DAMAGE_COUNT");
    const int volumes = count ? std::atoi(count) : 1000;
    const std::vector<uint8_t> base = base_volume();
    auto started = std::chrono::steady_clock::now();
    int mounted = 0;
    uint32_t files = 0;
    for (int n = 0; n < volumes; ++n) {
        std::mt19937 rng(seed + uint32_t(n));
        std::string what;
        std::vector<uint8_t> image = damage(base, rng, what);
        TempDrive work;
        std::string path = (work.dir() / "root.img").string();
        work.put("root.img", std::string(image.begin(), image.end()));
        SCOPED_TRACE("volume " + std::to_string(n) + " (seed " + std::to_string(seed + uint32_t(n)) +
                     "), damaged: " + what);
        RootMachine rm(path);
        std::string rootfs_before = rm.boot.get("ROOTFS.COM");
        pcsim::RunResult r = rm.install();
        ASSERT_EQ(r.reason, pcsim::StopReason::resident) << r.error << r.console_output;
        bool served = rm.m.mounts().size() == 1 && rm.m.mounts()[0].filesystem == "RFS";
        if (served) {
            ++mounted;
            Dos dos(rm.m);
            try {
                walk(dos, "D:\\", 0, files);
            } catch (const std::exception& e) {
                FAIL() << "a kernel call did not come back: " << e.what();
            }
        }
        ASSERT_EQ(work.get("root.img"), std::string(image.begin(), image.end())) << "the image changed";
        ASSERT_EQ(rm.boot.get("ROOTFS.COM"), rootfs_before);
        ASSERT_EQ(std::distance(fs::directory_iterator(rm.boot.dir()), fs::directory_iterator{}), 1)
            << "something was written to the boot drive";
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    printf("damaged volumes tried: %d (seed %u, PCSIM_DAMAGE_SEED replays), %d mounted, %u files opened, %.1f s\n",
           volumes, seed, mounted, files, seconds);
}

}  // namespace
