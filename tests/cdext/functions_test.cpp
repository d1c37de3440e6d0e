// Functions 41h, 42h, 48h and 01h on drives E0h to EFh, against the files of
// a disc made by xorriso, on all four ATA positions.
#include <gtest/gtest.h>

#include "rig.h"

namespace cdext_test {
namespace {

class Position : public ::testing::TestWithParam<int> {};

std::string position_name(const ::testing::TestParamInfo<int>& info) {
    static const char* names[] = {"primaryMaster", "primarySlave", "secondaryMaster", "secondarySlave"};
    return names[info.param];
}

TEST_P(Position, ChecksExtensionsOnACdrom) {
    Rig rig;
    Regs in;
    in.ax = 0x41C3;
    in.bx = 0x55AA;
    in.dx = uint16_t(0xE0 + GetParam());
    Regs r = rig.int13(in);
    EXPECT_FALSE(cf(r));
    EXPECT_EQ(r.bx, 0xAA55);
    EXPECT_EQ(r.ax, 0x21C3) << "version 21h, AL as passed";
    EXPECT_EQ(r.cx, 0x0001);
}

TEST_P(Position, ReadsFilesByteForByte) {
    Rig rig;
    const Iso& iso = standard_iso();
    uint8_t dl = uint8_t(0xE0 + GetParam());
    for (const Iso::File& f : {kSmall, kBig}) {
        uint32_t blocks = uint32_t((f.size + kBlock - 1) / kBlock);
        uint8_t count = uint8_t(std::min<uint32_t>(blocks, 8));
        rig.fill(Rig::kBufferSeg, 0, count * kBlock + 16, 0xEE);
        Rig::Read r = rig.read(dl, iso.lba(f.name), count);
        ASSERT_FALSE(cf(r.regs)) << f.name << " AH=" << std::hex << (r.regs.ax >> 8);
        EXPECT_EQ(r.regs.ax, 0);
        EXPECT_EQ(r.count_after, count);
        auto got = rig.memory(Rig::kBufferSeg, 0, count * kBlock);
        EXPECT_EQ(got, iso.bytes(iso.lba(f.name), count)) << f.name;
        auto want = Iso::content(f);
        size_t n = std::min<size_t>(want.size(), got.size());
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + long(n), got.begin())) << f.name;
        EXPECT_EQ(rig.memory(Rig::kBufferSeg, uint16_t(count * kBlock), 16), std::vector<uint8_t>(16, 0xEE))
            << "nothing stored behind the blocks";
    }
}

