// ROOTFS.COM on a root volume behind each backing: it finds the signature
// through the kernel's raw volume and mounts the volume.
#include "boot.h"

namespace biosboot {
namespace {

const BackingCase kAll[] = {kImage, kHardDisk, kCdroms[0], kCdroms[1], kCdroms[2], kCdroms[3]};

struct RootVolume : ::testing::TestWithParam<BackingCase> {};

TEST_P(RootVolume, RootfsFindsAndMountsIt) {
    Boot boot(GetParam().backing, nullptr);
    boot.add_program("ROOTFS");
    auto r = boot.run("C:\\ROOTFS.COM", "0");
    ASSERT_EQ(r.reason, pcsim::StopReason::resident) << r.error << r.console_output;
    EXPECT_NE(r.console_output.find("Mounting root filesystem to mountpoint D"), std::string::npos) << r.console_output;
    auto mounts = boot.machine().mounts();
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].filesystem, "RFS");
    EXPECT_EQ(mounts[0].drive, 3);
}

INSTANTIATE_TEST_SUITE_P(Backings, RootVolume, ::testing::ValuesIn(kAll), case_name);

}  // namespace
}  // namespace biosboot
