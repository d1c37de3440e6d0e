// The directory requests, called as the kernel calls them: current
// directory, names, information, entry blocks, free space, create, rename,
// set information, remove, and the small slots around them.
#include <gtest/gtest.h>

#include <cstring>

#include "rig.h"

namespace rootfs_test {
namespace {

using Regs = pcsim::Machine::Regs;

// A volume of 64 blocks of 512 bytes with two directories whose entries
// interleave along the chain:
//   1..3 A.TXT (1000 bytes)  4 D/  5..6 D/B.TXT (512)  7 C.TXT (0)  8..9 D/E.TXT (100)
struct Directories : testing::Test {
    Rig rig;
    const rfs::Stamp when = stamp(2023, 7, 14, 13, 45, 30);

    void SetUp() override
    {
        rig.format(64);
        rfs::Volume& v = rig.volume();
        v.add_file("A.TXT", rfstest::pattern(1000, 1), {rfs::attr_archive, when});
        v.make_directory("D", when);
        v.add_file("D/B.TXT", rfstest::pattern(512, 2), {rfs::attr_archive, when});
        v.add_file("C.TXT", std::vector<uint8_t>{}, {rfs::attr_read_only, when});
        v.add_file("D/E.TXT", rfstest::pattern(100, 3), {rfs::attr_archive, when});
        ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
        rig.mount_and_prepare();
    }

    // get_entry_name: CX points at a far pointer to the 13-byte buffer.
    uint16_t name_of(uint32_t ordinal, std::string& name)
    {
        rig.put32(Rig::kernel_seg(), kRecords + 0x40, uint32_t(kFarSeg) << 16 | 0x100);
        rig.put(kFarSeg, 0x100, std::string(13, '?'));
        uint16_t code = rig.call_ordinal(get_entry_name, ordinal, kRecords + 0x40);
        name = rig.get(kFarSeg, 0x100, 13);
        return code;
    }

    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        std::string name;
        for (uint32_t i = 0; i < 20 && name_of(i, name) == 0; ++i)
            out.push_back(name.substr(0, name.find('\0')));
        return out;
    }

    std::vector<uint32_t> current_chain(uint16_t& copied)
    {
        rig.put(kFarSeg, 0x200, std::string(28, '\x55'));
        Regs in;
        in.bx = uint16_t(rig.drive());
        in.dx = kFarSeg;
        in.ax = 0x200;
        copied = rig.call(get_directory, in).ax;
        std::vector<uint32_t> chain;
        for (uint16_t i = 0; i < copied; ++i)
            chain.push_back(rig.get32(kFarSeg, uint16_t(0x200 + 4 * i)));
        return chain;
    }
};

TEST_F(Directories, AfterMountTheChainIsTheRootAndTheGeometryIsReported)
{
    uint16_t copied;
    EXPECT_EQ(current_chain(copied), std::vector<uint32_t>{0xFFFFFFFF});
    EXPECT_EQ(copied, 1);
    ASSERT_FALSE(rig.machine().geometry_reports().empty());
    const auto& g = rig.machine().geometry_reports().back();
    EXPECT_EQ(g.drive, rig.drive());
    EXPECT_EQ(g.bytes_per_sector, 512);
    EXPECT_EQ(g.total_blocks, 64u);
    EXPECT_EQ(rig.last_error(), 0);
    // A second prepare does not load the header again.
    size_t reports = rig.machine().geometry_reports().size();
    Regs in;
    in.bx = uint16_t(rig.drive());
    EXPECT_EQ(rig.call(prepare_volume, in).ax, 0);
    EXPECT_EQ(rig.machine().geometry_reports().size(), reports);
}

TEST_F(Directories, OrdinalsOfInterleavedDirectoriesCountOnlyTheirOwn)
{
    EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "D", "C.TXT"}));
    std::string name;
    EXPECT_EQ(name_of(3, name), 0xFFFE) << "ordinal equal to the count";
    EXPECT_EQ(name, std::string(13, '?')) << "buffer untouched";
    rig.enter_directory({1});
    EXPECT_EQ(names(), (std::vector<std::string>{"B.TXT", "E.TXT"}));
    uint16_t copied;
    EXPECT_EQ(current_chain(copied), (std::vector<uint32_t>{1, 0xFFFFFFFF}));
    rig.enter_directory({});
    EXPECT_EQ(names().size(), 3u);
}