TEST_P(Position, ReportsDriveParameters) {
    Rig rig;
    uint8_t result[0x42] = {0x42, 0};
    rig.m.write_bytes(Rig::kPacketSeg, 0, result, sizeof result);
    Regs r = rig.int13(0x4800, uint8_t(0xE0 + GetParam()), 0, Rig::kPacketSeg, 0);
    EXPECT_FALSE(cf(r));
    EXPECT_EQ(r.ax, 0);
    auto d = rig.memory(Rig::kPacketSeg, 0, 0x1E);
    auto w16 = [&](int at) { return uint16_t(d[size_t(at)] | d[size_t(at) + 1] << 8); };
    auto w32 = [&](int at) { return uint32_t(w16(at)) | uint32_t(w16(at + 2)) << 16; };
    uint32_t last = standard_iso().blocks() - 1;
    EXPECT_EQ(w16(0x00), 0x1E);
    EXPECT_EQ(w16(0x02), 0x0004);
    EXPECT_EQ(w32(0x04), 1u);
    EXPECT_EQ(w32(0x08), 1u);
    EXPECT_EQ(w32(0x0C), last);
    EXPECT_EQ(w32(0x10), last);
    EXPECT_EQ(w32(0x14), 0u);
    EXPECT_EQ(w16(0x18), 0x0800);
    EXPECT_EQ(w32(0x1A), 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Drives, Position, ::testing::Range(0, 4), position_name);

TEST(ExtendedRead, ZeroBlocksSucceedsAndLeavesZero) {
    Rig rig;
    rig.fill(Rig::kBufferSeg, 0, 64, 0xEE);
    auto before = rig.hooks();
    Rig::Read r = rig.read(0xE0, 20, 0);
    EXPECT_FALSE(cf(r.regs));
    EXPECT_EQ(r.regs.ax, 0);
    EXPECT_EQ(r.count_after, 0);
    EXPECT_EQ(rig.memory(Rig::kBufferSeg, 0, 64), std::vector<uint8_t>(64, 0xEE));
    EXPECT_EQ(rig.hooks(), before) << "no hook left in place";
}

TEST(ExtendedRead, TwoHundredFiftyFiveBlocksAcrossSegments) {
    Rig rig;
    const Iso& iso = standard_iso();
    uint32_t first = iso.lba("BIG.BIN");
    Rig::Read r = rig.read(0xE3, first, 255);
    ASSERT_FALSE(cf(r.regs)) << std::hex << r.regs.ax;
    EXPECT_EQ(r.count_after, 255);
    EXPECT_EQ(rig.memory(Rig::kBufferSeg, 0, 255 * kBlock), iso.bytes(first, 255));
}

TEST(ExtendedRead, PacketTooShortIsRefusedUntouched) {
    Rig rig;
    rig.fill(Rig::kBufferSeg, 0, 64, 0xEE);
    Rig::Read r = rig.read(0xE0, 20, 3, Rig::kBufferSeg, 0, 0x0F);
    EXPECT_TRUE(cf(r.regs));
    EXPECT_EQ(r.regs.ax >> 8, 0x01);
    EXPECT_EQ(r.count_after, 3);
    EXPECT_EQ(rig.memory(Rig::kBufferSeg, 0, 64), std::vector<uint8_t>(64, 0xEE));
}

TEST(Status, ReportsTheLastOfFunctions41h42h48hOnly) {
    Rig rig;
    // A read past the end of the disc fails (ILLEGAL REQUEST: aborted, 01h).
    Rig::Read bad = rig.read(0xE1, standard_iso().blocks() + 10, 1);
    ASSERT_TRUE(cf(bad.regs));
    uint8_t failed = uint8_t(bad.regs.ax >> 8);
    EXPECT_NE(failed, 0);
    for (int i = 0; i < 2; ++i) {
        Regs s = rig.int13(0x01FF, 0xE7);
        EXPECT_FALSE(cf(s));
        EXPECT_EQ(s.ax, uint16_t(failed << 8 | failed)) << "call " << i;
    }
    for (uint16_t unsupported : {0x0000, 0x0200, 0x4300, 0x4400, 0x4700}) {
        Regs u = rig.int13(uint16_t(unsupported | 0x33), 0xE0);
        EXPECT_TRUE(cf(u));
        EXPECT_EQ(u.ax, 0x0133) << std::hex << unsupported;
        EXPECT_EQ(rig.int13(0x0100, 0xE0).ax, uint16_t(failed << 8 | failed)) << "unchanged by an unsupported call";
    }
    Rig::Read good = rig.read(0xE0, 20, 1);
    ASSERT_FALSE(cf(good.regs));
    EXPECT_EQ(rig.int13(0x0100, 0xE0).ax, 0x0000);
}

TEST(CheckExtensions, WithoutTheSignatureFailsWithInvalidParameter) {
    Rig rig;
    Regs r = rig.int13(0x4100, 0xE0, 0x1234);
    EXPECT_TRUE(cf(r));
    EXPECT_EQ(r.ax >> 8, 0x01);
    EXPECT_EQ(r.bx, 0x1234);
    EXPECT_EQ(rig.int13(0x0100, 0xE0).ax, 0x0101) << "kept as the last status";
}

}  // namespace
}  // namespace cdext_test
