// Building volumes with the library: where entries and data land, ordinals,
// removal, and refusals that leave the image as it was.
#include "helpers.h"

#include <gtest/gtest.h>

#include <functional>

using namespace rfs;
using rfstest::pattern;

namespace {

const Stamp when{2024, 5, 17, 13, 45, 30};

MemoryStorage fresh(uint32_t total_blocks, Geometry geometry = {})
{
    MemoryStorage image(uint64_t(total_blocks) * geometry.block_size());
    format_volume(image, total_blocks, geometry);
    return image;
}

directory_entry entry_at(const MemoryStorage& image, uint64_t offset)
{
    directory_entry e;
    std::memcpy(&e, image.bytes().data() + offset, sizeof e);
    return e;
}

std::vector<std::string> names(const std::vector<Listed>& listed)
{
    std::vector<std::string> out;
    for (const Listed& l : listed)
        out.push_back(l.entry.name());
    return out;
}

std::vector<size_t> changed_bytes(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after)
{
    std::vector<size_t> changed;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i])
            changed.push_back(i);
    return changed;
}

void expect_sound(Storage& image)
{
    Scan scan = scan_volume(image);
    for (const Finding& f : scan.findings)
        ADD_FAILURE() << "block " << f.block << ": " << f.message;
}

}  // namespace

TEST(Format, WritesHeaderSignatureAndNothingElse)
{
    MemoryStorage image = fresh(128);
    const auto& bytes = image.bytes();
    volume_header h;
    std::memcpy(&h, bytes.data() + header_offset, sizeof h);
    EXPECT_EQ(h.first_entry, 0u);
    EXPECT_EQ(h.first_entry_high, 0u);
    EXPECT_EQ(h.total_blocks, 128u);
    EXPECT_EQ(h.total_blocks_high, 0u);
    EXPECT_EQ(h.bytes_per_sector, 512u);
    EXPECT_EQ(h.sectors_per_block, 1u);
    EXPECT_EQ(std::memcmp(bytes.data() + 92, "KELVORIN\0", 9), 0);
    std::vector<uint8_t> expected(bytes.size(), 0);
    std::copy(bytes.begin() + 64, bytes.begin() + 101, expected.begin() + 64);
    EXPECT_TRUE(bytes == expected) << "block 0 holds more than the header and the signature";
    expect_sound(image);
    Volume volume(image);
    EXPECT_EQ(volume.free_blocks(), 127u);
    EXPECT_TRUE(volume.entries().empty());
}

TEST(Format, RefusesGeometriesTheDriverCannotServe)
{
    struct Case {
        Geometry geometry;
        uint64_t blocks;
    };
    for (Case c : {Case{{500, 1}, 16}, Case{{512, 3}, 16}, Case{{32768, 2}, 16}, Case{{64, 1}, 16},
                   Case{{512, 1}, 1}, Case{{512, 1}, 0}, Case{{0, 1}, 16}, Case{{512, 0}, 16}})
        EXPECT_FALSE(geometry_problem(c.geometry, c.blocks).empty())
            << c.geometry.bytes_per_sector << "x" << int(c.geometry.sectors_per_block) << " " << c.blocks;
    EXPECT_EQ(geometry_problem({128, 1}, 2), "");
    EXPECT_EQ(geometry_problem({512, 64}, 2), "");  // 32768, the largest block
    EXPECT_EQ(geometry_problem({4096, 8}, 2), "");
    MemoryStorage image(4096);
    EXPECT_THROW(format_volume(image, 16, {500, 1}), Error);
    EXPECT_EQ(image.bytes(), std::vector<uint8_t>(4096, 0));
}

TEST(Placement, FirstEntryLandsInBlock1WithOrdinal0)
{
    MemoryStorage image = fresh(64);
    Volume volume(image);
    Listed made = volume.make_directory("DOCS", when);
    EXPECT_EQ(made.entry.block, 1u);
    EXPECT_EQ(made.ordinal, 0u);
    EXPECT_EQ(Volume(image).header().first_entry, 1u);
}

TEST(Placement, NewEntriesAndTheirDataFollowTheLastEntry)
{
    MemoryStorage image = fresh(256);
    Volume volume(image);
    Listed a = volume.add_file("A", pattern(1000, 1), {attr_archive, when});  // blocks 1..3
    Listed d = volume.make_directory("D", when);                            // block 4
    Listed b = volume.add_file("D/B", pattern(512, 2), {attr_archive, when}); // blocks 5..6
    EXPECT_EQ(a.entry.block, 1u);
    EXPECT_EQ(d.entry.block, 4u);
    EXPECT_EQ(b.entry.block, 5u);
    EXPECT_EQ(entry_at(image, 1 * 512).next, 4u);
    EXPECT_EQ(entry_at(image, 4 * 512).next, 5u);
    EXPECT_EQ(entry_at(image, 5 * 512).next, 0u);
    EXPECT_EQ(entry_at(image, 5 * 512).parent, 4u);
    EXPECT_EQ(Volume(image).room_at_end(), 256u - 7);
}

