// The states a failed or abandoned request leaves in a CD-ROM drive, walked
// through the ports: a transfer the host stopped reading, an error after the
// final data phase, one block handed out in phases of different sizes.
#include "rig.h"

namespace pcsim::test {
namespace {

using namespace ata;

struct Drive {
    ImageFixture iso{16};
    Rig rig;
    Drive() {
        rig.channel.attach(0, std::make_unique<AtapiCdrom>(iso.path()));
        rig.select(0);
    }
    AtaDevice& device() { return *rig.channel.device(0); }
    std::vector<uint8_t> image(uint64_t offset, size_t n) {
        std::vector<uint8_t> bytes(n);
        for (size_t i = 0; i < n; ++i) bytes[i] = pattern_byte(offset + i);
        return bytes;
    }
};

// --- a transfer the host abandoned -------------------------------------------

// However the host left the transfer, the device keeps offering the rest of
// it: register writes and commands other than DEVICE RESET change nothing,
// time changes nothing, and reading on gives exactly the missing bytes.
struct Abandon {
    const char* name;
    void (*arm)(AtaFaults&);
    size_t read_before;  // bytes the host read before giving up
};
void PrintTo(const Abandon& c, std::ostream* os) { *os << c.name; }
class AbandonedTransfer : public ::testing::TestWithParam<Abandon> {};

TEST_P(AbandonedTransfer, StaysPendingUntilReadOut) {
    Drive d;
    GetParam().arm(d.device().faults);
    d.rig.send_packet(read12(3, 2), 2048);
    d.rig.wait_not_busy();
    ASSERT_EQ(d.rig.status(), 0x58);
    auto first = d.rig.read_bytes(GetParam().read_before);
    // The host turns to something else.
    d.rig.out(reg::kLbaMid, 0x00);
    d.rig.out(reg::kLbaHigh, 0x02);
    d.rig.out(reg::kCommand, kPacket);
    d.rig.out(reg::kCommand, kIdentifyPacket);
    d.rig.clock.advance(1'000'000);
    d.rig.clock.advance_ticks(100);
    EXPECT_EQ(d.rig.status(), 0x58) << "DRQ still on";
    EXPECT_EQ(d.rig.in(reg::kCount), 0x02) << "still data to the host";
    EXPECT_EQ(d.rig.rises(), 1) << "no new interrupt";
    auto rest = d.rig.read_bytes(2048 - GetParam().read_before);
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, d.image(3 * 2048, 2048)) << "the rest of the same block";
    uint8_t end = 0;
    auto blocks = d.rig.read_blocks(end);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].data, d.image(4 * 2048, 2048)) << "then the next block as usual";
    EXPECT_EQ(end, 0x50);
}

const Abandon kAbandons[] = {
    {"halfwayThroughABlock", [](AtaFaults&) {}, 1000},
    {"beforeAnyByte", [](AtaFaults&) {}, 0},
    // A driver that trusts a wrong byte count reads 1024 bytes and stops.
    {"afterAWrongByteCount",
     [](AtaFaults& f) {
         f.wrong_byte_count_blocks = 1;
         f.wrong_byte_count = 1024;
     },
     1024},
};
INSTANTIATE_TEST_SUITE_P(Host, AbandonedTransfer, ::testing::ValuesIn(kAbandons),
                         [](const auto& info) { return std::string(info.param.name); });

struct Reset {
    const char* name;
    void (*reset)(Rig&);
};
void PrintTo(const Reset& c, std::ostream* os) { *os << c.name; }
class AbandonedTransferReset : public ::testing::TestWithParam<Reset> {};

TEST_P(AbandonedTransferReset, EndsItAndTheNextCommandStartsClean) {
    Drive d;
    d.rig.send_packet(read12(3, 2), 2048);
    d.rig.wait_not_busy();
    d.rig.status();
    d.rig.read_bytes(1000);
    GetParam().reset(d.rig);
    EXPECT_EQ(d.rig.wait_not_busy() & kDrq, 0) << "nothing offered any more";
    EXPECT_EQ(d.rig.in(reg::kLbaMid), 0x14) << "the packet signature";
    EXPECT_EQ(d.rig.in(reg::kLbaHigh), 0xEB);
    d.rig.send_packet(read12(7, 1), 2048);
    uint8_t end = 0;
    auto blocks = d.rig.read_blocks(end);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].data, d.image(7 * 2048, 2048));
    EXPECT_EQ(end, 0x50);
}