TEST_F(Directories, MissingDirectoryFailsTheNextLookupAndCutsTheChain)
{
    rig.enter_directory({1, 0, 4});  // D, then B.TXT (a file: no entries name it as parent), then 4
    uint16_t copied;
    EXPECT_EQ(current_chain(copied), (std::vector<uint32_t>{1, 0, 4, 0xFFFFFFFF})) << "kept as set until resolved";
    std::string name;
    EXPECT_EQ(name_of(0, name), 0xFFFD);
    EXPECT_EQ(current_chain(copied), (std::vector<uint32_t>{1, 0, 0xFFFFFFFF}));
    rig.enter_directory({7});
    EXPECT_EQ(name_of(0, name), 0xFFFD);
    EXPECT_EQ(current_chain(copied), std::vector<uint32_t>{0xFFFFFFFF});
    EXPECT_EQ(names().size(), 3u) << "the root again";
}

TEST_F(Directories, EntryInfoFillsOnlyItsFields)
{
    rig.enter_directory({1});
    std::string before("\x11\x22\x33\x44\xAB\xC0\xC0\xE0\x00\x00\xF0\xCD\x00\x00", 14);
    rig.put(Rig::kernel_seg(), kRecords + 0x60, before);
    ASSERT_EQ(rig.call_ordinal(get_entry_info, 1, kRecords + 0x60), 0);
    std::string info = rig.get(Rig::kernel_seg(), kRecords + 0x60, 14);
    auto u16 = [&](int off) { return uint16_t(uint8_t(info[off]) | uint8_t(info[off + 1]) << 8); };
    EXPECT_EQ(rig.get32(Rig::kernel_seg(), kRecords + 0x60), 100u);
    EXPECT_EQ(uint8_t(info[4]), 0xAB);
    EXPECT_EQ(uint8_t(info[5]), 0xC0 | 30);
    EXPECT_EQ(uint8_t(info[6]), 0xC0 | 45);
    EXPECT_EQ(uint8_t(info[7]), 0xE0 | 13);
    EXPECT_EQ(u16(8), 2023 | 14 << 11);
    EXPECT_EQ(uint8_t(info[10]), 0xF0 | 7);
    EXPECT_EQ(uint8_t(info[11]), 0xCD);
    EXPECT_EQ(u16(12), rfs::attr_archive);
    // A missing ordinal leaves the record alone.
    rig.put(Rig::kernel_seg(), kRecords + 0x60, before);
    EXPECT_EQ(rig.call_ordinal(get_entry_info, 2, kRecords + 0x60), 0xFFFE);
    EXPECT_EQ(rig.get(Rig::kernel_seg(), kRecords + 0x60, 14), before);
}

