// Where new entries go: never into data a file still open has written, and
// into the room that lets the new file grow, both at the entry level and
// through the kernel's file calls.
#include <gtest/gtest.h>

#include <algorithm>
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
    // AL = 0 read, 1 write, 2 both: the handle, or -1.
    int open(const std::string& name, uint8_t mode)
    {
        rig.put(kFarSeg, kName, path(name) + '\0');
        Regs out = testutil::dos_call(rig.machine(), kFarSeg, uint16_t(0x3D00 | mode), 0, 0, kName);
        return out.flags & 1 ? -1 : out.ax;
    }
    bool make_directory(const std::string& name)
    {
        rig.put(kFarSeg, kName, path(name) + '\0');
        return !(testutil::dos_call(rig.machine(), kFarSeg, 0x3900, 0, 0, kName).flags & 1);
    }
    bool remove(const std::string& name)
    {
        rig.put(kFarSeg, kName, path(name) + '\0');
        return !(testutil::dos_call(rig.machine(), kFarSeg, 0x4100, 0, 0, kName).flags & 1);
    }
    // The whole file through the kernel, or "missing".
    std::string read_all(const std::string& name)
    {
        int h = open(name, 0);
        if (h < 0)
            return "missing";
        std::string all;
        for (;;) {
            Regs out = testutil::dos_call(rig.machine(), kFarSeg, 0x3F00, uint16_t(h), 0x4000, kData);
            if ((out.flags & 1) || out.ax == 0)
                break;
            all += rig.get(kFarSeg, kData, out.ax);
        }
        close(h);
        return all;
    }
};

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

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
    EXPECT_EQ(rig.volume().lookup("B").entry.block, 4u + 30) << "the middle of the room behind A's three blocks, "
                                                                "not of the room from block 2";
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
// and closed, the last of them until its room is full. A write the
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
    // The last file filled the room it was given to the last block.
    rfs::Entry last = v.lookup("F2.BIN").entry;
    uint32_t end = last.record.next != 0 ? last.record.next : v.total_blocks();
    EXPECT_EQ(last.block + last.used_blocks(v.block_shift()), end) << "F2.BIN ends full";
}

// Layouts of 64 blocks of 512 bytes for a new file in the root: D/ in block
// 1, A (root, 100 bytes) in blocks 2..3, then free room, then D/F (the last
// entry), then what is left at the end of the volume. The new file takes
// the largest run, A or D/F keeping the first half of it.
struct RoomCase {
    const char* name;
    uint32_t room_after_a;     // free blocks behind A
    uint32_t room_at_end;      // free blocks behind D/F
    uint32_t new_block;        // where NEW's entry goes
    uint32_t new_ordinal;      // its ordinal in the root
};
void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }

class Room : public testing::TestWithParam<RoomCase> {};

TEST_P(Room, NewFileTakesTheMiddleOfTheLargestRun)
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
    EXPECT_EQ(dos.write(h, data), 2000);
    EXPECT_TRUE(dos.close(h));
    EXPECT_EQ(rig.check(), "");
    rfs::Volume& v = rig.volume();
    rfs::Listed made = v.lookup("NEW");
    EXPECT_EQ(made.entry.block, c.new_block);
    EXPECT_EQ(made.ordinal, c.new_ordinal);
    EXPECT_EQ(v.read_file("NEW"), data);
    EXPECT_EQ(v.read_file("A"), rfstest::pattern(100, 1));
    EXPECT_EQ(v.lookup("D/F").entry.size(), (64 - 5 - c.room_after_a - c.room_at_end) * 512);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Room, testing::Values(
    RoomCase{"OneBlockAtTheEndManyBehindA", 20, 1, 4 + 10, 2},
    RoomCase{"NoneAtTheEndManyBehindA", 20, 0, 4 + 10, 2},
    RoomCase{"OneBlockBehindAManyAtTheEnd", 1, 20, 44 + 10, 2},
    RoomCase{"EqualRoomPrefersTheEnd", 10, 10, 54 + 5, 2}),
    [](const testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });

