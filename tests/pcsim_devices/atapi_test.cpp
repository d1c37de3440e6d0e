// ATAPI CD-ROM driven step by step through the host protocol.
#include "rig.h"

namespace pcsim::test {
namespace {

using namespace ata;

class Cdrom : public ::testing::Test {
protected:
    Cdrom() : iso(224) {
        rig.channel.attach(0, std::make_unique<AtapiCdrom>(iso.path()));
        rig.select(0);
    }
    AtapiCdrom& cd() { return *rig.channel.device_as<AtapiCdrom>(0); }
    // Runs a packet command and returns its blocks and final status.
    std::vector<Rig::Block> run(const std::array<uint8_t, 12>& packet, uint16_t limit, uint8_t& end) {
        rig.send_packet(packet, limit);
        return rig.read_blocks(end);
    }
    uint8_t run_no_data(const std::array<uint8_t, 12>& packet) {
        uint8_t end = 0;
        auto blocks = run(packet, 0x800, end);
        EXPECT_TRUE(blocks.empty());
        return end;
    }
    std::vector<uint8_t> request_sense() {
        uint8_t end = 0;
        auto blocks = run(simple_packet(atapi::kRequestSense, 18), 0x800, end);
        EXPECT_EQ(end, 0x50);
        return blocks.empty() ? std::vector<uint8_t>{} : blocks[0].data;
    }

    ImageFixture iso;
    Rig rig;
};

TEST_F(Cdrom, IdentifyPacketDeviceShowsBusyThenDataThenReady) {
    EXPECT_EQ(rig.in(reg::kDevice), 0xAE);
    rig.out(reg::kCommand, kIdentifyPacket);
    EXPECT_EQ(rig.status() & kBsy, kBsy) << "first poll right after the command";
    EXPECT_FALSE(rig.irq_line());
    rig.clock.advance(rig.channel.device(0)->timing.command_instructions);
    EXPECT_EQ(rig.alt_status(), 0x58);
    EXPECT_TRUE(rig.irq_line()) << "data ready raises the interrupt";
    std::vector<uint16_t> words;
    for (int i = 0; i < 256; ++i) words.push_back(rig.in_word());
    EXPECT_EQ(words[0], 0x85C0);
    EXPECT_EQ(words[27], ('P' << 8) | 'C') << "model string, first character in the high byte";
    EXPECT_EQ(rig.status(), 0x50);
    EXPECT_FALSE(rig.irq_line());
    EXPECT_EQ(rig.rises(), 1) << "no completion interrupt after PIO data in";
}

TEST_F(Cdrom, ReadCapacityWithLimitEightIsOneBlock) {
    uint8_t end = 0;
    auto blocks = run(simple_packet(atapi::kReadCapacity), 8, end);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].status, 0x58);
    EXPECT_EQ(blocks[0].reason, 0x02);
    EXPECT_EQ(blocks[0].size, 8);
    EXPECT_EQ(blocks[0].data, (std::vector<uint8_t>{0, 0, 0, 0xDF, 0, 0, 0x08, 0}));
    EXPECT_EQ(end, 0x50);
    EXPECT_EQ(rig.in(reg::kCount), 0x03);
}