TEST(EntryInfo, CutsEachStampFieldToItsBits)
{
    // An entry whose stamp bytes carry bits beyond their fields, as a
    // damaged or foreign volume may: each field reaches the kernel's record
    // cut to its bits, and no field's extra bits land in another's.
    Rig rig;
    rig.format(16);
    rig.volume().add_file("F.TXT", std::vector<uint8_t>{}, {0, stamp(2023, 7, 14, 13, 45, 30)});
    rig.close_volume();
    std::vector<uint8_t> image = rfstest::read_host_file(rig.image());
    uint8_t* stamp_bytes = &image[512 + offsetof(rfs::directory_entry, second)];
    // second, minute, hour, day, month, reserved, year (F9C7h)
    const uint8_t raw[] = {0xC5, 0xFB, 0xF7, 0xE9, 0x30, 0xFF, 0xC7, 0xF9};
    std::memcpy(stamp_bytes, raw, sizeof raw);
    rfstest::write_host_file(rig.image(), image);
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    std::string before("\x11\x22\x33\x44\xAB\xC0\xC0\xE0\x00\x00\xF0\xCD\x00\x00", 14);
    rig.put(Rig::kernel_seg(), kRecords + 0x60, before);
    ASSERT_EQ(rig.call_ordinal(get_entry_info, 0, kRecords + 0x60), 0);
    std::string info = rig.get(Rig::kernel_seg(), kRecords + 0x60, 14);
    EXPECT_EQ(uint8_t(info[5]), 0xC0 | 0x05) << "second";
    EXPECT_EQ(uint8_t(info[6]), 0xC0 | 0x3B) << "minute";
    EXPECT_EQ(uint8_t(info[7]), 0xE0 | 0x17) << "hour";
    EXPECT_EQ(uint16_t(uint8_t(info[8]) | uint8_t(info[9]) << 8), 0x01C7 | 0x09 << 11) << "year and day";
    EXPECT_EQ(uint8_t(info[10]), 0xF0) << "month: its four bits, none of the day's";
    EXPECT_EQ(uint8_t(info[11]), 0xCD);
}

TEST_F(Directories, EntryBlockNamesTheEntryOrFailsWith0E)
{
    Regs in;
    in.bx = uint16_t(rig.drive());
    in.ax = 2;
    Regs out = rig.call(get_entry_block, in);
    EXPECT_EQ(uint32_t(out.dx) << 16 | out.ax, 7u);
    EXPECT_EQ(rig.last_error(), 0);
    in.ax = 0;
    in.dx = 1;  // ordinal 10000h
    out = rig.call(get_entry_block, in);
    EXPECT_EQ(uint32_t(out.dx) << 16 | out.ax, 0u);
    EXPECT_EQ(rig.last_error(), 0x0E);
    EXPECT_EQ(rig.last_error(), 0) << "taken once";
}

// Blocks 10..63 are free behind D/E.TXT. Each new entry takes the middle of
// the largest free run, and its ordinal counts the entries of its directory
// in front of it.
TEST_F(Directories, CreateTakesTheMiddleOfTheLargestRunWithItsOrdinal)
{
    rig.put(kFarSeg, 0, Rig::name13("NEW.TXT"));
    Regs in;
    in.bx = uint16_t(rig.drive());
    in.dx = kFarSeg;
    in.ax = 0;
    in.cx = 0x0120;  // all 16 bits are stored
    Regs out = rig.call(create_file, in);
    EXPECT_EQ(uint32_t(out.dx) << 16 | out.ax, 3u) << "block 37: behind A.TXT, D and C.TXT";
    out = rig.call(create_file, in);
    EXPECT_EQ(uint32_t(out.dx) << 16 | out.ax, 3u) << "the same name again: a second entry, in block 23, "
                                                      "in front of the first";
    rig.enter_directory({1});
    rig.put(kFarSeg, 0, Rig::name13("SUB"));
    in.cx = 0;
    EXPECT_EQ(rig.call(create_directory, in).ax, 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"B.TXT", "E.TXT", "SUB"}));
    EXPECT_EQ(rig.check(), "");
    rfs::Volume& v = rig.volume();
    auto root = v.list(0);
    ASSERT_EQ(root.size(), 5u);
    EXPECT_EQ(root[3].entry.name(), "NEW.TXT");
    EXPECT_EQ(root[3].entry.block, 10u + 13);
    EXPECT_EQ(root[4].entry.block, 10u + 27);
    EXPECT_EQ(root[3].entry.record.attributes, 0x0120);
    EXPECT_EQ(root[3].entry.size(), 0u);
    // The clock of the kernel: the configured date, a time after midnight.
    EXPECT_EQ(root[3].entry.stamp().year, 2024);
    EXPECT_EQ(root[3].entry.stamp().month, 1);
    EXPECT_EQ(root[3].entry.stamp().day, 1);
    EXPECT_EQ(root[3].entry.stamp().hour, 0);
    rfs::Listed sub = v.lookup("D/SUB");
    EXPECT_TRUE(sub.entry.is_directory());
    EXPECT_EQ(sub.entry.block, 38u + 13) << "the run behind the first NEW.TXT";
}