TEST(Placement, NewEntriesCarryTheDriversAttributesNamesAndStamps)
{
    MemoryStorage image = fresh(64);
    Volume volume(image);
    volume.make_directory("games", when);
    volume.add_file("games/readme.txt", pattern(3, 0), {attr_archive, when});
    volume.add_file("makefile", pattern(3, 0), {attr_archive | attr_read_only, when});
    volume.add_file("dotted.", {}, {attr_archive, when});

    directory_entry dir = entry_at(image, 1 * 512);
    EXPECT_EQ(dir.attributes, attr_directory);
    EXPECT_EQ(std::memcmp(dir.name, "GAMES\0\0\0\0\0\0\0\0", 13), 0);
    EXPECT_EQ(dir.size, 0u);
    directory_entry file = entry_at(image, 2 * 512);
    EXPECT_EQ(file.attributes, attr_archive);
    EXPECT_EQ(std::memcmp(file.name, "README.TXT\0\0\0", 13), 0);
    EXPECT_EQ(file.parent, 1u);
    EXPECT_EQ(file.parent_high, 0u);
    EXPECT_EQ(file.size, 3u);
    EXPECT_EQ(file.size_high, 0u);
    EXPECT_EQ(file.next_high, 0u);
    EXPECT_EQ(file.reserved_23, 0u);
    EXPECT_EQ(file.reserved_37, 0u);
    EXPECT_EQ(file.year, 2024u);
    EXPECT_EQ(file.month, 5u);
    EXPECT_EQ(file.day, 17u);
    EXPECT_EQ(file.hour, 13u);
    EXPECT_EQ(file.minute, 45u);
    EXPECT_EQ(file.second, 30u);
    EXPECT_EQ(std::memcmp(entry_at(image, 4 * 512).name, "MAKEFILE\0\0\0\0\0", 13), 0);
    EXPECT_EQ(entry_at(image, 4 * 512).attributes, attr_archive | attr_read_only);
    EXPECT_EQ(std::memcmp(entry_at(image, 6 * 512).name, "DOTTED\0", 7), 0);
}

namespace rfs {
void PrintTo(const Geometry& g, std::ostream* os)
{
    *os << g.bytes_per_sector << "-byte sectors, " << unsigned(g.sectors_per_block) << " per block";
}
}  // namespace rfs

class RoundTrip : public testing::TestWithParam<Geometry> {};

TEST_P(RoundTrip, FilesComeBackIdentical)
{
    const Geometry g = GetParam();
    const uint32_t bs = g.block_size();
    MemoryStorage image = fresh(4096, g);
    Volume volume(image);
    volume.make_directory("SUB", when);
    const std::vector<size_t> sizes{0, 1, bs - 1, bs, bs + 1, 3 * bs, 100000};
    uint64_t expected_block = 2;
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::string path = "SUB/F" + std::to_string(i) + ".BIN";
        Listed l = volume.add_file(path, pattern(sizes[i], uint32_t(i)), {attr_archive, when});
        EXPECT_EQ(l.entry.block, expected_block) << path;
        EXPECT_EQ(l.ordinal, i);
        expected_block += 1 + (sizes[i] + bs - 1) / bs;
    }
    Volume reread(image);
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::string path = "sub\\f" + std::to_string(i) + ".bin";
        EXPECT_EQ(reread.read_file(path), pattern(sizes[i], uint32_t(i))) << path;
        EXPECT_EQ(reread.lookup(path).entry.used_blocks(reread.block_shift()), 1 + (sizes[i] + bs - 1) / bs);
    }
    expect_sound(image);
}

INSTANTIATE_TEST_SUITE_P(Geometries, RoundTrip,
                         testing::Values(Geometry{512, 1}, Geometry{128, 1}, Geometry{512, 8}, Geometry{2048, 16}),
                         [](const testing::TestParamInfo<Geometry>& info) {
                             return std::to_string(info.param.bytes_per_sector) + "ByteSectors" +
                                    std::to_string(info.param.sectors_per_block) + "PerBlock";
                         });

