// The behaviour switches (AtaBehaviour) and the device settings drivers are
// tried against: each gives the other emulated PC's answer, and only that.
#include <algorithm>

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

TEST(Behaviour, IllegalRequestGivesError50hWithStatus51h) {
    Switched s([](AtaBehaviour& b) { b.illegal_request_error_50h = true; });
    s.rig.send_packet(simple_packet(0xFF), 2048);
    EXPECT_EQ(s.rig.wait_not_busy(), 0x51);
    EXPECT_EQ(s.rig.in(reg::kError), 0x50);
}

TEST(Behaviour, RequestSenseByteZeroHasTheValidBit) {
    for (bool valid : {false, true}) {
        Switched s([](AtaBehaviour&) {});
        s.rig.channel.behaviour.sense_valid_bit = valid;
        s.rig.send_packet(simple_packet(atapi::kRequestSense, 18), 2048);
        uint8_t end = 0;
        auto blocks = s.rig.read_blocks(end);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].data[0], valid ? 0xF0 : 0x70);
    }
}

// Reads Status and Alternate Status in turn n times; returns the values.
std::vector<uint8_t> status_reads(Rig& rig, int n) {
    std::vector<uint8_t> seen;
    for (int i = 0; i < n; ++i) seen.push_back(i % 2 ? rig.status() : rig.alt_status());
    return seen;
}

TEST(Behaviour, StatusIndexBitOnEveryTenthReadOfEitherRegister) {
    Switched s([](AtaBehaviour& b) { b.status_index_every_tenth_read = true; });
    auto seen = status_reads(s.rig, 30);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(seen[i], (i + 1) % 10 == 0 ? 0x52 : 0x50) << "read " << i + 1;
    // While data wait: 58h reads 5Ah.
    s.rig.send_packet(read12(0, 1), 2048);
    s.rig.clock.advance(10000);
    std::vector<uint8_t> during;
    for (int i = 0; i < 10; ++i) during.push_back(s.rig.alt_status());
    EXPECT_EQ(std::count(during.begin(), during.end(), 0x5A), 1);
    EXPECT_EQ(std::count(during.begin(), during.end(), 0x58), 9);
    Switched d(nullptr);
    auto plain = status_reads(d.rig, 30);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), 0x50), 30) << "never by default";
}

TEST(Behaviour, CommandWhileDrqDropsTheTransferAndRunsTheNewPacket) {
    Switched s([](AtaBehaviour& b) { b.command_accepted_during_drq = true; });
    s.rig.send_packet(read12(0, 2), 2048);
    s.rig.wait_not_busy();
    ASSERT_EQ(s.rig.status(), 0x58);
    s.rig.read_bytes(100);  // the host gives up on the first block
    s.rig.send_packet(read12(5, 1), 1024);  // limit written and A0h taken while DRQ is set
    uint8_t end = 0;
    auto blocks = s.rig.read_blocks(end);
    ASSERT_EQ(blocks.size(), 2u) << "only the new command's data";
    EXPECT_EQ(blocks[0].size, 1024);
    EXPECT_EQ(blocks[0].data[0], pattern_byte(5 * 2048));
    EXPECT_EQ(blocks[1].data[1023], pattern_byte(6 * 2048 - 1));
    EXPECT_EQ(end, 0x50);
}

TEST(Behaviour, ReadPastTheLastBlockSendsWhatExists) {
    struct Case {
        const char* name;
        bool on;
        uint32_t lba, count;
        size_t blocks;
        uint8_t end, error;
    };
    const Case cases[] = {
        {"switch on, two from the last", true, 15, 2, 1, 0x50, 0},
        {"switch on, starting past the end", true, 16, 1, 0, 0x51, 0x54},
        {"default, two from the last", false, 15, 2, 0, 0x51, 0x54},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Switched s(nullptr);  // a 16-block disc
        s.rig.channel.behaviour.read_past_end_sends_what_exists = c.on;
        s.rig.send_packet(read12(c.lba, c.count), 2048);
        uint8_t end = 0;
        auto blocks = s.rig.read_blocks(end);
        EXPECT_EQ(blocks.size(), c.blocks);
        if (!blocks.empty()) {
            EXPECT_EQ(blocks[0].data[2047], pattern_byte(16 * 2048 - 1));
        }
        EXPECT_EQ(end, c.end);
        if (c.error) {
            EXPECT_EQ(s.rig.in(reg::kError), c.error);
        }
        EXPECT_EQ(s.rig.in(reg::kCount), 0x03);
    }
}

TEST(Behaviour, ZeroLimitStopsTheMachine) {
    Switched s([](AtaBehaviour& b) {
        b.zero_limit_stops_machine = true;
        b.zero_limit_aborts_silently = true;  // the stop takes precedence
    });
    EXPECT_FALSE(s.rig.channel.stop_request());
    s.rig.send_packet(read12(0, 1), 0);
    s.rig.clock.advance(10000);
    s.rig.channel.update();
    ASSERT_TRUE(s.rig.channel.stop_request());
    EXPECT_NE(s.rig.channel.stop_request()->find("byte-count limit of 0"), std::string::npos);
    EXPECT_EQ(s.rig.alt_status() & kDrq, 0) << "no data offered";
    EXPECT_EQ(s.rig.rises(), 0);
    s.rig.channel.clear_stop_request();
    EXPECT_FALSE(s.rig.channel.stop_request());
    Switched d(nullptr);
    d.rig.send_packet(read12(0, 1), 0);
    d.rig.clock.advance(10000);
    d.rig.channel.update();
    EXPECT_EQ(d.rig.alt_status(), 0x51);
    EXPECT_FALSE(d.rig.channel.stop_request()) << "the default aborts the command only";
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
