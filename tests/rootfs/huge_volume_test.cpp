// Volumes of 2^31 blocks or more: moves of that many blocks go the right
// way, room of that size counts, a link far out is followed or fails
// cleanly, and a seek the kernel refuses fails the transfer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "rig.h"

namespace rootfs_test {
namespace {

using Regs = pcsim::Machine::Regs;

// Writes into the image in place; the file grows sparsely when written far
// behind its end.
struct ImageEditor {
    std::fstream f;
    uint32_t block_size;

    ImageEditor(const std::string& path, uint32_t block_size)
        : f(path, std::ios::in | std::ios::out | std::ios::binary), block_size(block_size)
    {
    }
    void put(uint64_t at, const void* data, size_t n)
    {
        f.seekp(std::streamoff(at));
        f.write(static_cast<const char*>(data), std::streamsize(n));
    }
    void put32(uint64_t at, uint32_t v) { put(at, &v, 4); }
    void entry(uint32_t block, uint32_t next, const char* name, uint32_t size = 0)
    {
        rfs::directory_entry e{};
        e.next = next;
        std::strncpy(e.name, name, sizeof e.name);
        e.size = size;
        put(uint64_t(block) * block_size, &e, sizeof e);
    }
    void header(uint32_t first_entry, uint32_t total_blocks, uint32_t total_blocks_high = 0)
    {
        put32(64, first_entry);
        put32(80, total_blocks);
        put32(84, total_blocks_high);
    }
};

std::string name_at(Rig& rig, uint32_t ordinal, uint16_t& code)
{
    rig.put32(Rig::kernel_seg(), kRecords, uint32_t(kFarSeg) << 16);
    rig.put(kFarSeg, 0, std::string(13, '?'));
    code = rig.call_ordinal(get_entry_name, ordinal, kRecords);
    std::string name = rig.get(kFarSeg, 0, 13);
    return name.substr(0, name.find('\0'));
}

// Blocks of 128 bytes, an entry at block 1 and the next at 80000005h: the
// move from one to the other is 2^31 blocks and more.
TEST(HugeVolume, EntryBeyond2To31BlocksIsReachedForwards)
{
    Rig rig;
    rig.format(64, rfs::Geometry{128, 1});
    rig.close_volume();
    const uint32_t far_block = 0x80000005u;
    {
        ImageEditor image(rig.image(), 128);
        image.header(1, 0x80000010u);
        image.entry(1, far_block, "NEAR");
        image.entry(far_block, 0, "FAR");
    }
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    uint16_t code = 0;
    EXPECT_EQ(name_at(rig, 1, code), "FAR");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(name_at(rig, 0, code), "NEAR") << "and back again";
    EXPECT_EQ(rig.last_error(), 0) << "no seek refused";
    // A rename there writes that entry and no other.
    rig.put(kFarSeg, 0x100, Rig::name13("FARTHER"));
    EXPECT_EQ(rig.call_ordinal(rename_entry, 1, kFarSeg, 0x100), 0);
    EXPECT_EQ(name_at(rig, 1, code), "FARTHER");
    EXPECT_EQ(name_at(rig, 0, code), "NEAR");
}

struct RoomCase {
    const char* name;
    uint32_t total_blocks;
};
void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }

class HugeRoom : public testing::TestWithParam<RoomCase> {};

// The last entry (directory A in block 1) has total_blocks - 2 free blocks
// behind it; the image itself is short, which the new entry does not
// notice: behind a directory, which never grows, it goes right behind it,
// into block 2.
TEST_P(HugeRoom, IsRoomForANewEntry)
{
    Rig rig;
    rig.format(64);
    rig.volume().make_directory("A", {});
    rig.close_volume();
    ImageEditor(rig.image(), 512).header(1, GetParam().total_blocks);
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    EXPECT_EQ(create_entry(rig, "B"), 1u);
    EXPECT_EQ(rig.last_error(), 0);
    uint16_t code = 0;
    EXPECT_EQ(name_at(rig, 1, code), "B");
}

INSTANTIATE_TEST_SUITE_P(Sizes, HugeRoom, testing::Values(
    RoomCase{"JustBelow2To31", 0x7FFFFFF0u},
    RoomCase{"JustAbove2To31", 0x80000010u},
    RoomCase{"AllOf32Bits", 0xFFFFFFFFu}),
    [](const testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });

struct LinkCase {
    const char* name;
    uint32_t total_blocks, total_blocks_high;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class FarLink : public testing::TestWithParam<LinkCase> {};

// The first entry's link points at FFFFFFF0h, inside a volume that claims
// that many blocks but lies far behind the image's end: the walk fails
// there and nothing is written.
TEST_P(FarLink, FailsTheWalkAndWritesNothing)
{
    const LinkCase& c = GetParam();
    Rig rig;
    rig.format(64);
    rig.volume().add_file("A", rfstest::pattern(600, 1), {0, {}});
    rig.close_volume();
    {
        ImageEditor image(rig.image(), 512);
        image.header(1, c.total_blocks, c.total_blocks_high);
        image.put32(512, 0xFFFFFFF0u);
    }
    std::vector<uint8_t> before = rfstest::read_host_file(rig.image());
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    uint16_t code = 0;
    EXPECT_EQ(name_at(rig, 0, code), "A");
    name_at(rig, 1, code);
    EXPECT_EQ(code, 0xFFFD);
    EXPECT_EQ(create_entry(rig, "NEW"), 0xFFFFFFFFu);
    EXPECT_EQ(rfstest::read_host_file(rig.image()), before) << "nothing written";
}

INSTANTIATE_TEST_SUITE_P(Volumes, FarLink, testing::Values(
    LinkCase{"AllOf32BitsOfBlocks", 0xFFFFFFFFu, 0},
    LinkCase{"HighHalfOfTheCountSet", 64, 1}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// The record's position is made to disagree with the handle's, as a lost
// position would: the move back from block 1000 passes byte 0, the kernel
// refuses it, and the read must not happen where the handle still stands.
struct RefusedCase {
    const char* name;
    pcsim::CriticalAnswer answer;
    uint16_t read;   // what read_file answers
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedSeek : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSeek, FailsTheTransfer)
{
    const RefusedCase& c = GetParam();
    Rig rig;
    rig.format(64);
    rig.volume().add_file("A", rfstest::pattern(300, 4), {0, {}});
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    rig.machine().set_critical_error_answer(c.answer);
    // The first mount record: 60 bytes in, position_block; in the table and
    // in the driver's copy of the record its last request worked on.
    uint32_t table = rig.get32(rig.psp(), uint16_t(symbol_from_map("rootfs_state") + 4));
    rig.put32(uint16_t(table >> 16), uint16_t(table + 60), 1000);
    unsigned copy = symbol_from_map("rootfs_mount");
    ASSERT_NE(copy, 0u);
    rig.put32(rig.psp(), uint16_t(copy + 60), 1000);
    // read_file with the entry block known: no walk, no rewind first.
    uint16_t open_seg = kFarSeg + 0x800;
    std::string record(0x38, '\0');
    uint32_t block = 1, size = 300;
    std::memcpy(&record[4], &block, 4);
    std::memcpy(&record[8], &size, 4);
    record[0x18] = char(rig.drive());
    record.replace(0x1C, 28, Rig::chain({0}));
    rig.put(open_seg, 0, record);
    rig.put32(Rig::kernel_seg(), kRecords, 0);
    rig.put32(Rig::kernel_seg(), kRecords + 4, uint32_t(open_seg) << 16 | 0x18);
    rig.put32(Rig::kernel_seg(), kRecords + 8, uint32_t(kFarSeg) << 16 | 0x1000);
    rig.put(kFarSeg, 0x1000, std::string(300, '\0'));
    Regs in;
    in.ax = kRecords;
    in.bx = kRecords + 4;
    in.dx = kRecords + 8;
    in.cx = 300;
    in.si = open_seg;
    EXPECT_EQ(rig.call(read_file, in).ax, c.read);
    std::string got = rig.get(kFarSeg, 0x1000, 300);
    if (c.read == 300) {
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), rfstest::pattern(300, 4));
    } else {
        EXPECT_EQ(got, std::string(300, '\0')) << "nothing read from where the handle stood";
        EXPECT_NE(rig.last_error(), 0) << "the seek's code";
    }
    EXPECT_EQ(rig.machine().critical_error_calls().size(), 1u);
    // The record is sound again: the next read finds its place.
    rig.machine().set_critical_error_answer(pcsim::CriticalAnswer::fail);
    EXPECT_EQ(rig.call(read_file, in).ax, 300);
    got = rig.get(kFarSeg, 0x1000, 300);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), rfstest::pattern(300, 4));
}

INSTANTIATE_TEST_SUITE_P(Answers, RefusedSeek, testing::Values(
    RefusedCase{"FailReportsTheFailure", pcsim::CriticalAnswer::fail, 0xFFFF},
    RefusedCase{"RetryFindsThePlaceAgain", pcsim::CriticalAnswer::retry, 300}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rootfs_test
