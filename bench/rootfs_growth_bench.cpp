// What creating and growing files costs ROOTFS.COM and how far they grow,
// measured in the emulated PC through the kernel's file calls: the
// instructions of one more create in a root of 100 to 10,000 entries (after
// the first create in it), and the bytes that 1 to 4 files created on an
// empty volume and written in turn, a block at a time, reach before their
// first short write; and SUMWARD over 1,000 files of a volume image, its
// list in the order of the directory and in the reverse order. ROOTFS_COM
// and ROOTFS_MAP in the environment name another driver to compare.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine_calls.h"
#include "rig.h"

using namespace rootfs_test;

namespace {

constexpr uint16_t kName = 0x0000;
constexpr uint16_t kData = 0x1000;

int create(Rig& rig, const std::string& name)
{
    rig.put(kFarSeg, kName, std::string(1, char('A' + rig.drive())) + ":\\" + name + '\0');
    auto out = testutil::dos_call(rig.machine(), kFarSeg, 0x3C00, 0, 0, kName);
    return out.flags & 1 ? -1 : out.ax;
}

void close(Rig& rig, int handle) { testutil::dos_call(rig.machine(), kFarSeg, 0x3E00, uint16_t(handle)); }

uint16_t write(Rig& rig, int handle, uint16_t count)
{
    auto out = testutil::dos_call(rig.machine(), kFarSeg, 0x4000, uint16_t(handle), count, kData);
    return out.flags & 1 ? 0 : out.ax;
}

// Creates (and closes) in a root of `entries` files, files one after
// another: the mean of the creates after the first.
void creates(unsigned entries)
{
    Rig rig;
    rig.format(entries + 256);
    {
        rfs::Volume& v = rig.volume();
        for (unsigned i = 0; i < entries; ++i)
            v.add_file("F" + std::to_string(i) + ".TXT", std::vector<uint8_t>{}, {0, {}});
    }
    rig.close_volume();
    rig.install();
    rig.mount();
    constexpr int kCreates = 5;
    uint64_t spent = 0;
    for (int i = 0; i <= kCreates; ++i) {
        uint64_t before = rig.machine().instructions();
        int h = create(rig, "N" + std::to_string(i) + ".TXT");
        if (h < 0) {
            std::printf("  %6u entries: create FAILED\n", entries);
            return;
        }
        close(rig, h);
        if (i > 0)
            spent += rig.machine().instructions() - before;
    }
    std::printf("  %6u entries: %12llu instructions a create (and close)\n", entries,
                static_cast<unsigned long long>(spent / kCreates));
}

// `files` files created on an empty volume of `blocks` blocks of 512 bytes,
// then written in turn 512 bytes at a time: the bytes each holds when its
// first write comes up short.
void in_turn(uint32_t blocks, unsigned files)
{
    Rig rig;
    rig.format(blocks);
    rig.install();
    rig.mount();
    std::vector<int> handles;
    for (unsigned i = 0; i < files; ++i)
        handles.push_back(create(rig, "OUT" + std::to_string(i) + ".DAT"));
    std::vector<uint32_t> reached(files, 0);
    std::vector<bool> full(files, false);
    while (std::count(full.begin(), full.end(), true) < int(files)) {
        for (unsigned i = 0; i < files; ++i) {
            if (full[i])
                continue;
            uint16_t put = handles[i] < 0 ? 0 : write(rig, handles[i], 512);
            reached[i] += put;
            full[i] = put < 512;
        }
    }
    for (int h : handles)
        if (h >= 0)
            close(rig, h);
    uint64_t volume = uint64_t(blocks) * 512;
    uint32_t least = *std::min_element(reached.begin(), reached.end());
    std::printf("  %4llu KiB, %u file%s:", static_cast<unsigned long long>(volume / 1024), files, files > 1 ? "s" : " ");
    for (uint32_t r : reached)
        std::printf(" %8u", r);
    for (unsigned i = files; i < 4; ++i)
        std::printf(" %8s", "");
    std::printf("   least %5.1f%% of the volume (share 1/%u = %4.1f%%)\n", 100.0 * least / volume, files + 1,
                100.0 / (files + 1));
}

// SUMWARD over `files` files of 10 bytes, each digest recorded, the list in
// the order of the root or in the reverse order: the instructions of the
// run and the driver's read_file and get_entry_* calls.
void sumward(unsigned files, bool reverse)
{
    Rig rig;
    rig.format(2 * files + 64 + files * 44 / 512);
    {
        rfs::Volume& v = rig.volume();
        std::string list;
        std::vector<uint8_t> ten{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
        for (unsigned i = 0; i < files; ++i)
            v.add_file("F" + std::to_string(i) + ".TXT", ten, {0, {}});
        for (unsigned k = 0; k < files; ++k) {
            unsigned i = reverse ? files - 1 - k : k;
            list += "F" + std::to_string(i) + ".TXT 781E5E245D69B566979B86E28D23F2C7\r\n";
        }
        v.add_file("LIST.TXT", std::vector<uint8_t>(list.begin(), list.end()), {0, {}});
    }
    rig.close_volume();
    rig.install();
    rig.mount();
    std::string drive(1, char('A' + rig.drive()));
    // The files are named relative to the current drive, the root volume.
    testutil::dos_call(rig.machine(), kFarSeg, 0x0E00, 0, 0, uint16_t(rig.drive()));
    auto& calls = rig.machine().statistics().driver_calls;
    auto count = [&calls](uint8_t slot) { return calls.count(slot) ? calls.at(slot) : 0; };
    uint64_t lookups = count(4) + count(5) + count(6), reads = count(7);
    pcsim::RunResult r = rig.machine().run(COM_OUTPUT_DIR "/SUMWARD.COM", drive + ":\\LIST.TXT");
    lookups = count(4) + count(5) + count(6) - lookups;
    reads = count(7) - reads;
    std::printf("  %5u files, %-22s %12llu instructions, %6llu name/info/block calls, %6llu reads (exit %d)\n",
                files, reverse ? "list in reverse order:" : "list in order:",
                static_cast<unsigned long long>(r.instructions), static_cast<unsigned long long>(lookups),
                static_cast<unsigned long long>(reads), r.exit_status);
}

}  // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("instructions of one more create in a root of n files (after the first create):\n");
    for (unsigned n : {100u, 1000u, 10000u})
        creates(n);
    std::printf("bytes reached by files created on an empty volume and written in turn, 512 bytes at a time:\n");
    for (uint32_t blocks : {128u, 4096u})
        for (unsigned files = 1; files <= 4; ++files)
            in_turn(blocks, files);
    std::printf("SUMWARD over the files of a volume image:\n");
    for (bool reverse : {false, true})
        sumward(1000, reverse);
    return 0;
}
