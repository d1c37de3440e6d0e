// Repair weighing the evidence a damaged volume still holds: a link into a
// file's own data against the entry where the file's size ends, live
// entries naming a directory the chain passed over, and the check that
// judges a damaged chain as repair does.
#include "helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace rfs;
using rfstest::pattern;
using rfstest::poke;
using rfstest::read_host_file;
using rfstest::run_rfstool;
using rfstest::write_host_file;

namespace {

const Stamp when{2023, 1, 2, 3, 4, 5};
const Stamp inner_when{2001, 2, 3, 4, 5, 6};
constexpr uint32_t bs = 512;

uint64_t at(uint32_t block, size_t field)
{
    return uint64_t(block) * bs + field;
}

std::vector<uint8_t> read_all(Volume& volume, const std::string& path)
{
    return volume.read_file(path);
}

// Every file by its path with its size, one a line, depth first.
std::string files(Volume& volume, uint32_t directory = 0, const std::string& prefix = "")
{
    std::string out;
    for (const Listed& l : volume.list(directory)) {
        std::string path = prefix + l.entry.name();
        if (l.entry.is_directory())
            out += files(volume, l.entry.block, path + "/");
        else
            out += path + " " + std::to_string(l.entry.size()) + "\n";
    }
    return out;
}

size_t count_files(Volume& volume)
{
    std::string list = files(volume);
    return size_t(std::count(list.begin(), list.end(), '\n'));
}

// ---------------------------------------------------------------- forged links

// A root-volume image of 16 blocks holding two files: data shaped like
// entries, as a file that holds a volume image has.
std::vector<uint8_t> inner_image()
{
    MemoryStorage inner(16 * bs);
    format_volume(inner, 16, {});
    Volume v(inner);
    v.add_file("IN1.TXT", pattern(700, 11), {attr_archive, inner_when});
    v.add_file("IN2.TXT", pattern(300, 12), {attr_archive, inner_when});
    return inner.bytes();
}

// A.TXT at 1 (1..2); IMAGE.VOL at 3 (8192 bytes: 3..19); Z.TXT at 20.
MemoryStorage volume_holding_an_image()
{
    MemoryStorage image(64 * bs);
    format_volume(image, 64, {});
    Volume v(image);
    v.add_file("A.TXT", pattern(100, 1), {attr_archive, when});
    v.add_file("IMAGE.VOL", inner_image(), {attr_archive, when});
    v.add_file("Z.TXT", pattern(100, 2), {attr_archive, when});
    return image;
}

struct Forged {
    const char* name;
    std::function<void(MemoryStorage&)> damage;
};
void PrintTo(const Forged& f, std::ostream* os) { *os << f.name; }

class ForgedLinks : public testing::TestWithParam<Forged> {};

// The link is the bad field: the image file keeps every byte, the entry
// behind it stays, and the entries inside the image stay data.
TEST_P(ForgedLinks, GiveWayToTheSize)
{
    MemoryStorage image = volume_holding_an_image();
    GetParam().damage(image);
    RepairPlan plan = plan_repair(image);
    ASSERT_TRUE(plan.refused.empty()) << plan.refused;
    EXPECT_EQ(plan.bytes_cut, 0u);
    bool mended = false;
    for (const RepairChange& c : plan.changes)
        mended = mended || (c.block == 3 && c.done == "next set to block 20; the size stands");
    EXPECT_TRUE(mended);
    apply_repair(image, plan);
    Scan after = scan_volume(image);
    ASSERT_TRUE(after.findings.empty()) << after.findings.front().message;
    Volume volume(image);
    EXPECT_EQ(files(volume), "A.TXT 100\nIMAGE.VOL 8192\nZ.TXT 100\n");
    EXPECT_EQ(read_all(volume, "IMAGE.VOL"), inner_image());
    EXPECT_EQ(read_all(volume, "Z.TXT"), pattern(100, 2));
}

INSTANTIATE_TEST_SUITE_P(
    Links, ForgedLinks,
    testing::Values(
        // Into the image's first entry, on the chain.
        Forged{"OnTheChain", [](MemoryStorage& m) { poke<uint32_t>(m, at(3, 0), 5); }},
        // Into its second entry.
        Forged{"ToTheSecondInnerEntry", [](MemoryStorage& m) { poke<uint32_t>(m, at(3, 0), 8); }},
        // The chain broken before it: the image file is found by the
        // search, and its own link is forged too.
        Forged{"OnAFoundEntry",
               [](MemoryStorage& m) { poke<uint32_t>(m, at(1, 0), 60), poke<uint32_t>(m, at(3, 0), 5); }}),
    [](const testing::TestParamInfo<Forged>& info) { return std::string(info.param.name); });

// Where the entries inside the size chain on to the entry at its end, they
// are real entries and the size is what is wrong: it is cut as before.
TEST(ForgedLinks, GenuinelyOverlappingEntriesStillCutTheSize)
{
    MemoryStorage image(64 * bs);
    format_volume(image, 64, {});
    {
        Volume v(image);
        v.add_file("A.TXT", pattern(600, 1), {attr_archive, when});  // 1..3
        v.add_file("B.TXT", pattern(100, 2), {attr_archive, when});  // 4..5
        v.add_file("C.TXT", pattern(10, 3), {attr_archive, when});   // 6..7
    }
    poke<uint32_t>(image, at(1, 40), 2000);  // 1 + 4 blocks: ends at 6, where C.TXT lies
    RepairPlan plan = plan_repair(image);
    EXPECT_EQ(plan.bytes_cut, 2000u - 1024u);
    apply_repair(image, plan);
    Volume volume(image);
    EXPECT_EQ(files(volume), "A.TXT 1024\nB.TXT 100\nC.TXT 10\n");
}

// ---------------------------------------------------------------- named directories

// D1 at 1 and D2 at 2, then F00.TXT to F19.TXT (10 bytes each, blocks 3,
// 5, ... 41), in D1 and D2 by turns.
MemoryStorage two_directories()
{
    MemoryStorage image(64 * bs);
    format_volume(image, 64, {});
    Volume v(image);
    v.make_directory("D1", when);
    v.make_directory("D2", when);
    for (int i = 0; i < 20; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "D%d/F%02d.TXT", 1 + i % 2, i);
        v.add_file(name, pattern(10, uint32_t(i)), {attr_archive, when});
    }
    return image;
}

