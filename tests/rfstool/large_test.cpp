// Large volumes: a gigabyte image with thousands of entries, and block
// numbers and sizes across the whole 32-bit range.
#include "helpers.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace rfs;
using rfstest::pattern;

namespace {

const Stamp when{2022, 12, 31, 23, 59, 58};

size_t lines(const std::string& text)
{
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

TEST(Large, AGigabyteVolumeWithThousandsOfEntries)
{
    rfstest::TempDir dir;
    std::string image = dir.path("big.img");
    format_image(image, uint64_t(1) << 30, {});
    {
        auto storage = FileStorage::open(image, true);
        Volume volume(*storage);
        for (int d = 0; d < 30; ++d) {
            std::string name = "DIR" + std::to_string(d);
            volume.make_directory(name, when);
            for (int f = 0; f < 100; ++f)  // sizes up to 300 KB, their data left sparse
                volume.add_file(name + "/F" + std::to_string(f), uint32_t((d * 100 + f) * 1237 % 300000), nullptr,
                                {attr_archive, when});
        }
        volume.add_file("LAST.BIN", pattern(5000, 9), {attr_archive, when});
        EXPECT_GT(volume.entries().back().block, 500000u);
    }
    auto info = rfstest::run_rfstool({"info", image});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("3031 (30 directories, 3001 files)"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("total_blocks       2097152"), std::string::npos) << info.out;

    auto ls = rfstest::run_rfstool({"ls", "-l", image, "DIR17"});
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_EQ(lines(ls.out), 100u);
    auto root = rfstest::run_rfstool({"ls", image});
    EXPECT_EQ(lines(root.out), 31u);

    auto check = rfstest::run_rfstool({"check", image});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("sound: 3031 entries"), std::string::npos) << check.out;

    std::string copy = dir.path("last.bin");
    EXPECT_EQ(rfstest::run_rfstool({"get", image, "LAST.BIN", copy}).status, 0);
    EXPECT_EQ(rfstest::read_host_file(copy), pattern(5000, 9));
}

// total_blocks FFFFFFFFh of 128 bytes: files of FFFFFFFFh bytes push the
// entry blocks past 2^31 and up to the last block a 32-bit number can name.
TEST(Large, BlocksAndSizesAcrossTheFull32BitRange)
{
    const Geometry g{128, 1};
    rfstest::SparseStorage image(uint64_t(UINT32_MAX) * g.block_size());
    format_volume(image, UINT32_MAX, g);
    Volume volume(image);
    const uint32_t per_file = used_blocks(UINT32_MAX, 7);
    ASSERT_EQ(per_file, 33554433u);
    int made = 0;
    try {
        for (;; ++made)
            volume.add_file("F" + std::to_string(made), UINT32_MAX, nullptr, {attr_archive, when});
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Errc::no_room) << e.what();
    }
    EXPECT_EQ(made, 127);
    uint64_t next = 1 + uint64_t(made) * per_file;
    EXPECT_EQ(volume.next_entry_block(), next);
    EXPECT_EQ(volume.room_at_end(), uint64_t(UINT32_MAX) - next);
    EXPECT_GT(volume.entries().back().block, 1u << 31);

    Listed small = volume.add_file("SMALL.TXT", pattern(1000, 5), {attr_archive, when});
    EXPECT_EQ(small.entry.block, next);

    Volume reread(image);
    Scan scan = reread.scan();
    EXPECT_TRUE(scan.findings.empty()) << scan.findings.front().message;
    EXPECT_EQ(reread.entries().size(), 128u);
    EXPECT_EQ(reread.lookup("F126").entry.size(), UINT32_MAX);
    EXPECT_EQ(reread.read_file("SMALL.TXT"), pattern(1000, 5));
    EXPECT_EQ(reread.free_blocks(), uint64_t(UINT32_MAX) - next - used_blocks(1000, 7));
}

TEST(Large, HighHalvesAreNotFollowed)
{
    MemoryStorage image(64 * 512);
    format_volume(image, 64, {});
    Volume volume(image);
    volume.add_file("A", pattern(10, 1), {attr_archive, when});  // block 1
    volume.add_file("B", pattern(10, 2), {attr_archive, when});  // block 3
    volume.add_file("C", pattern(10, 3), {attr_archive, when});  // block 5
    rfstest::poke<uint32_t>(image, 1 * 512 + 4, 7);    // A: next's high half
    rfstest::poke<uint32_t>(image, 3 * 512 + 28, 1);   // B: parent's high half, so in no directory
    rfstest::poke<uint32_t>(image, 5 * 512 + 44, 2);   // C: size's high half

    Volume reread(image);
    EXPECT_EQ(reread.entries().size(), 3u);
    std::vector<Listed> root = reread.list(0);
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root[1].entry.name(), "C");
    EXPECT_EQ(root[1].ordinal, 1u);
    EXPECT_EQ(reread.read_file("C"), pattern(10, 3));
    EXPECT_EQ(reread.scan().count(Severity::error), 0u);
    EXPECT_EQ(reread.scan().count(Severity::warning), 3u);
}

}  // namespace
