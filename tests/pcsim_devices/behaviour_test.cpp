// The behaviour switches (AtaBehaviour) and the device settings drivers are
// tried against: each gives the other emulated PC's answer, and only that.
#include "rig.h"

namespace pcsim::test {
namespace {

using namespace ata;

struct Switched {
    ImageFixture iso{16};
    Rig rig;
    explicit Switched(void (*set)(AtaBehaviour&), bool slave = false) {
        if (set) set(rig.channel.behaviour);
        rig.channel.attach(slave ? 1 : 0, std::make_unique<AtapiCdrom>(iso.path()));
        rig.select(slave ? 1 : 0);
    }
};

TEST(Behaviour, ZeroLimitAbortsWithReasonThreeAndAnInterruptByDefault) {
    Switched s(nullptr);
    s.rig.send_packet(read12(0, 1), 0);
    EXPECT_EQ(s.rig.wait_not_busy(), 0x51);
    EXPECT_EQ(s.rig.in(reg::kCount), 0x03);
    EXPECT_EQ(s.rig.rises(), 1);
}

TEST(Behaviour, ZeroLimitAbortsSilentlyWithReasonOne) {
    Switched s([](AtaBehaviour& b) { b.zero_limit_aborts_silently = true; });
    s.rig.send_packet(read12(0, 1), 0);
    EXPECT_EQ(s.rig.wait_not_busy(), 0x51);
    EXPECT_EQ(s.rig.in(reg::kCount), 0x01);
    EXPECT_EQ(s.rig.in(reg::kError) & kAbrt, kAbrt);
    EXPECT_EQ(s.rig.rises(), 0) << "no interrupt";
}

TEST(Behaviour, AbsentSlaveMirrorsTheMaster) {
    Switched s([](AtaBehaviour& b) { b.absent_slave_mirrors_master = true; });
    s.rig.out(reg::kLbaMid, 0x34);
    s.rig.select(1);
    EXPECT_EQ(s.rig.in(reg::kDevice), 0xBE) << "the written value, bits 7 and 5 set";
    EXPECT_EQ(s.rig.status(), 0x50) << "the master's status";
    EXPECT_EQ(s.rig.alt_status(), 0x50);
    EXPECT_EQ(s.rig.in(reg::kLbaMid), 0x34) << "writes read back";
    s.rig.out(reg::kCommand, kIdentifyPacket);
    s.rig.clock.advance(10000);
    EXPECT_EQ(s.rig.status(), 0x50) << "the command reached nobody";
    EXPECT_EQ(s.rig.rises(), 0);
}

TEST(Behaviour, AbsentSlaveReadsZeroByDefault) {
    Switched s(nullptr);
    s.rig.select(1);
    EXPECT_EQ(s.rig.in(reg::kDevice), 0x00);
    EXPECT_EQ(s.rig.status(), 0x00);
}

TEST(Behaviour, CommandToAnEmptyChannelInterrupts) {
    Rig rig;
    rig.channel.behaviour.interrupt_for_absent_device = true;
    rig.select(0);
    rig.out(reg::kCommand, kIdentifyPacket);
    EXPECT_EQ(rig.rises(), 1);
    EXPECT_TRUE(rig.irq_line());
    EXPECT_EQ(rig.status(), 0x00);
    EXPECT_FALSE(rig.irq_line()) << "lowered by the Status read";
}

TEST(Behaviour, CommandToAnAbsentMasterInterrupts) {
    Switched s([](AtaBehaviour& b) { b.interrupt_for_absent_device = true; }, true);
    s.rig.select(0);
    s.rig.out(reg::kCommand, kIdentifyPacket);
    EXPECT_EQ(s.rig.rises(), 1);
    EXPECT_EQ(s.rig.status(), 0x41);
    EXPECT_EQ(s.rig.in(reg::kError), kAbrt);
    EXPECT_FALSE(s.rig.irq_line());
}

TEST(Behaviour, CommandToAnEmptyChannelIsSilentByDefault) {
    Rig rig;
    rig.select(0);
    rig.out(reg::kCommand, kIdentifyPacket);
    EXPECT_EQ(rig.rises(), 0);
}

TEST(Behaviour, ErrorsShowStatus41hAndIllegalRequest50h) {
    Switched s([](AtaBehaviour& b) { b.error_status_41h = true; });
    s.rig.send_packet(read12(1000, 1), 2048);  // past the end: ILLEGAL REQUEST
    EXPECT_EQ(s.rig.wait_not_busy(), 0x41);
    EXPECT_EQ(s.rig.in(reg::kError), 0x50);
    Switched d(nullptr);
    d.rig.send_packet(read12(1000, 1), 2048);
    EXPECT_EQ(d.rig.wait_not_busy(), 0x51);
    EXPECT_EQ(d.rig.in(reg::kError), 0x54);
}

TEST(DeviceSettings, IdentifyWordZeroAndReportedBlockLength) {
    Switched s(nullptr);
    auto* cd = s.rig.channel.device_as<AtapiCdrom>(0);
    cd->identify_word0 = 0x8180;
    cd->reported_block_length = 0x10000;
    s.rig.out(reg::kCommand, kIdentifyPacket);
    s.rig.wait_not_busy();
    auto id = s.rig.read_bytes(512);
    EXPECT_EQ(id[0] | id[1] << 8, 0x8180);
    s.rig.wait_not_busy();
    s.rig.send_packet(simple_packet(atapi::kReadCapacity), 8);
    s.rig.wait_not_busy();
    auto cap = s.rig.read_bytes(8);
    EXPECT_EQ(cap[4], 0x00);
    EXPECT_EQ(cap[5], 0x01);
    EXPECT_EQ(cap[6], 0x00);
    EXPECT_EQ(cap[7], 0x00);
}

TEST(DeviceFaults, EndWithoutDataCompletesWhereTheFirstBlockWasDue) {
    Switched s(nullptr);
    s.rig.channel.device(0)->faults.end_without_data = 1;
    s.rig.send_packet(read12(0, 2), 2048);
    EXPECT_EQ(s.rig.wait_not_busy(), 0x50);
    EXPECT_EQ(s.rig.rises(), 1) << "completion interrupt";
    s.rig.status();
    s.rig.send_packet(read12(0, 1), 2048);
    uint8_t end = 0;
    EXPECT_EQ(s.rig.read_blocks(end).size(), 1u) << "only the next command";
}

}  // namespace
}  // namespace pcsim::test
