// The kernel's calls for filesystem drivers, checked from the kernel's side
// while a small resident driver (progs/fsdrv.asm) walks through them.
#include <gtest/gtest.h>

#include "asm.h"
#include "pcsim/machine.h"

namespace {

fs::path built(const std::string& name) { return fs::path(PCSIM_BIN_DIR) / (name + ".COM"); }

struct DriverFixture : ::testing::Test {
    TempDrive drive;
    std::string image;
    void SetUp() override {
        fs::copy_file(built("FSDRV"), drive.dir() / "FSDRV.COM");
        std::string disk(4096, '\0');
        disk.replace(92, 9, std::string("KELVORIN\0", 9));
        image = (drive.dir() / "disk1.img").string();
        drive.put("disk1.img", disk);
    }
};

TEST_F(DriverFixture, RegisterMountReadUnmountAndStayResident) {
    pcsim::Machine m;
    m.mount_folder('C', drive.dir().string());
    m.add_disk(1, image);
    m.set_critical_error_answer(pcsim::CriticalAnswer::retry);
    auto r = m.run("C:\\FSDRV.COM");
    const uint16_t psp = r.psp;
    ASSERT_EQ(r.reason, pcsim::StopReason::resident) << "step " << int(m.read8(psp, 0x12B)) << " " << r.error;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(m.read8(psp, 0x12B), 10);

    // Registration: the name and the 23 entries, null slots kept null.
    ASSERT_EQ(m.registered_filesystems().size(), 1u);
    const auto& reg = m.registered_filesystems()[0];
    EXPECT_EQ(reg.name, "TFS");
    EXPECT_EQ(reg.record_segment, psp);
    EXPECT_EQ(reg.record_offset, 0x127);
    EXPECT_EQ(reg.entry_segment[17], psp);
    EXPECT_EQ(reg.entry_segment[19], 0);
    EXPECT_EQ(reg.entry_offset[20], 0);

    // AH=18h: segment in DX, offset in the record's first word.
    uint32_t crit = m.critical_error_routine();
    EXPECT_EQ(m.read16(psp, 0x106), crit >> 16);
    EXPECT_EQ(m.read16(psp, 0x104), crit & 0xFFFF);
    EXPECT_EQ(m.read16(psp, 0x127), crit & 0xFFFF);

    // Raw mount at the first free letter (C: is the host folder), read
    // through "DRV:" plus that letter.
    uint8_t raw = m.read8(psp, 0x108);
    EXPECT_EQ(raw, 3);
    EXPECT_EQ(m.read16(psp, 0x10A), 9);
    std::string sig;
    for (int i = 0; i < 9; ++i) sig += char(m.read8(psp, uint16_t(0x10C + i)));
    EXPECT_EQ(sig, std::string("KELVORIN\0", 9));

    // The critical-error routine was far-called and answered as told.
    ASSERT_EQ(m.critical_error_calls().size(), 1u);
    EXPECT_EQ(m.critical_error_calls()[0].ax, 0x7E00 + raw);
    EXPECT_EQ(m.critical_error_calls()[0].di, 0x0B);
    EXPECT_EQ(m.read8(psp, 0x109), 1);

    // The filesystem mount took the freed letter again and called slot 17
    // with BL = drive, DX:AX = 0:0, CX:SI = the drive's kernel cell, on the
    // kernel's data segment; the driver's own kernel call inside worked.
    uint8_t fsd = m.read8(psp, 0x115);
    EXPECT_EQ(fsd, raw);
    EXPECT_EQ(m.read16(psp, 0x116) & 0xFF, fsd);
    EXPECT_EQ(m.read16(psp, 0x118), 0);
    EXPECT_EQ(m.read16(psp, 0x11A), 0);
    uint32_t cell = m.kernel_cell(fsd);
    EXPECT_EQ(m.read16(psp, 0x11C), cell >> 16);
    EXPECT_EQ(m.read16(psp, 0x11E), cell & 0xFFFF);
    EXPECT_EQ(m.read16(psp, 0x120), cell >> 16);
    EXPECT_EQ(m.read16(psp, 0x122), cell >> 16);
    EXPECT_NE(m.read16(psp, 0x124), 0xFFFF);
    auto mounts = m.mounts();
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].drive, fsd);
    EXPECT_EQ(mounts[0].disk, 1);
    EXPECT_EQ(mounts[0].filesystem, "TFS");
    EXPECT_EQ(mounts[0].request[1], 0x80);
    EXPECT_EQ(mounts[0].request[2] | mounts[0].request[3] << 8, 0x200);
    // The raw mount's unmount did not call the driver.
    EXPECT_EQ(m.read8(psp, 0x126), 0);

    // Resident: the block keeps the paragraphs asked for; the environment
    // and the standard handles are given back.
    bool kept = false;
    for (auto& b : m.memory_blocks()) {
        if (b.segment == psp) kept = b.owner == psp && b.paragraphs < 0x30;
        EXPECT_FALSE(b.owner == psp && b.segment != psp) << "block " << b.segment << " still owned";
    }
    EXPECT_TRUE(kept);
    for (int h = 0; h < 3; ++h) EXPECT_EQ(m.read8(psp, uint16_t(0x18 + h)), 0xFF);

    // The entries stay callable from the host after the program has gone:
    // unmounting the filesystem drive calls slot 18 with BL = drive.
    static const uint8_t unmount[] = {0xB4, 0x6A, 0xB9, 0x05, 0x00, 0xCD, 0x21, 0xCB};
    m.load_code(0x7000, 0, std::vector<uint8_t>(unmount, unmount + sizeof unmount));
    uint8_t which = fsd;
    m.write_bytes(0x7000, 0x20, &which, 1);
    pcsim::Machine::Regs in;
    in.dx = 0x7000;
    in.bx = 0x20;
    auto out = m.far_call(0x7000, 0, in);
    EXPECT_EQ(out.flags & 1, 0);
    EXPECT_EQ(m.read8(psp, 0x126), 1);
    EXPECT_EQ(m.read8(psp, 0x12C), fsd);
    EXPECT_TRUE(m.mounts().empty());
}

