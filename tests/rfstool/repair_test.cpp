// rfstool repair on one fixture for each kind of damage: the exact lines it
// prints, the listing and the file bytes after it, a second run that finds
// nothing left, the backup that undoes it, and repairs cut short at each of
// their writes.
#include "helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <cstring>
#include <filesystem>
#include <map>

using namespace rfs;
using rfstest::pattern;
using rfstest::poke;
using rfstest::put_entry;
using rfstest::six_levels_deep;
using rfstest::read_host_file;
using rfstest::run_rfstool;
using rfstest::write_host_file;

namespace {

const Stamp when{2023, 1, 2, 3, 4, 5};
constexpr uint32_t bs = 512;
const std::vector<std::string> epoch{"SOURCE_DATE_EPOCH=1700000000"};

struct Original {
    const char* path;
    uint32_t block;
    size_t size;
    uint32_t seed;
};
// DIR at 1; DIR/A.TXT at 2 (600 bytes: 2..4); B.TXT at 5 (100: 5..6);
// C.TXT at 7 (10: 7..8); D.TXT at 9 (1000: 9..11); 64 blocks.
const Original files[] = {
    {"DIR/A.TXT", 2, 600, 1}, {"B.TXT", 5, 100, 2}, {"C.TXT", 7, 10, 3}, {"D.TXT", 9, 1000, 4}};

MemoryStorage sound_volume()
{
    MemoryStorage image(64 * bs);
    format_volume(image, 64, {});
    Volume volume(image);
    volume.make_directory("DIR", when);
    for (const Original& f : files)
        volume.add_file(f.path, pattern(f.size, f.seed), {attr_archive, when});
    return image;
}

uint64_t at(uint32_t block, size_t field)
{
    return uint64_t(block) * bs + field;
}

void put_name(MemoryStorage& m, uint32_t block, const std::string& bytes)
{
    std::memset(m.bytes().data() + at(block, 10), 0, name_size);
    std::memcpy(m.bytes().data() + at(block, 10), bytes.data(), std::min<size_t>(bytes.size(), name_size));
}

// Every entry reached from the root, depth first in ordinal order, one
// per line: path, size (or / for a directory) and entry block.
std::string tree(Volume& volume, uint32_t directory = 0, const std::string& prefix = "")
{
    std::string out;
    for (const Listed& l : volume.list(directory)) {
        const Entry& e = l.entry;
        std::string path = prefix + e.name();
        out += path + (e.is_directory() ? " /" : " " + std::to_string(e.size())) + " @" + std::to_string(e.block) + "\n";
        if (e.is_directory())
            out += tree(volume, e.block, path + "/");
    }
    return out;
}

// The file that began at `block` before the damage reads back its old
// bytes, as far as both reach.
void expect_same_bytes(Volume& volume)
{
    for (const Entry& e : volume.entries()) {
        for (const Original& f : files) {
            if (f.block != e.block || e.is_directory())
                continue;
            std::vector<uint8_t> now;
            volume.read_file(e, [&](const uint8_t* d, size_t n) { now.insert(now.end(), d, d + n); });
            std::vector<uint8_t> before = pattern(f.size, f.seed);
            size_t common = std::min(now.size(), before.size());
            EXPECT_TRUE(std::equal(now.begin(), now.begin() + std::ptrdiff_t(common), before.begin()))
                << f.path << " at block " << f.block;
        }
    }
}

struct Case {
    const char* name;
    std::function<void(MemoryStorage&)> damage;
    std::vector<std::string> options;
    int status;
    std::string printed;  // standard output, exactly
    std::string after;    // tree() of the volume after the repair
    const char* refusal = "";  // for a refused repair: a piece of the reason
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string untouched_tree = "DIR / @1\nDIR/A.TXT 600 @2\nB.TXT 100 @5\nC.TXT 10 @7\nD.TXT 1000 @9\n";

class Repairs : public testing::TestWithParam<Case> {};

TEST_P(Repairs, PrintEachChangeAndLeaveASoundVolume)
{
    const Case& c = GetParam();
    rfstest::TempDir dir;
    std::string image = dir.path("vol.img");
    MemoryStorage damaged = sound_volume();
    c.damage(damaged);
    write_host_file(image, damaged.bytes());

    std::vector<std::string> args{"repair", image, "--yes"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    rfstest::Run r = run_rfstool(args, "", epoch);
    std::string printed = r.out;
    // The backup's path differs from run to run.
    if (size_t p = printed.find(" in " + image + ".repair-backup"); p != std::string::npos)
        printed.replace(p + 4, image.size(), "IMAGE");
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
        EXPECT_NE(r.err.find("cannot repair " + image + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("repair needs the signature and the geometry"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        EXPECT_EQ(read_host_file(image), damaged.bytes()) << "a refused repair writes nothing";
        return;
    }
    EXPECT_EQ(run_rfstool({"check", image}).status, 0);
    auto storage = FileStorage::open(image, false);
    Volume volume(*storage);
    EXPECT_TRUE(volume.scan().findings.empty()) << volume.scan().findings.front().message;
    EXPECT_EQ(tree(volume), c.after);
    expect_same_bytes(volume);

    std::vector<uint8_t> repaired = read_host_file(image);
    rfstest::Run again = run_rfstool({"repair", image, "--yes"}, "", epoch);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out.substr(0, again.out.find('(')), "sound: nothing to repair ");
    EXPECT_EQ(read_host_file(image), repaired) << "a second repair changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Repairs,
    testing::Values(
        Case{"SoundVolume", [](MemoryStorage&) {}, {}, 0, "sound: nothing to repair (5 entries)\n", untouched_tree},
        Case{"LinkPointsBack", [](MemoryStorage& m) { poke<uint32_t>(m, at(5, 0), 2); }, {}, 0,
             "block 5: next points back to block 2: the chain does not rise: the chain ends at this entry; the "
             "blocks behind it are searched for lost entries\n"
             "block 7: the lost entry \"C.TXT\" (10 bytes) lies beyond the break in the chain: relinked behind "
             "block 5\n"
             "block 9: the lost entry \"D.TXT\" (1000 bytes) is linked from the lost entry before it: relinked "
             "behind block 7\n"
             "backup of blocks 5 in IMAGE.repair-backup\n"
             "repaired: 3 changes in 1 block; the volume is sound: 5 entries\n",
             untouched_tree},
        Case{"LinkBeyondTheVolume", [](MemoryStorage& m) { poke<uint32_t>(m, at(7, 0), 100); }, {}, 0,
             "block 7: next points to block 100, beyond the volume's 64 blocks: the chain ends at this entry; the "
             "blocks behind it are searched for lost entries\n"
             "block 9: the lost entry \"D.TXT\" (1000 bytes) lies beyond the break in the chain: relinked behind "
             "block 7\n"
             "backup of blocks 7 in IMAGE.repair-backup\n"
             "repaired: 2 changes in 1 block; the volume is sound: 5 entries\n",
             untouched_tree},
        Case{"LinkToABlockHoldingNoEntry", [](MemoryStorage& m) { poke<uint32_t>(m, at(2, 0), 40); }, {}, 0,
             
             "block 2: next points to block 40, which holds no entry (an all-zero record): the chain ends at this entry; the blocks behind it are searched for lost entries\n"
             "block 5: the lost entry \"B.TXT\" (100 bytes) lies beyond the break in the chain: relinked behind block 2\n"
             "block 7: the lost entry \"C.TXT\" (10 bytes) is linked from the lost entry before it: relinked behind block 5\n"
             "block 9: the lost entry \"D.TXT\" (1000 bytes) is linked from the lost entry before it: relinked behind block 7\n"
             "backup of blocks 2 in IMAGE.repair-backup\n"
             "repaired: 4 changes in 1 block; the volume is sound: 5 entries\n",
             untouched_tree},
        Case{"FirstEntryLost", [](MemoryStorage& m) { poke<uint32_t>(m, 64, 0xFFFF); }, {}, 0,
             
             "block 0: first_entry points to block 65535, beyond the volume's 64 blocks: the chain ends before its first entry; the blocks behind it are searched for lost entries\n"
             "block 1: the lost entry \"DIR\" (directory) lies beyond the break in the chain: relinked as the first entry\n"
             "block 2: the lost entry \"A.TXT\" (600 bytes) is linked from the lost entry before it: relinked behind block 1\n"
             "block 5: the lost entry \"B.TXT\" (100 bytes) is linked from the lost entry before it: relinked behind block 2\n"
             "block 7: the lost entry \"C.TXT\" (10 bytes) is linked from the lost entry before it: relinked behind block 5\n"
             "block 9: the lost entry \"D.TXT\" (1000 bytes) is linked from the lost entry before it: relinked behind block 7\n"
             "backup of blocks 0 in IMAGE.repair-backup\n"
             "repaired: 6 changes in 1 block; the volume is sound: 5 entries\n", untouched_tree},
        Case{"SizeRunsPastTheVolume", [](MemoryStorage& m) { poke<uint32_t>(m, at(9, 40), 100000); }, {}, 0,
             
             "block 9: the entry's 197 blocks (size 100000) run past the end of the volume at block 64: size cut to 27648 (the 54 data blocks before block 64); 72352 bytes given up\n"
             "backup of blocks 9 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block, 72352 bytes of file data given up; the volume is sound: 5 entries\n", "DIR / @1\nDIR/A.TXT 600 @2\nB.TXT 100 @5\nC.TXT 10 @7\nD.TXT 27648 @9\n"},
        Case{"EntryInsideTheDataOfTheOneBefore", [](MemoryStorage& m) { poke<uint32_t>(m, at(2, 40), 2000); }, {},
             0, 
             "block 2: the entry's 5 blocks (size 2000) run into the entry at block 5: size cut to 1024 (the 2 data blocks before block 5); 976 bytes given up\n"
             "backup of blocks 2 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block, 976 bytes of file data given up; the volume is sound: 5 entries\n", "DIR / @1\nDIR/A.TXT 1024 @2\nB.TXT 100 @5\nC.TXT 10 @7\nD.TXT 1000 @9\n"},
        Case{"OrphanToTheRoot", [](MemoryStorage& m) { poke<uint32_t>(m, at(7, 24), 3); }, {}, 0, 
             "block 7: parent block 3 holds no entry of the chain (an orphan): moved to the root\n"
             "backup of blocks 7 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n",
             untouched_tree},
        Case{"OrphanToTheLostDirectory", [](MemoryStorage& m) { poke<uint32_t>(m, at(7, 24), 3); },
             {"--lost", "LOST"}, 0, 
             "block 7: parent block 3 holds no entry of the chain (an orphan): moved to \\LOST\n"
             "block 12: the directory \\LOST for entries that have no directory is missing: made here, behind the last entry\n"
             "backup of blocks 7 9 12 in IMAGE.repair-backup\n"
             "repaired: 2 changes in 3 blocks; the volume is sound: 6 entries\n",
             "DIR / @1\nDIR/A.TXT 600 @2\nB.TXT 100 @5\nD.TXT 1000 @9\nLOST / @12\nLOST/C.TXT 10 @7\n"},
        Case{"ParentIsAFile", [](MemoryStorage& m) { poke<uint32_t>(m, at(5, 24), 2); }, {}, 0, 
             "block 5: parent block 2 is the file \"A.TXT\", not a directory: moved to the root\n"
             "backup of blocks 5 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n",
             untouched_tree},
        Case{"ParentHighHalf", [](MemoryStorage& m) { poke<uint32_t>(m, at(2, 28), 1); }, {}, 0, 
             "block 2: parent has high 32 bits set: the entry belongs to no directory: moved to the root\n"
             "backup of blocks 2 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n",
             "DIR / @1\nA.TXT 600 @2\nB.TXT 100 @5\nC.TXT 10 @7\nD.TXT 1000 @9\n"},
        Case{"DirectoryThatIsItsOwnParent", [](MemoryStorage& m) { poke<uint32_t>(m, at(1, 24), 1); }, {}, 0, 
             "block 1: the directory's parents lead back to it, never to the root: moved to the root\n"
             "backup of blocks 1 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n",
             untouched_tree},
        Case{"DuplicateName", [](MemoryStorage& m) { put_name(m, 7, "B.TXT"); }, {}, 0, 
             "block 7: the name \"B.TXT\" is also the name of an earlier entry in the same directory: renamed \"B~1.TXT\"\n"
             "backup of blocks 7 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n",
             "DIR / @1\nDIR/A.TXT 600 @2\nB.TXT 100 @5\nB~1.TXT 10 @7\nD.TXT 1000 @9\n"},
        Case{"LowerCaseName", [](MemoryStorage& m) { put_name(m, 7, "c.txt"); }, {}, 0, 
             "block 7: the name \"c.txt\" is not an upper-case 8.3 name: renamed \"C.TXT\"\n"
             "backup of blocks 7 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n", untouched_tree},
        Case{"NameWithForbiddenCharacters", [](MemoryStorage& m) { put_name(m, 7, "C D?.T*T"); }, {}, 0, 
             "block 7: the name \"C D?.T*T\" is not an upper-case 8.3 name: renamed \"CD.TT\"\n"
             "backup of blocks 7 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n",
             "DIR / @1\nDIR/A.TXT 600 @2\nB.TXT 100 @5\nCD.TT 10 @7\nD.TXT 1000 @9\n"},
        Case{"NameWithoutItsNul", [](MemoryStorage& m) { put_name(m, 7, std::string(13, 'Q')); }, {}, 0, 
             "block 7: the name \"QQQQQQQQQQQQQ\" is not zero-terminated: renamed \"QQQQQQQQ\"\n"
             "backup of blocks 7 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n",
             "DIR / @1\nDIR/A.TXT 600 @2\nB.TXT 100 @5\nQQQQQQQQ 10 @7\nD.TXT 1000 @9\n"},
        Case{"NothingLeftOfTheName", [](MemoryStorage& m) { put_name(m, 7, "?*"); }, {}, 0, 
             "block 7: the name \"?*\" is not an upper-case 8.3 name: renamed \"E7\"\n"
             "backup of blocks 7 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n",
             "DIR / @1\nDIR/A.TXT 600 @2\nB.TXT 100 @5\nE7 10 @7\nD.TXT 1000 @9\n"},
        Case{"BytesBehindTheNameNul", [](MemoryStorage& m) { poke<char>(m, at(7, 22), 'Z'); }, {}, 0, 
             "block 7: the name has bytes other than 0 behind its NUL: those bytes set to 0\n"
             "backup of blocks 7 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n",
             untouched_tree},
        Case{"TotalBlocksBeyondTheImage", [](MemoryStorage& m) { poke<uint32_t>(m, 80, 1000); }, {}, 0, 
             "block 0: total_blocks 1000 exceeds the image, which holds 64 whole blocks: set to 64, the blocks the image holds\n"
             "backup of blocks 0 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n",
             untouched_tree},
        Case{"TotalBlocksZero", [](MemoryStorage& m) { poke<uint32_t>(m, 80, 0); }, {}, 0, 
             "block 0: total_blocks is 0: set to 64, the blocks the image holds\n"
             "backup of blocks 0 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n", untouched_tree},
        Case{"TotalBlocksBelowTheChain", [](MemoryStorage& m) { poke<uint32_t>(m, 80, 8); }, {}, 0, 
             "block 0: total_blocks 8 ends the volume before the entry at block 9 (blocks 9 to 11): set to 64, the blocks the image holds\n"
             "backup of blocks 0 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n",
             untouched_tree},
        Case{"HighHalves",
             [](MemoryStorage& m) {
                 poke<uint32_t>(m, 68, 1), poke<uint32_t>(m, 84, 2), poke<uint32_t>(m, at(5, 4), 3),
                     poke<uint32_t>(m, at(5, 44), 4);
             },
             {}, 0,
             "block 0: total_blocks has high 32 bits 2: set to 0; the low 32 bits give the volume's size\n"
             "block 0: first_entry has high 32 bits 1: set to 0, so that the chain starts at block 1\n"
             "block 5: next has high 32 bits 3: set to 0\n"
             "block 5: size has high 32 bits 4: set to 0\n"
             "backup of blocks 0 5 in IMAGE.repair-backup\n"
             "repaired: 4 changes in 2 blocks; the volume is sound: 5 entries\n",
             untouched_tree},
        Case{"DirectoryWithASize", [](MemoryStorage& m) { poke<uint32_t>(m, at(1, 40), 1); }, {}, 0, 
             "block 1: the directory has size 1 instead of 0: size set to 0\n"
             "backup of blocks 1 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n",
             untouched_tree},
        Case{"VolumeLabelBit", [](MemoryStorage& m) { poke<uint16_t>(m, at(5, 8), 0x28); }, {}, 0,
             "block 5: the attributes 28h carry bits no file or directory has: set to 20h (-----A)\n"
             "backup of blocks 5 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n",
             untouched_tree},
        Case{"FileWithTheDirectoryBit", [](MemoryStorage& m) { poke<uint16_t>(m, at(7, 8), 0x30); }, {}, 0,
             "block 7: the directory has size 10 and holds no entry: taken for a file: the directory bit is "
             "cleared\n"
             "backup of blocks 7 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n",
             untouched_tree},
        Case{"TimeStampOutOfRange", [](MemoryStorage& m) { poke<uint8_t>(m, at(7, 36), 13); }, {}, 0, 
             "block 7: the time stamp 2023-13-02 03:04:05 has a field out of range: set to 2023-01-02 03:04:05\n"
             "backup of blocks 7 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n",
             untouched_tree},
        Case{"ZeroedEntryRecord", [](MemoryStorage& m) { std::memset(m.bytes().data() + at(7, 0), 0, 48); }, {}, 0,
             
             "block 5: next points to block 7, which holds no entry (an all-zero record): the chain ends at this entry; the blocks behind it are searched for lost entries\n"
             "block 9: the lost entry \"D.TXT\" (1000 bytes) lies beyond the break in the chain: relinked behind block 5\n"
             "backup of blocks 5 in IMAGE.repair-backup\n"
             "repaired: 2 changes in 1 block; the volume is sound: 4 entries\n", "DIR / @1\nDIR/A.TXT 600 @2\nB.TXT 100 @5\nD.TXT 1000 @9\n"},
        Case{"TornPutLinkedToAZeroBlock", [](MemoryStorage& m) { poke<uint32_t>(m, at(9, 0), 12); }, {}, 0, 
             "block 9: next points to block 12, which holds no entry (an all-zero record): the chain ends at this entry; the blocks behind it are searched for lost entries\n"
             "backup of blocks 9 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n",
             untouched_tree},
        Case{"FoundEntryWithALowerCaseName",
             [](MemoryStorage& m) { poke<uint32_t>(m, at(2, 0), 40), put_name(m, 5, "b.txt"); }, {}, 0, 
             "block 2: next points to block 40, which holds no entry (an all-zero record): the chain ends at this entry; the blocks behind it are searched for lost entries\n"
             "block 5: the lost entry \"b.txt\" (100 bytes) lies beyond the break in the chain: relinked behind block 2\n"
             "block 5: the name \"b.txt\" is not an upper-case 8.3 name: renamed \"B.TXT\"\n"
             "block 7: the lost entry \"C.TXT\" (10 bytes) is linked from the lost entry before it: relinked behind block 5\n"
             "block 9: the lost entry \"D.TXT\" (1000 bytes) is linked from the lost entry before it: relinked behind block 7\n"
             "backup of blocks 2 5 in IMAGE.repair-backup\n"
             "repaired: 5 changes in 2 blocks; the volume is sound: 5 entries\n",
             untouched_tree},
        Case{"FoundEntryWithMonth13",
             [](MemoryStorage& m) { poke<uint32_t>(m, at(2, 0), 40), poke<uint8_t>(m, at(5, 36), 13); }, {}, 0, 
             "block 2: next points to block 40, which holds no entry (an all-zero record): the chain ends at this entry; the blocks behind it are searched for lost entries\n"
             "block 5: the lost entry \"B.TXT\" (100 bytes) lies beyond the break in the chain: relinked behind block 2\n"
             "block 5: the time stamp 2023-13-02 03:04:05 has a field out of range: set to 2023-01-02 03:04:05\n"
             "block 7: the lost entry \"C.TXT\" (10 bytes) is linked from the lost entry before it: relinked behind block 5\n"
             "block 9: the lost entry \"D.TXT\" (1000 bytes) is linked from the lost entry before it: relinked behind block 7\n"
             "backup of blocks 2 5 in IMAGE.repair-backup\n"
             "repaired: 5 changes in 2 blocks; the volume is sound: 5 entries\n",
             untouched_tree},
        Case{"FoundEntryWithANextOutOfRange",
             [](MemoryStorage& m) { poke<uint32_t>(m, at(2, 0), 40), poke<uint32_t>(m, at(5, 0), 1000); }, {}, 0,
             
             "block 2: next points to block 40, which holds no entry (an all-zero record): the chain ends at this entry; the blocks behind it are searched for lost entries\n"
             "block 5: the lost entry \"B.TXT\" (100 bytes) lies beyond the break in the chain: relinked behind block 2\n"
             "block 5: next points to block 1000, where no whole entry lies: the search goes on from block 7\n"
             "block 7: the lost entry \"C.TXT\" (10 bytes) lies beyond the break in the chain: relinked behind block 5\n"
             "block 9: the lost entry \"D.TXT\" (1000 bytes) is linked from the lost entry before it: relinked behind block 7\n"
             "backup of blocks 2 5 in IMAGE.repair-backup\n"
             "repaired: 5 changes in 2 blocks; the volume is sound: 5 entries\n", untouched_tree},
        Case{"FoundEntryWithAStrayAttributeBit",
             [](MemoryStorage& m) { poke<uint32_t>(m, at(2, 0), 40), poke<uint16_t>(m, at(5, 8), 0x28); }, {}, 0,
             
             "block 2: next points to block 40, which holds no entry (an all-zero record): the chain ends at this entry; the blocks behind it are searched for lost entries\n"
             "block 5: the lost entry \"B.TXT\" (100 bytes) lies beyond the break in the chain: relinked behind block 2\n"
             "block 5: the attributes 28h carry bits no file or directory has: set to 20h (-----A)\n"
             "block 7: the lost entry \"C.TXT\" (10 bytes) is linked from the lost entry before it: relinked behind block 5\n"
             "block 9: the lost entry \"D.TXT\" (1000 bytes) is linked from the lost entry before it: relinked behind block 7\n"
             "backup of blocks 2 5 in IMAGE.repair-backup\n"
             "repaired: 5 changes in 2 blocks; the volume is sound: 5 entries\n", untouched_tree},
        Case{"FoundEntryWithAHighHalf",
             [](MemoryStorage& m) { poke<uint32_t>(m, at(2, 0), 40), poke<uint32_t>(m, at(5, 44), 4); }, {}, 0, 
             "block 2: next points to block 40, which holds no entry (an all-zero record): the chain ends at this entry; the blocks behind it are searched for lost entries\n"
             "block 5: the lost entry \"B.TXT\" (100 bytes) lies beyond the break in the chain: relinked behind block 2\n"
             "block 5: size has high 32 bits 4: set to 0\n"
             "block 7: the lost entry \"C.TXT\" (10 bytes) is linked from the lost entry before it: relinked behind block 5\n"
             "block 9: the lost entry \"D.TXT\" (1000 bytes) is linked from the lost entry before it: relinked behind block 7\n"
             "backup of blocks 2 5 in IMAGE.repair-backup\n"
             "repaired: 5 changes in 2 blocks; the volume is sound: 5 entries\n",
             untouched_tree},
        Case{"EveryNextBroken",
             [](MemoryStorage& m) {
                 for (uint32_t block : {1, 2, 5, 7})
                     poke<uint32_t>(m, at(block, 0), 0xFFFF0000u + block);
             },
             {}, 0, 
             "block 1: next points to block 4294901761, beyond the volume's 64 blocks: the chain ends at this entry; the blocks behind it are searched for lost entries\n"
             "block 2: the lost entry \"A.TXT\" (600 bytes) lies beyond the break in the chain: relinked behind block 1\n"
             "block 2: next points to block 4294901762, where no whole entry lies: the search goes on from block 5\n"
             "block 5: the lost entry \"B.TXT\" (100 bytes) lies beyond the break in the chain: relinked behind block 2\n"
             "block 5: next points to block 4294901765, where no whole entry lies: the search goes on from block 7\n"
             "block 7: the lost entry \"C.TXT\" (10 bytes) lies beyond the break in the chain: relinked behind block 5\n"
             "block 7: next points to block 4294901767, where no whole entry lies: the search goes on from block 9\n"
             "block 9: the lost entry \"D.TXT\" (1000 bytes) lies beyond the break in the chain: relinked behind block 7\n"
             "backup of blocks 1 2 5 7 in IMAGE.repair-backup\n"
             "repaired: 8 changes in 4 blocks; the volume is sound: 5 entries\n", untouched_tree},
        Case{"LowerCaseNamesAndFirstEntryLost",
             [](MemoryStorage& m) {
                 poke<uint32_t>(m, 64, 0xFFFF);
                 for (auto [block, name] : {std::pair{1u, "dir"}, {2u, "a.txt"}, {5u, "b.txt"}, {7u, "c.txt"},
                                            {9u, "d.txt"}})
                     put_name(m, block, name);
             },
             {}, 0, 
             "block 0: first_entry points to block 65535, beyond the volume's 64 blocks: the chain ends before its first entry; the blocks behind it are searched for lost entries\n"
             "block 1: the lost entry \"dir\" (directory) lies beyond the break in the chain: relinked as the first entry\n"
             "block 1: the name \"dir\" is not an upper-case 8.3 name: renamed \"DIR\"\n"
             "block 2: the lost entry \"a.txt\" (600 bytes) is linked from the lost entry before it: relinked behind block 1\n"
             "block 2: the name \"a.txt\" is not an upper-case 8.3 name: renamed \"A.TXT\"\n"
             "block 5: the lost entry \"b.txt\" (100 bytes) is linked from the lost entry before it: relinked behind block 2\n"
             "block 5: the name \"b.txt\" is not an upper-case 8.3 name: renamed \"B.TXT\"\n"
             "block 7: the lost entry \"c.txt\" (10 bytes) is linked from the lost entry before it: relinked behind block 5\n"
             "block 7: the name \"c.txt\" is not an upper-case 8.3 name: renamed \"C.TXT\"\n"
             "block 9: the lost entry \"d.txt\" (1000 bytes) is linked from the lost entry before it: relinked behind block 7\n"
             "block 9: the name \"d.txt\" is not an upper-case 8.3 name: renamed \"D.TXT\"\n"
             "backup of blocks 0 1 2 5 7 9 in IMAGE.repair-backup\n"
             "repaired: 11 changes in 6 blocks; the volume is sound: 5 entries\n", untouched_tree},
        Case{"DirectoryParentHighHalf", [](MemoryStorage& m) { poke<uint32_t>(m, at(1, 28), 1); }, {}, 0, 
             "block 1: parent has high 32 bits set: the entry belongs to no directory: moved to the root\n"
             "backup of blocks 1 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n",
             untouched_tree},
        Case{"MovedEntryWhoseNameIsTaken",
             [](MemoryStorage& m) { put_name(m, 7, "A.TXT"), poke<uint32_t>(m, at(2, 24), 3); }, {}, 0, 
             "block 2: parent block 3 holds no entry of the chain (an orphan): moved to the root\n"
             "block 2: the entry \"A.TXT\" moved out of block 3 to a directory that already holds its name: renamed \"A~1.TXT\"\n"
             "backup of blocks 2 in IMAGE.repair-backup\n"
             "repaired: 2 changes in 1 block; the volume is sound: 5 entries\n", "DIR / @1\nA~1.TXT 600 @2\nB.TXT 100 @5\nA.TXT 10 @7\nD.TXT 1000 @9\n"},
        Case{"DeviceName", [](MemoryStorage& m) { put_name(m, 7, "NUL.TXT"); }, {}, 0, 
             "block 7: the name \"NUL.TXT\" is a DOS device name: DOS opens the device, never this entry: renamed \"NUL~1.TXT\"\n"
             "backup of blocks 7 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n", "DIR / @1\nDIR/A.TXT 600 @2\nB.TXT 100 @5\nNUL~1.TXT 10 @7\nD.TXT 1000 @9\n"},
        Case{"LowerCaseDeviceName", [](MemoryStorage& m) { put_name(m, 7, "clock$"); }, {}, 0, 
             "block 7: the name \"clock$\" is not an upper-case 8.3 name: renamed \"CLOCK$~1\"\n"
             "backup of blocks 7 in IMAGE.repair-backup\n"
             "repaired: 1 change in 1 block; the volume is sound: 5 entries\n", "DIR / @1\nDIR/A.TXT 600 @2\nB.TXT 100 @5\nCLOCK$~1 10 @7\nD.TXT 1000 @9\n"},
        Case{"SectorsPerBlockFlipped", [](MemoryStorage& m) { poke<uint8_t>(m, 90, 2); }, {}, 1, "", "",
             "a geometry field is suspect: sectors_per_block 2 (with 1, total_blocks 64 fills the image's 32768 "
             "bytes exactly)"},
        Case{"BytesPerSectorFlipped", [](MemoryStorage& m) { poke<uint16_t>(m, 88, 256); }, {}, 1, "", "",
             "bytes_per_sector 256 (with 512, total_blocks 64 fills the image's 32768 bytes exactly)"},
        Case{"BadSignature", [](MemoryStorage& m) { poke<char>(m, 95, 'X'); }, {}, 1, "", ""},
        Case{"BadGeometry", [](MemoryStorage& m) { poke<uint16_t>(m, 88, 500); }, {}, 1, "", ""},
        Case{"TooSmallForTheHeader", [](MemoryStorage& m) { m.bytes().resize(90); }, {}, 1, "", ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Several kinds at once: the first entry lost, an orphan for a directory
// that must be made, a duplicate name and an entry inside another's data.
MemoryStorage badly_damaged()
{
    MemoryStorage m = sound_volume();
    poke<uint32_t>(m, 64, 0xFFFF);
    poke<uint32_t>(m, at(7, 24), 3);
    put_name(m, 9, "B.TXT");
    poke<uint32_t>(m, at(2, 40), 2000);
    return m;
}

struct Workbench : testing::Test {
    rfstest::TempDir dir;
    std::string image = dir.path("vol.img");
    std::vector<uint8_t> damaged = badly_damaged().bytes();
    void SetUp() override { write_host_file(image, damaged); }
};

TEST_F(Workbench, DryRunAndADeclinedQuestionWriteNothing)
{
    rfstest::Run dry = run_rfstool({"repair", image, "--dry-run", "--lost", "LOST"}, "", epoch);
    EXPECT_EQ(dry.status, 1);
    EXPECT_NE(dry.out.find("dry run: "), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("nothing written; after them the volume is sound: 6 entries"), std::string::npos)
        << dry.out;
    std::string answer = dir.path("answer");
    for (const char* text : {"n\n", "", "maybe\n"}) {
        write_host_file(answer, std::vector<uint8_t>(text, text + std::strlen(text)));
        rfstest::Run asked = run_rfstool({"repair", image}, answer, epoch);
        EXPECT_EQ(asked.status, 1) << text;
        EXPECT_NE(asked.out.find("Make these changes to " + image + "? [y/N] \nnothing changed\n"),
                  std::string::npos)
            << asked.out;
    }
    EXPECT_EQ(read_host_file(image), damaged);
    EXPECT_FALSE(std::filesystem::exists(image + ".repair-backup"));
    write_host_file(answer, {'y', '\n'});
    EXPECT_EQ(run_rfstool({"repair", image}, answer, epoch).status, 0);
}

// The backup holds each changed block as it was; writing its records back
// from the last to the first gives the damaged image again, byte for byte,
// even across two repairs that append to it.
TEST_F(Workbench, BackupUndoesTheRepair)
{
    rfstest::Run first = run_rfstool({"repair", image, "--yes", "--lost", "LOST"}, "", epoch);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    std::vector<uint8_t> repaired = read_host_file(image);
    ASSERT_NE(repaired, damaged);
    // A second damage and a second repair append to the same backup.
    {
        auto storage = FileStorage::open(image, true);
        uint32_t bad = 2;
        storage->write(at(9, 0), &bad, 4);
    }
    std::vector<uint8_t> damaged_again = read_host_file(image);
    ASSERT_EQ(run_rfstool({"repair", image, "--yes"}, "", epoch).status, 0);

    std::vector<uint8_t> backup = read_host_file(image + ".repair-backup");
    struct Saved {
        uint64_t block;
        std::vector<uint8_t> bytes;
    };
    std::vector<Saved> saved;
    for (size_t at = 0; at < backup.size();) {
        ASSERT_LE(at + 12, backup.size());
        Saved s;
        uint32_t n;
        std::memcpy(&s.block, backup.data() + at, 8);
        std::memcpy(&n, backup.data() + at + 8, 4);
        ASSERT_LE(at + 12 + n, backup.size());
        s.bytes.assign(backup.begin() + std::ptrdiff_t(at + 12), backup.begin() + std::ptrdiff_t(at + 12 + n));
        saved.push_back(s);
        at += 12 + n;
    }
    std::vector<uint8_t> undone = read_host_file(image);
    for (size_t i = saved.size(); i-- > 0;) {
        std::copy(saved[i].bytes.begin(), saved[i].bytes.end(), undone.begin() + std::ptrdiff_t(saved[i].block * bs));
        if (i == 5) {
            EXPECT_EQ(undone, damaged_again) << "the second repair undone";
        }
    }
    // The first repair changed blocks 0, 2, 7, 9 and 12; the second block 9.
    EXPECT_EQ(saved.size(), 6u);
    EXPECT_EQ(undone, damaged);
}

// A write that fails at each point of the repair in turn (as a power cut
// would leave it), then a second repair on what was left: it ends sound,
// with every entry and every file's bytes of the repair that ran through.
TEST(InterruptedRepair, ASecondRepairFinishesItAtEveryWritePoint)
{
    class FailingStorage final : public Storage {
    public:
        FailingStorage(Storage& inner, int allowed) : inner_(inner), allowed_(allowed) {}
        uint64_t size() const override { return inner_.size(); }
        bool read(uint64_t offset, void* out, size_t n) override { return inner_.read(offset, out, n); }
        void write(uint64_t offset, const void* in, size_t n) override
        {
            if (allowed_-- <= 0)
                throw Error(Errc::io, "the power went");
            inner_.write(offset, in, n);
        }

    private:
        Storage& inner_;
        int allowed_;
    };

    const RepairOptions lost{"LOST"};
    MemoryStorage whole = badly_damaged();
    RepairPlan plan = plan_repair(whole, lost);
    size_t writes = plan.records.size() + (plan.header ? 1 : 0);
    ASSERT_GE(writes, 4u);
    apply_repair(whole, plan);
    ASSERT_TRUE(scan_volume(whole).findings.empty());
    Volume finished(whole);
    const std::string expected = tree(finished);

    for (size_t done = 0; done < writes; ++done) {
        SCOPED_TRACE("cut after " + std::to_string(done) + " of " + std::to_string(writes) + " writes");
        MemoryStorage cut = badly_damaged();
        FailingStorage failing(cut, int(done));
        EXPECT_THROW(apply_repair(failing, plan_repair(failing, lost)), Error);
        RepairPlan second = plan_repair(cut, lost);
        EXPECT_TRUE(second.refused.empty());
        apply_repair(cut, second);
        Scan after = scan_volume(cut);
        EXPECT_TRUE(after.findings.empty()) << after.findings.front().message;
        Volume volume(cut);
        EXPECT_EQ(tree(volume), expected);
        expect_same_bytes(volume);
        EXPECT_TRUE(plan_repair(cut, lost).writes_nothing());
    }
}

// Seven directories deep, one level more than a directory chain reaches:
// the seventh moves up to the lost directory with everything in it.
TEST(DeepEntries, MoveUpToTheLostDirectory)
{
    MemoryStorage image = six_levels_deep(when);
    // A seventh level holding a file, made by hand: the tool refuses it.
    put_entry(image, 7, attr_directory, "D7", 6, 8, 0, when);
    put_entry(image, 8, attr_archive, "F.TXT", 7, 0, 5, when);
    image.write(9 * bs, "hello", 5);
    poke<uint32_t>(image, at(6, 0), 7);

    RepairPlan plan = plan_repair(image, RepairOptions{"LOST"});
    ASSERT_EQ(plan.changes.size(), 2u);
    EXPECT_EQ(plan.changes[0].wrong, "the entry lies 7 levels deep; a directory chain reaches 6");
    EXPECT_EQ(plan.changes[0].done, "moved to \\LOST");
    apply_repair(image, plan);
    EXPECT_TRUE(scan_volume(image).findings.empty());
    Volume after(image);
    EXPECT_EQ(after.read_file("LOST/D7/F.TXT"), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
}

TEST(RepairCommand, HasHelpAndRefusesABadCommandLine)
{
    rfstest::Run help = run_rfstool({"repair", "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* piece : {"--dry-run", "--yes", "--lost", "--no-backup", "IMAGE.repair-backup"})
        EXPECT_NE(help.out.find(piece), std::string::npos) << piece;
    EXPECT_EQ(run_rfstool({"repair"}).status, 2);
    EXPECT_EQ(run_rfstool({"repair", "x.img", "--dry-run", "--yes"}).status, 2);
    EXPECT_EQ(run_rfstool({"repair", "x.img", "--lost"}).status, 2);
    // A --lost value that names no directory repair could make.
    for (const char* lost : {"BAD*NAME", "TOOLONGNAME", "..", "A/B/C/D/E/F", "NUL"}) {
        rfstest::Run r = run_rfstool({"repair", "x.img", "--lost", lost});
        EXPECT_EQ(r.status, 2) << lost;
        EXPECT_NE(r.err.find("--lost"), std::string::npos) << lost << ": " << r.err;
    }
}

}  // namespace
