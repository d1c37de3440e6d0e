// Volume access under the requests: the kernel seek calls that positioning
// issues, the critical-error course after disk faults, and the depth of the
// driver's own stack.
#include <gtest/gtest.h>

#include "rig.h"

namespace rootfs_test {
namespace {

using Regs = pcsim::Machine::Regs;

// Five directories deep, a file at the bottom (six ordinals, the most a
// chain holds), read through its path record while a pending current
// directory waits to be resolved: the deepest call chain the requests make.
TEST(Stack, TheDeepestRequestStaysWithinTheDriversStack)
{
    Rig rig;
    rig.format(64);
    rfs::Volume& v = rig.volume();
    std::string path;
    for (int depth = 0; depth < 5; ++depth) {
        path += (depth ? "/" : "") + std::string("D") + char('0' + depth);
        v.make_directory(path, {});
    }
    v.add_file(path + "/F", rfstest::pattern(700, 5), {0, {}});
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    rig.mark_stack();
    rig.put(Rig::kernel_seg(), kRecords, Rig::chain({0, 0, 0, 0, 0}));
    Regs in;
    in.bx = uint16_t(rig.drive());
    in.dx = Rig::kernel_seg();
    in.ax = kRecords;
    rig.call(set_directory, in);
    std::string record(4, '\0');
    record[0] = char(rig.drive());
    record += Rig::chain({0, 0, 0, 0, 0, 0});
    rig.put(Rig::kernel_seg(), kRecords + 0x40, record);
    rig.put32(Rig::kernel_seg(), kRecords + 0x20, 0);
    rig.put32(Rig::kernel_seg(), kRecords + 0x24, uint32_t(Rig::kernel_seg()) << 16 | (kRecords + 0x40));
    rig.put32(Rig::kernel_seg(), kRecords + 0x28, uint32_t(kFarSeg) << 16);
    in = {};
    in.ax = kRecords + 0x20;
    in.bx = kRecords + 0x24;
    in.dx = kRecords + 0x28;
    in.cx = 512;
    EXPECT_EQ(rig.call(read_file, in).ax, 512);
    rig.put(kFarSeg, 0x300, Rig::name13("NEW"));
    in = {};
    in.bx = uint16_t(rig.drive());
    in.dx = kFarSeg;
    in.ax = 0x300;
    Regs out = rig.call(create_file, in);
    EXPECT_EQ(uint32_t(out.dx) << 16 | out.ax, 1u) << "beside F in D4";
    unsigned used = rig.stack_used();
    unsigned size = symbol_from_map("rootfs_stack_top") - symbol_from_map("rootfs_stack_bottom");
    std::printf("driver stack: %u of %u bytes used\n", used, size);
    EXPECT_GT(used, 0u);
    EXPECT_LE(used + 64, size) << "less than 64 bytes to spare";
    EXPECT_EQ(rig.check(), "");
}

}  // namespace
}  // namespace rootfs_test
