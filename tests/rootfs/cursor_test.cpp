// Lookups that carry on from the entry found last: every answer of a
// listing, an open and a remove is compared with a walk of the chain from
// its start, done here on the image, on sound and on damaged volumes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "machine_calls.h"
#include "rig.h"

namespace rootfs_test {
namespace {

using Regs = pcsim::Machine::Regs;

// The lookup as a walk from the start of the chain over the image bytes:
// what the driver answered before it kept a cursor.
struct ChainWalk {
    std::vector<uint8_t> image;
    uint32_t block_size = 512;

    uint32_t u32(uint64_t at) const
    {
        uint32_t v = 0;
        if (at + 4 <= image.size())
            std::memcpy(&v, image.data() + at, 4);
        return v;
    }
    // 0 with the entry, FFFEh or FFFDh.
    uint16_t find(uint32_t directory, uint32_t ordinal, rfs::directory_entry& out, uint32_t& block) const
    {
        uint32_t limit = u32(84) ? 0xFFFFFFFFu : u32(80);
        uint32_t previous = 0, target = u32(64);
        for (;;) {
            if (target == 0)
                return 0xFFFE;
            if (target <= previous || target >= limit)
                return 0xFFFD;
            uint64_t at = uint64_t(target) * block_size;
            if (at + sizeof out > image.size())
                return 0xFFFD;
            std::memcpy(&out, image.data() + at, sizeof out);
            if (out.parent_high == 0 && out.parent == directory) {
                if (ordinal == 0) {
                    block = target;
                    return 0;
                }
                --ordinal;
            }
            previous = target;
            target = out.next;
        }
    }
};

struct Answer {
    uint16_t code;
    std::string name;
    uint32_t block;
    bool operator==(const Answer&) const = default;
};
void PrintTo(const Answer& a, std::ostream* os) { *os << std::hex << a.code << " " << a.name << " @" << a.block; }

// A volume of 128 blocks: root and D/ interleaved along the chain, then
// damaged by the case.
struct VolumeCase {
    const char* name;
    // Given the image and the entry block of each path.
    std::function<void(std::vector<uint8_t>&, std::map<std::string, uint32_t>&)> damage;
};
void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

void set_u32(std::vector<uint8_t>& image, size_t at, uint32_t v) { std::memcpy(image.data() + at, &v, 4); }

class Cursor : public testing::TestWithParam<VolumeCase> {
protected:
    Rig rig;
    ChainWalk walk;
    uint32_t d_block = 0;

    void SetUp() override
    {
        rig.format(128);
        std::map<std::string, uint32_t> blocks;
        {
            rfs::Volume& v = rig.volume();
            blocks["D"] = v.make_directory("D", {}).entry.block;
            for (int i = 0; i < 24; ++i) {
                std::string name = (i % 3 == 1 ? "D/F" : "R") + std::to_string(i);
                blocks[name] = v.add_file(name, rfstest::pattern(size_t(i * 37 % 700), uint32_t(i)), {0, {}}).entry.block;
            }
        }
        rig.close_volume();
        d_block = blocks["D"];
        std::vector<uint8_t> image = rfstest::read_host_file(rig.image());
        image.resize(160 * 512, 0);
        GetParam().damage(image, blocks);
        rfstest::write_host_file(rig.image(), image);
        ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
        rig.mount_and_prepare();
        reread();
    }
    void reread() { walk.image = rfstest::read_host_file(rig.image()); }

    Answer name_of(uint32_t ordinal)
    {
        rig.put32(Rig::kernel_seg(), kRecords + 0x40, uint32_t(kFarSeg) << 16 | 0x100);
        rig.put(kFarSeg, 0x100, std::string(13, '\0'));
        uint16_t code = rig.call_ordinal(get_entry_name, ordinal, kRecords + 0x40);
        return {code, code == 0 ? rig.get(kFarSeg, 0x100, 13) : "", 0};
    }
    Answer block_of_ordinal(uint32_t ordinal)
    {
        Regs in;
        in.bx = uint16_t(rig.drive());
        in.ax = uint16_t(ordinal);
        in.dx = uint16_t(ordinal >> 16);
        Regs out = rig.call(get_entry_block, in);
        uint32_t block = uint32_t(out.dx) << 16 | out.ax;
        uint8_t error = rig.last_error();
        return {uint16_t(block ? 0 : error), "", block};
    }
    Answer size_of(uint32_t ordinal)
    {
        rig.put(Rig::kernel_seg(), kRecords + 0x60, std::string(14, '\0'));
        uint16_t code = rig.call_ordinal(get_entry_info, ordinal, kRecords + 0x60);
        return {code, code == 0 ? std::to_string(rig.get32(Rig::kernel_seg(), kRecords + 0x60)) : "", 0};
    }

