// Installation: the console lines and exit status of every outcome, the
// resident size, and what the program leaves behind in memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "rig.h"

namespace rootfs_test {
namespace {

namespace fs = std::filesystem;

const std::string kBanner = "Installing rootfs filesystem driver v1.41.\r\n";
const std::string kInstalled = "Installed rootfs driver.\r\n";
const std::string kNothing = "No partitions mounted.\r\n";
const std::string kDone = "Done, going resident...\r\n";

enum class Disk { sound, no_image, image_gone, bad_signature, bad_byte_100, bad_first_byte };

struct InstallCase {
    const char* name;
    const char* args;
    Disk disk;
    std::string output;
    bool mounted;
};

void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.name; }

class Installation : public testing::TestWithParam<InstallCase> {};

TEST_P(Installation, PrintsItsLinesAndGoesResident)
{
    const InstallCase& c = GetParam();
    Rig rig;
    rig.format(64);
    if (c.disk != Disk::no_image) {
        std::fstream f(rig.image(), std::ios::in | std::ios::out | std::ios::binary);
        if (c.disk == Disk::bad_signature) {
            f.seekp(92 + 3);
            f.put('v');
        } else if (c.disk == Disk::bad_byte_100) {
            f.seekp(100);
            f.put('X');
        } else if (c.disk == Disk::bad_first_byte) {
            f.seekp(92);
            f.put('k');
        }
        f.close();
        rig.machine().add_disk(0, rig.image());
        if (c.disk == Disk::image_gone)
            fs::remove(rig.image());
    }
    pcsim::RunResult r = rig.install(c.args);
    EXPECT_EQ(r.reason, pcsim::StopReason::resident) << r.error;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console_output, c.output);
    ASSERT_EQ(rig.machine().registered_filesystems().size(), 1u);
    EXPECT_EQ(rig.machine().registered_filesystems()[0].name, "RFS");
    auto mounts = rig.machine().mounts();
    if (c.mounted) {
        ASSERT_EQ(mounts.size(), 1u);
        EXPECT_EQ(mounts[0].filesystem, "RFS");
        EXPECT_EQ(mounts[0].drive, 3);  // D:, the letter of the raw mount again
        EXPECT_EQ(mounts[0].request[1], 0x80);
    } else {
        EXPECT_TRUE(mounts.empty()) << "the raw mount is released";
    }
}

const std::string kSearch = "Searching rootfs filesystem from disk 0\r\n";
const std::string kRawD = "Mounted offset 0 of disk 0 to mountpoint D\r\n";

INSTANTIATE_TEST_SUITE_P(Rows, Installation, testing::Values(
    InstallCase{"NoArgument", "", Disk::sound, kBanner + kInstalled + kNothing + kDone, false},
    InstallCase{"TwoArgumentsLikeNone", "0 0", Disk::sound, kBanner + kInstalled + kNothing + kDone, false},
    InstallCase{"SoundVolume", "0", Disk::sound,
                kBanner + kInstalled + kSearch + kRawD + "Mounting root filesystem to mountpoint D\r\n" + kDone, true},
    InstallCase{"NonDigitsGiveDiskZero", "abc", Disk::sound,
                kBanner + kInstalled + kSearch + kRawD + "Mounting root filesystem to mountpoint D\r\n" + kDone, true},
    InstallCase{"RawMountRefused", "0", Disk::no_image, kBanner + kInstalled + kSearch + "Error\r\n" + kNothing + kDone, false},
    InstallCase{"RawVolumeCannotBeOpened", "0", Disk::image_gone, kBanner + kInstalled + kSearch + kRawD + kNothing + kDone,
                false},
    InstallCase{"SignatureDiffers", "0", Disk::bad_signature,
                kBanner + kInstalled + kSearch + kRawD + "No KELVORIN signature found - unmounted D..." + kNothing + kDone,
                false},
    InstallCase{"FirstSignatureByteDiffers", "0", Disk::bad_first_byte,
                kBanner + kInstalled + kSearch + kRawD + "No KELVORIN signature found - unmounted D..." + kNothing + kDone,
                false},
    InstallCase{"NulAfterSignatureMissing", "0", Disk::bad_byte_100,
                kBanner + kInstalled + kSearch + kRawD + "No KELVORIN signature found - unmounted D..." + kNothing + kDone,
                false}),
    [](const testing::TestParamInfo<InstallCase>& info) { return std::string(info.param.name); });

// The disk number: white space, a sign, digits in 16 bits, the low byte.
struct DiskNumberCase {
    const char* name;
    const char* args;
    unsigned disk;
};

void PrintTo(const DiskNumberCase& c, std::ostream* os) { *os << c.name; }

class DiskNumber : public testing::TestWithParam<DiskNumberCase> {};

TEST_P(DiskNumber, NamesTheDiskSearched)
{
    const DiskNumberCase& c = GetParam();
    Rig rig;
    pcsim::RunResult r = rig.install(c.args);
    EXPECT_NE(r.console_output.find("Searching rootfs filesystem from disk " + std::to_string(c.disk) + "\r\n"),
              std::string::npos)
        << r.console_output;
}

INSTANTIATE_TEST_SUITE_P(Parse, DiskNumber, testing::Values(
    DiskNumberCase{"Plain", "7", 7},
    DiskNumberCase{"PlusSign", "+12", 12},
    DiskNumberCase{"MinusOneIs255", "-1", 255},
    DiskNumberCase{"LowByteOf16Bits", "300", 44},
    DiskNumberCase{"WrapsIn16Bits", "65537", 1},
    DiskNumberCase{"StopsAtNonDigit", "5x9", 5},
    DiskNumberCase{"FirmwareNumber", "128", 128}),
    [](const testing::TestParamInfo<DiskNumberCase>& info) { return std::string(info.param.name); });

