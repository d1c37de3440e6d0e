// Reads whose waits span midnight: CDEXT.COM leaves the firmware's midnight
// flag for the kernel, so the system's date moves on, and its time-outs last
// their usual length across the wrap of the tick count.
#include <gtest/gtest.h>

#include "rig.h"

namespace cdext_test {
namespace {

uint32_t big() { return standard_iso().lba("BIG.BIN"); }

// int 1Ah AH=01h issued inside the machine: the tick count becomes `count`.
void set_tick_count(Rig& rig, uint32_t count) {
    Regs r;
    r.ax = 0x4800;
    r.bx = 1;
    Regs block = rig.m.int21(r);
    ASSERT_FALSE(cf(block));
    rig.m.load_code(block.ax, 0, {0xB4, 0x01, 0xCD, 0x1A, 0xCB});
    Regs in;
    in.cx = uint16_t(count >> 16);
    in.dx = uint16_t(count);
    rig.m.far_call(block.ax, 0, in);
}

uint16_t day_and_month(Rig& rig) {
    Regs r;
    r.ax = 0x2A00;
    return rig.m.int21(r).dx;
}

TEST(Midnight, AReadWaitingAcrossItLeavesTheNewDayToTheKernel) {
    Rig rig;
    rig.device(2)->faults.busy_ticks = 10;
    set_tick_count(rig, pcsim::kTicksPerDay - 4);
    ASSERT_EQ(day_and_month(rig), 1 << 8 | 1);
    uint32_t start = rig.m.ticks();
    Rig::Read r = rig.read(0xE2, big(), 1);
    ASSERT_FALSE(cf(r.regs)) << std::hex << r.regs.ax;
    EXPECT_GE(rig.m.ticks() - start, 5u) << "the read's waits must pass midnight";
    EXPECT_EQ(rig.memory(Rig::kBufferSeg, 0, kBlock), standard_iso().bytes(big(), 1));
    EXPECT_EQ(day_and_month(rig), 1 << 8 | 2) << "the kernel must see the midnight the read waited through";
}

TEST(Midnight, ATimeOutAcrossItLastsItsUsualLength) {
    Rig rig;
    rig.device(0)->faults.busy_ticks = 40;
    rig.m.ata_channel(0).out(0x1F6, 0x0E, 1);
    rig.m.ata_channel(0).out(0x1F7, 0xA1, 1);  // keeps the drive busy for 40 ticks
    set_tick_count(rig, pcsim::kTicksPerDay - 5);
    uint32_t start = rig.m.ticks();
    Rig::Read r = rig.read(0xE0, big(), 1);
    EXPECT_TRUE(cf(r.regs));
    EXPECT_EQ(r.regs.ax >> 8, 0x80);
    EXPECT_GE(rig.m.ticks() - start, 19u) << "ended at the wrap instead of after 18 ticks";
    EXPECT_LE(rig.m.ticks() - start, 21u);
}

}  // namespace
}  // namespace cdext_test
