// ATA hard disk: IDENTIFY DEVICE, READ/WRITE SECTORS, packet commands refused.
#include "rig.h"

namespace pcsim::test {
namespace {

using namespace ata;

// Fixture: a 1008-sector image of 512-byte sectors as master of the primary channel. The second
// AtaDisk argument is true here; DiskReadOnly shows that false refuses writes.
class Disk : public ::testing::Test {
protected:
    Disk() : image(1008, 512), rig(0) {
        rig.channel.attach(0, std::make_unique<AtaDisk>(image.path(), true));
        rig.select(0);
    }
    ImageFixture image;
    Rig rig;
};

// IDENTIFY DEVICE ends at 0x58 with the line raised. The geometry words follow from 1008 = 1 x 16
// x 63, and words 60 and 61 together hold the sector count. Once all 256 words are read, Status
// returns 0x50.
TEST_F(Disk, IdentifyDeviceDescribesTheImage) {
    rig.out(reg::kCommand, kIdentify);
    EXPECT_EQ(rig.wait_not_busy(), 0x58);
    EXPECT_TRUE(rig.irq_line());
    std::vector<uint16_t> words;
    for (int i = 0; i < 256; ++i) words.push_back(rig.in_word());
    EXPECT_EQ(words[0], 0x0040);
    EXPECT_EQ(words[1], 1);  // 1008 sectors = 1 cylinder of 16 x 63
    EXPECT_EQ(words[3], 16);
    EXPECT_EQ(words[6], 63);
    EXPECT_EQ(words[60] | words[61] << 16, 1008);
    EXPECT_EQ(rig.status(), 0x50);
}

// A disk refuses both packet commands, each ending at 0x51 with abort 0x04 and the line raised.
// The Status read in the first pass clears the request, so the second pass shows each command gets
// its own fresh answer. LBA Mid stays 0, with no packet signature.
TEST_F(Disk, AbortsPacketCommands) {
    for (uint8_t command : {kIdentifyPacket, kPacket}) {
        rig.out(reg::kCommand, command);
        EXPECT_EQ(rig.wait_not_busy(), 0x51);
        EXPECT_EQ(rig.in(reg::kError), 0x04);
        EXPECT_TRUE(rig.irq_line());
        EXPECT_EQ(rig.status(), 0x51);
        EXPECT_EQ(rig.in(reg::kLbaMid), 0x00) << "no packet signature from a disk";
    }
}

// One addressing case: device 0xE0 sets bit 6 for LBA, while 0xA2 is CHS with head 2. low/mid/high
// go to LBA Low/Mid/High, which hold sector number and cylinder in CHS. first_lba is the LBA those
// registers must reach.
struct SectorRead {
    const char* name;
    uint8_t device;  // LBA or CHS
    uint8_t low, mid, high;
    uint8_t count;
    uint32_t first_lba;
};

// Gives each parameter its name in test output.
void PrintTo(const SectorRead& c, std::ostream* os) { *os << c.name; }

class DiskRead : public Disk, public ::testing::WithParamInterface<SectorRead> {};

// Each sector brings its own interrupt and status 0x58. Its 512 bytes must equal pattern_byte at
// each byte's absolute offset in the image. After the last sector the disk settles at 0x50, having
// raised exactly count interrupts.
TEST_P(DiskRead, OneInterruptPerSectorAndTheImageBytes) {
    const SectorRead& c = GetParam();
    rig.out(reg::kDevice, c.device);
    rig.out(reg::kCount, c.count);
    rig.out(reg::kLbaLow, c.low);
    rig.out(reg::kLbaMid, c.mid);
    rig.out(reg::kLbaHigh, c.high);
    rig.out(reg::kCommand, kReadSectors);
    for (int s = 0; s < c.count; ++s) {
        rig.wait_not_busy();
        EXPECT_TRUE(rig.irq_line());
        ASSERT_EQ(rig.status(), 0x58) << "sector " << s;
        auto data = rig.read_bytes(512);
        for (size_t i = 0; i < 512; ++i)
            ASSERT_EQ(data[i], pattern_byte(uint64_t(c.first_lba + s) * 512 + i)) << s << ":" << i;
    }
    EXPECT_EQ(rig.wait_not_busy(), 0x50);
    EXPECT_EQ(rig.rises(), c.count);
}

// The CHS case names cylinder 0, head 2, sector 5. With 16 heads and 63 sectors per track that is
// (0 x 16 + 2) x 63 + (5 - 1) = 130, written as 2 * 63 + 4.
INSTANTIATE_TEST_SUITE_P(Addressing, DiskRead,
                         ::testing::Values(SectorRead{"lba", 0xE0, 100, 0, 0, 3, 100},
                                           SectorRead{"chs", 0xA2, 5, 0, 0, 2, 2 * 63 + 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sector 1007 is the last of 1008, so a count of 2 starting there runs off the end. The command
// ends at 0x51 with IDNF in Error.
TEST_F(Disk, ReadPastTheEndIsIdnf) {
    rig.out(reg::kDevice, 0xE0);
    rig.out(reg::kCount, 2);
    rig.out(reg::kLbaLow, uint8_t(1007));
    rig.out(reg::kLbaMid, uint8_t(1007 >> 8));
    rig.out(reg::kLbaHigh, 0);
    rig.out(reg::kCommand, kReadSectors);
    EXPECT_EQ(rig.wait_not_busy(), 0x51);
    EXPECT_EQ(rig.in(reg::kError) & kIdnf, kIdnf);
}

TEST_F(Disk, WrittenSectorsReadBack) {
    // Loads an LBA-mode task file for count sectors starting at lba, then writes the command.
    auto command = [&](uint8_t cmd, uint32_t lba, uint8_t count) {
        rig.out(reg::kDevice, 0xE0);
        rig.out(reg::kCount, count);
        rig.out(reg::kLbaLow, uint8_t(lba));
        rig.out(reg::kLbaMid, uint8_t(lba >> 8));
        rig.out(reg::kLbaHigh, uint8_t(lba >> 16));
        rig.out(reg::kCommand, cmd);
    };
    command(kWriteSectors, 40, 2);
    // For WRITE SECTORS, DRQ for the first sector comes without an interrupt, and each later
    // sector follows one, so the rise count before sector s is s. The Status read acknowledges
    // each interrupt before the 256 words go out.
    for (int s = 0; s < 2; ++s) {
        ASSERT_EQ(rig.wait_not_busy(), 0x58);
        EXPECT_EQ(rig.rises(), s) << "no interrupt before the first sector";
        rig.status();
        for (int i = 0; i < 256; ++i) rig.out_word(uint16_t(0xA000 + s * 256 + i));
    }
    // The second rise is for completion. Its Status read clears the request before the read-back
    // starts.
    EXPECT_EQ(rig.wait_not_busy(), 0x50);
    EXPECT_EQ(rig.rises(), 2);
    rig.status();
    command(kReadSectors, 40, 2);
    // Read-back: sector 0 must hold words 0xA000 to 0xA0FF and sector 1 words 0xA100 to 0xA1FF, as
    // written.
    for (int s = 0; s < 2; ++s) {
        ASSERT_EQ(rig.wait_not_busy(), 0x58);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(rig.in_word(), 0xA000 + s * 256 + i);
    }
    EXPECT_EQ(rig.wait_not_busy(), 0x50);
}

// A disk attached with false refuses WRITE SECTORS with 0x51 and abort 0x04.
TEST(DiskReadOnly, WriteIsRejected) {
    ImageFixture image(16, 512);
    Rig rig(0);
    rig.channel.attach(0, std::make_unique<AtaDisk>(image.path(), false));
    rig.out(reg::kDevice, 0xE0);
    rig.out(reg::kCount, 1);
    rig.out(reg::kCommand, kWriteSectors);
    EXPECT_EQ(rig.wait_not_busy(), 0x51);
    EXPECT_EQ(rig.in(reg::kError), 0x04);
}

}  // namespace
}  // namespace pcsim::test