    // What the walk from the start answers for the same requests.
    Answer expected_name(uint32_t directory, uint32_t ordinal) const
    {
        rfs::directory_entry e;
        uint32_t block = 0;
        uint16_t code = walk.find(directory, ordinal, e, block);
        return {code, code == 0 ? std::string(e.name, 13) : "", 0};
    }
    Answer expected_block(uint32_t directory, uint32_t ordinal) const
    {
        rfs::directory_entry e;
        uint32_t block = 0;
        uint16_t code = walk.find(directory, ordinal, e, block);
        return {uint16_t(code ? 0x0E : 0), "", code ? 0 : block};
    }
    Answer expected_size(uint32_t directory, uint32_t ordinal) const
    {
        rfs::directory_entry e;
        uint32_t block = 0;
        uint16_t code = walk.find(directory, ordinal, e, block);
        return {code, code == 0 ? std::to_string(e.size) : "", 0};
    }
};

TEST_P(Cursor, ListingInEveryOrderAnswersAsAWalkFromTheStart)
{
    // Rising, each ordinal twice (name, then size and block as an open
    // does), past the end, then falling and jumping.
    std::vector<uint32_t> ordinals;
    for (uint32_t i = 0; i < 20; ++i)
        ordinals.push_back(i);
    for (uint32_t i : {5u, 5u, 3u, 17u, 0u, 19u, 18u, 2u, 40u, 1u})
        ordinals.push_back(i);
    struct Dir {
        std::vector<uint32_t> chain;
        uint32_t block;
    };
    for (const Dir& dir : {Dir{{}, 0}, Dir{{0}, d_block}}) {
        rig.enter_directory(dir.chain);
        for (uint32_t o : ordinals) {
            SCOPED_TRACE("directory " + std::to_string(dir.block) + ", ordinal " + std::to_string(o));
            EXPECT_EQ(name_of(o), expected_name(dir.block, o));
            EXPECT_EQ(size_of(o), expected_size(dir.block, o));
            EXPECT_EQ(block_of_ordinal(o), expected_block(dir.block, o));
        }
    }
}

TEST_P(Cursor, RemoveInTheMiddleOfAListing)
{
    // List half of the root, remove an entry behind the cursor and one in
    // front of it, and list again.
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(name_of(i), expected_name(0, i));
    for (uint32_t victim : {3u, 9u}) {
        Answer found = expected_name(0, victim);
        uint16_t removed = rig.call_ordinal(remove_entry, victim, 0);
        rig.last_error();
        reread();
        SCOPED_TRACE("removed ordinal " + std::to_string(victim));
        if (found.code == 0) {
            EXPECT_EQ(removed, 0);
        }
        for (uint32_t i = 0; i < 18; ++i)
            EXPECT_EQ(name_of(i), expected_name(0, i)) << "ordinal " << i;
    }
    if (GetParam().name == std::string("Sound")) {
        EXPECT_EQ(rig.check(), "");
    }
}

TEST_P(Cursor, CreateBehindACursorIsListed)
{
    for (uint32_t i = 0; i < 30; ++i)
        EXPECT_EQ(name_of(i), expected_name(0, i));
    rig.put(kFarSeg, 0x300, Rig::name13("NEW"));
    Regs in;
    in.bx = uint16_t(rig.drive());
    in.dx = kFarSeg;
    in.ax = 0x300;
    rig.call(create_file, in);
    rig.last_error();
    reread();
    for (uint32_t i = 0; i < 30; ++i)
        EXPECT_EQ(name_of(i), expected_name(0, i)) << "ordinal " << i;
}

INSTANTIATE_TEST_SUITE_P(Volumes, Cursor, testing::Values(
    VolumeCase{"Sound", [](std::vector<uint8_t>&, std::map<std::string, uint32_t>&) {}},
    VolumeCase{"LinkBackIntoTheChain", [](std::vector<uint8_t>& img, std::map<std::string, uint32_t>& b) {
        set_u32(img, b["R12"] * 512, b["R3"]);
    }},
    VolumeCase{"LinkPastTheImage", [](std::vector<uint8_t>& img, std::map<std::string, uint32_t>& b) {
        set_u32(img, b["D/F10"] * 512, 500);
        set_u32(img, 80, 1000);
    }},
    VolumeCase{"LinkToTotalBlocks", [](std::vector<uint8_t>& img, std::map<std::string, uint32_t>& b) {
        set_u32(img, b["R15"] * 512, 128);
    }},
    VolumeCase{"EntryOfNoDirectory", [](std::vector<uint8_t>& img, std::map<std::string, uint32_t>& b) {
        set_u32(img, b["R6"] * 512 + 28, 1);
    }}),
    [](const testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.name); });

// What happens between the end of a listing and the next lookup of its last
// entry, none of which changes the chain: the cursor stays where the listing
// left it, so the lookup reads that one entry again instead of walking the
// chain from its start (which begins with a seek to byte 0).
struct KeptCursorCase {
    const char* name;
    std::function<void(Rig&, uint32_t entries)> between;
};
void PrintTo(const KeptCursorCase& c, std::ostream* os) { *os << c.name; }

class KeptCursor : public testing::TestWithParam<KeptCursorCase> {};

TEST_P(KeptCursor, TheLastEntryIsReadAgainWithoutAWalk)
{
    const uint32_t entries = 40;
    Rig rig;
    rig.format(128);
    {
        rfs::Volume& v = rig.volume();
        for (uint32_t i = 0; i < entries; ++i)
            v.add_file("F" + std::to_string(i), rfstest::pattern(i * 5, i), {0, {}});
    }
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    auto name_of = [&](uint32_t ordinal, uint16_t& code) {
        rig.put32(Rig::kernel_seg(), kRecords + 0x40, uint32_t(kFarSeg) << 16 | 0x100);
        rig.put(kFarSeg, 0x100, std::string(13, '\0'));
        code = rig.call_ordinal(get_entry_name, ordinal, kRecords + 0x40);
        std::string name = rig.get(kFarSeg, 0x100, 13);
        return name.substr(0, name.find('\0'));
    };
    uint16_t code = 0;
    for (uint32_t i = 0; i < entries; ++i)
        ASSERT_EQ(name_of(i, code), "F" + std::to_string(i));
    GetParam().between(rig, entries);
    std::string last;
    std::vector<Rig::Seek> seeks = rig.seeks_during([&] { last = name_of(entries - 1, code); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(last, "F" + std::to_string(entries - 1));
    for (const Rig::Seek& s : seeks)
        EXPECT_NE(s.mode, 0) << "a walk from the start of the chain";
    EXPECT_LE(seeks.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(BetweenListingAndLookup, KeptCursor, testing::Values(
    KeptCursorCase{"Nothing", [](Rig&, uint32_t) {}},
    KeptCursorCase{"ALookupPastTheEnd", [](Rig& rig, uint32_t entries) {
        rig.put32(Rig::kernel_seg(), kRecords + 0x40, uint32_t(kFarSeg) << 16 | 0x100);
        EXPECT_EQ(rig.call_ordinal(get_entry_name, entries, kRecords + 0x40), 0xFFFE);
    }},
    KeptCursorCase{"TheFreeSpace", [](Rig& rig, uint32_t) {
        Regs in;
        in.bx = uint16_t(rig.drive());
        in.ax = kRecords + 0x10;
        EXPECT_EQ(rig.call(get_free_space, in).ax, 0xFFFE) << "the count's walk reached the end";
    }}),
    [](const testing::TestParamInfo<KeptCursorCase>& info) { return std::string(info.param.name); });

// Through the kernel: a directory of 300 files listed with find-first and
// find-next names every file once, in the order of the chain.
TEST(CursorThroughTheKernel, ListsEveryFileOfALargeDirectory)
{
    Rig rig;
    rig.format(400);
    std::vector<std::string> names;
    {
        rfs::Volume& v = rig.volume();
        for (int i = 0; i < 300; ++i) {
            names.push_back("F" + std::to_string(i) + ".TXT");
            v.add_file(names.back(), std::vector<uint8_t>{}, {0, {}});
        }
    }
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount();
    testutil::dos_call(rig.machine(), kFarSeg, 0x1A00, 0, 0, 0x400);
    rig.put(kFarSeg, 0, std::string(1, char('A' + rig.drive())) + ":\\*.*" + '\0');
    std::vector<std::string> listed;
    for (uint16_t ax = 0x4E00; !(testutil::dos_call(rig.machine(), kFarSeg, ax).flags & 1); ax = 0x4F00) {
        std::string name = rig.get(kFarSeg, 0x400 + 0x1E, 13);
        listed.push_back(name.substr(0, name.find('\0')));
    }
    EXPECT_EQ(listed, names);
}

}  // namespace
}  // namespace rootfs_test