struct ReadCase {
    const char* name;
    uint32_t lba;
    uint32_t count;
    uint16_t limit;
    std::vector<uint16_t> sizes;
    bool read10 = false;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class CdromRead : public Cdrom, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(CdromRead, BlocksFollowTheByteCountLimit) {
    const ReadCase& c = GetParam();
    std::array<uint8_t, 12> packet = read12(c.lba, c.count);
    if (c.read10) {
        packet = {0x28, 0, uint8_t(c.lba >> 24), uint8_t(c.lba >> 16), uint8_t(c.lba >> 8),
                  uint8_t(c.lba), 0, uint8_t(c.count >> 8), uint8_t(c.count), 0, 0, 0};
    }
    int rises_before = rig.rises();
    rig.send_packet(packet, c.limit);
    std::vector<uint8_t> data;
    std::vector<uint16_t> sizes;
    uint8_t end = 0;
    for (;;) {
        rig.wait_not_busy();
        EXPECT_TRUE(rig.irq_line()) << "every block and the completion interrupt";
        uint8_t s = rig.status();
        EXPECT_FALSE(rig.irq_line()) << "Status read lowers the line";
        if (!(s & kDrq)) {
            end = s;
            break;
        }
        EXPECT_EQ(s, 0x58);
        EXPECT_EQ(rig.in(reg::kCount), 0x02);
        uint16_t n = rig.byte_count();
        sizes.push_back(n);
        auto part = rig.read_bytes(n);
        data.insert(data.end(), part.begin(), part.end());
        ASSERT_LT(sizes.size(), 100u);
    }
    EXPECT_EQ(end, 0x50);
    EXPECT_EQ(rig.in(reg::kCount), 0x03);
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(rig.rises() - rises_before, int(c.sizes.size()) + 1);
    ASSERT_EQ(data.size(), size_t(c.count) * 2048);
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(data[i], pattern_byte(uint64_t(c.lba) * 2048 + i)) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, CdromRead,
    ::testing::Values(
        ReadCase{"limit2048", 5, 3, 2048, {2048, 2048, 2048}},
        ReadCase{"limit1800h", 5, 3, 0x1800, {6144}},
        ReadCase{"limit1000", 7, 3, 1000, {1000, 1000, 1000, 1000, 1000, 1000, 144}},
        ReadCase{"oddLimitRoundsDown", 0, 1, 1001, {1000, 1000, 48}},
        ReadCase{"limitFFFFh", 0, 40, 0xFFFF, {0xFFFE, 16386}},
        ReadCase{"lastBlock", 223, 1, 2048, {2048}},
        ReadCase{"read10", 9, 2, 4096, {4096}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cdrom, ReadOfZeroBlocksCompletesWithoutData) {
    EXPECT_EQ(run_no_data(read12(3, 0)), 0x50);
    EXPECT_EQ(rig.in(reg::kCount), 0x03);
    EXPECT_EQ(rig.rises(), 1);
}

struct ErrorCase {
    const char* name;
    std::array<uint8_t, 12> packet;
    uint16_t limit;
    uint8_t error;
    uint8_t sense_key;
    uint8_t asc;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class CdromError : public Cdrom, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(CdromError, FailsWithErrorRegisterAndSense) {
    const ErrorCase& c = GetParam();
    rig.send_packet(c.packet, c.limit);
    rig.wait_not_busy();
    EXPECT_TRUE(rig.irq_line());
    EXPECT_EQ(rig.status(), 0x51);
    EXPECT_EQ(rig.in(reg::kError), c.error);
    EXPECT_EQ(rig.in(reg::kCount), 0x03);
    auto sense = request_sense();
    ASSERT_EQ(sense.size(), 18u);
    EXPECT_EQ(sense[0], 0x70);
    EXPECT_EQ(sense[2], c.sense_key);
    EXPECT_EQ(sense[12], c.asc);
    auto again = request_sense();
    EXPECT_EQ(again[2], 0) << "sense is consumed by REQUEST SENSE";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CdromError,
    ::testing::Values(
        ErrorCase{"unknownOpcode", simple_packet(0xFE), 2048, 0x54, 5, 0x20},
        ErrorCase{"limitZero", read12(0, 1), 0, 0x04, 5, 0x24},
        ErrorCase{"pastTheEnd", read12(223, 2), 2048, 0x54, 5, 0x21}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cdrom, OverlapRequestAbortsPacket) {
    rig.out(reg::kFeatures, 0x02);
    rig.out(reg::kCommand, kPacket);
    EXPECT_EQ(rig.wait_not_busy(), 0x51);
    EXPECT_EQ(rig.in(reg::kError), 0x04);
    EXPECT_TRUE(rig.irq_line());
}

TEST_F(Cdrom, InquiryDescribesARemovableCdrom) {
    uint8_t end = 0;
    auto blocks = run(simple_packet(atapi::kInquiry, 36), 0x800, end);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].size, 36);
    EXPECT_EQ(blocks[0].data[0], 0x05);
    EXPECT_EQ(blocks[0].data[1], 0x80);
    EXPECT_EQ(end, 0x50);
    // A shorter allocation length truncates the reply.
    blocks = run(simple_packet(atapi::kInquiry, 5), 0x800, end);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size, 5);
}

TEST_F(Cdrom, StartStopAndPreventAllowControlTheTray) {
    EXPECT_EQ(run_no_data(simple_packet(atapi::kPreventAllow, 1)), 0x50);
    EXPECT_EQ(run_no_data(simple_packet(atapi::kStartStopUnit, 0x02)), 0x51) << "removal prevented";
    EXPECT_EQ(run_no_data(simple_packet(atapi::kPreventAllow, 0)), 0x50);
    EXPECT_EQ(run_no_data(simple_packet(atapi::kStartStopUnit, 0x02)), 0x50) << "eject";
    EXPECT_EQ(run_no_data(simple_packet(atapi::kTestUnitReady)), 0x51);
    EXPECT_EQ(rig.in(reg::kError), 0x20);
    EXPECT_EQ(run_no_data(simple_packet(atapi::kStartStopUnit, 0x03)), 0x50) << "load";
    EXPECT_EQ(run_no_data(simple_packet(atapi::kTestUnitReady)), 0x51) << "change: not ready";
    EXPECT_EQ(run_no_data(simple_packet(atapi::kTestUnitReady)), 0x51) << "change: attention";
    EXPECT_EQ(rig.in(reg::kError), 0x60);
    EXPECT_EQ(run_no_data(simple_packet(atapi::kTestUnitReady)), 0x50);
}

TEST(CdromMedium, NoDiscIsNotReadyAndRequestSenseSaysWhy) {
    Rig rig;
    rig.channel.attach(0, std::make_unique<AtapiCdrom>());
    rig.select(0);
    for (auto packet : {simple_packet(atapi::kTestUnitReady), simple_packet(atapi::kReadCapacity),
                        read12(0, 1)}) {
        rig.send_packet(packet, 2048);
        EXPECT_EQ(rig.wait_not_busy(), 0x51);
        EXPECT_EQ(rig.in(reg::kError), 0x20);
        EXPECT_EQ(rig.status(), 0x51);
    }
    rig.send_packet(simple_packet(atapi::kRequestSense, 18), 2048);
    uint8_t end = 0;
    auto blocks = rig.read_blocks(end);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].data[2], 0x02);
    EXPECT_EQ(blocks[0].data[12], 0x3A);
    EXPECT_EQ(end, 0x50);
}

