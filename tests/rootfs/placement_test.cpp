// Where new entries go: never into data a file still open has written, and
// into the room that lets the new file grow, both at the entry level and
// through the kernel's file calls.
#include <gtest/gtest.h>

#include <cstring>

#include "machine_calls.h"
#include "rig.h"

namespace rootfs_test {
namespace {

using Regs = pcsim::Machine::Regs;

// The kernel's file calls on the drive the rig mounted, as a program makes
// them: names and data in far memory, DS:DX pointing at them.
struct Dos {
    Rig& rig;
    static constexpr uint16_t kName = 0x0000;
    static constexpr uint16_t kData = 0x1000;

    std::string path(const std::string& name) const
    {
        return std::string(1, char('A' + rig.drive())) + ":\\" + name;
    }
    // The handle, or -1 with the kernel's code in `error`.
    int create(const std::string& name, uint16_t* error = nullptr)
    {
        rig.put(kFarSeg, kName, path(name) + '\0');
        Regs out = testutil::dos_call(rig.machine(), kFarSeg, 0x3C00, 0, 0, kName);
        if (out.flags & 1) {
            if (error)
                *error = out.ax;
            return -1;
        }
        return out.ax;
    }
    // Bytes the kernel reports written.
    uint16_t write(int handle, const std::vector<uint8_t>& data)
    {
        rig.put(kFarSeg, kData, data.data(), data.size());
        Regs out = testutil::dos_call(rig.machine(), kFarSeg, 0x4000, uint16_t(handle), uint16_t(data.size()), kData);
        return out.flags & 1 ? 0 : out.ax;
    }
    bool close(int handle)
    {
        return !(testutil::dos_call(rig.machine(), kFarSeg, 0x3E00, uint16_t(handle)).flags & 1);
    }
};

// write_file at `position` of the file with this ordinal in the root, with
// the data at kFarSeg:1000h.
uint16_t write_entry(Rig& rig, uint32_t ordinal, uint32_t position, const std::vector<uint8_t>& data)
{
    std::string record(4, '\0');
    record[0] = char(rig.drive());
    record += Rig::chain({ordinal});
    rig.put(Rig::kernel_seg(), kRecords + 0x40, record);
    rig.put(kFarSeg, 0x1000, data.data(), data.size());
    rig.put32(Rig::kernel_seg(), kRecords, position);
    rig.put32(Rig::kernel_seg(), kRecords + 4, uint32_t(Rig::kernel_seg()) << 16 | (kRecords + 0x40));
    rig.put32(Rig::kernel_seg(), kRecords + 8, uint32_t(kFarSeg) << 16 | 0x1000);
    Regs in;
    in.ax = kRecords;
    in.bx = kRecords + 4;
    in.dx = kRecords + 8;
    in.cx = uint16_t(data.size());
    return rig.call(write_file, in).ax;
}

// commit_size through an open-file record at kFarSeg + 800h.
uint16_t commit_entry(Rig& rig, uint32_t block, uint32_t ordinal, uint32_t size)
{
    uint16_t seg = kFarSeg + 0x800;
    std::string record(0x38, '\0');
    std::memcpy(&record[4], &block, 4);
    std::memcpy(&record[8], &size, 4);
    std::memcpy(&record[0x10], &size, 4);
    record[0x18] = char(rig.drive());
    record.replace(0x1C, 28, Rig::chain({ordinal}));
    rig.put(seg, 0, record);
    Regs in;
    in.bx = seg;
    return rig.call(commit_size, in).ax;
}

// The replay: A is the last entry (block 1, size 0) and open; 1000 bytes
// go into it; B is created before A's size is committed.
TEST(OpenFile, NewEntryGoesBehindTheDataWrittenNotBehindTheStoredSize)
{
    Rig rig;
    rig.format(64);
    rig.volume().add_file("A", std::vector<uint8_t>{}, {0, {}});
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    std::vector<uint8_t> a = rfstest::pattern(1000, 7);
    ASSERT_EQ(write_entry(rig, 0, 0, a), 1000);
    ASSERT_EQ(create_entry(rig, "B"), 1u);
    EXPECT_EQ(rig.volume().lookup("B").entry.block, 4u) << "behind A's three blocks, not in block 2";
    EXPECT_EQ(commit_entry(rig, 1, 0, 1000), 0);
    EXPECT_EQ(rig.check(), "");
    EXPECT_EQ(rig.volume().read_file("A"), a);
}

TEST(OpenFile, CommittedSizeStillShrinksTheFile)
{
    Rig rig;
    rig.format(64);
    rig.volume().add_file("A", std::vector<uint8_t>{}, {0, {}});
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    ASSERT_EQ(write_entry(rig, 0, 0, rfstest::pattern(1000, 7)), 1000);
    EXPECT_EQ(rig.volume().lookup("A").entry.size(), 1000u) << "stored as it grew";
    ASSERT_EQ(write_entry(rig, 0, 100, rfstest::pattern(10, 8)), 10);
    EXPECT_EQ(rig.volume().lookup("A").entry.size(), 1000u) << "a write inside the file leaves the size";
    EXPECT_EQ(commit_entry(rig, 1, 0, 300), 0);
    EXPECT_EQ(rig.volume().lookup("A").entry.size(), 300u);
    EXPECT_EQ(rig.check(), "");
}

// A program writes A, creates and writes B while A is open, closes both.
TEST(OpenFile, SecondFileCreatedWhileTheFirstIsOpenThroughTheKernel)
{
    Rig rig;
    rig.format(64);
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount();
    Dos dos{rig};
    std::vector<uint8_t> a = rfstest::pattern(1000, 1), b = rfstest::pattern(700, 2);
    int ha = dos.create("A.TXT");
    ASSERT_GE(ha, 0);
    ASSERT_EQ(dos.write(ha, a), 1000);
    int hb = dos.create("B.TXT");
    ASSERT_GE(hb, 0);
    ASSERT_EQ(dos.write(hb, b), 700);
    EXPECT_TRUE(dos.close(hb));
    EXPECT_TRUE(dos.close(ha));
    EXPECT_EQ(rig.check(), "");
    EXPECT_EQ(rig.volume().read_file("A.TXT"), a);
    EXPECT_EQ(rig.volume().read_file("B.TXT"), b);
}

// One file kept open and growing while three others are created, written
// and closed, the last of them until the 1 MiB volume is full. A write the
// room cannot take comes up short; every byte reported written reads back.
TEST(OpenFile, LogGrowsWhileOthersComeAndGoUntilTheVolumeIsFull)
{
    Rig rig;
    rig.format(2048);
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount();
    Dos dos{rig};
    std::vector<uint8_t> log;
    int hlog = dos.create("LOG.TXT");
    ASSERT_GE(hlog, 0);
    auto append = [&](int handle, std::vector<uint8_t>& file, size_t n) {
        std::vector<uint8_t> chunk = rfstest::pattern(n, uint32_t(file.size() + 17 * handle));
        uint16_t put = dos.write(handle, chunk);
        file.insert(file.end(), chunk.begin(), chunk.begin() + put);
        return put == n;
    };
    std::vector<std::pair<std::string, std::vector<uint8_t>>> others;
    for (int i = 0; i < 3; ++i) {
        append(hlog, log, 3000);
        std::string name = "F" + std::to_string(i) + ".BIN";
        int h = dos.create(name);
        ASSERT_GE(h, 0) << name;
        std::vector<uint8_t> data;
        if (i < 2)
            ASSERT_TRUE(append(h, data, 40000 + 1000 * i)) << name;
        else
            while (append(h, data, 4096)) {
            }
        append(hlog, log, 1500);
        ASSERT_TRUE(dos.close(h));
        others.emplace_back(name, data);
    }
    append(hlog, log, 4096);
    EXPECT_TRUE(dos.close(hlog));
    EXPECT_GE(log.size(), 3000u);
    EXPECT_EQ(rig.check(), "");
    rfs::Volume& v = rig.volume();
    EXPECT_EQ(v.read_file("LOG.TXT"), log);
    for (const auto& [name, data] : others)
        EXPECT_EQ(v.read_file(name), data) << name;
    EXPECT_LE(v.free_blocks(), 1u) << "the volume ends full";
}

// Layouts of 64 blocks of 512 bytes for a new file in the root: D/ in block
// 1, A (root, 100 bytes) in blocks 2..3, then free room, then D/F (the last
// entry), then what is left at the end of the volume.
struct RoomCase {
    const char* name;
    uint32_t room_after_a;     // free blocks behind A
    uint32_t room_at_end;      // free blocks behind D/F
    uint32_t new_block;        // where NEW's entry goes
    uint16_t written;          // of 2000 bytes
};
void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }

class Room : public testing::TestWithParam<RoomCase> {};

TEST_P(Room, NewFileTakesTheRoomWithTheMostBlocks)
{
    const RoomCase& c = GetParam();
    Rig rig;
    rig.format(64);
    {
        rfs::Volume& v = rig.volume();
        v.make_directory("D", {});
        v.add_file("A", rfstest::pattern(100, 1), {0, {}});
        uint32_t f_blocks = 64 - 4 - c.room_after_a - c.room_at_end;  // F's entry and data
        v.add_file("D/F", (f_blocks - 1) * 512, [](uint64_t, uint8_t* out, size_t n) { std::memset(out, 'f', n); },
                   {0, {}}, c.room_after_a);
    }
    ASSERT_EQ(rig.check(), "");
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount();
    Dos dos{rig};
    uint16_t error = 0;
    int h = dos.create("NEW", &error);
    ASSERT_GE(h, 0) << "kernel error " << error;
    std::vector<uint8_t> data = rfstest::pattern(2000, 3);
    EXPECT_EQ(dos.write(h, data), c.written);
    EXPECT_TRUE(dos.close(h));
    EXPECT_EQ(rig.check(), "");
    rfs::Volume& v = rig.volume();
    rfs::Listed made = v.lookup("NEW");
    EXPECT_EQ(made.entry.block, c.new_block);
    EXPECT_EQ(made.ordinal, 2u) << "the next ordinal after the last of the root";
    data.resize(c.written);
    EXPECT_EQ(v.read_file("NEW"), data);
    EXPECT_EQ(v.read_file("A"), rfstest::pattern(100, 1));
}

INSTANTIATE_TEST_SUITE_P(Layouts, Room, testing::Values(
    // The case that stranded new files: one block at the end of the chain,
    // many behind the root's last entry.
    RoomCase{"OneBlockAtTheEndManyBehindA", 20, 1, 4, 2000},
    RoomCase{"NoneAtTheEndManyBehindA", 20, 0, 4, 2000},
    RoomCase{"OneBlockBehindAManyAtTheEnd", 1, 20, 64 - 20, 2000},
    RoomCase{"EqualRoomPrefersTheEnd", 10, 10, 64 - 10, 2000}),
    [](const testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });

// Room in front of a later entry of the same directory stays unused: the new
// entry would take that entry's ordinal, which the kernel holds for it.
TEST(Room, RoomBeforeALaterEntryOfTheSameDirectoryIsNotTaken)
{
    Rig rig;
    rig.format(64);
    {
        rfs::Volume& v = rig.volume();
        v.add_file("A", rfstest::pattern(100, 1), {0, {}});
        v.add_file("X", std::vector<uint8_t>(20 * 512), {0, {}});
        v.add_file("B", std::vector<uint8_t>((64 - 24 - 2) * 512), {0, {}});
        v.remove("X", false);
    }
    ASSERT_EQ(rig.volume().room_at_end(), 1u);
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    EXPECT_EQ(create_entry(rig, "NEW"), 2u);
    EXPECT_EQ(rig.volume().lookup("NEW").entry.block, 63u);
    EXPECT_EQ(rig.volume().lookup("B").ordinal, 1u);
    EXPECT_EQ(rig.check(), "");
}

}  // namespace
}  // namespace rootfs_test