// A missing disk makes the raw mount fail: the driver stops at that step.
TEST_F(DriverFixture, RawMountOfAMissingDiskFails) {
    pcsim::Machine m;
    m.mount_folder('C', drive.dir().string());
    auto r = m.run("C:\\FSDRV.COM");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(m.read8(r.psp, 0x12B), 3);
    EXPECT_TRUE(m.mounts().empty());
}

// Raw volume transfers with injected faults: the kernel reports the error,
// int 13h AH=01h the BIOS status; a fault that clears lets a retry read.
TEST_F(DriverFixture, RawVolumeFaultsAndStatus) {
    pcsim::Machine m;
    m.mount_folder('C', drive.dir().string());
    m.add_disk(1, image);
    m.add_disk_fault({1, 90, 100, true, false, 0x10, 0x1F, 1});
    m.write_bytes(0x8000, 0, "\x01\x00\x00\x02\xFF\xFF\xFF\xFF\0\0\0\0\0\0\0\0", 16);
    pcsim::Machine::Regs in;
    in.ax = 0x6A00;
    in.cx = 4;
    in.ds = 0x8000;
    auto mounted = m.int21(in);
    ASSERT_EQ(mounted.flags & 1, 0);
    std::string name = std::string("DRV:") + char('A' + mounted.ax);
    m.write_bytes(0x8000, 0x40, name.c_str(), name.size() + 1);
    in = {};
    in.ax = 0x3D02;
    in.dx = 0x40;
    in.ds = 0x8000;
    auto opened = m.int21(in);
    ASSERT_EQ(opened.flags & 1, 0);
    auto call = [&](uint16_t ax, uint16_t cx, uint16_t dx) {
        pcsim::Machine::Regs r;
        r.ax = ax;
        r.bx = opened.ax;
        r.cx = cx;
        r.dx = dx;
        r.ds = 0x8000;
        return m.int21(r);
    };
    call(0x4200, 0, 92);
    auto bad = call(0x3F00, 9, 0x100);
    EXPECT_EQ(bad.flags & 1, 1);
    EXPECT_EQ(bad.ax, 0x1F);
    static const uint8_t status[] = {0xB4, 0x01, 0xCD, 0x13, 0xCB};
    m.load_code(0x7000, 0, std::vector<uint8_t>(status, status + sizeof status));
    EXPECT_EQ(m.far_call(0x7000, 0, {}).ax, 0x0010);
    auto good = call(0x3F00, 9, 0x100);
    EXPECT_EQ(good.flags & 1, 0);
    EXPECT_EQ(good.ax, 9);
    EXPECT_EQ(m.far_call(0x7000, 0, {}).ax, 0x0000);
    // Writes go to the image; past its end nothing is written.
    m.write_bytes(0x8000, 0x200, "ZZ", 2);
    call(0x4200, 0, 10);
    EXPECT_EQ(call(0x4000, 2, 0x200).ax, 2);
    call(0x4200, 0, 4095);
    EXPECT_EQ(call(0x4000, 2, 0x200).ax, 1);
    std::string after = drive.get("disk1.img");
    EXPECT_EQ(after.size(), 4096u);
    EXPECT_EQ(after.substr(10, 2), "ZZ");
}

}  // namespace