// The paragraphs kept: the end of the resident part, counted from the prefix.
unsigned resident_paragraphs_from_map() { return symbol_from_map("__resident_end") / 16; }

TEST(Resident, KeepsOnlyItsResidentPartAndTheMountTable)
{
    Rig rig;
    rig.format(64);
    rig.machine().add_disk(0, rig.image());
    std::vector<uint32_t> vectors_before(256);
    for (int v = 0; v < 256; ++v)
        vectors_before[v] = uint32_t(rig.machine().vector_segment(uint8_t(v))) << 16 | rig.machine().vector_offset(uint8_t(v));
    pcsim::RunResult r = rig.install("0");
    ASSERT_EQ(r.reason, pcsim::StopReason::resident) << r.error;
    const uint16_t psp = r.psp;
    // The resident state, in its fixed order, behind the stack's top.
    const uint16_t state = uint16_t(symbol_from_map("rootfs_state"));
    EXPECT_EQ(state, symbol_from_map("rootfs_stack_top"));

    unsigned paragraphs = resident_paragraphs_from_map();
    ASSERT_NE(paragraphs, 0u);
    // The link's own limit: the resident part with its walk cursor and a
    // stack with 256 bytes to spare beyond the deepest request, services
    // using 256 bytes below it included.
    EXPECT_LE(paragraphs, 399u);
    bool kept = false, table = false;
    for (const auto& b : rig.machine().memory_blocks()) {
        if (b.segment == psp) {
            kept = true;
            EXPECT_EQ(b.paragraphs, paragraphs);
        } else if (b.owner == psp) {
            // Only the mount table stays besides the program: the
            // environment block is given back.
            EXPECT_FALSE(table) << "a second block at " << b.segment;
            table = true;
            EXPECT_EQ(b.paragraphs, 125u);
            EXPECT_EQ(rig.get32(psp, uint16_t(state + 4)), uint32_t(b.segment) << 16) << "mount_table points at it";
        }
    }
    EXPECT_TRUE(kept);
    EXPECT_TRUE(table);
    for (int h = 0; h < 3; ++h)
        EXPECT_EQ(rig.machine().read8(psp, uint16_t(0x18 + h)), 0xFF) << "handle " << h << " closed";
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(uint32_t(rig.machine().vector_segment(uint8_t(v))) << 16 | rig.machine().vector_offset(uint8_t(v)),
                  vectors_before[v])
            << "vector " << v;

    EXPECT_EQ(rig.get(psp, uint16_t(state + 12), 6), std::string("DRV:D\0", 6));
    EXPECT_EQ(rig.get(psp, uint16_t(state + 31), 9), std::string("KELVORIN\0", 9));
    EXPECT_EQ(rig.get32(psp, uint16_t(state + 8)), rig.machine().critical_error_routine());
    const auto& reg = rig.machine().registered_filesystems().at(0);
    EXPECT_EQ(reg.record_segment, psp);
    // Every slot but 19 and 20 (null) names the one entry in the resident
    // part, slot k through segment PSP + k.
    const uint32_t first = uint32_t(psp) * 16 + (rig.get32(psp, uint16_t(state + 40)) & 0xFFFF);
    EXPECT_GT(first, uint32_t(psp) * 16 + state);
    EXPECT_LT(first, uint32_t(psp) * 16 + paragraphs * 16);
    for (int slot = 0; slot < 23; ++slot) {
        uint32_t entry = rig.get32(psp, uint16_t(state + 40 + 4 * slot));
        EXPECT_EQ(entry, uint32_t(reg.entry_segment[slot]) << 16 | reg.entry_offset[slot]);
        if (slot == 19 || slot == 20) {
            EXPECT_EQ(entry, 0u) << "slot " << slot;
        } else {
            EXPECT_EQ(entry >> 16, uint32_t(psp + slot)) << "slot " << slot;
            EXPECT_EQ((entry >> 16) * 16 + (entry & 0xFFFF), first) << "slot " << slot;
        }
    }
}

TEST(Resident, SecondInstallationIsRefusedByTheKernel)
{
    Rig rig;
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    pcsim::RunResult again = rig.install();
    EXPECT_EQ(again.reason, pcsim::StopReason::exited);
    EXPECT_EQ(again.exit_status, 1);
    EXPECT_EQ(again.console_output, kBanner + "Error\r\n");
    EXPECT_EQ(rig.machine().registered_filesystems().size(), 1u);
}

TEST(Resident, NoMemoryForTheMountTable)
{
    Rig rig;
    fs::path hog = fs::path(COM_OUTPUT_DIR) / "HOGMEM.COM";
    fs::copy_file(hog, fs::path(rig.image()).parent_path() / "HOGMEM.COM");
    // Leave room for the program and its environment, not for the table.
    unsigned program = symbol_from_map("__stack_top") / 16;
    ASSERT_NE(program, 0u);
    unsigned leave = program + 8 + 40;
    char arg[16];
    std::snprintf(arg, sizeof arg, "%X", leave);
    ASSERT_EQ(rig.machine().run("C:\\HOGMEM.COM", arg).reason, pcsim::StopReason::resident);
    pcsim::RunResult r = rig.install("0");
    EXPECT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console_output, kBanner + "Error\r\n");
    EXPECT_TRUE(rig.machine().registered_filesystems().empty());
}

}  // namespace
}  // namespace rootfs_test
