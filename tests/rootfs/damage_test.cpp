// Damaged volumes and malformed requests: the driver ends the walk, refuses
// the write or reports a saturated figure, and never loops or reaches past
// the volume or the kernel's records.
#include <gtest/gtest.h>

#include <cstring>

#include "rig.h"

namespace rootfs_test {
namespace {

using Regs = pcsim::Machine::Regs;

// Stores v at byte offset `at` in host byte order, so the tests can damage single header fields or
// entry links in the image.
void set_u32(std::vector<uint8_t>& image, size_t at, uint32_t v) { std::memcpy(image.data() + at, &v, 4); }

// A sound volume of 32 blocks of 512 (A 1..2, B 3, C 4..5), followed in the
// image by 32 blocks that are not part of it, then damaged by `damage`.
struct Damaged : testing::Test {
    Rig rig;
    // The image exactly as it was written before install: a test that expects nothing written
    // compares the host file with it byte for byte.
    std::vector<uint8_t> image;

    // The volume is closed before its image is read back, then padded to 64 blocks with 0xEE
    // before `damage` runs. The driver is only mounted, not prepared, so the header is first
    // loaded by prepare() and each test sees how that load reacts to the damage.
    void make(const std::function<void(std::vector<uint8_t>&)>& damage)
    {
        rig.format(32);
        rfs::Volume& v = rig.volume();
        v.add_file("A", rfstest::pattern(500, 1), {0, {}});
        v.add_file("B", std::vector<uint8_t>{}, {0, {}});
        v.add_file("C", rfstest::pattern(600, 2), {0, {}});
        rig.close_volume();
        image = rfstest::read_host_file(rig.image());
        image.resize(64 * 512, 0xEE);
        damage(image);
        rfstest::write_host_file(rig.image(), image);
        ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
        rig.mount();
    }

    uint16_t prepare()
    {
        Regs in;
        in.bx = uint16_t(rig.drive());
        return rig.call(prepare_volume, in).ax;
    }

    uint16_t name_of(uint32_t ordinal)
    {
        // The record at kRecords holds the far pointer kFarSeg:0000 (segment in the high half) as
        // the name buffer. Only the answer code is returned; the name itself is not read.
        rig.put32(Rig::kernel_seg(), kRecords, uint32_t(kFarSeg) << 16);
        return rig.call_ordinal(get_entry_name, ordinal, kRecords);
    }

    // The 13-byte name goes to kFarSeg:0100h and is passed in DX:AX. The result comes back in
    // DX:AX as one 32-bit value: 0 when a file was made, FFFFFFFFh when creation was refused.
    uint32_t create(const std::string& name)
    {
        rig.put(kFarSeg, 0x100, Rig::name13(name));
        Regs in;
        in.bx = uint16_t(rig.drive());
        in.dx = kFarSeg;
        in.ax = 0x100;
        Regs out = rig.call(create_file, in);
        return uint32_t(out.dx) << 16 | out.ax;
    }