// Where the largest run lies among the entries, at the entry level: the new
// entry's block and ordinal, and the ordinals of the entries it passes.
TEST(Room, RunBeforeALaterEntryOfTheSameDirectoryIsTaken)
{
    Rig rig;
    rig.format(64);
    {
        rfs::Volume& v = rig.volume();
        v.add_file("A", rfstest::pattern(100, 1), {0, {}});         // 1..2
        v.add_file("X", std::vector<uint8_t>(20 * 512), {0, {}});   // 3..23
        v.add_file("B", rfstest::pattern((64 - 24 - 2) * 512, 2), {0, {}});  // 24..62
        v.remove("X", false);
    }
    ASSERT_EQ(rig.volume().room_at_end(), 1u);
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    EXPECT_EQ(create_entry(rig, "NEW"), 1u);
    EXPECT_EQ(rig.volume().lookup("NEW").entry.block, 3u + 10);
    EXPECT_EQ(rig.volume().lookup("B").ordinal, 2u) << "behind the new entry now";
    EXPECT_EQ(rig.check(), "");
    EXPECT_EQ(rig.volume().read_file("B"), rfstest::pattern((64 - 24 - 2) * 512, 2));
}

TEST(Room, RunInFrontOfTheFirstEntryIsTakenWhole)
{
    Rig rig;
    rig.format(64);
    {
        rfs::Volume& v = rig.volume();
        v.add_file("X", std::vector<uint8_t>(30 * 512), {0, {}});   // 1..31
        v.make_directory("D", {});                                  // 32
        v.add_file("D/B", rfstest::pattern(20 * 512, 2), {0, {}});  // 33..53
        v.remove("X", false);
    }
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    EXPECT_EQ(create_entry(rig, "NEW"), 0u);
    EXPECT_EQ(rig.volume().header().first_entry, 1u);
    EXPECT_EQ(rig.volume().lookup("NEW").entry.block, 1u) << "no file in front to keep a share";
    EXPECT_EQ(rig.volume().lookup("D").ordinal, 1u);
    EXPECT_EQ(rig.check(), "");
    EXPECT_EQ(rig.volume().read_file("D/B"), rfstest::pattern(20 * 512, 2));
}

// A directory never grows: a new entry behind it goes right behind it.
TEST(Room, RunBehindADirectoryIsTakenFromItsStart)
{
    Rig rig;
    rig.format(64);
    {
        rfs::Volume& v = rig.volume();
        v.make_directory("D", {});                                                 // 1
        std::vector<uint8_t> a = rfstest::pattern(25 * 512, 1);
        v.add_file("A", uint32_t(a.size()), [&a](uint64_t at, uint8_t* out, size_t n) { std::memcpy(out, a.data() + at, n); },
                   {0, {}}, 30);  // 32..57
    }
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    EXPECT_EQ(create_entry(rig, "NEW"), 1u);
    EXPECT_EQ(rig.volume().lookup("NEW").entry.block, 2u);
    EXPECT_EQ(rig.volume().lookup("A").ordinal, 2u);
    EXPECT_EQ(rig.check(), "");
    EXPECT_EQ(rig.volume().read_file("A"), rfstest::pattern(25 * 512, 1));
}

// A file whose data end exactly on the last block of its room, written
// through the kernel the ways programs write: created over the old file (as
// COPY does), rewritten in place, and grown on an empty volume until it is
// full.
TEST(WholeBlocks, FileCopiedOverItselfKeepsItsRoom)
{
    Rig rig;
    rig.format(128);
    rig.volume().add_file("A.TXT", rfstest::pattern(1024, 1), {0, {}});  // 1..3
    rig.volume().add_file("B.TXT", rfstest::pattern(700, 2), {0, {}});   // 4..6
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount();
    Dos dos{rig};
    std::vector<uint8_t> copy = rfstest::pattern(1024, 3);
    int h = dos.create("A.TXT");
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos.write(h, copy), 1024);
    EXPECT_TRUE(dos.close(h));
    EXPECT_EQ(dos.read_all("A.TXT"), text(copy));
    std::vector<uint8_t> again = rfstest::pattern(1024, 4);
    h = dos.open("A.TXT", 2);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos.write(h, again), 1024) << "rewritten in place";
    EXPECT_TRUE(dos.close(h));
    EXPECT_EQ(rig.check(), "");
    EXPECT_EQ(rig.volume().read_file("A.TXT"), again);
    EXPECT_EQ(rig.volume().read_file("B.TXT"), rfstest::pattern(700, 2));
}

