// Installation and the int 13h chain: the banner, what stays resident, other
// drive numbers passed on untouched, and a second copy in front of the first.
#include <gtest/gtest.h>

#include "rig.h"

namespace cdext_test {
namespace {

TEST(Install, PrintsTheBannerAndStaysResidentWithItsHeadOnly) {
    Rig rig;
    const pcsim::RunResult& r = rig.install_result;
    ASSERT_EQ(r.reason, pcsim::StopReason::resident) << r.error;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console_output, "BIOS int13h extensions v1.32 for ATAPI CD-ROM drives installed.\r\n");
    EXPECT_EQ(r.kernel_calls.at(0x49), 1u) << "environment freed";
    EXPECT_GE(r.kernel_calls.at(0x3E), 3u) << "handles 2, 1, 0 closed";
    // The vector points into the kept block, whose size is the resident part.
    uint16_t seg = rig.m.vector_segment(0x13);
    EXPECT_EQ(seg, r.psp);
    bool found = false;
    for (const auto& b : rig.m.memory_blocks()) {
        if (b.segment != r.psp) continue;
        found = true;
        EXPECT_LE(b.paragraphs, 3072 / 16) << "resident paragraphs: 3072 bytes at most, the prefix included";
        EXPECT_GT(uint32_t(b.paragraphs) * 16, rig.m.vector_offset(0x13)) << "entry inside the kept part";
    }
    EXPECT_TRUE(found);
    for (const auto& b : rig.m.memory_blocks()) {
        if (b.owner == r.psp) {
            EXPECT_EQ(b.segment, r.psp) << "only the program block is kept";
        }
    }
}

// The private stack lies below everything else that stays resident, from
// the prefix's tail (5Ch) up; a run past its bottom would reach the head of
// the prefix. With the firmware, the kernel and hardware interrupts using
// 256 bytes below the SP they find, the deepest calls leave the stack's
// lowest 256 bytes as they were, and the prefix's head untouched.
TEST(PrivateStack, TheDeepestCallsLeaveItsLowest256BytesAndThePrefixHeadUntouched) {
    Rig rig;
    ASSERT_EQ(rig.m.config().firmware_stack, pcsim::kTypicalFirmwareStack);
    const uint16_t psp = rig.install_result.psp;
    const uint16_t bottom = resident_symbol("resident_stack"), top = resident_symbol("resident_stack_top");
    ASSERT_EQ(bottom, 0x5C);
    ASSERT_GT(top, bottom + 256);
    ASSERT_LE(top, resident_symbol("chain_jump")) << "the stack lies below the head and the code";
    const std::vector<uint8_t> head = rig.memory(psp, 0, bottom);
    for (const NamedCall& c : deep_calls()) {
        SCOPED_TRACE(c.name);
        rig.fill(psp, bottom, top - bottom, 0xA5);
        c.run(rig);
        const std::vector<uint8_t> stack = rig.memory(psp, bottom, top - bottom);
        size_t untouched = 0;
        while (untouched < stack.size() && stack[untouched] == 0xA5) ++untouched;
        EXPECT_GE(untouched, 256u) << "deepest use " << stack.size() - untouched << " of " << stack.size();
        EXPECT_EQ(rig.memory(psp, 0, bottom), head) << "the prefix's head";
    }
}

struct PassCase {
    const char* name;
    uint8_t dl;
};
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class PassThrough : public ::testing::TestWithParam<PassCase> {};

// The handler behind CDEXT sees exactly what it sees when it is called
// straight from the vector.
TEST_P(PassThrough, ReachesThePreviousHandlerWithEverythingAsTheCallerLeftIt) {
    Rig rig;
    Regs in;
    in.ax = 0x0123;
    in.bx = 0x4567;
    in.cx = 0x89AB;
    in.dx = uint16_t(0xCD00 | GetParam().dl);
    in.si = 0x1357;
    in.di = 0x2468;
    in.bp = 0x9BDF;
    in.ds = 0x1234;
    in.es = 0x5678;
    in.flags = 0x0203;
    Regs chained = rig.int13(in);
    Seen through = rig.seen();
    uint16_t cdext[2] = {rig.m.vector_offset(0x13), rig.m.vector_segment(0x13)};
    uint16_t recorder[2] = {0, rig.work_seg};
    rig.m.write_bytes(0, 0x13 * 4, recorder, 4);
    Regs direct = rig.int13(in);
    Seen straight = rig.seen();
    rig.m.write_bytes(0, 0x13 * 4, cdext, 4);
    EXPECT_EQ(through.count, 1) << "previous handler reached";
    straight.count = through.count;
    EXPECT_EQ(through, straight) << "registers, SS:SP and the pushed flags as the caller left them";
    EXPECT_EQ(chained.ax, direct.ax);
    EXPECT_EQ(chained.flags, direct.flags);
    EXPECT_EQ(chained.bx, in.bx);
    EXPECT_EQ(chained.ds, in.ds);
}

const PassCase kPassCases[] = {
    {"floppy00", 0x00}, {"hardDisk80", 0x80}, {"belowRangeDF", 0xDF}, {"aboveRangeF0", 0xF0}, {"topFF", 0xFF},
};
INSTANTIATE_TEST_SUITE_P(Drives, PassThrough, ::testing::ValuesIn(kPassCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Install, EdgesOfTheRangeAreAnsweredHere) {
    Rig rig;
    uint16_t count = rig.seen().count;
    for (uint8_t dl : {0xE0, 0xEF}) {
        Regs r = rig.int13(0x0100, dl);
        EXPECT_FALSE(cf(r));
        EXPECT_EQ(r.ax, 0x0000) << "status of the last operation, none yet";
    }
    EXPECT_EQ(rig.seen().count, count) << "not passed on";
}

TEST(Install, SecondCopyAnswersInFrontAndPassesOtherDrivesThroughBoth) {
    Rig rig;
    uint16_t first = rig.m.vector_segment(0x13);
    pcsim::RunResult second = rig.install();
    ASSERT_EQ(second.reason, pcsim::StopReason::resident);
    EXPECT_NE(rig.m.vector_segment(0x13), first);
    Regs in;
    in.ax = 0x0100;
    in.dx = 0x0080;
    in.bx = 0xBEEF;
    uint16_t count = rig.seen().count;
    rig.int13(in);
    EXPECT_EQ(rig.seen().count, count + 1);
    EXPECT_EQ(rig.seen().bx, 0xBEEF);
    Rig::Read r = rig.read(0xE2, standard_iso().lba("HELLO.TXT"), 1);
    EXPECT_FALSE(cf(r.regs));
    EXPECT_EQ(r.count_after, 1);
    EXPECT_EQ(rig.memory(Rig::kBufferSeg, 0, kBlock), standard_iso().bytes(standard_iso().lba("HELLO.TXT"), 1));
    EXPECT_EQ(rig.seen().count, count + 1) << "the read was answered by the new copy";
}

}  // namespace
}  // namespace cdext_test