TEST(CdromMedium, ChangeGivesNotReadyThenUnitAttentionThenData) {
    ImageFixture first(16), second(32);
    Rig rig;
    rig.channel.attach(0, std::make_unique<AtapiCdrom>(first.path()));
    rig.select(0);
    auto* cd = rig.channel.device_as<AtapiCdrom>(0);
    ASSERT_TRUE(cd->insert(second.path()));
    struct Step {
        uint8_t status;
        uint8_t error;
        uint8_t sense_key;
        uint8_t asc;
    };
    const Step steps[] = {{0x51, 0x20, 2, 0x3A}, {0x51, 0x60, 6, 0x28}, {0x50, 0x00, 0, 0}};
    for (const Step& step : steps) {
        // INQUIRY does not consume the pending change.
        rig.send_packet(simple_packet(atapi::kInquiry, 36), 2048);
        uint8_t end = 0;
        rig.read_blocks(end);
        EXPECT_EQ(end, 0x50);
        rig.send_packet(simple_packet(atapi::kReadCapacity), 8);
        auto blocks = rig.read_blocks(end);
        EXPECT_EQ(end, step.status);
        if (step.status == 0x51) {
            EXPECT_EQ(rig.in(reg::kError), step.error);
            EXPECT_EQ(cd->sense_key(), step.sense_key);
            EXPECT_EQ(cd->sense_asc(), step.asc);
        } else {
            ASSERT_EQ(blocks.size(), 1u);
            EXPECT_EQ(blocks[0].data[3], 31) << "capacity of the new disc";
        }
    }
}

TEST(CdromSignature, AtaCommandsForDisksAbortAndLeaveTheSignature) {
    for (uint8_t command : {kIdentify, kReadSectors}) {
        ImageFixture iso(4);
        Rig rig;
        rig.channel.attach(0, std::make_unique<AtapiCdrom>(iso.path()));
        rig.select(0);
        rig.out(reg::kLbaMid, 0x55);
        rig.out(reg::kLbaHigh, 0xAA);
        rig.out(reg::kCommand, command);
        EXPECT_EQ(rig.wait_not_busy(), 0x51);
        EXPECT_TRUE(rig.irq_line());
        EXPECT_EQ(rig.in(reg::kError), 0x04);
        EXPECT_EQ(rig.in(reg::kLbaMid), 0x14);
        EXPECT_EQ(rig.in(reg::kLbaHigh), 0xEB);
    }
}

TEST_F(Cdrom, WritesAndCommandsAreIgnoredWhileBusyOrDataPending) {
    rig.out(reg::kLbaMid, 0x11);
    rig.out(reg::kCommand, kIdentifyPacket);
    ASSERT_EQ(rig.alt_status() & kBsy, kBsy);
    rig.out(reg::kLbaMid, 0x22);  // while BSY
    rig.wait_not_busy();
    ASSERT_EQ(rig.alt_status(), 0x58);
    rig.out(reg::kLbaMid, 0x33);  // while DRQ
    rig.out(reg::kDevice, 0x1E);
    rig.out(reg::kCommand, kIdentify);
    EXPECT_EQ(rig.in(reg::kLbaMid), 0x11);
    EXPECT_EQ(rig.in(reg::kDevice), 0xAE) << "selection unchanged";
    EXPECT_EQ(rig.alt_status(), 0x58) << "the IDENTIFY data are still offered";
    EXPECT_EQ(rig.in_word(), 0x85C0);
    // DEVICE RESET is accepted even now.
    rig.out(reg::kCommand, kDeviceReset);
    EXPECT_EQ(rig.alt_status(), 0x00);
    EXPECT_EQ(rig.in(reg::kLbaMid), 0x14);
    EXPECT_EQ(rig.in(reg::kLbaHigh), 0xEB);
    EXPECT_EQ(rig.in(reg::kError), 0x01);
    rig.out(reg::kLbaMid, 0x44);
    EXPECT_EQ(rig.in(reg::kLbaMid), 0x44) << "writable again after the reset";
}

}  // namespace
}  // namespace pcsim::test