TEST(WholeBlocks, FileFillsAnEmptyVolumeToItsLastByte)
{
    Rig rig;
    rig.format(128);  // 64 KiB: block 0, the entry, 126 blocks of data
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount();
    Dos dos{rig};
    int h = dos.create("FULL.BIN");
    ASSERT_GE(h, 0);
    std::vector<uint8_t> all;
    for (uint32_t seed = 0;; ++seed) {
        std::vector<uint8_t> chunk = rfstest::pattern(5000, seed);
        uint16_t put = dos.write(h, chunk);
        all.insert(all.end(), chunk.begin(), chunk.begin() + put);
        if (put < chunk.size())
            break;
    }
    EXPECT_TRUE(dos.close(h));
    EXPECT_EQ(all.size(), 126u * 512);
    EXPECT_EQ(rig.check(), "");
    EXPECT_EQ(rig.volume().read_file("FULL.BIN"), all);
}

// N files created one after another on an empty volume, then written in
// turn a block at a time, as a compiler writes its object file and its
// listing: each reaches at least 1/(N+1) of the room the volume has for
// data before its first short write, and every byte reported written reads
// back.
struct InTurnCase {
    const char* name;
    uint32_t blocks;  // of 512 bytes
    unsigned files;
};
void PrintTo(const InTurnCase& c, std::ostream* os) { *os << c.name; }

class FilesInTurn : public testing::TestWithParam<InTurnCase> {};

