// The file requests: reading and writing data through a path record or the
// kernel's open-file record, and storing size, stamp and archive bit.
#include <gtest/gtest.h>

#include <cstring>

#include "rig.h"

namespace rootfs_test {
namespace {

using Regs = pcsim::Machine::Regs;

// Where the request records lie: near pointers in the kernel's segment,
// data and the open-file record in far memory.
constexpr uint16_t kPosition = kRecords + 0x00;   // dword
constexpr uint16_t kPathPtr = kRecords + 0x04;    // far pointer to the path record
constexpr uint16_t kBufferPtr = kRecords + 0x08;  // far pointer to the buffer
constexpr uint16_t kPath = kRecords + 0x20;       // 32-byte path record
constexpr uint16_t kBuffer = 0x1000;              // in kFarSeg
constexpr uint16_t kOpenSeg = kFarSeg + 0x800;    // open-file record at offset 0

// The registers and records of the file requests, for one rig.
struct Requests {
    Rig& rig;

    void set_path(const std::vector<uint32_t>& ordinals)
    {
        std::string record(4, '\0');
        record[0] = char(rig.drive());
        record[1] = '\xEE';
        record += Rig::chain(ordinals);
        rig.put(Rig::kernel_seg(), kPath, record);
    }

    // Slot 7 or 9 with the registers the kernel passes.
    uint16_t transfer(Slot slot, uint32_t position, uint16_t count, uint16_t open_segment = 0)
    {
        rig.put32(Rig::kernel_seg(), kPosition, position);
        rig.put32(Rig::kernel_seg(), kPathPtr, uint32_t(Rig::kernel_seg()) << 16 | kPath);
        rig.put32(Rig::kernel_seg(), kBufferPtr, uint32_t(kFarSeg) << 16 | kBuffer);
        Regs in;
        in.ax = kPosition;
        in.bx = kPathPtr;
        in.dx = kBufferPtr;
        in.cx = count;
        in.si = open_segment;
        return rig.call(slot, in).ax;
    }

    std::vector<uint8_t> buffer(size_t n)
    {
        std::string s = rig.get(kFarSeg, kBuffer, n);
        return std::vector<uint8_t>(s.begin(), s.end());
    }

    void open_record(uint32_t block, uint32_t size, uint32_t commit, const std::vector<uint32_t>& path)
    {
        std::string record(0x38, '\0');
        std::memcpy(&record[4], &block, 4);
        std::memcpy(&record[8], &size, 4);
        std::memcpy(&record[0x10], &commit, 4);
        record[0x18] = char(rig.drive());
        record.replace(0x1C, 28, Rig::chain(path));
        rig.put(kOpenSeg, 0, record);
    }

};

// 64 blocks of 512 bytes:
//   1..3 A.TXT (1000)  4 D/  5..6 D/E.TXT (300)  7..9 F.BIN (600, room up to 12)  12 G.TXT (0)
struct Files : testing::Test, Requests {
    Rig own;
    const rfs::Stamp when = stamp(2020, 2, 29, 23, 59, 58);

    Files() : Requests{own} {}

