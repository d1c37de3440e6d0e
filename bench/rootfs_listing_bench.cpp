// What listing a directory costs ROOTFS.COM, measured in the emulated PC in
// emulated instructions: a cold listing (a fresh mount) of 10 to 10,000
// entries through the name slot alone and through the kernel's find-first
// and find-next, and one 512-byte read_file. An optional argument caps the
// number of entries (a driver that lists in quadratic time needs it).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "machine_calls.h"
#include "rig.h"

using namespace rootfs_test;

namespace {

void make_root(Rig& rig, unsigned entries)
{
    rig.format(entries + 64);
    rfs::Volume& v = rig.volume();
    for (unsigned i = 0; i < entries; ++i)
        v.add_file("F" + std::to_string(i) + ".TXT", std::vector<uint8_t>{}, {0, {}});
    rig.close_volume();
}

// get_entry_name for ordinals 0, 1, 2... until the driver answers FFFEh.
void through_the_name_slot(unsigned entries)
{
    Rig rig;
    make_root(rig, entries);
    rig.install();
    rig.mount_and_prepare();
    rig.put32(Rig::kernel_seg(), kRecords, uint32_t(kFarSeg) << 16);
    uint64_t before = rig.machine().instructions();
    unsigned calls = 0;
    for (uint32_t ordinal = 0;; ++ordinal) {
        ++calls;
        if (rig.call_ordinal(get_entry_name, ordinal, kRecords) != 0)
            break;
    }
    uint64_t spent = rig.machine().instructions() - before;
    std::printf("  %6u entries, name slot only:     %12llu instructions, %6llu an entry, %5llu a call (%u calls)\n",
                entries, static_cast<unsigned long long>(spent), static_cast<unsigned long long>(spent / entries),
                static_cast<unsigned long long>(spent / calls), calls);
}

// The kernel's find-first and find-next over the root: names, then the
// information of every entry.
void through_the_kernel(unsigned entries)
{
    Rig rig;
    make_root(rig, entries);
    rig.install();
    rig.mount();
    testutil::dos_call(rig.machine(), kFarSeg, 0x1A00, 0, 0, 0x400);
    rig.put(kFarSeg, 0, std::string(1, char('A' + rig.drive())) + ":\\*.*" + '\0');
    auto driver_calls = [&] { return testutil::total(rig.machine().statistics().driver_calls); };
    uint64_t calls_before = driver_calls();
    uint64_t before = rig.machine().instructions();
    unsigned found = 0;
    for (uint16_t ax = 0x4E00; !(testutil::dos_call(rig.machine(), kFarSeg, ax).flags & 1); ax = 0x4F00)
        ++found;
    uint64_t spent = rig.machine().instructions() - before;
    uint64_t calls = driver_calls() - calls_before;
    std::printf("  %6u entries, find-first/next:    %12llu instructions, %6llu an entry, %5llu a driver call "
                "(%llu calls, %u found)\n",
                entries, static_cast<unsigned long long>(spent), static_cast<unsigned long long>(spent / entries),
                static_cast<unsigned long long>(calls ? spent / calls : 0), static_cast<unsigned long long>(calls),
                found);
}

// One read_file of 512 bytes from the middle of a file whose entry block
// the kernel's open-file record holds, and one through its path record.
void one_read()
{
    Rig rig;
    rig.format(256);
    uint32_t block = 0;
    {
        rfs::Volume& v = rig.volume();
        for (int i = 0; i < 9; ++i)
            v.add_file("F" + std::to_string(i), std::vector<uint8_t>{}, {0, {}});
        block = v.add_file("BIG", std::vector<uint8_t>(65536, 7), {0, {}}).entry.block;
    }
    rig.install();
    rig.mount_and_prepare();
    put_read_records(rig, 9, block, 65536);
    for (uint16_t segment : {uint16_t(kFarSeg + 0x1000), uint16_t(0)}) {
        uint64_t spent = 0;
        uint16_t got = 0;
        // The second of two reads in a row: the handle already stands in the file.
        for (uint32_t position : {8192u, 8704u}) {
            uint64_t before = rig.machine().instructions();
            got = transfer(rig, read_file, position, 512, segment);
            spent = rig.machine().instructions() - before;
        }
        std::printf("  read_file of 512 bytes (%u read), %s: %llu instructions\n", got,
                    segment ? "entry block in the open-file record" : "found through the path record (10th entry)",
                    static_cast<unsigned long long>(spent));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned cap = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 10000;
    std::printf("cold listing of the root (a fresh mount each time):\n");
    for (unsigned n : {10u, 100u, 1000u, 10000u})
        if (n <= cap)
            through_the_name_slot(n);
    for (unsigned n : {10u, 100u, 1000u, 10000u})
        if (n <= cap)
            through_the_kernel(n);
    one_read();
    return 0;
}
