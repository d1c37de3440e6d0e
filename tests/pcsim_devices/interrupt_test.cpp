// A CD-ROM on the secondary channel delivering IRQ 15 through a real 8259
// pair, as the driver's interrupt course sees it.
#include "rig.h"

namespace pcsim::test {
namespace {

using namespace ata;

// Fixture: a 64-block disc as master of the default secondary rig. slave_isr selects the
// in-service register with OCW3 0x0B and reads it. end_of_interrupt sends a non-specific EOI to
// both chips, since IRQ 15 leaves the slave input and the master's cascade input in service.
class SecondaryIrq : public ::testing::Test {
protected:
    SecondaryIrq() : iso(64) {
        rig.channel.attach(0, std::make_unique<AtapiCdrom>(iso.path()));
        rig.select(0);
    }
    uint8_t slave_isr() {
        rig.pic.out(0xA0, 0x0B, 1);
        return uint8_t(rig.pic.in(0xA0, 1));
    }
    void end_of_interrupt() {
        rig.pic.out(0x20, 0x20, 1);
        rig.pic.out(0xA0, 0x20, 1);
    }
    ImageFixture iso;
    Rig rig;
};

// The completion arrives while IRQ 15 is masked, so nothing is pending. Clearing bit 7 of the
// slave mask presents it at once as 0x77. Count then holds interrupt reason 0x03, and after the
// EOI no second copy is pending.
TEST_F(SecondaryIrq, CompletionWhileMaskedIsDeliveredOnceOnUnmask) {
    rig.send_packet(simple_packet(atapi::kTestUnitReady), 0);
    EXPECT_EQ(rig.wait_not_busy(), 0x50);
    EXPECT_FALSE(rig.pic.pending_vector()) << "IRQ 15 masked as the BIOS leaves it";
    rig.pic.out(0xA1, uint8_t(rig.pic.in(0xA1, 1) & ~0x80), 1);
    ASSERT_EQ(rig.pic.pending_vector(), 0x77) << "stale interrupt at once";
    EXPECT_EQ(rig.pic.acknowledge(), 0x77);
    EXPECT_EQ(rig.alt_status(), 0x50);
    EXPECT_EQ(rig.in(reg::kCount), 0x03);
    EXPECT_EQ(slave_isr(), 0x80) << "in service until EOI";
    end_of_interrupt();
    EXPECT_EQ(slave_isr(), 0x00);
    EXPECT_FALSE(rig.pic.pending_vector()) << "only one stale interrupt";
}

// With IRQ 15 unmasked, each of the three blocks and the completion deliver 0x77. Acknowledge and
// EOI come before the Status read, and after that read nothing is pending.
TEST_F(SecondaryIrq, EveryBlockInterruptsWhenUnmasked) {
    rig.pic.out(0xA1, 0x0E, 1);
    rig.send_packet(read12(10, 3), 2048);
    int delivered = 0;
    for (int block = 0; block < 3; ++block) {
        rig.wait_not_busy();
        ASSERT_EQ(rig.pic.pending_vector(), 0x77) << "block " << block;
        EXPECT_EQ(rig.pic.acknowledge(), 0x77);
        delivered++;
        end_of_interrupt();
        EXPECT_EQ(rig.status(), 0x58);
        EXPECT_FALSE(rig.pic.pending_vector());
        rig.read_bytes(rig.byte_count());
    }
    rig.wait_not_busy();
    EXPECT_EQ(rig.pic.acknowledge(), 0x77);
    end_of_interrupt();
    EXPECT_EQ(rig.status(), 0x50);
    EXPECT_EQ(delivered, 3);
}

TEST_F(SecondaryIrq, StatusReadBeforeAcknowledgeLeavesASpuriousIrq15) {
    // The device asserts its line while the host reads Status: the request
    // vanishes before the acknowledge, as in the well-known race.
    rig.pic.out(0xA1, 0x0E, 1);
    // The device finishes within 10000 instructions and asserts its request, but the Status read
    // drops it. The acknowledge that follows gets 0x77 as a spurious vector. The slave ISR is
    // empty, while the master shows bit 2, its cascade input, in service.
    rig.send_packet(simple_packet(atapi::kTestUnitReady), 0);
    rig.clock.advance(10000);
    EXPECT_EQ(rig.status(), 0x50);
    EXPECT_EQ(rig.pic.acknowledge(), 0x77);
    EXPECT_EQ(slave_isr(), 0x00) << "spurious: nothing in service on the slave";
    rig.pic.out(0x20, 0x0B, 1);
    EXPECT_EQ(rig.pic.in(0x20, 1), 0x04) << "master has the cascade in service";
}

// nIEN holds the request inside the device. Nothing reaches the 8259 until the control register is
// cleared, and then 0x77 is pending.
TEST_F(SecondaryIrq, NienSuppressesDelivery) {
    rig.pic.out(0xA1, 0x0E, 1);
    rig.control(kNien);
    rig.send_packet(simple_packet(atapi::kTestUnitReady), 0);
    rig.wait_not_busy();
    EXPECT_FALSE(rig.pic.pending_vector());
    rig.control(0);
    EXPECT_EQ(rig.pic.pending_vector(), 0x77) << "request still pending in the device";
}

}  // namespace
}  // namespace pcsim::test
