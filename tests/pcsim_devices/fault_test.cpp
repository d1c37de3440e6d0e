// Every fault-injection knob, driven through the ports.
#include <functional>

#include "rig.h"

namespace pcsim::test {
namespace {

using namespace ata;

// One knob: arm sets fields on the device's AtaFaults before anything runs, and check drives the
// ports and asserts what that knob produces.
struct FaultCase {
    const char* name;
    std::function<void(AtaFaults&)> arm;
    std::function<void(Rig&)> check;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

// Each case gets a 16-block disc as master of a fresh default rig. arm reaches the faults through
// device(0), and check runs against the same rig.
TEST_P(Faults, KnobDoesWhatItSays) {
    ImageFixture iso(16);
    Rig rig;
    rig.channel.attach(0, std::make_unique<AtapiCdrom>(iso.path()));
    rig.select(0);
    GetParam().arm(rig.channel.device(0)->faults);
    GetParam().check(rig);
}

// Reads a 2-block READ(12) with limit 2048, counting interrupts per block.
std::vector<int> rises_per_phase(Rig& rig) {
    // A 2-block transfer with a 2048-byte limit has three phases: two data blocks and the
    // completion. The baseline is reset after each Status read, which also acknowledges, so each
    // entry counts only its own phase's interrupts. The loop stops at the first status without
    // DRQ.
    std::vector<int> rises;
    rig.send_packet(read12(0, 2), 2048);
    int before = rig.rises();
    for (;;) {
        rig.wait_not_busy();
        rises.push_back(rig.rises() - before);
        uint8_t s = rig.status();
        before = rig.rises();
        if (!(s & kDrq)) break;
        rig.read_bytes(rig.byte_count());
    }
    return rises;
}

// With the rises_per_phase helper, drop_irqs=1 loses the first block's interrupt, giving {0,1,1},
// and drop_irqs=3 loses all three.
const FaultCase kCases[] = {
    {"busyTicks", [](AtaFaults& f) { f.busy_ticks = 30; },
     [](Rig& rig) {
         rig.send_packet(simple_packet(atapi::kTestUnitReady), 0);
         // BSY is held for 30 ticks. 100000 instructions plus 29 ticks leave the device busy, and
         // the 30th tick ends it.
         rig.clock.advance(100000);
         rig.clock.advance_ticks(29);
         EXPECT_EQ(rig.alt_status(), kBsy) << "instructions alone do not end it";
         rig.clock.advance_ticks(1);
         EXPECT_EQ(rig.alt_status(), 0x50);
     }},
    {"dropFirstBlockIrq", [](AtaFaults& f) { f.drop_irqs = 1; },
     [](Rig& rig) { EXPECT_EQ(rises_per_phase(rig), (std::vector<int>{0, 1, 1})); }},
    {"dropAll", [](AtaFaults& f) { f.drop_irqs = 3; },
     [](Rig& rig) { EXPECT_EQ(rises_per_phase(rig), (std::vector<int>{0, 0, 0})); }},
    {"repeatIrq", [](AtaFaults& f) { f.repeat_irqs = 1; },
     [](Rig& rig) {
         // With repeat_irqs=1 the device raises its request once more after the Status read that
         // acknowledged the first. A second Status read clears it, and no third rise follows.
         rig.send_packet(simple_packet(atapi::kTestUnitReady), 0);
         rig.wait_not_busy();
         EXPECT_EQ(rig.rises(), 1);
         EXPECT_EQ(rig.status(), 0x50);
         EXPECT_EQ(rig.rises(), 2) << "raised again after the Status read";
         EXPECT_TRUE(rig.irq_line());
         rig.status();
         EXPECT_FALSE(rig.irq_line());
         EXPECT_EQ(rig.rises(), 2) << "only once";
     }},
    {"spuriousAfterPacket", [](AtaFaults& f) { f.spurious_irqs_after_packet = 1; },
     [](Rig& rig) {
         // Clearing bit 7 of the slave mask unmasks IRQ 15 so the pulse after the packet reaches
         // the 8259. The line is already low and the device still busy at acknowledge time. The
         // 8259 therefore answers 0x77 with nothing in service, and only the master gets an EOI
         // before the real data interrupt arrives.
         rig.pic.out(0xA1, 0x0E, 1);
         rig.send_packet(read12(0, 1), 2048);
         EXPECT_EQ(rig.rises(), 1) << "a pulse with no device cause";
         EXPECT_FALSE(rig.irq_line());
         EXPECT_EQ(rig.alt_status() & kBsy, kBsy) << "the device itself is still busy";
         EXPECT_EQ(rig.pic.acknowledge(), 0x77);
         rig.pic.out(0xA0, 0x0B, 1);
         EXPECT_EQ(rig.pic.in(0xA0, 1), 0x00) << "spurious: IRQ 15 not in service";
         rig.pic.out(0x20, 0x20, 1);
         rig.wait_not_busy();
         EXPECT_EQ(rig.pic.pending_vector(), 0x77) << "the real data interrupt follows";
     }},
    {"wrongByteCount", [](AtaFaults& f) {
         f.wrong_byte_count_blocks = 1;
         f.wrong_byte_count = 0x0400;
     },
     [](Rig& rig) {
         // The first block reports a byte count of 0x400 but still carries 2048 bytes. Reading
         // from LBA 1, the last byte is pattern byte 2048 + 2047, and the second block reports
         // 2048 again.
         rig.send_packet(read12(1, 2), 2048);
         rig.wait_not_busy();
         EXPECT_EQ(rig.byte_count(), 0x0400);
         auto data = rig.read_bytes(2048);  // the real block is still 2048 bytes
         EXPECT_EQ(data[2047], pattern_byte(2048 + 2047));
         rig.wait_not_busy();
         EXPECT_EQ(rig.byte_count(), 2048) << "only the next block lies";
     }},
    {"failNextWithSense", [](AtaFaults& f) { f.fail_next = AtaFaults::Failure{0, 3, 0x11, 0, 0}; },
     [](Rig& rig) {
         // Failure{0, 3, 0x11, 0, 0}: with error value 0, Error takes sense key 3 in its upper
         // four bits, giving 0x30, and the drive keeps sense key 3 and ASC 0x11. The next READ(12)
         // succeeds, so one command uses up the fault.
         rig.send_packet(read12(0, 1), 2048);
         EXPECT_EQ(rig.wait_not_busy(), 0x51);
         EXPECT_EQ(rig.in(reg::kError), 0x30);
         EXPECT_EQ(rig.rises(), 1);
         auto* cd = rig.channel.device_as<AtapiCdrom>(0);
         EXPECT_EQ(cd->sense_key(), 3);
         EXPECT_EQ(cd->sense_asc(), 0x11);
         rig.send_packet(read12(0, 1), 2048);
         uint8_t end = 0;
         EXPECT_EQ(rig.read_blocks(end).size(), 1u);
         EXPECT_EQ(end, 0x50) << "only the next command fails";
     }},
    {"failNextWithErrorValue", [](AtaFaults& f) { f.fail_next = AtaFaults::Failure{0x24, 5, 0x24, 0, 0}; },
     [](Rig& rig) {
         // A nonzero first field goes to Error as given: 0x24 here, not the 0x50 that sense key 5
         // would give.
         rig.send_packet(simple_packet(atapi::kReadCapacity), 8);
         EXPECT_EQ(rig.wait_not_busy(), 0x51);
         EXPECT_EQ(rig.in(reg::kError), 0x24);
     }},
    {"failAfterTwoBlocks", [](AtaFaults& f) { f.fail_next = AtaFaults::Failure{0, 3, 0x11, 0, 2}; },
     [](Rig& rig) {
         // The last field, 2, lets two of the four blocks through before the failure. Its Error is
         // 0x30, from sense key 3.
         rig.send_packet(read12(0, 4), 2048);
         uint8_t end = 0;
         auto blocks = rig.read_blocks(end);
         EXPECT_EQ(blocks.size(), 2u);
         EXPECT_EQ(end, 0x51);
         EXPECT_EQ(rig.in(reg::kError), 0x30);
     }},
    {"failNextAtaCommand", [](AtaFaults& f) { f.fail_next = AtaFaults::Failure{0x04, 0, 0, 0, 0}; },
     [](Rig& rig) {
         // The failure also applies to an ATA command: IDENTIFY PACKET DEVICE ends at 0x51 with
         // the given 0x04.
         rig.out(reg::kCommand, kIdentifyPacket);
         EXPECT_EQ(rig.wait_not_busy(), 0x51);
         EXPECT_EQ(rig.in(reg::kError), 0x04);
     }},
    {"mediumChangeAtTheSecondPacket", [](AtaFaults& f) { f.medium_change_at_packet = 2; },
     [](Rig& rig) {
         // Four TEST UNIT READY commands, with the change armed at packet 2: packet 1 has no
         // sense, 2 reports NOT READY, 3 UNIT ATTENTION and 4 is clean again. Each Status read
         // clears the interrupt before the next packet.
         auto* cd = rig.channel.device_as<AtapiCdrom>(0);
         std::vector<int> senses;
         for (int i = 0; i < 4; ++i) {
             rig.send_packet(simple_packet(atapi::kTestUnitReady), 0);
             rig.wait_not_busy();
             rig.status();
             senses.push_back(cd->sense_key());
         }
         EXPECT_EQ(senses, (std::vector<int>{0, atapi::kNotReady, atapi::kUnitAttention, 0}));
     }},
    {"ejectedDisc", [](AtaFaults&) {},
     [](Rig& rig) {
         // After eject a read fails with 0x20 in Error, sense key 2 in the upper nibble.
         rig.channel.device_as<AtapiCdrom>(0)->eject();
         rig.send_packet(read12(0, 1), 2048);
         EXPECT_EQ(rig.wait_not_busy(), 0x51);
         EXPECT_EQ(rig.in(reg::kError), 0x20);
     }},
};

INSTANTIATE_TEST_SUITE_P(Knobs, Faults, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk fault whose last field is 1: the first of three sectors arrives at 0x58, then the command
// fails at 0x51 with the given 0x40.
TEST(DiskFaults, FailAfterOneSector) {
    ImageFixture image(64, 512);
    Rig rig(0);
    rig.channel.attach(0, std::make_unique<AtaDisk>(image.path()));
    rig.channel.device(0)->faults.fail_next = AtaFaults::Failure{0x40, 0, 0, 0, 1};
    rig.out(reg::kDevice, 0xE0);
    rig.out(reg::kCount, 3);
    rig.out(reg::kCommand, kReadSectors);
    EXPECT_EQ(rig.wait_not_busy(), 0x58);
    rig.read_bytes(512);
    EXPECT_EQ(rig.wait_not_busy(), 0x51);
    EXPECT_EQ(rig.in(reg::kError), 0x40);
}

// A spurious pulse on an empty channel still counts as one rise. With IRQ 15 unmasked the 8259
// hands out 0x77, but its in-service register, read through OCW3 0x0B, stays 0.
TEST(ChannelFaults, SpuriousPulseReachesThePicAsSpurious) {
    Rig rig;
    rig.pic.out(0xA1, 0x0E, 1);
    rig.channel.pulse_spurious_irq();
    EXPECT_EQ(rig.rises(), 1);
    EXPECT_EQ(rig.pic.acknowledge(), 0x77);
    rig.pic.out(0xA0, 0x0B, 1);
    EXPECT_EQ(rig.pic.in(0xA0, 1), 0x00);
}

}  // namespace
}  // namespace pcsim::test
