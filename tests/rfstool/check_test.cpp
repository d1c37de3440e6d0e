// The checker: each kind of damage is found at its block, and every volume
// the tool itself writes is sound.
#include "helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace rfs;
using rfstest::pattern;
using rfstest::poke;
using rfstest::put_entry;
using rfstest::six_levels_deep;

namespace {

const Stamp when{2023, 1, 2, 3, 4, 5};
constexpr uint32_t bs = 512;

// DIR at block 1, DIR/A.TXT at 2 (600 bytes: 2..4), B.TXT at 5 (100
// bytes: 5..6), C.TXT at 7 (10 bytes: 7..8); 64 blocks.
MemoryStorage sound_volume()
{
    MemoryStorage image(64 * bs);
    format_volume(image, 64, {});
    Volume volume(image);
    volume.make_directory("DIR", when);
    volume.add_file("DIR/A.TXT", pattern(600, 1), {attr_archive, when});
    volume.add_file("B.TXT", pattern(100, 2), {attr_archive, when});
    volume.add_file("C.TXT", pattern(10, 3), {attr_archive, when});
    return image;
}

uint64_t at(uint32_t block, size_t field)
{
    return uint64_t(block) * bs + field;
}

struct Damage {
    const char* name;
    std::function<void(MemoryStorage&)> apply;
    Severity severity;
    uint64_t block;
    const char* words;  // a piece of the message
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class Damages : public testing::TestWithParam<Damage> {};

TEST(Check, TheUndamagedVolumeIsSound)
{
    MemoryStorage image = sound_volume();
    Scan scan = scan_volume(image);
    EXPECT_TRUE(scan.findings.empty()) << scan.findings.front().message;
    EXPECT_TRUE(scan.structure_sound);
    EXPECT_EQ(scan.entries.size(), 4u);
}

TEST_P(Damages, AreFoundAtTheirBlock)
{
    const Damage& d = GetParam();
    MemoryStorage image = sound_volume();
    d.apply(image);
    Scan scan = scan_volume(image);
    bool found = false;
    std::string all;
    for (const Finding& f : scan.findings) {
        all += "\n  block " + std::to_string(f.block) + ": " + f.message;
        found = found || (f.severity == d.severity && f.block == d.block && f.message.find(d.words) != std::string::npos);
    }
    EXPECT_TRUE(found) << "expected at block " << d.block << ": " << d.words << "\nfound:" << all;
    if (d.severity == Severity::error)
        EXPECT_GT(scan.count(Severity::error), 0u);
    else
        EXPECT_EQ(scan.count(Severity::error), 0u) << all;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Damages,
    testing::Values(
        Damage{"LoopInTheChain", [](MemoryStorage& m) { poke<uint32_t>(m, at(7, 0), 2); }, Severity::error, 7,
               "loop"},
        Damage{"LoopOntoItself", [](MemoryStorage& m) { poke<uint32_t>(m, at(5, 0), 5); }, Severity::error, 5,
               "loop"},
        Damage{"EntryBeyondTotalBlocks", [](MemoryStorage& m) { poke<uint32_t>(m, at(7, 0), 100); }, Severity::error,
               7, "beyond the volume"},
        Damage{"FirstEntryBeyondTotalBlocks", [](MemoryStorage& m) { poke<uint32_t>(m, 64, 64); }, Severity::error, 0,
               "beyond the volume"},
        Damage{"FirstEntryHighBits", [](MemoryStorage& m) { poke<uint32_t>(m, 68, 1); }, Severity::error, 0,
               "first_entry has high"},
        Damage{"OverlappingData", [](MemoryStorage& m) { poke<uint32_t>(m, at(2, 40), 2000); }, Severity::error, 5,
               "inside the data"},
        Damage{"DataPastTheEndOfTheVolume", [](MemoryStorage& m) { poke<uint32_t>(m, at(7, 40), 100000); },
               Severity::error, 7, "past the end of the volume"},
        Damage{"BadSignature", [](MemoryStorage& m) { poke<char>(m, 95, 'X'); }, Severity::error, 0, "signature"},
        Damage{"SignatureWithoutItsNul", [](MemoryStorage& m) { poke<char>(m, 100, '!'); }, Severity::error, 0,
               "signature"},
        Damage{"BytesPerSectorNotAPowerOfTwo", [](MemoryStorage& m) { poke<uint16_t>(m, 88, 500); }, Severity::error,
               0, "bytes_per_sector 500 is not a power of two"},
        Damage{"SectorsPerBlockNotAPowerOfTwo", [](MemoryStorage& m) { poke<uint8_t>(m, 90, 3); }, Severity::error, 0,
               "sectors_per_block 3 is not a power of two"},
        Damage{"BlockOf65536", [](MemoryStorage& m) { poke<uint16_t>(m, 88, 32768), poke<uint8_t>(m, 90, 2); },
               Severity::error, 0, "block size 65536"},
        Damage{"TotalBlocksZero", [](MemoryStorage& m) { poke<uint32_t>(m, 80, 0); }, Severity::error, 0,
               "total_blocks is 0"},
        Damage{"TotalBlocksHighBits", [](MemoryStorage& m) { poke<uint32_t>(m, 84, 1); }, Severity::error, 0,
               "total_blocks has high"},
        Damage{"TotalBlocksBeyondTheImage", [](MemoryStorage& m) { poke<uint32_t>(m, 80, 1000); }, Severity::error, 0,
               "exceeds the image"},
        Damage{"EntryBeyondTheImage",
               [](MemoryStorage& m) { m.bytes().resize(7 * bs + 20); }, Severity::error, 7, "cannot be read"},
        Damage{"OrphanParent", [](MemoryStorage& m) { poke<uint32_t>(m, at(5, 24), 3); }, Severity::error, 5,
               "orphan"},
        Damage{"ParentIsAFile", [](MemoryStorage& m) { poke<uint32_t>(m, at(5, 24), 2); }, Severity::error, 5,
               "not a directory"},
        Damage{"NameNotZeroTerminated", [](MemoryStorage& m) { std::memset(m.bytes().data() + at(5, 10), 'A', 13); },
               Severity::error, 5, "not zero-terminated"},
        Damage{"DirectoryWithASize", [](MemoryStorage& m) { poke<uint32_t>(m, at(1, 40), 1); }, Severity::error, 1,
               "size 1 instead of 0"},
        Damage{"ChainRunsIntoAZeroedBlock", [](MemoryStorage& m) { poke<uint32_t>(m, at(7, 0), 20); },
               Severity::error, 7, "next points to block 20, which holds no entry (an all-zero record)"},
        Damage{"ZeroedEntryRecord", [](MemoryStorage& m) { std::memset(m.bytes().data() + at(5, 0), 0, 48); },
               Severity::error, 2, "next points to block 5, which holds no entry (an all-zero record)"},
        Damage{"FirstEntryAtFileData", [](MemoryStorage& m) { poke<uint32_t>(m, 64, 3); }, Severity::error, 0,
               "first_entry points to block 3, which holds no entry"},
        Damage{"SectorsPerBlockFlipped", [](MemoryStorage& m) { poke<uint8_t>(m, 90, 2); }, Severity::error, 0,
               "suspect: sectors_per_block 2 (with 1, total_blocks 64 fills the image's 32768 bytes exactly)"},
        Damage{"DeviceName", [](MemoryStorage& m) { std::memcpy(m.bytes().data() + at(7, 10), "NUL.TXT", 8); },
               Severity::warning, 7, "\"NUL.TXT\" is a DOS device name"},
        Damage{"NextHighBits", [](MemoryStorage& m) { poke<uint32_t>(m, at(5, 4), 9); }, Severity::warning, 5,
               "next has high"},
        Damage{"SizeHighBits", [](MemoryStorage& m) { poke<uint32_t>(m, at(5, 44), 9); }, Severity::warning, 5,
               "size has high"},
        Damage{"ParentHighBits", [](MemoryStorage& m) { poke<uint32_t>(m, at(5, 28), 1); }, Severity::warning, 5,
               "belongs to no directory"},
        Damage{"LowerCaseName", [](MemoryStorage& m) { poke<char>(m, at(5, 10), 'b'); }, Severity::warning, 5,
               "not an upper-case 8.3 name"},
        Damage{"BytesBehindTheNul", [](MemoryStorage& m) { poke<char>(m, at(5, 22), 'Z'); }, Severity::warning, 5,
               "behind its NUL"},
        Damage{"DuplicateName", [](MemoryStorage& m) { std::memcpy(m.bytes().data() + at(7, 10), "B.TXT", 5); },
               Severity::warning, 7, "also the name"},
        Damage{"DirectoryCycle", [](MemoryStorage& m) { poke<uint32_t>(m, at(1, 24), 1); }, Severity::warning, 1,
               "never to the root"},
        Damage{"VolumeLabelBit", [](MemoryStorage& m) { poke<uint16_t>(m, at(5, 8), 0x28); }, Severity::warning, 5,
               "no file or directory has"},
        Damage{"MonthOutOfRange", [](MemoryStorage& m) { poke<uint8_t>(m, at(7, 36), 13); }, Severity::warning, 7,
               "out of range"}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST(Check, AnImageTooSmallForBlock0)
{
    MemoryStorage image(std::vector<uint8_t>(100, 0));
    Scan scan = scan_volume(image);
    ASSERT_EQ(scan.findings.size(), 1u);
    EXPECT_EQ(scan.findings[0].block, 0u);
    EXPECT_NE(scan.findings[0].message.find("too few"), std::string::npos);
}

TEST(Check, EntriesDeeperThanAChainReachAreReported)
{
    MemoryStorage image = six_levels_deep(when);
    EXPECT_TRUE(scan_volume(image).findings.empty());
    // A seventh level, made by hand, as the tool refuses to make it.
    put_entry(image, 7, attr_archive, "DEEP", 6, 0, 0, when);
    poke<uint32_t>(image, at(6, 0), 7);
    Scan scan = scan_volume(image);
    ASSERT_EQ(scan.findings.size(), 1u);
    EXPECT_EQ(scan.findings[0].block, 7u);
    EXPECT_EQ(scan.findings[0].severity, Severity::warning);
}

// Random work on volumes of several geometries: every image the tool
// writes must pass the check without a single finding.
TEST(Check, PassesEveryImageTheToolWrites)
{
    const Geometry geometries[] = {{128, 1}, {512, 1}, {512, 4}, {4096, 1}};
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        std::mt19937 random(seed);
        const Geometry g = geometries[seed % 4];
        MemoryStorage image(uint64_t(300) * g.block_size());
        format_volume(image, 300, g);
        Volume volume(image);
        std::vector<std::string> dirs{""}, files;
        for (int step = 0; step < 200; ++step) {
            std::string dir = dirs[random() % dirs.size()];
            std::string name = dir + "/N" + std::to_string(step);
            try {
                switch (random() % 5) {
                case 0:
                    volume.make_directory(name, when);
                    dirs.push_back(name);
                    break;
                case 1:
                case 2:
                    volume.add_file(name, pattern(random() % (3 * g.block_size()), step), {attr_archive, when});
                    files.push_back(name);
                    break;
                case 3:
                    if (!files.empty()) {
                        size_t i = random() % files.size();
                        volume.remove(files[i], false);
                        files.erase(files.begin() + std::ptrdiff_t(i));
                    }
                    break;
                case 4:
                    if (dirs.size() > 1) {
                        size_t i = 1 + random() % (dirs.size() - 1);
                        volume.remove_directory(dirs[i]);
                        dirs.erase(dirs.begin() + std::ptrdiff_t(i));
                    }
                    break;
                }
            } catch (const Error& e) {
                // Full volumes, deep paths and non-empty directories are refused.
                ASSERT_TRUE(e.code() == Errc::no_room || e.code() == Errc::too_deep || e.code() == Errc::not_empty)
                    << e.what();
            }
            Scan scan = scan_volume(image);
            ASSERT_TRUE(scan.findings.empty())
                << "seed " << seed << " step " << step << ": block " << scan.findings.front().block << ": "
                << scan.findings.front().message;
            ASSERT_EQ(scan.entries.size(), volume.entries().size());
        }
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_NO_THROW(volume.read_file(files[i]));
    }
}

}  // namespace