class FlippedFirstEntry : public testing::TestWithParam<uint32_t> {};

// The chain starts too late; the entries it names as their directories
// bring back the two directories, and their own links the files between.
TEST_P(FlippedFirstEntry, DirectoriesNamedByLiveEntriesAreRelinked)
{
    MemoryStorage sound = two_directories();
    Volume before(sound);
    const std::string expected = files(before);
    MemoryStorage image = sound;
    poke<uint32_t>(image, 64, GetParam());
    RepairPlan plan = plan_repair(image);
    ASSERT_TRUE(plan.refused.empty()) << plan.refused;
    apply_repair(image, plan);
    Scan after = scan_volume(image);
    ASSERT_TRUE(after.findings.empty()) << after.findings.front().message;
    EXPECT_EQ(image.bytes(), sound.bytes()) << "only first_entry was wrong";
    Volume volume(image);
    EXPECT_EQ(files(volume), expected);
    EXPECT_EQ(count_files(volume), 20u);
    EXPECT_TRUE(plan_repair(image).writes_nothing());
}

INSTANTIATE_TEST_SUITE_P(Bits, FlippedFirstEntry, testing::Values(3u, 9u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "FirstEntry1Became" + std::to_string(info.param);
                         });

// A directory the chain passed over that nothing names stays out: it
// cannot be told from one removed before.
TEST(NamedDirectories, AnUnnamedEntryBeforeTheChainStaysOut)
{
    MemoryStorage image(64 * bs);
    format_volume(image, 64, {});
    {
        Volume v(image);
        v.make_directory("OLD", when);
        v.add_file("KEPT.TXT", pattern(10, 1), {attr_archive, when});
        v.remove_directory("OLD");
    }
    poke<uint8_t>(image, at(2, 36), 13);  // something for repair to mend
    RepairPlan plan = plan_repair(image);
    apply_repair(image, plan);
    Volume volume(image);
    EXPECT_EQ(volume.entries().size(), 1u);
    EXPECT_EQ(plan.entries_relinked, 0u);
}

// ---------------------------------------------------------------- check and repair agree

// A put cut short: the link to the new entry reached the disk, the entry
// did not. Check and repair both see the all-zero record as no entry.
TEST(TornPut, CheckFailsAndRepairEndsTheChainBeforeIt)
{
    rfstest::TempDir dir;
    std::string path = dir.path("vol.img");
    MemoryStorage image(64 * bs);
    format_volume(image, 64, {});
    {
        Volume v(image);
        v.add_file("A.TXT", pattern(100, 1), {attr_archive, when});
        v.add_file("B.TXT", pattern(100, 2), {attr_archive, when});
    }
    poke<uint32_t>(image, at(3, 0), 5);
    write_host_file(path, image.bytes());
    rfstest::Run check = run_rfstool({"check", path});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out,
              "block 3: error: next points to block 5, which holds no entry (an all-zero record)\n"
              "not sound: 1 error, 0 warnings\n");
    rfstest::Run repair = run_rfstool({"repair", path, "--yes", "--no-backup"});
    EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
    auto storage = FileStorage::open(path, false);
    Volume volume(*storage);
    EXPECT_EQ(files(volume), "A.TXT 100\nB.TXT 100\n");
}

}  // namespace