TEST_F(Directories, RenameAndSetInfoRewriteOnlyTheirEntry)
{
    rig.put(kFarSeg, 0, Rig::name13("Z.BIN"));
    EXPECT_EQ(rig.call_ordinal(rename_entry, 0, kFarSeg, 0), 0);
    EXPECT_EQ(rig.call_ordinal(rename_entry, 3, kFarSeg, 0), 0xFFFF);
    EXPECT_EQ(rig.last_error(), 0x0E);
    // set_entry_info: SI drive, BX:CX ordinal, DX:AX the info record.
    std::string info(14, '\0');
    info[4 + 1] = 7;           // second
    info[4 + 2] = 8;           // minute
    info[4 + 3] = 9;           // hour
    uint16_t date = uint16_t(1999 | 31 << 11);
    std::memcpy(&info[8], &date, 2);
    info[10] = 12;             // month
    info[12] = 0x03;           // read-only, hidden
    rig.put(kFarSeg, 0x40, info);
    Regs in;
    in.si = uint16_t(rig.drive());
    in.bx = 2;
    in.cx = 0;
    in.dx = kFarSeg;
    in.ax = 0x40;
    EXPECT_EQ(rig.call(set_entry_info, in).ax, 0);
    EXPECT_EQ(rig.check(), "");
    rfs::Volume& v = rig.volume();
    EXPECT_EQ(v.lookup("Z.BIN").entry.size(), 1000u);
    rfs::Entry c = v.lookup("C.TXT").entry;
    EXPECT_EQ(c.record.attributes, 0x03);
    EXPECT_EQ(c.stamp(), stamp(1999, 12, 31, 9, 8, 7));
    EXPECT_EQ(v.read_file("Z.BIN"), rfstest::pattern(1000, 1));
}

TEST_F(Directories, RemoveHonoursReadOnlyAndShiftsLaterOrdinals)
{
    EXPECT_EQ(rig.call_ordinal(remove_entry, 2, 0), 0xFFFF) << "read-only without force";
    EXPECT_EQ(rig.last_error(), 0x05);
    EXPECT_EQ(rig.call_ordinal(remove_entry, 1, 0), 0xFFFF) << "a directory without force";
    EXPECT_EQ(rig.last_error(), 0x05);
    EXPECT_EQ(rig.call_ordinal(remove_entry, 9, 1), 0xFFFF) << "missing";
    EXPECT_EQ(rig.last_error(), 0x0E);
    EXPECT_EQ(names().size(), 3u);
    EXPECT_EQ(rig.call_ordinal(remove_entry, 2, 1), 0) << "read-only with force";
    rig.enter_directory({1});
    EXPECT_EQ(rig.call_ordinal(remove_entry, 0, 0), 0);
    EXPECT_EQ(names(), std::vector<std::string>{"E.TXT"}) << "E.TXT answers to ordinal 0";
    EXPECT_EQ(rig.check(), "");
    rfs::Volume& v = rig.volume();
    EXPECT_EQ(v.entries().size(), 3u);
    EXPECT_EQ(v.read_file("D/E.TXT"), rfstest::pattern(100, 3));
}

