// The firmware's disk service for ATA hard disks, called from real-mode
// code, and raw volumes backed by a BIOS drive ("bios:80h"), whose every
// transfer the kernel makes through int 13h inside the machine.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "asm.h"
#include "devices/ata.h"
#include "machine_calls.h"
#include "pcsim/machine.h"

using pcsim::Machine;

namespace {

constexpr uint32_t kSectors = 2048;  // a 1 MiB disk: 3 cylinders of 16 x 63
constexpr uint16_t kScratch = 0x8000;

uint8_t pattern(uint64_t i) { return uint8_t(i * 7 + (i >> 9) * 13 + 1); }

fs::path built(const std::string& name) { return fs::path(PCSIM_BIN_DIR) / (name + ".COM"); }

struct HardDisk : ::testing::Test {
    TempDrive drive;
    std::string image_path;
    std::unique_ptr<Machine> m;

    void SetUp() override {
        std::string data(kSectors * 512, '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = char(pattern(i));
        data.replace(92, 9, std::string("KELVORIN\0", 9));
        drive.put("hd.img", data);
        image_path = (drive.dir() / "hd.img").string();
        pcsim::MachineConfig c;
        c.max_instructions = 50'000'000;
        c.ata[0][0] = {pcsim::AtaUnitConfig::disk, image_path};
        m = std::make_unique<Machine>(c);
        m->mount_folder('C', drive.dir().string());
        static const std::vector<uint8_t> call13 = {0xCD, 0x13, 0xCB};  // INT 13h; RETF
        m->load_code(0x7000, 0, call13);
    }
    std::string image() const { return drive.get("hd.img"); }
    uint8_t expected(uint64_t i) const { return i >= 92 && i < 101 ? uint8_t("KELVORIN"[i - 92]) : pattern(i); }
    pcsim::AtaDevice& device() { return *m->ata_channel(0).device(0); }

    Machine::Regs bios(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0x80, uint16_t si = 0) {
        Machine::Regs r;
        r.ax = ax;
        r.bx = bx;
        r.cx = cx;
        r.dx = dx;
        r.si = si;
        r.ds = r.es = kScratch;
        return m->far_call(0x7000, 0, r);
    }
    // Disk address packet at kScratch:0 for `count` blocks from `lba` into kScratch:1000h.
    void packet(uint8_t count, uint32_t lba) {
        uint8_t p[16] = {0x10, 0, count, 0, 0x00, 0x10, uint8_t(kScratch), uint8_t(kScratch >> 8),
                         uint8_t(lba), uint8_t(lba >> 8), uint8_t(lba >> 16), uint8_t(lba >> 24)};
        m->write_bytes(kScratch, 0, p, sizeof p);
    }
    // Checks `sectors` sectors at kScratch:off against the image from `lba`.
    void expect_sectors(uint16_t off, uint32_t lba, uint32_t sectors) {
        for (uint32_t i = 0; i < sectors * 512; ++i)
            ASSERT_EQ(m->read8(kScratch, uint16_t(off + i)), expected(uint64_t(lba) * 512 + i)) << "byte " << i;
    }
    static bool cf(const Machine::Regs& r) { return r.flags & 1; }
    uint8_t last_status() { return uint8_t(bios(0x0100).ax); }
};

// --- the firmware's functions ------------------------------------------------

struct FunctionCase {
    const char* name;
    std::function<Machine::Regs(HardDisk&)> call;
    std::function<void(HardDisk&, const Machine::Regs&)> check;
};
void PrintTo(const FunctionCase& c, std::ostream* os) { *os << c.name; }

struct Functions : HardDisk, ::testing::WithParamInterface<FunctionCase> {};

TEST_P(Functions, Answer) {
    auto r = GetParam().call(*this);
    GetParam().check(*this, r);
}

const FunctionCase kFunctions[] = {
    {"extensionsPresentAnnounceVersion21WithFixedDiskAccess",
     [](HardDisk& t) { return t.bios(0x4100, 0x55AA); },
     [](HardDisk&, const Machine::Regs& r) {
         EXPECT_FALSE(HardDisk::cf(r));
         EXPECT_EQ(r.bx, 0xAA55);
         EXPECT_EQ(r.ax >> 8, 0x21);
         EXPECT_EQ(r.cx, 0x0001);
     }},
    {"extensionsCheckWithoutTheSignatureIsRefused",
     [](HardDisk& t) { return t.bios(0x4100, 0x1234); },
     [](HardDisk&, const Machine::Regs& r) {
         EXPECT_TRUE(HardDisk::cf(r));
         EXPECT_EQ(r.ax >> 8, 0x01);
         EXPECT_EQ(r.bx, 0x1234);
     }},
    {"parametersGiveMaxCylinderHeadSectorAndDriveCount",
     [](HardDisk& t) { return t.bios(0x0800); },
     [](HardDisk&, const Machine::Regs& r) {
         EXPECT_FALSE(HardDisk::cf(r));
         EXPECT_EQ(r.ax >> 8, 0);
         EXPECT_EQ(r.cx, 0x023F);  // cylinder 2, sector 63
         EXPECT_EQ(r.dx, 0x0F01);  // head 15, one hard disk
     }},
    {"diskTypeIsFixedWithTheSectorCount",
     [](HardDisk& t) { return t.bios(0x1500); },
     [](HardDisk&, const Machine::Regs& r) {
         EXPECT_FALSE(HardDisk::cf(r));
         EXPECT_EQ(r.ax >> 8, 0x03);
         EXPECT_EQ(uint32_t(r.cx) << 16 | r.dx, kSectors);
     }},
    {"driveParametersFillTheLongResult",
     [](HardDisk& t) {
         uint8_t size[2] = {0x42, 0};
         t.m->write_bytes(kScratch, 0, size, 2);
         return t.bios(0x4800, 0, 0, 0x80, 0);
     },
     [](HardDisk& t, const Machine::Regs& r) {
         EXPECT_FALSE(HardDisk::cf(r));
         EXPECT_EQ(r.ax, 0);
         EXPECT_EQ(t.m->read16(kScratch, 0x00), 0x1E);
         EXPECT_EQ(t.m->read16(kScratch, 0x02), 0x0002);
         EXPECT_EQ(t.m->read16(kScratch, 0x04), 3);
         EXPECT_EQ(t.m->read16(kScratch, 0x08), 16);
         EXPECT_EQ(t.m->read16(kScratch, 0x0C), 63);
         EXPECT_EQ(t.m->read16(kScratch, 0x10), kSectors);
         EXPECT_EQ(t.m->read16(kScratch, 0x12), 0);
         EXPECT_EQ(t.m->read16(kScratch, 0x18), 512);
         EXPECT_EQ(t.m->read16(kScratch, 0x1A), 0xFFFF);
         EXPECT_EQ(t.m->read16(kScratch, 0x1C), 0xFFFF);
     }},
    {"driveParametersRefuseABufferBelow1Ah",
     [](HardDisk& t) {
         uint8_t size[2] = {0x18, 0};
         t.m->write_bytes(kScratch, 0, size, 2);
         return t.bios(0x4800);
     },
     [](HardDisk& t, const Machine::Regs& r) {
         EXPECT_TRUE(HardDisk::cf(r));
         EXPECT_EQ(r.ax >> 8, 0x01);
         EXPECT_EQ(t.m->read16(kScratch, 0), 0x18);
     }},
    {"aDriveNumberWithoutADiskIsRefused",
     [](HardDisk& t) { return t.bios(0x0800, 0, 0, 0x81); },
     [](HardDisk&, const Machine::Regs& r) {
         EXPECT_TRUE(HardDisk::cf(r));
         EXPECT_EQ(r.ax >> 8, 0x01);
     }},
    {"cdromDriveNumbersAreLeftToAnExtension",
     [](HardDisk& t) { return t.bios(0x4100, 0x55AA, 0, 0xE0); },
     [](HardDisk& t, const Machine::Regs& r) {
         EXPECT_TRUE(HardDisk::cf(r));
         EXPECT_EQ(r.ax >> 8, 0x01);
         EXPECT_EQ(r.bx, 0x55AA);
         EXPECT_EQ(t.last_status(), 0x00);  // the hard disks' status is not touched
     }},
    {"anUnknownFunctionIsAnInvalidCommand",
     [](HardDisk& t) { return t.bios(0x2000); },
     [](HardDisk& t, const Machine::Regs& r) {
         EXPECT_TRUE(HardDisk::cf(r));
         EXPECT_EQ(r.ax >> 8, 0x01);
         EXPECT_EQ(t.last_status(), 0x01);
     }},
    {"aPacketBelow10hIsRefused",
     [](HardDisk& t) {
         t.packet(1, 0);
         uint8_t small = 0x0F;
         t.m->write_bytes(kScratch, 0, &small, 1);
         return t.bios(0x4200);
     },
     [](HardDisk& t, const Machine::Regs& r) {
         EXPECT_TRUE(HardDisk::cf(r));
         EXPECT_EQ(r.ax >> 8, 0x01);
         EXPECT_EQ(t.m->read8(kScratch, 2), 1);
     }},
    {"extendedSeekChecksTheBlockAddress",
     [](HardDisk& t) {
         t.packet(1, kSectors - 1);
         auto in = t.bios(0x4700);
         EXPECT_FALSE(HardDisk::cf(in));
         t.packet(2, kSectors - 1);
         return t.bios(0x4700);
     },
     [](HardDisk&, const Machine::Regs& r) {
         EXPECT_TRUE(HardDisk::cf(r));
         EXPECT_EQ(r.ax >> 8, 0x04);
     }},
};

INSTANTIATE_TEST_SUITE_P(Firmware, Functions, ::testing::ValuesIn(kFunctions),
                         [](const auto& info) { return std::string(info.param.name); });

// --- transfers ---------------------------------------------------------------

TEST_F(HardDisk, ReadsByBlockAddressAndByCylinderHeadSector) {
    packet(3, 5);
    auto r = bios(0x4200);
    ASSERT_FALSE(cf(r));
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(m->read8(kScratch, 2), 3);
    expect_sectors(0x1000, 5, 3);
    // Cylinder 0, head 1, sector 1 is block 63; AL counts the sectors read.
    r = bios(0x0202, 0x2000, 0x0001, 0x0180);
    ASSERT_FALSE(cf(r));
    EXPECT_EQ(r.ax, 0x0002);
    expect_sectors(0x2000, 63, 2);
    // Cylinder 1 (CH), head 0, sector 2: block 1009.
    r = bios(0x0201, 0x2000, 0x0102, 0x0080);
    ASSERT_FALSE(cf(r));
    expect_sectors(0x2000, 1009, 1);
    // Every sector went through the data port.
    EXPECT_GE(m->statistics().port_reads.at(0x1F0), 6u * 256);
}

TEST_F(HardDisk, VerifyReadsWithoutStoring) {
    packet(2, 7);
    std::vector<uint8_t> marks(1024, 0xEE);
    m->write_bytes(kScratch, 0x1000, marks.data(), marks.size());
    auto r = bios(0x4400);
    ASSERT_FALSE(cf(r));
    EXPECT_EQ(m->read8(kScratch, 2), 2);
    EXPECT_EQ(m->read8(kScratch, 0x1000), 0xEE);
}

TEST_F(HardDisk, WritesByBlockAddressAndByCylinderHeadSector) {
    std::vector<uint8_t> data(1024);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0xA0 + i % 7);
    m->write_bytes(kScratch, 0x1000, data.data(), data.size());
    packet(2, 10);
    auto r = bios(0x4300);
    ASSERT_FALSE(cf(r)) << std::hex << r.ax;
    EXPECT_EQ(m->read8(kScratch, 2), 2);
    r = bios(0x0301, 0x1000, 0x0003, 0x0080);  // CHS 0/0/3 = block 2
    ASSERT_FALSE(cf(r));
    EXPECT_EQ(r.ax, 0x0001);
    std::string after = image();
    for (uint64_t i = 0; i < after.size(); ++i) {
        uint8_t want = expected(i);
        if (i >= 10 * 512 && i < 12 * 512) want = data[i - 10 * 512];
        if (i >= 2 * 512 && i < 3 * 512) want = data[i - 2 * 512];
        ASSERT_EQ(uint8_t(after[i]), want) << "byte " << i;
    }
    EXPECT_EQ(last_status(), 0);
}

// --- failures, with the status the device gave ---------------------------------

struct FaultCase {
    const char* name;
    std::function<void(pcsim::AtaDevice&)> arm;
    uint8_t count;          // sectors asked for, from block 100
    uint8_t status;         // BIOS status expected
    uint8_t transferred;    // sectors stored before the failure
    bool needs_reset;       // the device is left mid-command
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

struct Faults : HardDisk, ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, GiveTheDeviceStatusAndClear) {
    const FaultCase& c = GetParam();
    c.arm(device());
    packet(c.count, 100);
    auto r = bios(0x4200);
    ASSERT_TRUE(cf(r));
    EXPECT_EQ(r.ax >> 8, c.status);
    EXPECT_EQ(m->read8(kScratch, 2), c.transferred);
    expect_sectors(0x1000, 100, c.transferred);
    // The status query gives the failure, twice, with CF clear.
    for (int i = 0; i < 2; ++i) {
        auto s = bios(0x0100);
        EXPECT_FALSE(cf(s));
        EXPECT_EQ(s.ax, c.status);
    }
    // Once the fault is gone (and the drive reset after a time-out) the
    // same read gives the right data and the status goes back to 0.
    device().faults = {};
    if (c.needs_reset) EXPECT_FALSE(cf(bios(0x0000)));
    packet(c.count, 100);
    r = bios(0x4200);
    ASSERT_FALSE(cf(r)) << std::hex << (r.ax >> 8);
    expect_sectors(0x1000, 100, c.count);
    EXPECT_EQ(last_status(), 0);
}

const FaultCase kFaults[] = {
    {"mediumErrorIsUncorrectableData", [](pcsim::AtaDevice& d) { d.faults.fail_next = pcsim::AtaFaults::Failure{0x40, 0, 0, 0, 0}; }, 2, 0x10, 0, false},
    {"mediumErrorOnTheThirdSectorKeepsTheFirstTwo", [](pcsim::AtaDevice& d) { d.faults.fail_next = pcsim::AtaFaults::Failure{0x40, 0, 0, 0, 2}; }, 4, 0x10, 2, false},
    {"idNotFoundIsSectorNotFound", [](pcsim::AtaDevice& d) { d.faults.fail_next = pcsim::AtaFaults::Failure{0x10, 0, 0, 0, 0}; }, 1, 0x04, 0, false},
    {"abortedCommandIsInvalidCommand", [](pcsim::AtaDevice& d) { d.faults.fail_next = pcsim::AtaFaults::Failure{0x04, 0, 0, 0, 0}; }, 1, 0x01, 0, false},
    {"addressMarkNotFound", [](pcsim::AtaDevice& d) { d.faults.fail_next = pcsim::AtaFaults::Failure{0x01, 0, 0, 0, 0}; }, 1, 0x02, 0, false},
    {"deviceThatStaysBusyTimesOut", [](pcsim::AtaDevice& d) { d.faults.busy_ticks = 400; }, 1, 0x80, 0, true},
    {"lostInterruptTimesOut", [](pcsim::AtaDevice& d) { d.faults.drop_irqs = 1; }, 2, 0x80, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Device, Faults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HardDisk, CylinderPastTheEndOfTheDiskIsSectorNotFound) {
    // Cylinder 2, head 15, sector 63 lies beyond the 2048 sectors.
    auto r = bios(0x0201, 0x1000, 0x023F, 0x0F80);
    ASSERT_TRUE(cf(r));
    EXPECT_EQ(r.ax >> 8, 0x04);
    EXPECT_EQ(last_status(), 0x04);
}

// --- raw volumes behind "bios:80h" -----------------------------------------------

struct BiosVolume : HardDisk {
    int letter = -1;
    uint16_t handle = 0;
    void mount_and_open(int disk = 0, const std::string& backing = "bios:80h") {
        m->add_disk(disk, backing);
        uint8_t request[16] = {uint8_t(disk), 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF};
        m->write_bytes(kScratch, 0xF000, request, 16);
        auto r = dos(0x6A00, 0, 4, 0, 0xF000);
        ASSERT_FALSE(cf(r));
        letter = 'A' + r.ax;
        std::string name = std::string("DRV:") + char(letter);
        m->write_bytes(kScratch, 0xF100, name.c_str(), name.size() + 1);
        r = dos(0x3D02, 0, 0, 0xF100);
        ASSERT_FALSE(cf(r));
        handle = r.ax;
    }
    Machine::Regs dos(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, uint16_t di = 0) {
        return testutil::dos_call(*m, kScratch, ax, bx, cx, dx, 0, di);
    }
    Machine::Regs seek(uint32_t pos, uint8_t how = 0) { return dos(uint16_t(0x4200 | how), handle, uint16_t(pos >> 16), uint16_t(pos)); }
    Machine::Regs read(uint16_t n, uint16_t at = 0x1000) { return dos(0x3F00, handle, n, at); }
    Machine::Regs write(uint16_t n, uint16_t at = 0x1000) { return dos(0x4000, handle, n, at); }
};

TEST_F(BiosVolume, ReadsAnyByteRangeThroughInt13h) {
    mount_and_open();
    auto calls = [&] { return m->statistics().interrupts.count(0x13) ? m->statistics().interrupts.at(0x13) : 0; };
    uint64_t before = calls();
    struct { uint32_t pos; uint16_t n; } ranges[] = {{1000, 3000}, {0, 512}, {511, 2}, {kSectors * 512 - 100, 100}, {92, 9}};
    for (auto& range : ranges) {
        seek(range.pos);
        auto r = read(range.n);
        ASSERT_FALSE(cf(r)) << range.pos;
        ASSERT_EQ(r.ax, range.n);
        for (uint32_t i = 0; i < range.n; ++i)
            ASSERT_EQ(m->read8(kScratch, uint16_t(0x1000 + i)), expected(range.pos + i)) << range.pos << "+" << i;
    }
    EXPECT_GT(calls(), before + 5);
    // The volume ends with the disk: a read there gets nothing, and a seek
    // from the end lands on its size.
    auto end = seek(0, 2);
    EXPECT_EQ(uint32_t(end.dx) << 16 | end.ax, kSectors * 512);
    EXPECT_EQ(read(10).ax, 0);
    // A large read is split into calls of at most 32 KiB.
    seek(0);
    auto big = read(0xF000, 0);
    ASSERT_FALSE(cf(big));
    EXPECT_EQ(big.ax, 0xF000);
    EXPECT_EQ(m->read8(kScratch, 0xEFFF), expected(0xEFFF));
}

TEST_F(BiosVolume, PartialBlockWritesKeepTheirNeighbours) {
    mount_and_open();
    struct { uint32_t pos; uint16_t n; uint8_t fill; } writes[] = {
        {700, 1500, 0x5A}, {1021, 5, 0x11}, {4096, 512, 0x22}, {8191, 1, 0x33}, {20000, 40000, 0x44}};
    std::string want = image();
    for (auto& w : writes) {
        std::vector<uint8_t> data(w.n, w.fill);
        m->write_bytes(kScratch, 0, data.data(), data.size());
        seek(w.pos);
        auto r = write(w.n, 0);
        ASSERT_FALSE(cf(r)) << w.pos;
        ASSERT_EQ(r.ax, w.n);
        want.replace(w.pos, w.n, std::string(w.n, char(w.fill)));
        ASSERT_EQ(image(), want) << "after the write at " << w.pos;
    }
    // Past the end of the disk nothing is written.
    seek(kSectors * 512 - 1);
    EXPECT_EQ(write(4, 0).ax, 1);
    EXPECT_EQ(image().size(), want.size());
}

// A handler hooked into int 13h sees the kernel's own calls, entered with
// interrupts enabled at the kernel's INT.
TEST_F(BiosVolume, HookedHandlersSeeTheKernelsCalls) {
    drive.com("HOOK13", R"(
        jmp install
old     dd 0
calls   dw 0            ; 105h calls for drive 80h
flags   dw 0FFFFh       ; 107h AND of the callers' FLAGS
handler:
        cmp dl, 80h
        jne .pass
        inc word [cs:calls]
        push bp
        mov bp, sp
        push ax
        mov ax, [bp+6]
        and [cs:flags], ax
        pop ax
        pop bp
.pass:  jmp far [cs:old]
install:
        mov ax, 3513h
        int 21h
        mov [old], bx
        mov [old+2], es
        mov dx, handler
        mov ax, 2513h
        int 21h
        mov dx, (install - $$ + 100h + 15) / 16
        mov ax, 3100h
        int 21h
)");
    auto tsr = m->run("C:\\HOOK13.COM");
    ASSERT_EQ(tsr.reason, pcsim::StopReason::resident) << tsr.error;
    mount_and_open();
    seek(600);
    ASSERT_EQ(read(1000).ax, 1000);
    uint16_t calls = m->read16(tsr.psp, 0x105);
    EXPECT_GE(calls, 2);  // drive parameters, then the read
    EXPECT_EQ(m->read16(tsr.psp, 0x107) & 0x0200, 0x0200);
}

// A program reads and writes the raw volume through "DRV:" and the kernel's
// file calls alone.
TEST_F(BiosVolume, AProgramReadsAndWritesTheVolume) {
    drive.com("DRVRW", R"(
        mov dx, name
        mov ax, 3D02h
        int 21h
        jc fail
        mov bx, ax
        mov ax, 4200h
        xor cx, cx
        mov dx, 510
        int 21h
        mov ah, 3Fh
        mov cx, 600
        mov dx, buf
        int 21h
        jc fail
        cmp ax, 600
        jne fail
        mov ax, 4200h
        xor cx, cx
        mov dx, 1021
        int 21h
        mov ah, 40h
        mov cx, 5
        mov dx, hello
        int 21h
        jc fail
        mov ah, 3Eh
        int 21h
        mov ah, 3Ch
        xor cx, cx
        mov dx, outname
        int 21h
        jc fail
        mov bx, ax
        mov ah, 40h
        mov cx, 600
        mov dx, buf
        int 21h
        mov ah, 3Eh
        int 21h
        mov ax, 4C00h
        int 21h
fail:   mov ah, 4Ch
        int 21h
name    db 'DRV:D', 0
outname db 'OUT.BIN', 0
hello   db 'HELLO'
buf:
)");
    m->add_disk(0, "bios:80h");
    uint8_t request[16] = {0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF};
    m->write_bytes(kScratch, 0xF000, request, 16);
    ASSERT_EQ(dos(0x6A00, 0, 4, 0, 0xF000).ax, 3);  // D:
    auto r = m->run("C:\\DRVRW.COM");
    ASSERT_EQ(r.exit_status, 0) << r.error;
    std::string got = drive.get("OUT.BIN");
    ASSERT_EQ(got.size(), 600u);
    for (size_t i = 0; i < 600; ++i) ASSERT_EQ(uint8_t(got[i]), expected(510 + i)) << i;
    EXPECT_EQ(image().substr(1021, 5), "HELLO");
    EXPECT_EQ(uint8_t(image()[1020]), expected(1020));
    EXPECT_EQ(uint8_t(image()[1026]), expected(1026));
}

// The small test driver mounts the BIOS-backed disk raw and reads its
// signature through "DRV:", as it does from an image.
TEST_F(BiosVolume, TheTestDriverReadsTheSignature) {
    fs::copy_file(built("FSDRV"), drive.dir() / "FSDRV.COM");
    m->add_disk(1, "bios:80h");
    auto r = m->run("C:\\FSDRV.COM");
    ASSERT_EQ(r.reason, pcsim::StopReason::resident) << "step " << int(m->read8(r.psp, 0x12B)) << " " << r.error;
    EXPECT_EQ(m->read16(r.psp, 0x10A), 9);
    std::string sig;
    for (int i = 0; i < 8; ++i) sig += char(m->read8(r.psp, uint16_t(0x10C + i)));
    EXPECT_EQ(sig, "KELVORIN");
}

struct VolumeFaultCase {
    const char* name;
    std::function<void(pcsim::AtaDevice&)> arm;
    uint8_t status;      // what int 13h AH=01h reports afterwards
    uint16_t dos_error;  // the kernel's error for the failed read
};
void PrintTo(const VolumeFaultCase& c, std::ostream* os) { *os << c.name; }

struct VolumeFaults : BiosVolume, ::testing::WithParamInterface<VolumeFaultCase> {};

// A failed int 13h transfer fails the kernel's read with the matching DOS
// error and leaves the position; the status query reports it; once the
// fault is gone the same read gives the right data.
TEST_P(VolumeFaults, FailTheReadAndClear) {
    const VolumeFaultCase& c = GetParam();
    mount_and_open();
    seek(3000);
    ASSERT_EQ(read(16).ax, 16);
    seek(70000);
    c.arm(device());
    auto r = read(5000);
    ASSERT_TRUE(cf(r));
    EXPECT_EQ(r.ax, c.dos_error);
    EXPECT_EQ(uint8_t(bios(0x0100, 0, 0, 0).ax), c.status);  // the drive number does not matter
    EXPECT_EQ(last_status(), c.status);
    auto pos = seek(0, 1);
    EXPECT_EQ(uint32_t(pos.dx) << 16 | pos.ax, 70000u);
    device().faults = {};
    r = read(5000);
    ASSERT_FALSE(cf(r));
    ASSERT_EQ(r.ax, 5000);
    for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(m->read8(kScratch, uint16_t(0x1000 + i)), expected(70000 + i)) << i;
    EXPECT_EQ(last_status(), 0);
}

const VolumeFaultCase kVolumeFaults[] = {
    {"mediumErrorIsADataError", [](pcsim::AtaDevice& d) { d.faults.fail_next = pcsim::AtaFaults::Failure{0x40, 0, 0, 0, 3}; }, 0x10, 0x17},
    {"sectorNotFound", [](pcsim::AtaDevice& d) { d.faults.fail_next = pcsim::AtaFaults::Failure{0x10, 0, 0, 0, 0}; }, 0x04, 0x1B},
    {"deviceThatStaysBusyIsNotReady", [](pcsim::AtaDevice& d) { d.faults.busy_ticks = 400; }, 0x80, 0x15},
    {"lostInterruptIsNotReady", [](pcsim::AtaDevice& d) { d.faults.drop_irqs = 1; }, 0x80, 0x15},
};

INSTANTIATE_TEST_SUITE_P(Device, VolumeFaults, ::testing::ValuesIn(kVolumeFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// A write that fails on a block it must first read leaves the disk as it was.
TEST_F(BiosVolume, AFailedPartialWriteChangesNothing) {
    mount_and_open();
    std::string before = image();
    std::vector<uint8_t> data(700, 0x77);
    m->write_bytes(kScratch, 0x1000, data.data(), data.size());
    seek(5000);
    device().faults.fail_next = pcsim::AtaFaults::Failure{0x40, 0, 0, 0, 0};
    auto r = write(700);
    ASSERT_TRUE(cf(r));
    EXPECT_EQ(r.ax, 0x17);
    EXPECT_EQ(image(), before);
}

TEST_F(BiosVolume, BackingNamesAreChecked) {
    for (const char* bad : {"bios:", "bios:XYZ", "bios:180h", "bios:h"})
        EXPECT_THROW(m->add_disk(0, bad), std::invalid_argument) << bad;
    EXPECT_NO_THROW(m->add_disk(0, "bios:80"));
    EXPECT_NO_THROW(m->add_disk(1, "bios:e0h"));
}

// A CD-ROM drive number with no extension in the chain: the firmware does
// not answer it, so reads fail; writes are refused before any call as
// write-protected, and the disc image stays as it was.
TEST_F(HardDisk, CdromBackingWithoutAnExtension) {
    std::string iso(64 * 2048, 'c');
    drive.put("cd.iso", iso);
    pcsim::MachineConfig c;
    c.max_instructions = 50'000'000;
    c.ata[1][0] = {pcsim::AtaUnitConfig::cdrom, (drive.dir() / "cd.iso").string()};
    m = std::make_unique<Machine>(c);
    m->mount_folder('C', drive.dir().string());
    m->add_disk(2, "bios:E0h");
    uint8_t request[16] = {2, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF};
    m->write_bytes(kScratch, 0xF000, request, 16);
    Machine::Regs in;
    in.ax = 0x6A00;
    in.cx = 4;
    in.di = 0xF000;
    in.ds = in.es = kScratch;
    auto mounted = m->int21(in);
    ASSERT_FALSE(cf(mounted));
    std::string name = std::string("DRV:") + char('A' + mounted.ax);
    m->write_bytes(kScratch, 0xF100, name.c_str(), name.size() + 1);
    in = {};
    in.ax = 0x3D02;
    in.dx = 0xF100;
    in.ds = kScratch;
    auto opened = m->int21(in);
    ASSERT_FALSE(cf(opened));
    Machine::Regs rw;
    rw.ax = 0x4000;
    rw.bx = opened.ax;
    rw.cx = 10;
    rw.dx = 0x1000;
    rw.ds = kScratch;
    auto w = m->int21(rw);
    EXPECT_TRUE(cf(w));
    EXPECT_EQ(w.ax, 0x13);
    EXPECT_EQ(m->disk_status(), 0x03);
    rw.ax = 0x3F00;
    auto r = m->int21(rw);
    EXPECT_TRUE(cf(r));
    EXPECT_EQ(r.ax, 0x1F);
    EXPECT_EQ(m->disk_status(), 0x01);
    EXPECT_EQ(drive.get("cd.iso"), iso);
}

}  // namespace