const Reset kResets[] = {
    {"deviceReset", [](Rig& rig) { rig.out(reg::kCommand, kDeviceReset); }},
    {"softwareReset",
     [](Rig& rig) {
         rig.control(kSrst);
         rig.control(0);
     }},
};
INSTANTIATE_TEST_SUITE_P(Host, AbandonedTransferReset, ::testing::ValuesIn(kResets),
                         [](const auto& info) { return std::string(info.param.name); });

// --- an error after the final data phase -----------------------------------------

struct LateError {
    const char* name;
    std::array<uint8_t, 12> packet;
    uint16_t limit;
    uint32_t after;  // data phases before the error: all of them
};
void PrintTo(const LateError& c, std::ostream* os) { *os << c.name; }
class ErrorAfterTheLastPhase : public ::testing::TestWithParam<LateError> {};

TEST_P(ErrorAfterTheLastPhase, ShowsStatus51hWhereTheCompletionWasDue) {
    Drive d;
    d.device().faults.fail_next = AtaFaults::Failure{0, 3, 0x11, 0, GetParam().after};
    d.rig.send_packet(GetParam().packet, GetParam().limit);
    uint8_t end = 0;
    auto blocks = d.rig.read_blocks(end);
    EXPECT_EQ(blocks.size(), GetParam().after) << "every data phase delivered";
    EXPECT_EQ(end, 0x51);
    EXPECT_EQ(d.rig.in(reg::kError), 0x30);
    EXPECT_EQ(d.rig.in(reg::kCount), 0x03);
    EXPECT_EQ(d.rig.rises(), int(GetParam().after) + 1) << "one per phase, one for the error";
    EXPECT_EQ(d.rig.channel.device_as<AtapiCdrom>(0)->sense_key(), 3);
    d.rig.send_packet(read12(0, 1), 2048);
    EXPECT_EQ(d.rig.read_blocks(end).size(), 1u);
    EXPECT_EQ(end, 0x50) << "only that command fails";
}

const LateError kLateErrors[] = {
    {"twoBlockRead", read12(0, 2), 2048, 2},
    {"oneBlockInFourPhases", read12(0, 1), 512, 4},
    {"readCapacity", simple_packet(atapi::kReadCapacity), 8, 1},
};
INSTANTIATE_TEST_SUITE_P(Commands, ErrorAfterTheLastPhase, ::testing::ValuesIn(kLateErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// --- one block in several phases ------------------------------------------------

struct Split {
    const char* name;
    std::vector<uint16_t> phases;
    uint16_t limit;
    uint32_t blocks;
    std::vector<uint16_t> sizes;
};
void PrintTo(const Split& c, std::ostream* os) { *os << c.name; }
class PhasesOfDifferentSizes : public ::testing::TestWithParam<Split> {};

TEST_P(PhasesOfDifferentSizes, CarryTheBlockWithTheirOwnByteCounts) {
    Drive d;
    d.device().faults.phase_sizes = GetParam().phases;
    d.rig.send_packet(read12(2, GetParam().blocks), GetParam().limit);
    uint8_t end = 0;
    auto blocks = d.rig.read_blocks(end);
    std::vector<uint16_t> sizes;
    std::vector<uint8_t> data;
    for (const auto& b : blocks) {
        sizes.push_back(b.size);
        EXPECT_EQ(b.status, 0x58);
        EXPECT_EQ(b.reason, 0x02);
        data.insert(data.end(), b.data.begin(), b.data.end());
    }
    EXPECT_EQ(sizes, GetParam().sizes);
    EXPECT_EQ(data, d.image(2 * 2048, GetParam().blocks * 2048));
    EXPECT_EQ(end, 0x50);
    EXPECT_EQ(d.rig.rises(), int(sizes.size()) + 1) << "one interrupt per phase and the completion";
    // The sizes start again with every command.
    d.rig.send_packet(read12(0, 1), GetParam().limit);
    auto again = d.rig.read_blocks(end);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again[0].size, GetParam().sizes[0]);
}

const Split kSplits[] = {
    {"smallThenLarge", {512, 1536}, 2048, 1, {512, 1536}},
    {"repeatedOverTwoBlocks", {600, 1000}, 0xFFFF, 2, {600, 1000, 600, 1000, 600, 296}},
    {"cutByTheLimit", {1500, 100}, 1000, 1, {1000, 100, 948}},
    {"oddSizeRoundedDown", {1001}, 2048, 1, {1000, 1000, 48}},
};
INSTANTIATE_TEST_SUITE_P(Faults, PhasesOfDifferentSizes, ::testing::ValuesIn(kSplits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pcsim::test
