// Callers that do less than the kernel usually does: a current directory
// set before the header is loaded, and an entry called with a stack pointer
// whose upper half is not zero.
#include <gtest/gtest.h>

#include <cstring>

#include "rig.h"

namespace rootfs_test {
namespace {

using Regs = pcsim::Machine::Regs;

// Root: D/ (block 1), A.TXT; D holds X.TXT and Y.TXT.
struct EarlyDirectory : testing::Test {
    Rig rig;

    void SetUp() override
    {
        rig.format(64);
        rfs::Volume& v = rig.volume();
        v.make_directory("D", {});
        v.add_file("A.TXT", rfstest::pattern(100, 1), {0, {}});
        v.add_file("D/X.TXT", rfstest::pattern(100, 2), {0, {}});
        v.add_file("D/Y.TXT", rfstest::pattern(100, 3), {0, {}});
        ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
        rig.mount();  // no prepare_volume: the header is not loaded yet
    }

    std::string name_of(uint32_t ordinal, uint16_t& code)
    {
        rig.put32(Rig::kernel_seg(), kRecords + 0x40, uint32_t(kFarSeg) << 16 | 0x100);
        rig.put(kFarSeg, 0x100, std::string(13, '\0'));
        code = rig.call_ordinal(get_entry_name, ordinal, kRecords + 0x40);
        std::string name = rig.get(kFarSeg, 0x100, 13);
        return name.substr(0, name.find('\0'));
    }
};

TEST_F(EarlyDirectory, ChainSetBeforeTheHeaderIsTheOneWorkedIn)
{
    rig.enter_directory({0});
    uint16_t code = 0;
    EXPECT_EQ(name_of(0, code), "X.TXT") << "get_entry_name loads the header itself";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(rig.current_directory(), (std::vector<uint32_t>{0, 0xFFFFFFFF}));
    EXPECT_EQ(rig.call_ordinal(remove_entry, 0, 1), 0);
    EXPECT_EQ(name_of(0, code), "Y.TXT");
    EXPECT_EQ(rig.check(), "");
    rfs::Volume& v = rig.volume();
    EXPECT_EQ(v.list(0).size(), 2u) << "the root keeps D and A.TXT";
    EXPECT_EQ(v.list(v.lookup("D").entry.block).size(), 1u);
}

TEST_F(EarlyDirectory, RootSetBeforeTheHeaderStillLoadsIt)
{
    rig.enter_directory({});
    uint16_t code = 0;
    EXPECT_EQ(name_of(1, code), "A.TXT");
    EXPECT_EQ(code, 0);
    Regs in;
    in.bx = uint16_t(rig.drive());
    EXPECT_EQ(rig.call(prepare_volume, in).ax, 0);
    rig.put(Rig::kernel_seg(), kRecords + 0x10, std::string(8, '\0'));
    in.ax = kRecords + 0x10;
    EXPECT_EQ(rig.call(get_free_space, in).ax, 0xFFFE) << "the drive is served";
}

// A far call of slot 1 (get_directory) from code that sets the upper half
// of ESP first, as a real-mode caller may leave it. 64 KiB above the
// caller's stack lies the number of another slot (21, take_last_error), so
// a stub that reads its slot through all of ESP serves the wrong request.
TEST(UpperHalves, EntryFindsItsSlotThroughSP)
{
    Rig rig;
    rig.format(64);
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    const auto& fs = rig.machine().registered_filesystems().front();
    const uint16_t seg = 0x6000, sp = 0xFF00;
    uint16_t entry_off = fs.entry_offset[get_directory], entry_seg = fs.entry_segment[get_directory];
    std::vector<uint8_t> code = {
        0x66, 0x81, 0xE4, 0xFF, 0xFF, 0x00, 0x00,                  // and esp, 0FFFFh
        0x66, 0x81, 0xCC, 0x00, 0x00, 0x01, 0x00,                  // or esp, 10000h
        0xBB, uint8_t(rig.drive()), 0x00,                          // mov bx, drive
        0xBA, uint8_t(kFarSeg), uint8_t(kFarSeg >> 8),             // mov dx, kFarSeg
        0xB8, 0x00, 0x02,                                          // mov ax, 200h
        0x9A, uint8_t(entry_off), uint8_t(entry_off >> 8),         // call far entry
        uint8_t(entry_seg), uint8_t(entry_seg >> 8),
        0x2E, 0xA3, 0x00, 0x01,                                    // mov cs:[100h], ax
        0x66, 0x89, 0xE0,                                          // mov eax, esp
        0x66, 0xC1, 0xE8, 0x10,                                    // shr eax, 16
        0x2E, 0xA3, 0x02, 0x01,                                    // mov cs:[102h], ax
        0x66, 0x81, 0xE4, 0xFF, 0xFF, 0x00, 0x00,                  // and esp, 0FFFFh
        0xFA, 0xF4,                                                // cli; hlt
    };
    rig.machine().load_code(seg, 0, code);
    // The wrong slot number, wherever 64 KiB higher the stub could look.
    std::string wrong;
    for (int i = 0; i < 64; ++i)
        wrong += std::string("\x15\x00", 2);
    rig.put(uint16_t(seg + 0x1000), uint16_t(sp - 96), wrong);
    rig.put(seg, 0x100, std::string(4, '\xEE'));
    rig.put(kFarSeg, 0x200, std::string(4, '\0'));
    pcsim::RunResult r = rig.machine().run_code(seg, 0, seg, sp);
    EXPECT_EQ(r.reason, pcsim::StopReason::halted) << r.error;
    EXPECT_EQ(rig.machine().read16(seg, 0x100), 1) << "one chain slot copied";
    EXPECT_EQ(rig.get32(kFarSeg, 0x200), 0xFFFFFFFFu) << "the root's chain";
    EXPECT_EQ(rig.machine().read16(seg, 0x102), 1) << "the caller's upper half of ESP comes back";
}

}  // namespace
}  // namespace rootfs_test