TEST(Ordinals, InterleavedDirectoriesCountOnlyTheirOwnEntries)
{
    MemoryStorage image = fresh(128);
    Volume volume(image);
    volume.make_directory("A", when);
    volume.make_directory("B", when);
    for (const char* path : {"A/ONE", "B/UNO", "A/TWO", "B/DOS", "A/THREE", "ROOTFILE"})
        volume.add_file(path, pattern(10, 0), {attr_archive, when});

    Volume reread(image);
    std::vector<Listed> a = reread.list(reread.lookup("A").entry.block);
    std::vector<Listed> b = reread.list(reread.lookup("B").entry.block);
    EXPECT_EQ(names(a), (std::vector<std::string>{"ONE", "TWO", "THREE"}));
    EXPECT_EQ(names(b), (std::vector<std::string>{"UNO", "DOS"}));
    EXPECT_EQ(names(reread.list(0)), (std::vector<std::string>{"A", "B", "ROOTFILE"}));
    for (uint32_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i].ordinal, i);
    EXPECT_EQ(reread.lookup("A/THREE").ordinal, 2u);
    EXPECT_EQ(reread.lookup("B/DOS").ordinal, 1u);
}

TEST(Removal, LowersLaterOrdinalsOfThatDirectoryOnly)
{
    MemoryStorage image = fresh(128);
    Volume volume(image);
    volume.make_directory("A", when);
    volume.make_directory("B", when);
    for (const char* path : {"A/ONE", "B/UNO", "A/TWO", "B/DOS", "A/THREE", "B/TRES"})
        volume.add_file(path, pattern(600, 0), {attr_archive, when});
    uint32_t three_block = volume.lookup("A/THREE").entry.block;
    volume.remove("A/TWO", false);

    Volume reread(image);
    EXPECT_EQ(names(reread.list(reread.lookup("A").entry.block)), (std::vector<std::string>{"ONE", "THREE"}));
    EXPECT_EQ(reread.lookup("A/THREE").ordinal, 1u);
    EXPECT_EQ(reread.lookup("A/THREE").entry.block, three_block);  // entries never move
    EXPECT_EQ(reread.lookup("B/DOS").ordinal, 1u);
    EXPECT_EQ(reread.lookup("B/TRES").ordinal, 2u);
    expect_sound(image);
}

// The same Volume adds, removes and adds again: names and ordinals follow
// every change.
TEST(Removal, ANameFreedByARemovalCanBeTakenAgain)
{
    MemoryStorage image = fresh(64);
    Volume volume(image);
    volume.make_directory("D", when);
    volume.add_file("D/A", pattern(10, 0), {attr_archive, when});
    volume.add_file("D/B", pattern(10, 0), {attr_archive, when});
    EXPECT_THROW(volume.add_file("D/A", pattern(10, 0), {attr_archive, when}), Error);
    volume.remove("D/A", false);
    EXPECT_EQ(volume.add_file("D/A", pattern(10, 0), {attr_archive, when}).ordinal, 1u);
    EXPECT_EQ(volume.add_file("D/C", pattern(10, 0), {attr_archive, when}).ordinal, 2u);
    EXPECT_EQ(volume.lookup("D/C").ordinal, 2u);
    EXPECT_EQ(names(volume.list(volume.lookup("D").entry.block)), (std::vector<std::string>{"B", "A", "C"}));
    expect_sound(image);
}

TEST(Removal, UnlinksAndLeavesTheBytesAsFreeSpace)
{
    MemoryStorage image = fresh(64);
    Volume volume(image);
    volume.add_file("FIRST", pattern(100, 1), {attr_archive, when});   // 1..2
    volume.add_file("MIDDLE", pattern(700, 2), {attr_archive, when});  // 3..5
    volume.add_file("LAST", pattern(100, 3), {attr_archive, when});    // 6..7
    std::vector<uint8_t> before = image.bytes();
    volume.remove("MIDDLE", false);
    // Only the predecessor's next changed, from 3 to 6.
    EXPECT_EQ(changed_bytes(before, image.bytes()), std::vector<size_t>{512});
    EXPECT_EQ(entry_at(image, 512).next, 6u);
    EXPECT_EQ(Volume(image).free_blocks(), 63u - 4);
    // Free room between entries is not reused: the next entry goes behind LAST.
    EXPECT_EQ(volume.add_file("NEW", {}, {attr_archive, when}).entry.block, 8u);
}