TEST_F(Directories, UnlinkingTheFirstEntryChangesOnlyTheHeader)
{
    std::vector<uint8_t> before = rfstest::read_host_file(rig.image());
    EXPECT_EQ(rig.call_ordinal(remove_entry, 0, 0), 0);
    std::vector<uint8_t> after = rfstest::read_host_file(rig.image());
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) {
        if (i < 64 || i >= 72) {
            ASSERT_EQ(before[i], after[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(after[64], 4);  // first_entry is now D
    EXPECT_EQ(rig.check(), "");
}

TEST_F(Directories, FreeSpaceCountsEveryUsedBlockAndSetsTheKernelCell)
{
    rig.put16(Rig::kernel_seg(), kRecords + 0x80, 0xAAAA);
    std::string record(8, '\x77');
    rig.put(Rig::kernel_seg(), kRecords + 0x80, record);
    Regs in;
    in.bx = uint16_t(rig.drive());
    in.ax = kRecords + 0x80;
    EXPECT_EQ(rig.call(get_free_space, in).ax, 0xFFFE);
    std::string got = rig.get(Rig::kernel_seg(), kRecords + 0x80, 8);
    auto u16 = [&](int off) { return uint16_t(uint8_t(got[off]) | uint8_t(got[off + 1]) << 8); };
    EXPECT_EQ(u16(0), 64);
    EXPECT_EQ(u16(2), 512);
    EXPECT_EQ(u16(4), 64 - 10);
    EXPECT_EQ(uint8_t(got[6]), 1);
    EXPECT_EQ(uint8_t(got[7]), 0x77) << "7 bytes only";
    uint32_t cell = rig.machine().kernel_cell(rig.drive());
    EXPECT_EQ(rig.get32(uint16_t(cell >> 16), uint16_t(cell)), 0xFFFFFFFFu);
}

TEST(EmptyVolume, FreeSpaceAndTheFirstEntry)
{
    Rig rig;
    rig.format(16, rfs::Geometry{256, 2});
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    uint32_t cell = rig.machine().kernel_cell(rig.drive());
    rig.put32(uint16_t(cell >> 16), uint16_t(cell), 0);
    Regs in;
    in.bx = uint16_t(rig.drive());
    in.ax = kRecords;
    EXPECT_EQ(rig.call(get_free_space, in).ax, 0);
    EXPECT_EQ(rig.get32(Rig::kernel_seg(), kRecords + 2) >> 16, 15u);
    EXPECT_EQ(rig.get32(uint16_t(cell >> 16), uint16_t(cell)), 0xFFFFFFFFu);
    rig.put(kFarSeg, 0, Rig::name13("FIRST"));
    in.dx = kFarSeg;
    in.ax = 0;
    in.cx = 0x20;
    Regs out = rig.call(create_file, in);
    EXPECT_EQ(uint32_t(out.dx) << 16 | out.ax, 0u);
    EXPECT_EQ(rig.check(), "");
    EXPECT_EQ(rig.volume().lookup("FIRST").entry.block, 1u);
}

TEST(SmallSlots, TakeLastErrorAndCopyName)
{
    Rig rig;
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.put(kFarSeg, 0, std::string("NAME.EXT\0\x01\x02\x03\xFF", 13));
    Regs in;
    in.dx = kFarSeg;
    in.ax = 0;
    in.bx = kRecords;
    rig.put(Rig::kernel_seg(), kRecords, std::string(16, '#'));
    rig.call(copy_name, in);
    EXPECT_EQ(rig.get(Rig::kernel_seg(), kRecords, 16), std::string("NAME.EXT\0\x01\x02\x03\xFF###", 16));
    EXPECT_EQ(rig.last_error(), 0);
}

// A new entry carries the kernel's date, each field where it belongs: a
// date whose day, month and year all differ.
TEST(NewEntries, TakeTheKernelsDate)
{
    pcsim::MachineConfig config;
    config.year = 2031;
    config.month = 11;
    config.day = 27;
    Rig rig(config);
    rig.format(64);
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    EXPECT_EQ(create_entry(rig, "DATED.TXT"), 0u);
    rfs::Stamp s = rig.volume().lookup("DATED.TXT").entry.stamp();
    EXPECT_EQ(s.year, 2031);
    EXPECT_EQ(s.month, 11);
    EXPECT_EQ(s.day, 27);
    EXPECT_EQ(s.hour, 0) << "a time just after midnight";
    EXPECT_EQ(s.minute, 0);
    EXPECT_EQ(rig.check(), "");
}

}  // namespace
}  // namespace rootfs_test
