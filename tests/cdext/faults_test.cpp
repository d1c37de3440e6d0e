// Device faults and misbehaving devices: the error-register table, waits
// that run out or just make it, lost, spurious and repeated interrupts,
// byte counts that do not fit, impossible block lengths, buffers at the end
// of a segment, and a call nested into a read.
#include <gtest/gtest.h>

#include "rig.h"

#include "devices/pic.h"

namespace cdext_test {
namespace {

using pcsim::AtaFaults;

uint32_t big() { return standard_iso().lba("BIG.BIN"); }

// --- error register ----------------------------------------------------------

struct ErrorCase {
    const char* name;
    uint8_t error;
    uint8_t status;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ErrorRegister : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorRegister, MapsTheLowestSetBit) {
    Rig rig;
    rig.device(0)->faults.fail_next = AtaFaults::Failure{GetParam().error, 0, 0, 0, 0};
    Rig::Read r = rig.read(0xE0, big(), 2);
    EXPECT_TRUE(cf(r.regs));
    EXPECT_EQ(r.regs.ax, uint16_t(GetParam().status << 8)) << "AL as passed (0)";
    EXPECT_EQ(r.count_after, 0);
    EXPECT_EQ(rig.int13(0x0100, 0xE0).ax, uint16_t(GetParam().status * 0x101));
}

const ErrorCase kErrorCases[] = {
    {"illegalLength01", 0x01, 0x02},   {"endOfMedium02", 0x02, 0x0C},    {"aborted04", 0x04, 0x01},
    {"mediaChange08", 0x08, 0x06},     {"senseBit0_10", 0x10, 0x02},     {"notReady20", 0x20, 0x06},
    {"senseBit2_40", 0x40, 0x02},      {"senseBit3_80", 0x80, 0x02},     {"abortedBeforeSense24", 0x24, 0x01},
    {"mediumError30", 0x30, 0x02},     {"unitAttention60", 0x60, 0x06},
    // ERR with nothing in the error register is still a failure.
    {"emptyIsControllerFailure00", 0x00, 0x20},
};
INSTANTIATE_TEST_SUITE_P(Table, ErrorRegister, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- waits -------------------------------------------------------------------

TEST(Waits, DeviceBusyPastEighteenTicksBeforeSelectTimesOut) {
    Rig rig;
    rig.device(0)->faults.busy_ticks = 40;
    rig.m.ata_channel(0).out(0x1F6, 0x0E, 1);
    rig.m.ata_channel(0).out(0x1F7, 0xA1, 1);  // keeps the drive busy for 40 ticks
    uint32_t start = rig.m.ticks();
    Rig::Read r = rig.read(0xE0, big(), 1);
    EXPECT_TRUE(cf(r.regs));
    EXPECT_EQ(r.regs.ax >> 8, 0x80);
    EXPECT_GE(rig.m.ticks() - start, 19u);
    EXPECT_LE(rig.m.ticks() - start, 21u);
}

struct BusyCase {
    const char* name;
    uint32_t ticks;
    uint8_t status;
};
void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }
class BusyAfterCommand : public ::testing::TestWithParam<BusyCase> {};

// After the packet the first block's interrupt is awaited for 18 ticks, then
// BSY for 90 more.
TEST_P(BusyAfterCommand, DeliversWithinNinetyTicks) {
    Rig rig;
    rig.device(2)->faults.busy_ticks = GetParam().ticks;
    uint32_t start = rig.m.ticks();
    Rig::Read r = rig.read(0xE2, big(), 1);
    EXPECT_EQ(r.regs.ax >> 8, GetParam().status);
    EXPECT_EQ(cf(r.regs), GetParam().status != 0);
    EXPECT_GE(rig.m.ticks() - start, std::min<uint32_t>(GetParam().ticks, 19 + 91));
    if (GetParam().status == 0) {
        EXPECT_EQ(rig.memory(Rig::kBufferSeg, 0, kBlock), standard_iso().bytes(big(), 1));
    }
}
const BusyCase kBusyCases[] = {
    {"tenTicks", 10, 0x00}, {"ninetyTicks", 90, 0x00}, {"hundredThirtyTicks", 130, 0x80},
};
INSTANTIATE_TEST_SUITE_P(Waits, BusyAfterCommand, ::testing::ValuesIn(kBusyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Waits, BusyOffWithoutDataOrErrorIsControllerFailure) {
    Rig rig;
    rig.device(1)->faults.end_without_data = 1;
    rig.fill(Rig::kBufferSeg, 0, kBlock, 0xEE);
    Rig::Read r = rig.read(0xE1, big(), 1);
    EXPECT_TRUE(cf(r.regs));
    EXPECT_EQ(r.regs.ax >> 8, 0x20);
    EXPECT_EQ(r.count_after, 0);
    EXPECT_EQ(rig.memory(Rig::kBufferSeg, 0, kBlock), std::vector<uint8_t>(kBlock, 0xEE));
}

TEST(Waits, DeviceBusyCallReportingATimeOutFailsTheRead) {
    Rig rig;
    rig.m.set_busy_timeout(true);
    auto hooks = rig.hooks();
    Rig::Read r = rig.read(0xE2, big(), 2);
    EXPECT_TRUE(cf(r.regs));
    EXPECT_EQ(r.regs.ax >> 8, 0x80);
    EXPECT_EQ(rig.hooks(), hooks);
}

// --- interrupts ---------------------------------------------------------------

struct IrqCase {
    const char* name;
    int drive;
    void (*arm)(AtaFaults&);
    uint8_t blocks;
    // A lost first interrupt costs one wait of 18 ticks; every later block
    // is polled at once, whether its interrupt comes or not.
    uint32_t min_ticks, max_ticks;
};
void PrintTo(const IrqCase& c, std::ostream* os) { *os << c.name; }
class Interrupts : public ::testing::TestWithParam<IrqCase> {};

TEST_P(Interrupts, ReadCompletesAndTheHooksAreRestored) {
    Rig rig;
    const IrqCase& c = GetParam();
    c.arm(rig.device(c.drive)->faults);
    auto hooks = rig.hooks();
    uint64_t vector_sets = rig.m.statistics().kernel_calls.count(0x25) ? rig.m.statistics().kernel_calls.at(0x25) : 0;
    uint32_t start = rig.m.ticks();
    uint32_t first = big() + 7;
    Rig::Read r = rig.read(uint8_t(0xE0 + c.drive), first, c.blocks);
    ASSERT_FALSE(cf(r.regs)) << std::hex << r.regs.ax;
    EXPECT_EQ(r.count_after, c.blocks);
    EXPECT_EQ(rig.memory(Rig::kBufferSeg, 0, c.blocks * kBlock), standard_iso().bytes(first, c.blocks));
    EXPECT_GE(rig.m.ticks() - start, c.min_ticks);
    EXPECT_LE(rig.m.ticks() - start, c.max_ticks);
    EXPECT_EQ(rig.hooks(), hooks);
    EXPECT_EQ(rig.m.statistics().kernel_calls.at(0x25), vector_sets + 2) << "hooked once, put back once";
    EXPECT_EQ(rig.m.pic().isr(pcsim::PicPair::kSlave), 0) << "nothing left in service";
    EXPECT_EQ(rig.m.pic().isr(pcsim::PicPair::kMaster), 0);
}

const IrqCase kIrqCases[] = {
    {"deliveredPrimary", 0, [](AtaFaults&) {}, 4, 0, 2},
    {"deliveredSecondary", 3, [](AtaFaults&) {}, 4, 0, 2},
    {"firstLostThenPolled", 2, [](AtaFaults& f) { f.drop_irqs = 1; }, 3, 18, 19 + 2},
    {"allLostOnlyTheFirstBlockWaits", 1, [](AtaFaults& f) { f.drop_irqs = 100; }, 16, 18, 19 + 2},
    {"allLostOnTheSecondaryChannel", 2, [](AtaFaults& f) { f.drop_irqs = 100; }, 16, 18, 19 + 2},
    {"repeated", 2, [](AtaFaults& f) { f.repeat_irqs = 5; }, 4, 0, 2},
    {"spuriousIrq15BeforeTheData", 2, [](AtaFaults& f) { f.spurious_irqs_after_packet = 1; }, 2, 0, 2},
    {"spuriousIrq14BeforeTheData", 0, [](AtaFaults& f) { f.spurious_irqs_after_packet = 1; }, 2, 0, 2},
};
INSTANTIATE_TEST_SUITE_P(Courses, Interrupts, ::testing::ValuesIn(kIrqCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InterruptHandler, RealInterruptCompletesOnceAndASpuriousIrq15IsIgnored) {
    Rig rig;
    uint16_t before = rig.interrupt_complete_calls();
    ASSERT_FALSE(cf(rig.read(0xE2, big(), 3).regs));
    EXPECT_EQ(rig.interrupt_complete_calls(), before + 1) << "the first block's interrupt; the rest are polled";
    before = rig.interrupt_complete_calls();
    rig.device(2)->faults.spurious_irqs_after_packet = 1;
    uint64_t delivered = rig.m.statistics().irqs_delivered;
    ASSERT_FALSE(cf(rig.read(0xE2, big(), 3).regs));
    EXPECT_GE(rig.m.statistics().irqs_delivered, delivered + 2) << "the spurious one and the data";
    EXPECT_EQ(rig.interrupt_complete_calls(), before + 1) << "no flag and no completion for the spurious one";
    EXPECT_EQ(rig.m.pic().isr(pcsim::PicPair::kMaster), 0) << "master acknowledged for the spurious one";
}

TEST(InterruptHandler, StaleRequestLatchedWhileMaskedIsTolerated) {
    Rig rig;
    rig.m.pic().keep_requests_after_line_falls = true;
    // A capacity query completes with an interrupt while IRQ 15 is masked.
    uint8_t result[0x1E] = {0x1E};
    rig.m.write_bytes(Rig::kPacketSeg, 0, result, sizeof result);
    ASSERT_FALSE(cf(rig.int13(0x4800, 0xE2, 0, Rig::kPacketSeg, 0)));
    auto hooks = rig.hooks();
    Rig::Read r = rig.read(0xE2, big(), 2);
    ASSERT_FALSE(cf(r.regs));
    EXPECT_EQ(rig.memory(Rig::kBufferSeg, 0, 2 * kBlock), standard_iso().bytes(big(), 2));
    EXPECT_EQ(rig.hooks(), hooks);
}

// --- partial reads -------------------------------------------------------------

TEST(PartialRead, FailureOnTheFourthOfFiveBlocksKeepsThree) {
    Rig rig;
    rig.device(3)->faults.fail_next = AtaFaults::Failure{0, 3, 0x11, 0, 3};
    rig.fill(Rig::kBufferSeg, 0, 6 * kBlock, 0xEE);
    Rig::Read r = rig.read(0xE3, big(), 5);
    EXPECT_TRUE(cf(r.regs));
    EXPECT_EQ(r.regs.ax >> 8, 0x02) << "MEDIUM ERROR";
    EXPECT_EQ(r.count_after, 3);
    EXPECT_EQ(rig.memory(Rig::kBufferSeg, 0, 3 * kBlock), standard_iso().bytes(big(), 3));
    EXPECT_EQ(rig.memory(Rig::kBufferSeg, 3 * kBlock, 3 * kBlock), std::vector<uint8_t>(3 * kBlock, 0xEE))
        << "nothing after them touched";
}

// --- misbehaving devices ---------------------------------------------------------

struct CountCase {
    const char* name;
    uint16_t reported;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }
class WrongByteCount : public ::testing::TestWithParam<CountCase> {};

// No byte lands outside the block being stored, a block is counted only when
// stored whole, and the caller gets an error status.
TEST_P(WrongByteCount, NeverWritesOutsideTheBlockNorCountsItStored) {
    Rig rig;
    rig.device(0)->faults.wrong_byte_count_blocks = 1;
    rig.device(0)->faults.wrong_byte_count = GetParam().reported;
    rig.fill(Rig::kBufferSeg, 0, 3 * kBlock, 0xEE);
    Rig::Read r = rig.read(0xE0, big(), 1);
    EXPECT_TRUE(cf(r.regs));
    EXPECT_EQ(r.regs.ax >> 8, 0x20);
    EXPECT_EQ(r.count_after, 0);
    EXPECT_EQ(rig.memory(Rig::kBufferSeg, kBlock, 2 * kBlock), std::vector<uint8_t>(2 * kBlock, 0xEE))
        << "nothing behind the one-block buffer";
}
const CountCase kCountCases[] = {
    {"odd2047", 2047}, {"larger4096", 4096}, {"largest65535", 0xFFFF}, {"zero", 0},
};
INSTANTIATE_TEST_SUITE_P(Mends, WrongByteCount, ::testing::ValuesIn(kCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlockLength, ShorterBlocksFromCapacityAreUsedByTheNextRead) {
    Rig rig;
    rig.m.ata_channel(1).device_as<pcsim::AtapiCdrom>(1)->reported_block_length = 512;
    uint8_t result[0x1E] = {0x1E};
    rig.m.write_bytes(Rig::kPacketSeg, 0, result, sizeof result);
    ASSERT_FALSE(cf(rig.int13(0x4800, 0xE3, 0, Rig::kPacketSeg, 0)));
    EXPECT_EQ(rig.m.read16(Rig::kPacketSeg, 0x18), 512);
    rig.fill(Rig::kBufferSeg, 0, kBlock, 0xEE);
    Rig::Read r = rig.read(0xE3, big(), 2);
    ASSERT_FALSE(cf(r.regs));
    EXPECT_EQ(r.count_after, 2);
    auto want = standard_iso().bytes(big(), 1);
    want.resize(1024);
    EXPECT_EQ(rig.memory(Rig::kBufferSeg, 0, 1024), want) << "two data blocks of at most 512 bytes";
    EXPECT_EQ(rig.memory(Rig::kBufferSeg, 1024, kBlock - 1024), std::vector<uint8_t>(kBlock - 1024, 0xEE));
    // Without a disc the table keeps 512; the next disc's capacity sets it again.
    rig.m.ata_channel(1).device_as<pcsim::AtapiCdrom>(1)->eject();
    rig.m.write_bytes(Rig::kPacketSeg, 0, result, sizeof result);
    ASSERT_FALSE(cf(rig.int13(0x4800, 0xE3, 0, Rig::kPacketSeg, 0)));
    EXPECT_EQ(rig.m.read16(Rig::kPacketSeg, 0x02), 0x0044);
    EXPECT_EQ(rig.m.read16(Rig::kPacketSeg, 0x18), 0x0800);
    EXPECT_EQ(rig.m.read16(Rig::kPacketSeg, 0x0C), 0xFFFF);
    EXPECT_EQ(rig.m.read16(Rig::kPacketSeg, 0x12), 0xFFFF);
    EXPECT_EQ(rig.m.read16(Rig::kPacketSeg, 0x14), 0x0000);
}

struct LengthCase {
    const char* name;
    uint32_t reported;
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }
class UnusableBlockLength : public ::testing::TestWithParam<LengthCase> {};

// A length that does not fit 16 bits, or one that would wrap a block's
// 16-bit offset, leaves the table as it was and reads go on.
TEST_P(UnusableBlockLength, IsRefusedAndReadsGoOn) {
    Rig rig;
    rig.m.ata_channel(0).device_as<pcsim::AtapiCdrom>(0)->reported_block_length = GetParam().reported;
    uint8_t result[0x1E] = {0x1E};
    rig.m.write_bytes(Rig::kPacketSeg, 0, result, sizeof result);
    ASSERT_FALSE(cf(rig.int13(0x4800, 0xE0, 0, Rig::kPacketSeg, 0)));
    EXPECT_EQ(rig.m.read16(Rig::kPacketSeg, 0x02), 0x0044) << "no usable medium";
    EXPECT_EQ(rig.m.read16(Rig::kPacketSeg, 0x18), 0x0800);
    rig.fill(Rig::kBufferSeg, 0, 3 * kBlock, 0xEE);
    Rig::Read r = rig.read(0xE0, big(), 2, Rig::kBufferSeg, 0x000F);
    ASSERT_FALSE(cf(r.regs)) << "the table kept 0800h, reads are no silent no-ops";
    EXPECT_EQ(r.count_after, 2);
    EXPECT_EQ(rig.memory(Rig::kBufferSeg, 0x000F, 2 * kBlock), standard_iso().bytes(big(), 2));
    EXPECT_EQ(rig.memory(Rig::kBufferSeg, 0, 0x0F), std::vector<uint8_t>(0x0F, 0xEE)) << "nothing before the buffer";
}
const LengthCase kLengthCases[] = {
    {"beyond16Bits10000h", 0x10000}, {"wrapsTheOffsetFFF2h", 0xFFF2}, {"wrapsTheOffsetFFFFh", 0xFFFF},
};
INSTANTIATE_TEST_SUITE_P(Capacity, UnusableBlockLength, ::testing::ValuesIn(kLengthCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlockLength, TheLongestLengthThatCannotWrapIsKept) {
    Rig rig;
    rig.m.ata_channel(0).device_as<pcsim::AtapiCdrom>(0)->reported_block_length = 0xFFF1;
    uint8_t result[0x1E] = {0x1E};
    rig.m.write_bytes(Rig::kPacketSeg, 0, result, sizeof result);
    ASSERT_FALSE(cf(rig.int13(0x4800, 0xE0, 0, Rig::kPacketSeg, 0)));
    EXPECT_EQ(rig.m.read16(Rig::kPacketSeg, 0x02), 0x0004);
    EXPECT_EQ(rig.m.read16(Rig::kPacketSeg, 0x18), 0xFFF1);
}

TEST(DriveParameters, BufferSizesDecideTheOutputSize) {
    Rig rig;
    for (uint16_t size = 0x18; size <= 0x42; ++size) {
        std::vector<uint8_t> result(0x42, 0xCC);
        result[0] = uint8_t(size);
        result[1] = 0;
        rig.m.write_bytes(Rig::kPacketSeg, 0, result.data(), result.size());
        Regs r = rig.int13(0x4800, 0xE1, 0, Rig::kPacketSeg, 0);
        auto got = rig.memory(Rig::kPacketSeg, 0, 0x42);
        if (size < 0x1A) {
            EXPECT_TRUE(cf(r)) << size;
            EXPECT_EQ(r.ax >> 8, 0x01);
            EXPECT_EQ(got, result) << "untouched";
            continue;
        }
        EXPECT_FALSE(cf(r)) << size;
        uint16_t out = uint16_t(got[0] | got[1] << 8);
        EXPECT_EQ(out, size >= 0x1E ? 0x1E : 0x1A) << size;
        std::vector<uint8_t> extension(got.begin() + 0x1A, got.begin() + 0x1E);
        EXPECT_EQ(extension, std::vector<uint8_t>(4, size < 0x1E ? 0xCC : 0xFF)) << size;
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + 0x1E, got.end()), std::vector<uint8_t>(0x42 - 0x1E, 0xCC));
    }
}

// --- buffers ----------------------------------------------------------------------

TEST(Buffer, ATransferPastTheSegmentEndCarriesIntoTheSegment) {
    Rig rig;
    rig.fill(Rig::kBufferSeg, 0, 0x10000 + 3 * kBlock, 0xEE);
    Rig::Read r = rig.read(0xE1, big(), 3, Rig::kBufferSeg, 0xF801);
    ASSERT_FALSE(cf(r.regs));
    EXPECT_EQ(r.count_after, 3);
    EXPECT_EQ(rig.memory(Rig::kBufferSeg, 0xF801, 3 * kBlock), standard_iso().bytes(big(), 3))
        << "stored on across 64 KiB";
    EXPECT_EQ(rig.memory(Rig::kBufferSeg, 0, 0xF801), std::vector<uint8_t>(0xF801, 0xEE))
        << "nothing wrapped round to the segment's start";
}

TEST(Buffer, ATransferPastTheTopOfTheAddressSpaceIsRefused) {
    Rig rig;
    uint64_t port_reads = 0;
    for (auto& [port, n] : rig.m.statistics().port_reads) port_reads += n;
    Rig::Read r = rig.read(0xE0, big(), 40, 0xFFFF, 0x0000);
    EXPECT_TRUE(cf(r.regs));
    EXPECT_EQ(r.regs.ax >> 8, 0x01);
    EXPECT_EQ(r.count_after, 0);
    uint64_t after = 0;
    for (auto& [port, n] : rig.m.statistics().port_reads) after += n;
    EXPECT_EQ(after, port_reads) << "refused before the device is asked";
}

struct HighCase {
    const char* name;
    uint16_t seg, off;
    uint8_t blocks;
};
void PrintTo(const HighCase& c, std::ostream* os) { *os << c.name; }
class HighMemoryBuffer : public ::testing::TestWithParam<HighCase> {};

// A kernel with the address line 20 enabled keeps buffers above 1 MiB: each
// byte goes to the linear address the caller's segment:offset names, and
// nothing in the first 4 KiB (the vector table, the BIOS data, the kernel)
// changes.
TEST_P(HighMemoryBuffer, StoresAtTheLinearAddressNamed) {
    // A store into the vector table stops the machine: end such a run soon.
    pcsim::MachineConfig config = cd_everywhere(standard_iso().path());
    config.max_instructions = 1'000'000;
    Rig rig(config);
    const HighCase& c = GetParam();
    uint32_t at = (uint32_t(c.seg) << 4) + c.off;
    uint32_t length = c.blocks * kBlock;
    std::vector<uint8_t> marks(length + 32, 0xEE);
    // 16 bytes before seg:off, named from a segment that reaches them
    // (high memory lies past what a paragraph number alone can name).
    if (c.off >= 16) rig.m.write_bytes(c.seg, uint16_t(c.off - 16), marks.data(), marks.size());
    else rig.m.write_bytes(uint16_t(c.seg - 1), c.off, marks.data(), marks.size());
    auto low = rig.memory(0, 0, 0x1000);
    Rig::Read r = rig.read(0xE0, big(), c.blocks, c.seg, c.off);
    ASSERT_FALSE(cf(r.regs)) << std::hex << r.regs.ax;
    EXPECT_EQ(r.count_after, c.blocks);
    EXPECT_EQ(std::vector<uint8_t>(rig.m.memory() + at, rig.m.memory() + at + length),
              standard_iso().bytes(big(), c.blocks));
    EXPECT_EQ(std::vector<uint8_t>(rig.m.memory() + at - 16, rig.m.memory() + at), std::vector<uint8_t>(16, 0xEE));
    EXPECT_EQ(std::vector<uint8_t>(rig.m.memory() + at + length, rig.m.memory() + at + length + 16),
              std::vector<uint8_t>(16, 0xEE));
    EXPECT_EQ(rig.memory(0, 0, 0x1000), low) << "nothing stored at the bottom of memory";
}
const HighCase kHighCases[] = {
    {"oneBlockAt100000h", 0xFFFF, 0x0010, 1},
    {"twoBlocksFromFFFF0h", 0xFFFF, 0x0000, 2},
    {"threeBlocksAcross1MiB", 0xF000, 0xF800, 3},
    {"lastBlockBelowTheTop", 0xFFFF, 0xF7F0, 1},
};
INSTANTIATE_TEST_SUITE_P(Buffer, HighMemoryBuffer, ::testing::ValuesIn(kHighCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- block addresses -------------------------------------------------------------

class UpperBlockAddress : public ::testing::TestWithParam<uint32_t> {};

// The packet's 64-bit block address beyond 32 bits is refused before any
// port is touched, rather than read from its low half.
TEST_P(UpperBlockAddress, IsRefusedWithoutTouchingAPort) {
    Rig rig;
    rig.fill(Rig::kBufferSeg, 0, kBlock, 0xEE);
    auto reads = rig.m.statistics().port_reads, writes = rig.m.statistics().port_writes;
    Rig::Read r = rig.read(0xE0, big(), 1, Rig::kBufferSeg, 0, 0x10, GetParam());
    EXPECT_TRUE(cf(r.regs));
    EXPECT_EQ(r.regs.ax, 0x0100);
    EXPECT_EQ(r.count_after, 0);
    EXPECT_EQ(rig.m.statistics().port_reads, reads);
    EXPECT_EQ(rig.m.statistics().port_writes, writes);
    EXPECT_EQ(rig.memory(Rig::kBufferSeg, 0, kBlock), std::vector<uint8_t>(kBlock, 0xEE));
    EXPECT_EQ(rig.int13(0x0100, 0xE0).ax, 0x0101);
}
INSTANTIATE_TEST_SUITE_P(Packet, UpperBlockAddress, ::testing::Values(1u, 0x80000000u, 0xFFFFFFFFu),
                         [](const auto& info) {
                             return info.param == 1 ? std::string("one") :
                                    info.param == 0x80000000u ? std::string("topBitOnly") : std::string("allOnes");
                         });

// --- what a failed read leaves behind ------------------------------------------

struct LeftoverCase {
    const char* name;
    int drive;
    uint8_t blocks;
    void (*arm)(AtaFaults&);
    uint8_t status;
};
void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }
class AfterAFailedRead : public ::testing::TestWithParam<LeftoverCase> {};

// A read that fails part-way can leave the device offering the rest of its
// data; the next read gets exactly the block it asks for.
TEST_P(AfterAFailedRead, TheNextReadGetsTheBlockItAsksFor) {
    Rig rig;
    const LeftoverCase& c = GetParam();
    uint8_t dl = uint8_t(0xE0 + c.drive);
    c.arm(rig.device(c.drive)->faults);
    Rig::Read failed = rig.read(dl, big(), c.blocks);
    ASSERT_TRUE(cf(failed.regs));
    EXPECT_EQ(failed.regs.ax >> 8, c.status);
    rig.device(c.drive)->faults = AtaFaults{};
    auto hooks = rig.hooks();
    for (uint32_t block : {big() + 40, big() + 41}) {
        rig.fill(Rig::kBufferSeg, 0, kBlock, 0xEE);
        Rig::Read next = rig.read(dl, block, 1);
        ASSERT_FALSE(cf(next.regs)) << std::hex << next.regs.ax;
        EXPECT_EQ(next.count_after, 1);
        EXPECT_EQ(rig.memory(Rig::kBufferSeg, 0, kBlock), standard_iso().bytes(block, 1)) << block;
        EXPECT_EQ(rig.hooks(), hooks);
    }
}
const LeftoverCase kLeftoverCases[] = {
    {"busyPastTheTimeOut", 0, 1, [](AtaFaults& f) { f.busy_ticks = 125; }, 0x80},
    {"busyPastTheTimeOutThreeBlocks", 2, 3, [](AtaFaults& f) { f.busy_ticks = 125; }, 0x80},
    {"byteCountDrained", 1, 3,
     [](AtaFaults& f) {
         f.wrong_byte_count_blocks = 1;
         f.wrong_byte_count = 4096;
     },
     0x20},
    {"mediumErrorAfterOneOfThreeBlocks", 3, 3,
     [](AtaFaults& f) { f.fail_next = AtaFaults::Failure{0, 3, 0x11, 0, 1}; }, 0x02},
};
INSTANTIATE_TEST_SUITE_P(Leftovers, AfterAFailedRead, ::testing::ValuesIn(kLeftoverCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that sends the caller's last block and then reports an error
// fails the read with that error. The drive reports 512-byte blocks while
// sending the disc's 2048-byte ones, so the device's error comes right
// after the second of the caller's two blocks.
TEST(EndOfCommand, AnErrorAfterTheLastBlockFailsTheRead) {
    Rig rig;
    rig.m.ata_channel(1).device_as<pcsim::AtapiCdrom>(0)->reported_block_length = 512;
    uint8_t result[0x1E] = {0x1E};
    rig.m.write_bytes(Rig::kPacketSeg, 0, result, sizeof result);
    ASSERT_FALSE(cf(rig.int13(0x4800, 0xE2, 0, Rig::kPacketSeg, 0)));
    ASSERT_EQ(rig.m.read16(Rig::kPacketSeg, 0x18), 512);
    rig.device(2)->faults.fail_next = AtaFaults::Failure{0, 3, 0x11, 0, 2};  // MEDIUM ERROR
    Rig::Read r = rig.read(0xE2, big(), 2);
    EXPECT_TRUE(cf(r.regs));
    EXPECT_EQ(r.regs.ax, 0x0200);
    EXPECT_EQ(rig.int13(0x0100, 0xE2).ax, 0x0202) << "the status query answers the error";
    Rig::Read good = rig.read(0xE2, big(), 2);
    EXPECT_FALSE(cf(good.regs)) << "the same read succeeds on a sound device";
}

// --- re-entry ------------------------------------------------------------------------

TEST(Reentry, ACallNestedIntoAReadIsRefusedAndTheReadCompletes) {
    Rig rig;
    rig.nest_status_call_in_next_busy_call();
    Rig::Read r = rig.read(0xE2, big(), 2);
    ASSERT_FALSE(cf(r.regs));
    EXPECT_EQ(rig.memory(Rig::kBufferSeg, 0, 2 * kBlock), standard_iso().bytes(big(), 2));
    Regs nested = rig.nested_status_call();
    EXPECT_TRUE(cf(nested));
    EXPECT_EQ(nested.ax, 0xAA00) << "drive not ready, AL kept";
    EXPECT_EQ(rig.int13(0x0100, 0xE0).ax, 0x0000) << "the refusal is not the last status";
}

}  // namespace
}  // namespace cdext_test
