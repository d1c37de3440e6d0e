// Channel-level behaviour: decoding, selection, absent devices, the
// interrupt line, nIEN, software reset and port counts.
#include "rig.h"

namespace pcsim::test {
namespace {

using namespace ata;

// Rig(0) builds the primary channel and Rig(1) the secondary. Each channel decodes its eight
// command-block ports and one control port, so the neighbouring 0x3F7 and the other channel's
// 0x170 must be refused. Each channel reports its own line, 14 or 15.
TEST(Channel, DecodesItsPortsOnly) {
    Rig primary(0), secondary(1);
    EXPECT_TRUE(primary.channel.handles(0x1F0));
    EXPECT_TRUE(primary.channel.handles(0x1F7));
    EXPECT_TRUE(primary.channel.handles(0x3F6));
    EXPECT_FALSE(primary.channel.handles(0x3F7));
    EXPECT_FALSE(primary.channel.handles(0x170));
    EXPECT_TRUE(secondary.channel.handles(0x177));
    EXPECT_TRUE(secondary.channel.handles(0x376));
    EXPECT_EQ(primary.channel.irq_line(), 14);
    EXPECT_EQ(secondary.channel.irq_line(), 15);
}

// With no device attached, the writes to Device, LBA Mid and Command go nowhere. Every
// command-block offset and Alternate Status read back 0, and the line never rises. The default Rig
// is the secondary channel, as the port counts at 0x170 further down show.
TEST(Channel, EmptyChannelReadsZeroEverywhere) {
    Rig rig;
    rig.out(reg::kDevice, 0x0E);
    rig.out(reg::kLbaMid, 0x12);
    rig.out(reg::kCommand, kIdentifyPacket);
    for (int offset = 0; offset <= 7; ++offset) EXPECT_EQ(rig.in(offset), 0) << offset;
    EXPECT_EQ(rig.alt_status(), 0);
    EXPECT_EQ(rig.rises(), 0);
}

// Only a master is attached, so selecting the slave position gives offsets 1 to 7 reading 0, even
// after the command and 1000 instructions. The master's Status of 0x50 shows the command never
// reached it. The loop starts at offset 1, so the data register is not checked.
TEST(Channel, AbsentSlaveReadsZero) {
    ImageFixture iso(4);
    Rig rig;
    rig.channel.attach(0, std::make_unique<AtapiCdrom>(iso.path()));
    rig.select(1);
    rig.out(reg::kCommand, kIdentifyPacket);
    rig.clock.advance(1000);
    for (int offset = 1; offset <= 7; ++offset) EXPECT_EQ(rig.in(offset), 0) << offset;
    EXPECT_EQ(rig.alt_status(), 0);
    rig.select(0);
    EXPECT_EQ(rig.status(), 0x50) << "the master did not see the command";
}

// Only a slave is present, so selecting the master position reads 0 until a command is written.
// The channel itself then answers 0x41 with abort 0x04 in Error and does not raise the line, while
// the slave's own Status stays 0x50.
TEST(Channel, AbsentMasterBesideSlaveRejectsCommands) {
    ImageFixture iso(4);
    Rig rig;
    rig.channel.attach(1, std::make_unique<AtapiCdrom>(iso.path()));
    rig.select(0);
    EXPECT_EQ(rig.status(), 0x00);
    rig.out(reg::kCommand, kIdentifyPacket);
    EXPECT_EQ(rig.status(), 0x41);
    EXPECT_EQ(rig.in(reg::kError), 0x04);
    EXPECT_EQ(rig.rises(), 0);
    rig.select(1);
    EXPECT_EQ(rig.status(), 0x50) << "the slave itself is untouched";
}

// Bits 7 and 5 read back as 1 whatever was written, so 0x0E reads 0xAE. 0x1E also sets bit 4,
// which selects the slave, and reads 0xBE. Both positions are filled, so either selection answers.
TEST(Channel, DeviceRegisterReadsBackWithObsoleteBitsSet) {
    ImageFixture iso(4);
    Rig rig;
    rig.channel.attach(0, std::make_unique<AtapiCdrom>(iso.path()));
    rig.channel.attach(1, std::make_unique<AtapiCdrom>(iso.path()));
    rig.out(reg::kDevice, 0x0E);
    EXPECT_EQ(rig.in(reg::kDevice), 0xAE);
    rig.out(reg::kDevice, 0x1E);
    EXPECT_EQ(rig.in(reg::kDevice), 0xBE);
}

// The slave finishes TEST UNIT READY and asserts its request, but the channel drives the line only
// from the selected device. Selecting the master hides the request and reselecting shows it again.
// Reading Alternate Status leaves the request; reading Status clears it.
TEST(Channel, SelectedDeviceAloneDrivesTheLine) {
    ImageFixture iso(4);
    Rig rig;
    rig.channel.attach(0, std::make_unique<AtapiCdrom>(iso.path()));
    rig.channel.attach(1, std::make_unique<AtapiCdrom>(iso.path()));
    rig.select(1);
    rig.send_packet(simple_packet(atapi::kTestUnitReady), 0);
    rig.wait_not_busy();
    EXPECT_TRUE(rig.irq_line());
    rig.select(0);
    EXPECT_FALSE(rig.irq_line()) << "master selected: slave's request not driven";
    rig.select(1);
    EXPECT_TRUE(rig.irq_line());
    EXPECT_EQ(rig.alt_status(), 0x50);
    EXPECT_TRUE(rig.irq_line()) << "Alternate Status leaves the request";
    EXPECT_EQ(rig.status(), 0x50);
    EXPECT_FALSE(rig.irq_line()) << "Status acknowledges it";
}

// nIEN is set in Device Control before the command. The command still completes with 0x50, but the
// line stays low, no rise is counted and the slave 8259's request register sees nothing.
TEST(Channel, NienKeepsTheLineLow) {
    ImageFixture iso(4);
    Rig rig;
    rig.channel.attach(0, std::make_unique<AtapiCdrom>(iso.path()));
    rig.select(0);
    rig.control(kNien);
    rig.send_packet(simple_packet(atapi::kTestUnitReady), 0);
    EXPECT_EQ(rig.wait_not_busy(), 0x50);
    EXPECT_FALSE(rig.irq_line());
    EXPECT_EQ(rig.rises(), 0);
    EXPECT_EQ(rig.pic.irr(PicPair::kSlave), 0);
}

// IDENTIFY PACKET DEVICE leaves the slave at 0x58 with data waiting. Setting SRST makes Alternate
// Status read BSY alone, and writing 0 ends the reset. Afterwards the master is selected (0xA0)
// and the disk reads 0x50 with LBA Mid 0. The packet device reads Status 0, its 0x14/0xEB
// signature in LBA Mid/High and 0x01 in Error.
TEST(Channel, SoftwareResetSetsSignaturesAndSelectsMaster) {
    ImageFixture iso(4), disk(8, 512);
    Rig rig;
    rig.channel.attach(0, std::make_unique<AtaDisk>(disk.path()));
    rig.channel.attach(1, std::make_unique<AtapiCdrom>(iso.path()));
    rig.select(1);
    rig.out(reg::kCommand, kIdentifyPacket);
    rig.wait_not_busy();
    ASSERT_EQ(rig.alt_status(), 0x58);
    rig.control(kSrst);
    EXPECT_EQ(rig.alt_status(), kBsy);
    rig.control(0);
    EXPECT_EQ(rig.in(reg::kDevice), 0xA0) << "master selected after reset";
    EXPECT_EQ(rig.status(), 0x50);
    EXPECT_EQ(rig.in(reg::kLbaMid), 0x00);
    rig.select(1);
    EXPECT_EQ(rig.status(), 0x00) << "packet device: DRDY clear after reset";
    EXPECT_EQ(rig.in(reg::kLbaMid), 0x14);
    EXPECT_EQ(rig.in(reg::kLbaHigh), 0xEB);
    EXPECT_EQ(rig.in(reg::kError), 0x01);
}

// The trace callback collects each line the channel writes, and port_counts keys reads and writes
// by absolute port. This run gives 256 word reads of data port 0x170, one write each to Device
// 0x176 (from select) and Command 0x177, one Status read at 0x177, and Alternate Status reads at
// 0x376 from wait_not_busy. Trace lines begin with "ata1: ".
TEST(Channel, CountsPortAccessesAndTraces) {
    ImageFixture iso(4);
    Rig rig;
    std::vector<std::string> lines;
    rig.channel.trace = [&](const std::string& line) { lines.push_back(line); };
    rig.channel.attach(0, std::make_unique<AtapiCdrom>(iso.path()));
    rig.select(0);
    rig.out(reg::kCommand, kIdentifyPacket);
    rig.wait_not_busy();
    for (int i = 0; i < 256; ++i) rig.in_word();
    rig.status();
    const auto& counts = rig.channel.port_counts();
    EXPECT_EQ(counts.at(0x170).reads, 256u);
    EXPECT_EQ(counts.at(0x176).writes, 1u);
    EXPECT_EQ(counts.at(0x177).writes, 1u);
    EXPECT_EQ(counts.at(0x177).reads, 1u);
    EXPECT_GE(counts.at(0x376).reads, 1u);
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("ata1: ", 0), 0u);
}

// A byte-wide read of the data register returns the IDENTIFY data one byte at a time: the first
// word gives 0xC0 and then 0x85.
TEST(Channel, DataRegisterTakesBytes) {
    ImageFixture iso(4);
    Rig rig;
    rig.channel.attach(0, std::make_unique<AtapiCdrom>(iso.path()));
    rig.select(0);
    rig.out(reg::kCommand, kIdentifyPacket);
    rig.wait_not_busy();
    EXPECT_EQ(rig.in(reg::kData), 0xC0);
    EXPECT_EQ(rig.in(reg::kData), 0x85);
}

// No deadline exists while the device is idle. Writing the command sets one 200 instructions
// ahead. update() at 199 instructions leaves the line low, and at 200 it raises the line with no
// register access.
TEST(Channel, NextDeadlineAndUpdateRaiseTheInterruptWithoutPortAccess) {
    ImageFixture iso(4);
    Rig rig;
    rig.channel.attach(0, std::make_unique<AtapiCdrom>(iso.path()));
    rig.select(0);
    EXPECT_FALSE(rig.channel.next_deadline());
    rig.out(reg::kCommand, kIdentifyPacket);
    auto deadline = rig.channel.next_deadline();
    ASSERT_TRUE(deadline);
    EXPECT_EQ(*deadline, rig.clock.instructions() + 200);
    rig.clock.advance(199);
    rig.channel.update();
    EXPECT_FALSE(rig.irq_line());
    rig.clock.advance(1);
    rig.channel.update();
    EXPECT_TRUE(rig.irq_line());
}

}  // namespace
}  // namespace pcsim::test