    void SetUp() override
    {
        rig.format(64);
        rfs::Volume& v = rig.volume();
        v.add_file("A.TXT", rfstest::pattern(1000, 1), {rfs::attr_archive, when});
        v.make_directory("D", when);
        v.add_file("D/E.TXT", rfstest::pattern(300, 2), {0, when});
        v.add_file("F.BIN", rfstest::pattern(600, 3), {0, when});
        v.add_file("X.TMP", rfstest::pattern(512, 4), {0, when});  // 10..11, removed below
        v.add_file("G.TXT", std::vector<uint8_t>{}, {0, when});
        v.remove("X.TMP", false);
        ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
        rig.mount_and_prepare();
    }
};

TEST_F(Files, ReadIsCutAtTheEndOfTheFile)
{
    set_path({0});
    EXPECT_EQ(transfer(read_file, 0, 2000), 1000);
    EXPECT_EQ(buffer(1000), rfstest::pattern(1000, 1));
    EXPECT_EQ(transfer(read_file, 1000, 10), 0) << "at the end";
    EXPECT_EQ(transfer(read_file, 5000, 10), 0) << "behind the end";
    EXPECT_EQ(transfer(read_file, 999, 10), 1);
    EXPECT_EQ(buffer(1)[0], rfstest::pattern(1000, 1)[999]);
    EXPECT_EQ(transfer(read_file, 510, 4), 4) << "across a block boundary";
    std::vector<uint8_t> a = rfstest::pattern(1000, 1);
    std::vector<uint8_t> want(a.begin() + 510, a.begin() + 514);
    EXPECT_EQ(buffer(4), want);
}

TEST_F(Files, ReadInADirectoryLeavesTheCurrentDirectory)
{
    set_path({1, 0});
    EXPECT_EQ(transfer(read_file, 0, 512), 300);
    EXPECT_EQ(buffer(300), rfstest::pattern(300, 2));
    EXPECT_EQ(rig.get(Rig::kernel_seg(), kPath, 32).substr(4), Rig::chain({1, 0})) << "path record as it was";
    EXPECT_EQ(rig.current_directory(), std::vector<uint32_t>{0xFFFFFFFF});
    set_path({1, 1});
    EXPECT_EQ(transfer(read_file, 0, 512), 0) << "no such file";
    set_path({7});
    EXPECT_EQ(transfer(read_file, 0, 512), 0);
}

TEST_F(Files, ReadWithTheEntryBlockKnownTakesTheKernelsSize)
{
    set_path({0});
    open_record(1, 10, 0, {0});
    EXPECT_EQ(transfer(read_file, 0, 512, kOpenSeg), 10);
    open_record(1, 1200, 0, {0});
    EXPECT_EQ(transfer(read_file, 0, 1500, kOpenSeg), 1200) << "data written but not yet stored";
    open_record(0, 10, 0, {0});
    EXPECT_EQ(transfer(read_file, 0, 1500, kOpenSeg), 1000) << "block 0: the path record and the entry's size";
}

TEST_F(Files, WriteRoomReachesTheLastFreeBlock)
{
    // F.BIN's entry is in block 7, the next entry in block 12: four blocks
    // of room, 2048 bytes.
    set_path({2});
    rig.put(kFarSeg, kBuffer, std::string(2049, 'w'));
    EXPECT_EQ(transfer(write_file, 0, 2048), 2048) << "ends exactly at the last free block";
    EXPECT_EQ(rig.last_error(), 0);
    EXPECT_EQ(transfer(write_file, 0, 2049), 0) << "one byte into the next entry's block";
    EXPECT_EQ(rig.last_error(), 0x60);
    EXPECT_EQ(transfer(write_file, 2047, 1), 1) << "the last byte of the room alone";
    EXPECT_EQ(transfer(write_file, 2048, 0), 0);
    EXPECT_EQ(rig.last_error(), 0) << "0 bytes right at the end of the room";
    EXPECT_EQ(transfer(write_file, 2049, 0), 0);
    EXPECT_EQ(rig.last_error(), 0x60) << "0 bytes behind the room";
    EXPECT_EQ(transfer(write_file, 100, 0), 0);
    EXPECT_EQ(rig.last_error(), 0);
    EXPECT_EQ(rig.check(), "");
    std::vector<uint8_t> image = rfstest::read_host_file(rig.image());
    EXPECT_EQ(std::string(image.begin() + 8 * 512, image.begin() + 12 * 512), std::string(2048, 'w'));
    EXPECT_EQ(rig.volume().lookup("G.TXT").entry.block, 12u);
    EXPECT_EQ(rig.volume().read_file("G.TXT").size(), 0u);
    EXPECT_EQ(rig.volume().read_file("F.BIN").size(), 2048u) << "the entry claims what was written";
}

// An open file whose path has gone stale (an entry created in front of it
// moved its ordinal): the open-file record's entry block names it for the
// write and the update, the path (here A.TXT's) is not followed.
TEST_F(Files, WriteAndUpdateFollowTheRecordsEntryBlock)
{
    set_path({0});
    open_record(7, 700, 700, {0});
    rig.put(kFarSeg, kBuffer, std::string(100, 'u'));
    EXPECT_EQ(transfer(write_file, 600, 100, kOpenSeg), 100);
    Regs in;
    in.bx = kOpenSeg;
    EXPECT_EQ(rig.call(update_entry, in).ax, 0);
    rfs::Volume& v = rig.volume();
    std::vector<uint8_t> f = rfstest::pattern(600, 3);
    f.insert(f.end(), 100, 'u');
    EXPECT_EQ(v.read_file("F.BIN"), f);
    EXPECT_EQ(v.lookup("F.BIN").entry.record.attributes, rfs::attr_archive);
    EXPECT_EQ(v.read_file("A.TXT"), rfstest::pattern(1000, 1));
    EXPECT_EQ(v.lookup("A.TXT").entry.stamp(), when);
    EXPECT_EQ(rig.check(), "");
}

TEST(WriteRoom, TheExampleOfBlocks10And12)
{
    Rig rig;
    rig.format(32);
    rfs::Volume& v = rig.volume();
    v.add_file("P", std::vector<uint8_t>(8 * 512), {0, {}});   // 1..9
    v.add_file("F", std::vector<uint8_t>(), {0, {}});          // 10
    v.add_file("N", std::vector<uint8_t>(), {0, {}});          // 11
    rig.close_volume();
    // N moves to block 12 by hand: F's room is block 11 alone.
    std::vector<uint8_t> image = rfstest::read_host_file(rig.image());
    std::copy(image.begin() + 11 * 512, image.begin() + 12 * 512, image.begin() + 12 * 512);
    std::fill(image.begin() + 11 * 512, image.begin() + 12 * 512, 0);
    image[10 * 512] = 12;
    rfstest::write_host_file(rig.image(), image);
    ASSERT_EQ(rig.check(), "");
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    Requests f{rig};
    f.set_path({1});
    EXPECT_EQ(f.transfer(write_file, 0, 512), 512);
    EXPECT_EQ(f.transfer(write_file, 0, 513), 0);
    EXPECT_EQ(rig.last_error(), 0x60);
    f.set_path({2});
    EXPECT_EQ(f.transfer(write_file, 19 * 512 - 1, 1), 1) << "the last byte of the volume";
    EXPECT_EQ(f.transfer(write_file, 19 * 512, 1), 0) << "behind the volume";
    EXPECT_EQ(rig.last_error(), 0x60);
    EXPECT_EQ(rig.check(), "");
}

TEST_F(Files, CommitSizeStoresTheKernelsSize)
{
    open_record(0, 0, 1500, {2});
    Regs in;
    in.bx = kOpenSeg;
    EXPECT_EQ(rig.call(commit_size, in).ax, 0) << "block 0: found through the path record";
    open_record(7, 0, 2000, {0});  // the block wins over the path
    EXPECT_EQ(rig.call(commit_size, in).ax, 0);
    open_record(0, 0, 5, {9});
    EXPECT_EQ(rig.call(commit_size, in).ax, 0xFFFE);
    rfs::Volume& v = rig.volume();
    rfs::Entry f = v.lookup("F.BIN").entry;
    EXPECT_EQ(f.size(), 2000u);
    EXPECT_EQ(f.record.attributes, 0) << "no archive bit";
    EXPECT_EQ(f.stamp(), when) << "no stamp";
    EXPECT_EQ(rig.check(), "");
}

TEST_F(Files, UpdateStoresSizeArchiveAndOptionallyTheStamp)
{
    open_record(0, 450, 0, {1, 0});
    Regs in;
    in.bx = kOpenSeg;
    in.cx = 0;
    EXPECT_EQ(rig.call(update_entry, in).ax, 0);
    rfs::Entry e = rig.volume().lookup("D/E.TXT").entry;
    EXPECT_EQ(e.size(), 450u);
    EXPECT_EQ(e.record.attributes, rfs::attr_archive);
    EXPECT_EQ(e.stamp(), when);
    // With date and time records in the open-file record's segment.
    uint8_t date[4] = {0, 0, 0x0A, 0xFF};
    uint16_t word = uint16_t(2001 | 9 << 11);
    std::memcpy(date, &word, 2);
    uint8_t time[4] = {0x63, 0xC5, 0xC6, 0xE7};
    rig.put(kOpenSeg, 0x40, date, 4);
    rig.put(kOpenSeg, 0x44, time, 4);
    open_record(0, 7, 0, {2});
    in.cx = 0x40;
    in.dx = 0x44;
    EXPECT_EQ(rig.call(update_entry, in).ax, 0);
    rfs::Entry f = rig.volume().lookup("F.BIN").entry;
    EXPECT_EQ(f.size(), 7u);
    EXPECT_EQ(f.stamp(), stamp(2001, 10, 9, 7, 6, 5));
    // touch_entry: the archive bit alone.
    set_path({3});
    in = {};
    in.dx = Rig::kernel_seg();
    in.ax = kPath;
    EXPECT_EQ(rig.call(touch_entry, in).ax, 0);
    rfs::Entry g = rig.volume().lookup("G.TXT").entry;
    EXPECT_EQ(g.record.attributes, rfs::attr_archive);
    EXPECT_EQ(g.size(), 0u);
    EXPECT_EQ(g.stamp(), when);
    set_path({4});
    EXPECT_EQ(rig.call(touch_entry, in).ax, 0xFFFE);
    EXPECT_EQ(rig.check(), "");
}

}  // namespace
}  // namespace rootfs_test