TEST_P(FilesInTurn, EachReachesItsShare)
{
    const InTurnCase& c = GetParam();
    Rig rig;
    rig.format(c.blocks);
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount();
    Dos dos{rig};
    std::vector<int> handles;
    std::vector<std::vector<uint8_t>> data(c.files);
    for (unsigned i = 0; i < c.files; ++i) {
        handles.push_back(dos.create("OUT" + std::to_string(i) + ".DAT"));
        ASSERT_GE(handles.back(), 0);
    }
    std::vector<bool> full(c.files, false);
    for (uint32_t round = 0; std::count(full.begin(), full.end(), true) < int(c.files); ++round) {
        for (unsigned i = 0; i < c.files; ++i) {
            if (full[i])
                continue;
            std::vector<uint8_t> block = rfstest::pattern(512, round * 8 + i);
            uint16_t put = dos.write(handles[i], block);
            data[i].insert(data[i].end(), block.begin(), block.begin() + put);
            full[i] = put < 512;
        }
    }
    for (unsigned i = 0; i < c.files; ++i)
        EXPECT_TRUE(dos.close(handles[i]));
    EXPECT_EQ(rig.check(), "");
    // The share of the blocks left for data once block 0 and the N
    // entries are taken: with halved runs three files reach a quarter of
    // those, one block short of a quarter of the volume.
    uint64_t share = uint64_t(c.blocks - 1 - c.files) / (c.files + 1) * 512;
    for (unsigned i = 0; i < c.files; ++i) {
        std::string name = "OUT" + std::to_string(i) + ".DAT";
        EXPECT_GE(data[i].size(), share) << name;
        EXPECT_EQ(rig.volume().read_file(name), data[i]) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, FilesInTurn, testing::Values(
    InTurnCase{"OneFileOn64KiB", 128, 1},
    InTurnCase{"TwoFilesOn64KiB", 128, 2},
    InTurnCase{"ThreeFilesOn64KiB", 128, 3},
    InTurnCase{"FourFilesOn64KiB", 128, 4},
    InTurnCase{"TwoFilesOn2MiB", 4096, 2},
    InTurnCase{"ThreeFilesOn2MiB", 4096, 3},
    InTurnCase{"FourFilesOn2MiB", 4096, 4}),
    [](const testing::TestParamInfo<InTurnCase>& info) { return std::string(info.param.name); });

// Room freed in the middle of a full volume comes back: a file deleted
// between two others, then a new file (kept open while another file behind
// it is written), a new directory with a file in it, and a file written
// at once, all through the kernel. The entries behind the new ones move up
// an ordinal; files open across that stay right.
TEST(FreedRoom, ComesBackForFilesAndDirectories)
{
    Rig rig;
    rig.format(128);
    {
        rfs::Volume& v = rig.volume();
        v.add_file("A.TXT", rfstest::pattern(1000, 1), {0, {}});        // 1..3
        v.add_file("MID.TXT", rfstest::pattern(40 * 512, 2), {0, {}});  // 4..44
        v.make_directory("D", {});                                     // 45
        v.add_file("D/IN.TXT", rfstest::pattern(300, 3), {0, {}});      // 46..47
        v.add_file("Z.TXT", rfstest::pattern(79 * 512, 4), {0, {}});    // 48..127
    }
    ASSERT_EQ(rig.volume().free_blocks(), 0u);
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount();
    Dos dos{rig};
    int z = dos.open("Z.TXT", 2);
    ASSERT_GE(z, 0);
    ASSERT_TRUE(dos.remove("MID.TXT"));
    int h = dos.create("NEW.TXT");
    ASSERT_GE(h, 0) << "the room MID.TXT left";
    std::vector<uint8_t> fresh = rfstest::pattern(5000, 5);
    EXPECT_EQ(dos.write(h, fresh), 5000);
    // Z.TXT, open across the create, is rewritten through its handle.
    std::vector<uint8_t> z_new = rfstest::pattern(79 * 512, 6);
    EXPECT_EQ(dos.write(z, z_new), 79 * 512);
    EXPECT_TRUE(dos.close(z));
    EXPECT_TRUE(dos.close(h));
    EXPECT_TRUE(dos.make_directory("NEWDIR"));
    int in = dos.create("NEWDIR\\IN2.TXT");
    ASSERT_GE(in, 0);
    EXPECT_EQ(dos.write(in, rfstest::pattern(600, 7)), 600);
    EXPECT_TRUE(dos.close(in));
    int hi = dos.create("HI.TXT");
    ASSERT_GE(hi, 0);
    EXPECT_EQ(dos.write(hi, {'h', 'i', '\r', '\n'}), 4);
    EXPECT_TRUE(dos.close(hi));
    // What the kernel sees, and what is on the volume.
    EXPECT_EQ(dos.read_all("D\\IN.TXT"), text(rfstest::pattern(300, 3))) << "D moved up three ordinals";
    EXPECT_EQ(dos.read_all("NEWDIR\\IN2.TXT"), text(rfstest::pattern(600, 7)));
    EXPECT_EQ(dos.read_all("Z.TXT"), text(z_new));
    EXPECT_EQ(dos.read_all("NEW.TXT"), text(fresh));
    EXPECT_EQ(dos.read_all("HI.TXT"), "hi\r\n");
    EXPECT_EQ(rig.check(), "");
    rfs::Volume& v = rig.volume();
    EXPECT_EQ(v.read_file("A.TXT"), rfstest::pattern(1000, 1));
    EXPECT_EQ(v.read_file("NEW.TXT"), fresh);
    EXPECT_EQ(v.read_file("D/IN.TXT"), rfstest::pattern(300, 3));
    EXPECT_EQ(v.read_file("NEWDIR/IN2.TXT"), rfstest::pattern(600, 7));
    EXPECT_EQ(v.read_file("Z.TXT"), z_new);
    EXPECT_EQ(v.read_file("HI.TXT"), std::vector<uint8_t>({'h', 'i', '\r', '\n'}));
    // A, HI.TXT, NEWDIR, NEW.TXT, D, Z.TXT: each new entry took the
    // largest run, behind A three times.
    EXPECT_EQ(v.lookup("HI.TXT").ordinal, 1u);
    EXPECT_EQ(v.lookup("NEW.TXT").ordinal, 3u);
    EXPECT_EQ(v.lookup("Z.TXT").ordinal, 5u);
}

}  // namespace
}  // namespace rootfs_test