TEST(Removal, OfTheFirstEntryChangesOnlyTheHeader)
{
    MemoryStorage image = fresh(64);
    Volume volume(image);
    volume.add_file("FIRST", pattern(100, 1), {attr_archive, when});
    volume.add_file("SECOND", pattern(100, 2), {attr_archive, when});
    std::vector<uint8_t> before = image.bytes();
    volume.remove("FIRST", false);
    EXPECT_EQ(changed_bytes(before, image.bytes()), std::vector<size_t>{64});
    EXPECT_EQ(image.bytes()[64], 3);
    EXPECT_EQ(names(Volume(image).list(0)), (std::vector<std::string>{"SECOND"}));
}

TEST(Removal, ReadOnlyAndDirectoriesNeedForceAsInTheDriver)
{
    MemoryStorage image = fresh(64);
    Volume volume(image);
    volume.add_file("LOCKED", pattern(10, 1), {attr_archive | attr_read_only, when});
    volume.make_directory("EMPTY", when);
    EXPECT_NO_THROW(volume.remove("LOCKED", true));
    EXPECT_NO_THROW(volume.remove("EMPTY", true));
    EXPECT_TRUE(Volume(image).entries().empty());
    EXPECT_EQ(Volume(image).header().first_entry, 0u);
}

TEST(Removal, EmptyDirectoryWithRmdir)
{
    MemoryStorage image = fresh(64);
    Volume volume(image);
    volume.make_directory("D", when);
    volume.make_directory("D/E", when);
    volume.remove_directory("D/E");
    volume.remove_directory("D");
    EXPECT_TRUE(Volume(image).entries().empty());
}

TEST(Removal, LeavingOrphansIsWhatCheckThenReports)
{
    MemoryStorage image = fresh(64);
    Volume volume(image);
    volume.make_directory("D", when);
    volume.add_file("D/KEPT", pattern(10, 1), {attr_archive, when});
    volume.remove("D", true, true);
    Scan scan = scan_volume(image);
    ASSERT_EQ(scan.entries.size(), 1u);
    ASSERT_EQ(scan.count(Severity::error), 1u);
    EXPECT_NE(scan.findings[0].message.find("orphan"), std::string::npos);
}

TEST(Room, AFileThatExactlyFillsTheRoomFits)
{
    MemoryStorage image = fresh(8);
    Volume volume(image);
    // 7 free blocks: the entry and 6 data blocks.
    volume.add_file("FULL", pattern(6 * 512, 4), {attr_archive, when});
    EXPECT_EQ(volume.room_at_end(), 0u);
    EXPECT_EQ(Volume(image).read_file("FULL"), pattern(6 * 512, 4));
    expect_sound(image);
}

// Every refusal must leave the image byte for byte as it was.
struct Refusal {
    const char* name;
    std::function<void(Volume&)> setup;
    std::function<void(Volume&)> attempt;
    Errc expected;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Refusals, LeaveTheImageUnchanged)
{
    const Refusal& r = GetParam();
    MemoryStorage image = fresh(32);
    {
        Volume volume(image);
        r.setup(volume);
    }
    std::vector<uint8_t> before = image.bytes();
    Volume volume(image);
    try {
        r.attempt(volume);
        ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), r.expected) << e.what();
        EXPECT_FALSE(std::string(e.what()).empty());
    }
    EXPECT_TRUE(image.bytes() == before) << "the image changed";
}