    // The bytes behind the volume (blocks 32 to 63) are untouched.
    void expect_nothing_outside()
    {
        std::vector<uint8_t> now = rfstest::read_host_file(rig.image());
        ASSERT_EQ(now.size(), 64u * 512);
        // Blocks 32 to 63 still hold the 0xEE fill from make(), so no read or write reached past
        // the 32-block volume.
        EXPECT_EQ(std::vector<uint8_t>(now.begin() + 32 * 512, now.end()), std::vector<uint8_t>(32 * 512, 0xEE));
    }
};

struct ChainCase {
    const char* name;
    // The link is the first four bytes of the entry's block, at link_block * 512.
    uint32_t link_block;   // the entry whose `next` is damaged
    uint32_t next;
};
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class BrokenChain : public Damaged, public testing::WithParamInterface<ChainCase> {};

TEST_P(BrokenChain, EndsTheWalkAsAFailedRead)
{
    const ChainCase& c = GetParam();
    make([&](std::vector<uint8_t>& img) { set_u32(img, c.link_block * 512, c.next); });
    ASSERT_EQ(prepare(), 0);
    // Ordinal 0 is A, whose entry in block 1 is read before any damaged link is followed. Ordinal
    // 5 lies past the three entries, so the walk must cross the broken link.
    EXPECT_EQ(name_of(0), 0);
    EXPECT_EQ(name_of(5), 0xFFFD) << "the walk ends at the broken link";
    rig.put(Rig::kernel_seg(), kRecords + 0x10, std::string(8, '\0'));
    Regs in;
    in.bx = uint16_t(rig.drive());
    in.ax = kRecords + 0x10;
    // Counting the free space walks the same chain and fails with the same code.
    EXPECT_EQ(rig.call(get_free_space, in).ax, 0xFFFD);
    EXPECT_EQ(create("NEW"), 0xFFFFFFFFu) << "nothing is appended to a chain that cannot be walked";
    expect_nothing_outside();
}

// With A at 1..2, B at 3 and C at 4..5: 3→3 and 4→1 go backwards or stay put, 32 equals
// total_blocks, 35 lies in the 0xEE padding, and 7FFFFFFFh lies far outside the image.
INSTANTIATE_TEST_SUITE_P(Links, BrokenChain, testing::Values(
    ChainCase{"PointsAtItself", 3, 3},
    ChainCase{"PointsBack", 4, 1},
    ChainCase{"PointsAtTotalBlocks", 3, 32},
    ChainCase{"PointsPastTheVolume", 4, 35},
    ChainCase{"PointsFarAway", 1, 0x7FFFFFFF}),
    [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

struct GeometryCase {
    const char* name;
    uint16_t bytes_per_sector;
    uint8_t sectors_per_block;
};
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class BadGeometry : public Damaged, public testing::WithParamInterface<GeometryCase> {};

TEST_P(BadGeometry, FailsTheHeaderLoad)
{
    const GeometryCase& c = GetParam();
    make([&](std::vector<uint8_t>& img) {
        // Bytes per sector is the 16-bit field at offset 88 of the header, and sectors per block
        // is the byte at 90.
        std::memcpy(img.data() + 88, &c.bytes_per_sector, 2);
        img[90] = c.sectors_per_block;
    });
    // Refused before any geometry is reported, so later lookups find no loaded header and answer
    // FFFDh.
    EXPECT_EQ(prepare(), 0xFFFF);
    EXPECT_EQ(rig.last_error(), 0x0D);
    EXPECT_TRUE(rig.machine().geometry_reports().empty());
    EXPECT_EQ(name_of(0), 0xFFFD);
    EXPECT_EQ(create("NEW"), 0xFFFFFFFFu);
    expect_nothing_outside();
    EXPECT_EQ(rfstest::read_host_file(rig.image()), image) << "nothing written";
}

// The last two cases give blocks of 512*128 = 65536 bytes and 16*4 = 64 bytes.
INSTANTIATE_TEST_SUITE_P(Headers, BadGeometry, testing::Values(
    GeometryCase{"ZeroBytesPerSector", 0, 1},
    GeometryCase{"ZeroSectorsPerBlock", 512, 0},
    GeometryCase{"BytesPerSectorNotAPowerOfTwo", 500, 1},
    GeometryCase{"SectorsPerBlockNotAPowerOfTwo", 512, 3},
    GeometryCase{"BlockOf64KiB", 512, 128},
    GeometryCase{"BlockTooSmallForTheHeader", 16, 4}),
    [](const testing::TestParamInfo<GeometryCase>& info) { return std::string(info.param.name); });

TEST_F(Damaged, WriteWhoseEndWrapsPast4GiBIsRefused)
{
    make([](std::vector<uint8_t>&) {});
    ASSERT_EQ(prepare(), 0);
    std::string path(4, '\0');
    path[0] = char(rig.drive());
    // The path record is the drive byte, three zero bytes, then the chain; ordinal 2 of the root
    // is C.
    path += Rig::chain({2});  // C, the last entry: its room ends at total_blocks
    rig.put(Rig::kernel_seg(), kRecords + 0x40, path);
    // The file position is FFFFFF00h, so a write of 400h bytes would end at 1_0000_0300h. In 32
    // bits that wraps to 300h, which could pass a check against the end of C's room.
    rig.put32(Rig::kernel_seg(), kRecords, 0xFFFFFF00u);
    rig.put32(Rig::kernel_seg(), kRecords + 4, uint32_t(Rig::kernel_seg()) << 16 | (kRecords + 0x40));
    rig.put32(Rig::kernel_seg(), kRecords + 8, uint32_t(kFarSeg) << 16);
    rig.put(kFarSeg, 0, std::string(0x400, 'X'));
    Regs in;
    in.ax = kRecords;
    in.bx = kRecords + 4;
    in.dx = kRecords + 8;
    in.cx = 0x400;
    EXPECT_EQ(rig.call(write_file, in).ax, 0);
    // Zero bytes are written and the last error is 60h; the image stays byte-equal to the one
    // written by make().
    EXPECT_EQ(rig.last_error(), 0x60);
    EXPECT_EQ(rfstest::read_host_file(rig.image()), image);
}

// Seven ordinals and no terminator, with a terminator planted right behind
// the 28 bytes. The volume nests six directories (D0 to D5) and a file F
// in D5, made through the driver: seven ordinals do name F, but a chain
// that holds no terminator in its seven slots is no chain.
struct Unterminated : Damaged {
    // The first four bytes of an empty chain, which make up its terminator slot. It is placed
    // right after seven 4-byte slots, so any reader that runs past 28 bytes finds an ordinary end.
    const std::string behind = Rig::chain({}).substr(0, 4);

    void SetUp() override
    {
        make([](std::vector<uint8_t>&) {});
        ASSERT_EQ(prepare(), 0);
        rfs::Volume& v = rig.volume();
        std::string path;
        for (int depth = 0; depth < 6; ++depth) {
            path += (depth ? "/D" : "D") + std::to_string(depth);
            v.make_directory(path, {});
        }
        rig.close_volume();
        // D0 is ordinal 3 of the root, after A, B and C, and each deeper directory is ordinal 0 of
        // its parent. So this chain reaches D5, and F is created there through the driver.
        cd({3, 0, 0, 0, 0, 0});
        ASSERT_EQ(create("F"), 0u);
        cd({});
        // The baseline image is re-read after F exists, so the later checks that nothing was
        // written include F.
        image = rfstest::read_host_file(rig.image());
    }

    void cd(const std::vector<uint32_t>& chain)
    {
        rig.put(Rig::kernel_seg(), kRecords, Rig::chain(chain) + behind);
        Regs in;
        in.bx = uint16_t(rig.drive());
        in.dx = Rig::kernel_seg();
        in.ax = kRecords;
        rig.call(set_directory, in);
    }

    std::string current_chain(uint16_t& copied)
    {
        // 40 bytes of 5Ah make any slot that was not copied visible. AX reports how many 4-byte
        // slots were copied.
        rig.put(kFarSeg, 0x200, std::string(40, '\x5A'));
        Regs in;
        in.bx = uint16_t(rig.drive());
        in.dx = kFarSeg;
        in.ax = 0x200;
        copied = rig.call(get_directory, in).ax;
        return rig.get(kFarSeg, 0x200, 40);
    }
};

TEST_F(Unterminated, DirectoryChainIsCopiedAndResolvedWithinItsSlots)
{
    const std::string seven = Rig::chain({3, 0, 0, 0, 0, 0, 0});
    cd({3, 0, 0, 0, 0, 0, 0});
    uint16_t copied;
    // 28 bytes of chain followed by the untouched 12 bytes of fill.
    EXPECT_EQ(current_chain(copied), seven + std::string(12, '\x5A')) << "seven slots and nothing more";
    EXPECT_EQ(copied, 7);
    // The seventh ordinal, 0 in D5, names F, a file, so the lookup fails. Afterwards the stored
    // chain is cut to the six ordinals plus a terminator, which is still seven slots.
    EXPECT_EQ(name_of(0), 0xFFFD) << "the chain ends at the sixth ordinal";
    EXPECT_EQ(current_chain(copied), Rig::chain({3, 0, 0, 0, 0, 0}) + std::string(12, '\x5A'));
    EXPECT_EQ(copied, 7);
    EXPECT_EQ(name_of(0), 0) << "F, in D5, the directory reached";
}

TEST_F(Unterminated, PathRecordNamesNoFile)
{
    std::string path(4, '\0');
    path[0] = char(rig.drive());
    path += Rig::chain({3, 0, 0, 0, 0, 0, 0});
    rig.put(Rig::kernel_seg(), kRecords + 0x40, path + behind);
    rig.put32(Rig::kernel_seg(), kRecords, 0);
    rig.put32(Rig::kernel_seg(), kRecords + 4, uint32_t(Rig::kernel_seg()) << 16 | (kRecords + 0x40));
    rig.put32(Rig::kernel_seg(), kRecords + 8, uint32_t(kFarSeg) << 16);
    rig.put(kFarSeg, 0, std::string(16, 'W'));
    Regs in;
    in.ax = kRecords;
    in.bx = kRecords + 4;
    in.dx = kRecords + 8;
    in.cx = 16;
    // The write moves no bytes, and touch_entry then answers FFFDh for the same record.
    EXPECT_EQ(rig.call(write_file, in).ax, 0);
    in = {};
    in.dx = Rig::kernel_seg();
    in.ax = kRecords + 0x40;
    EXPECT_EQ(rig.call(touch_entry, in).ax, 0xFFFD);
    // The drive byte, three zero bytes, 28 bytes of chain and the 4-byte terminator make 36 bytes,
    // compared unchanged.
    EXPECT_EQ(rig.get(Rig::kernel_seg(), kRecords + 0x40, 36), path + behind) << "the record as it was";
    EXPECT_EQ(rfstest::read_host_file(rig.image()), image) << "nothing written";
}

// More than 65535 blocks: the 16-bit figures saturate instead of wrapping.
TEST(LargeVolume, FreeSpaceSaturatesAt16Bits)
{
    Rig rig;
    rig.format(70000);
    // 4999 * 512 data bytes fill 4999 blocks, plus one block for the entry, 5000 in all.
    rig.volume().add_file("BIG", 4999 * 512, nullptr, {0, {}});  // 5000 blocks
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    rig.put(Rig::kernel_seg(), kRecords, std::string(8, '\0'));
    Regs in;
    in.bx = uint16_t(rig.drive());
    in.ax = kRecords;
    EXPECT_EQ(rig.call(get_free_space, in).ax, 0xFFFE);
    // The 70000 total blocks do not fit in 16 bits, so the total reads FFFFh. Free is 70000 - 1
    // (header) - 5000 = 64999, which does fit, so it is reported exactly.
    EXPECT_EQ(rig.get32(Rig::kernel_seg(), kRecords) & 0xFFFF, 0xFFFFu) << "total";
    EXPECT_EQ(rig.get32(Rig::kernel_seg(), kRecords + 4) & 0xFFFF, 70000u - 1 - 5000) << "free, exact below 65536";
    rig.volume().add_file("MORE", 0, nullptr, {0, {}});
    rig.close_volume();
    Rig empty;
    empty.format(70000);
    ASSERT_EQ(empty.install().reason, pcsim::StopReason::resident);
    empty.mount_and_prepare();
    in.bx = uint16_t(empty.drive());
    // With no entries the call answers 0, and 69999 free blocks saturate to FFFFh.
    EXPECT_EQ(empty.call(get_free_space, in).ax, 0);
    EXPECT_EQ(empty.get32(Rig::kernel_seg(), kRecords + 4) & 0xFFFF, 0xFFFFu) << "69999 free, saturated";
}

// The last entry claims more blocks than the volume has: no room behind it
// (block 36, where its blocks would end, lies outside the volume).
TEST_F(Damaged, AnEntryOverrunningTheVolumeLeavesNoRoom)
{
    // Offset 40 of C's entry in block 4 is its size. 31 * 512 bytes need 31 blocks after the
    // entry, so C would end at block 4 + 1 + 31 = 36.
    make([](std::vector<uint8_t>& img) { set_u32(img, 4 * 512 + 40, 31 * 512); });
    ASSERT_EQ(prepare(), 0);
    EXPECT_EQ(create("NEW"), 0xFFFFFFFFu);
    expect_nothing_outside();
}

TEST_F(Damaged, AVolumeOfOneBlockHasNoRoomForAnEntry)
{
    rig.format(2, rfs::Geometry{512, 1});
    std::vector<uint8_t> img = rfstest::read_host_file(rig.image());
    img.resize(4 * 512, 0xEE);
    // Offset 80 is total_blocks. With 1, only the header block 0 belongs to the volume, so the
    // image must stay exactly as written.
    set_u32(img, 80, 1);  // total_blocks: block 0 alone
    rfstest::write_host_file(rig.image(), img);
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount();
    ASSERT_EQ(prepare(), 0);
    EXPECT_EQ(create("NEW"), 0xFFFFFFFFu);
    EXPECT_EQ(rfstest::read_host_file(rig.image()), img);
}

}  // namespace
}  // namespace rootfs_test