void none(Volume&) {}
void some_entries(Volume& v)
{
    v.make_directory("DIR", when);
    v.add_file("DIR/INNER.TXT", pattern(700, 1), {attr_archive, when});
    v.add_file("LOCKED.SYS", pattern(10, 2), {attr_read_only | attr_archive, when});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    testing::Values(
        Refusal{"FileLargerThanTheFreeRoom", none,
                [](Volume& v) { v.add_file("BIG", pattern(31 * 512, 0), {attr_archive, when}); }, Errc::no_room},
        Refusal{"FileLargerThanTheRoomBehindTheLastEntry",
                [](Volume& v) {
                    v.add_file("A", pattern(10 * 512, 0), {attr_archive, when});
                    v.add_file("B", pattern(10 * 512, 0), {attr_archive, when});
                    v.remove("A", false);
                },
                [](Volume& v) { v.add_file("C", pattern(10 * 512, 0), {attr_archive, when}); }, Errc::no_room},
        Refusal{"NameTooLongFor8_3", none,
                [](Volume& v) { v.add_file("TOOLONGNAME.TXT", pattern(1, 0), {attr_archive, when}); },
                Errc::bad_name},
        Refusal{"ExtensionTooLong", none, [](Volume& v) { v.make_directory("DIR.LONG", when); }, Errc::bad_name},
        Refusal{"ForbiddenCharacter", none,
                [](Volume& v) { v.add_file("A*B", pattern(1, 0), {attr_archive, when}); }, Errc::bad_name},
        Refusal{"MissingParentDirectory", some_entries,
                [](Volume& v) { v.add_file("NOPE/FILE", pattern(1, 0), {attr_archive, when}); }, Errc::not_found},
        Refusal{"ParentIsAFile", some_entries,
                [](Volume& v) { v.make_directory("LOCKED.SYS/SUB", when); }, Errc::not_a_directory},
        Refusal{"NameAlreadyTaken", some_entries,
                [](Volume& v) { v.add_file("dir/inner.txt", pattern(1, 0), {attr_archive, when}); }, Errc::exists},
        Refusal{"ReadOnlyWithoutForce", some_entries, [](Volume& v) { v.remove("LOCKED.SYS", false); },
                Errc::read_only},
        Refusal{"DirectoryWithoutForce", some_entries, [](Volume& v) { v.remove("DIR", false); },
                Errc::is_a_directory},
        Refusal{"NonEmptyDirectoryEvenWithForce", some_entries, [](Volume& v) { v.remove("DIR", true); },
                Errc::not_empty},
        Refusal{"RmdirOfANonEmptyDirectory", some_entries, [](Volume& v) { v.remove_directory("DIR"); },
                Errc::not_empty},
        Refusal{"RmdirOfAFile", some_entries, [](Volume& v) { v.remove_directory("LOCKED.SYS"); },
                Errc::not_a_directory},
        Refusal{"RemoveMissing", some_entries, [](Volume& v) { v.remove("DIR/GONE", true); }, Errc::not_found},
        Refusal{"RemoveTheRoot", none, [](Volume& v) { v.remove("\\", true); }, Errc::bad_name},
        Refusal{"DeeperThanADirectoryChainReaches",
                [](Volume& v) {
                    v.make_directory("1", when);
                    v.make_directory("1/2", when);
                    v.make_directory("1/2/3", when);
                    v.make_directory("1/2/3/4", when);
                    v.make_directory("1/2/3/4/5", when);
                    v.make_directory("1/2/3/4/5/6", when);
                },
                [](Volume& v) { v.make_directory("1/2/3/4/5/6/7", when); }, Errc::too_deep},
        Refusal{"DeviceNameAsAFile", none,
                [](Volume& v) { v.add_file("NUL.TXT", pattern(1, 0), {attr_archive, when}); }, Errc::bad_name},
        Refusal{"DeviceNameAsADirectory", none, [](Volume& v) { v.make_directory("CLOCK$", when); },
                Errc::bad_name},
        Refusal{"DeviceNameInADirectory", some_entries,
                [](Volume& v) { v.add_file("dir/com1", pattern(1, 0), {attr_archive, when}); }, Errc::bad_name},
        Refusal{"DirectoryAttributeOnAFile", none,
                [](Volume& v) { v.add_file("X", pattern(1, 0), {attr_directory, when}); }, Errc::bad_argument}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(Refusal, ADamagedVolumeIsNotChanged)
{
    MemoryStorage image = fresh(32);
    Volume(image).add_file("A", pattern(10, 0), {attr_archive, when});
    rfstest::poke<uint32_t>(image, 512, 1);  // A's next points to itself
    std::vector<uint8_t> before = image.bytes();
    Volume volume(image);
    EXPECT_EQ(volume.entries().size(), 1u);  // still readable as far as it goes
    try {
        volume.make_directory("B", when);
        ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Errc::damaged);
    }
    EXPECT_TRUE(image.bytes() == before);
}

TEST(Refusal, NotAVolume)
{
    MemoryStorage image(4096);
    try {
        Volume volume(image);
        ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Errc::not_a_volume);
        EXPECT_NE(std::string(e.what()).find("signature"), std::string::npos) << e.what();
    }
}

TEST(Reading, ScanReadsTheHeaderAndEachEntryOnce)
{
    MemoryStorage image = fresh(2048);
    {
        Volume volume(image);
        volume.make_directory("D", when);
        for (int i = 0; i < 300; ++i)
            volume.add_file("D/F" + std::to_string(i), pattern(size_t(i), 0), {attr_archive, when});
    }
    rfstest::CountingStorage counting(image);
    Volume volume(counting);
    EXPECT_EQ(volume.entries().size(), 301u);
    EXPECT_EQ(counting.reads, 302u);
    EXPECT_EQ(counting.bytes_read, block0_used_bytes + 301u * entry_size);
    EXPECT_EQ(volume.list(volume.lookup("D").entry.block).size(), 300u);
    EXPECT_EQ(counting.reads, 302u);  // listing works on what the scan read
}
