// The firmware's disk service for the ATA hard disks on the two channels
// (drive numbers 80h, 81h, ... in channel and unit order): reset, status,
// CHS read and write, drive parameters and type, and the enhanced-disk-drive
// functions 41h to 44h, 47h and 48h. Every transfer is done through the
// channel's ports, as programmed I/O with the device's interrupt awaited, so
// traces and port counts show it and the status of a failure is what the
// device reported. Drive numbers E0h to EFh belong to a resident extension.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devices/ata_disk.h"
#include "firmware/firmware.h"

namespace pcsim {

namespace {

using namespace ata;

// BIOS disk statuses the service produces.
enum : uint8_t {
    kOk = 0x00,
    kBadCommand = 0x01,
    kAddressMark = 0x02,
    kSectorNotFound = 0x04,
    kResetFailed = 0x05,
    kMediaChanged = 0x06,
    kBadSector = 0x0A,
    kDataError = 0x10,
    kControllerFailure = 0x20,
    kSeekFailed = 0x40,
    kTimeOut = 0x80,
    kNotReady = 0xAA,
    kUndefined = 0xBB,
    kWriteFault = 0xCC,
    kStatusError = 0xE0,
};

// How long the firmware waits, in BIOS ticks: for BSY to clear or DRDY to
// come on, and for a command's interrupt (about 1 and 5 seconds).
constexpr uint32_t kReadyTicks = 18;
constexpr uint32_t kInterruptTicks = 91;

// The translated geometry the firmware reports; it is the device's own
// default geometry, so CHS requests go to the device unchanged.
constexpr uint32_t kHeads = AtaDisk::kHeads;
constexpr uint32_t kSectors = AtaDisk::kSectorsPerTrack;

uint32_t firmware_cylinders(uint32_t sectors) {
    uint32_t c = (sectors + kHeads * kSectors - 1) / (kHeads * kSectors);
    return std::clamp<uint32_t>(c, 1, 1024);
}

// The error register of a failed command, most telling bit first.
uint8_t error_to_status(uint8_t error) {
    static const struct { uint8_t bit, status; } order[] = {
        {0x40, kDataError},   {0x10, kSectorNotFound}, {0x01, kAddressMark}, {0x02, kSeekFailed},
        {0x80, kBadSector},   {0x20, kMediaChanged},   {0x08, kMediaChanged}, {0x04, kBadCommand},
    };
    for (auto& o : order)
        if (error & o.bit) return o.status;
    return kStatusError;
}

}  // namespace

// One hard disk as the firmware drives it: its channel's ports, through the
// machine's port dispatch, and a clock that jumps while the firmware idles.
class FirmwareDisk {
public:
    FirmwareDisk(Firmware& m, int channel, int unit)
        : m_(m), ch_(m.cpu.channel(channel)), base_(ch_.command_base()), unit_(unit),
          disk_(ch_.device_as<AtaDisk>(unit)) {}

    uint32_t sectors() const { return disk_->sector_count(); }

    uint8_t reset() {
        m_.cpu.on_out(ch_.control_port(), 1, kSrst);
        idle();
        m_.cpu.on_out(ch_.control_port(), 1, 0);
        if (uint8_t s = wait_not_busy()) return s == kTimeOut ? uint8_t(kResetFailed) : s;
        return select();
    }

    // Reads or writes `count` sectors from `lba` (or CHS when `chs` is set:
    // cylinder, head, sector) at `data` (linear address) and counts the
    // sectors done. A null `data` on a read only checks them (verify).
    uint8_t transfer(bool write, uint32_t lba, const uint8_t* chs, uint32_t count, uint32_t seg,
                     uint16_t off, uint32_t& done, bool store = true) {
        done = 0;
        if (count == 0) return kOk;
        if (uint8_t s = wait_not_busy()) return s;
        if (uint8_t s = select(chs ? chs[1] : uint8_t(0x40 | ((lba >> 24) & 0x0F)))) return s;
        out(2, uint8_t(count));
        out(3, chs ? chs[2] : uint8_t(lba));
        out(4, chs ? uint8_t(chs[0]) : uint8_t(lba >> 8));
        out(5, chs ? uint8_t(chs[3]) : uint8_t(lba >> 16));
        m_.trace(kTraceInt, "firmware: %s %u sector(s) at %s %u on ata%d unit %d\n", write ? "WRITE SECTORS" : "READ SECTORS",
                 count, chs ? "CHS" : "LBA", chs ? uint32_t(chs[0] | chs[3] << 8) : lba, ch_.irq_line() - 14, unit_);
        out(7, write ? kWriteSectors : kReadSectors);
        for (uint32_t i = 0; i < count; ++i) {
            // Each sector read is announced by an interrupt; a write's first
            // sector is asked for without one, the others by the interrupt
            // that ends the sector before them.
            if (!write || i == 0) {
                uint8_t status = 0;
                if (uint8_t s = write ? wait_not_busy(&status) : wait_interrupt(status)) return s;
                if (uint8_t e = command_status(status, true)) return e;
            }
            uint8_t sector[512];
            for (uint32_t w = 0; w < 256; ++w) {
                uint16_t o = uint16_t(off + (i * 512 + w * 2));
                uint32_t a = linear(uint16_t(seg), o);
                if (write) {
                    m_.cpu.on_out(base_, 2, uint32_t(m_.mem[a] | m_.mem[linear(uint16_t(seg), uint16_t(o + 1))] << 8));
                } else {
                    uint16_t v = uint16_t(m_.cpu.on_in(base_, 2));
                    sector[2 * w] = uint8_t(v);
                    sector[2 * w + 1] = uint8_t(v >> 8);
                }
            }
            if (!write) {
                if (store) m_.cpu.write(uint16_t(seg), uint16_t(off + i * 512), sector, 512);
                ++done;
            }
            if (write) {
                // The interrupt after each sector: the next request or the end.
                uint8_t after = 0;
                if (uint8_t w = wait_interrupt(after)) return w;
                if (uint8_t e = command_status(after, i + 1 < count)) return e;
                ++done;
            }
        }
        return kOk;
    }

private:
    uint8_t in(int reg) { return uint8_t(m_.cpu.on_in(uint32_t(base_ + reg), 1)); }
    void out(int reg, uint8_t v) { m_.cpu.on_out(uint32_t(base_ + reg), 1, v); }

    // The firmware idles until the device's next deadline or the next tick,
    // as it would inside the device-busy call.
    void idle() {
        uint64_t now = m_.cpu.clock_instructions();
        uint64_t per = m_.cfg.instructions_per_tick;
        uint64_t wake = now + (per - now % per);
        if (auto d = ch_.next_deadline(); d && *d > now) wake = std::min(wake, *d);
        m_.cpu.idle(wake - now);
        m_.cpu.update_tick_count();
        ch_.update();
    }

    template <class Done>
    uint8_t wait(uint32_t limit, Done done) {
        uint32_t start = m_.cpu.ticks();
        for (;;) {
            if (done()) return kOk;
            if (m_.cpu.ticks() - start > limit) return kTimeOut;
            idle();
        }
    }
    uint8_t wait_not_busy(uint8_t* last = nullptr) {
        uint8_t s = 0;
        uint8_t r = wait(kReadyTicks, [&] { s = in(7); return !(s & kBsy); });
        if (last) *last = s;
        return r;
    }
    // Waits for the channel's interrupt and takes it as the firmware's own
    // handler does: the controller's acknowledge, the status read (which
    // lowers the line), end of interrupt to both controllers. Left alone, a
    // request that vanished before its acknowledge would come back as a
    // spurious interrupt.
    uint8_t wait_interrupt(uint8_t& status) {
        if (wait(kInterruptTicks, [&] { ch_.update(); return ch_.irq_level(); })) return kTimeOut;
        uint8_t vector = uint8_t(0x70 + ch_.irq_line() - 8);
        auto pending = m_.cpu.pic().pending_vector();
        bool taken = pending && *pending == vector;
        if (taken) {
            m_.cpu.pic().acknowledge();
            m_.stats.irqs_delivered++;
            m_.trace(kTracePic, "irq: vector %02Xh taken by the firmware's disk service\n", vector);
        }
        status = in(7);
        if (taken) {
            m_.cpu.on_out(0xA0, 1, 0x20);
            m_.cpu.on_out(0x20, 1, 0x20);
        }
        return kOk;
    }
    uint8_t select(uint8_t head_bits = 0) {
        out(6, uint8_t(0xA0 | unit_ << 4 | (head_bits & 0x4F)));
        if (uint8_t s = wait_not_busy()) return s;
        return wait(kReadyTicks, [&] { return (in(7) & kDrdy) != 0; }) ? kNotReady : kOk;
    }
    // The status after a command or a data block; `want_data` when a block
    // must follow.
    uint8_t command_status(uint8_t status, bool want_data) {
        if (status & kBsy) return kTimeOut;
        if (status & kErr) return error_to_status(in(1));
        if (status & kDf) return kWriteFault;
        if (want_data && !(status & kDrq)) return kControllerFailure;
        return kOk;
    }

    Firmware& m_;
    AtaChannel& ch_;
    uint16_t base_;
    int unit_;
    AtaDisk* disk_;
};

void Firmware::find_hard_disks() {
    hard_disks.clear();
    for (int c = 0; c < 2; ++c)
        for (int u = 0; u < 2; ++u)
            if (cpu.channel(c).device_as<AtaDisk>(u)) hard_disks.push_back({c, u});
    cpu.write8(0x475u, uint8_t(hard_disks.size()));
}

// int 13h for DL = 80h and up.
void Firmware::int13_hard_disk() {
    uint16_t ax = cpu.reg(UC_X86_REG_AX), bx = cpu.reg(UC_X86_REG_BX), cx = cpu.reg(UC_X86_REG_CX);
    uint16_t dx = cpu.reg(UC_X86_REG_DX), ds = cpu.reg(UC_X86_REG_DS), si = cpu.reg(UC_X86_REG_SI);
    uint8_t ah = uint8_t(ax >> 8), dl = uint8_t(dx);
    auto finish = [&](uint8_t status, uint16_t al) {
        disk_status = status;
        cpu.set_reg(UC_X86_REG_AX, uint16_t(status << 8 | (al & 0xFF)));
        cpu.set_flag_on_stack(1, status != kOk);
        trace(kTraceInt, "firmware: int 13h ah=%02Xh dl=%02Xh -> status %02Xh\n", ah, dl, status);
    };
    if (dl >= 0xE0 && dl <= 0xEF) {
        // Not the firmware's: an extension in the chain answers these.
        cpu.set_reg(UC_X86_REG_AX, uint16_t(kBadCommand << 8 | (ax & 0xFF)));
        cpu.set_flag_on_stack(1, true);
        trace(kTraceInt, "firmware: int 13h ah=%02Xh dl=%02Xh not served here\n", ah, dl);
        return;
    }
    size_t index = size_t(dl - 0x80);
    if (ah == 0x01) {
        cpu.set_reg(UC_X86_REG_AX, disk_status);
        cpu.set_flag_on_stack(1, false);
        return;
    }
    if (index >= hard_disks.size()) return finish(kBadCommand, ax);
    if (ah == 0x03 || ah == 0x43) ++disk_writes_;
    FirmwareDisk disk(*this, hard_disks[index].channel, hard_disks[index].unit);
    uint32_t sectors = disk.sectors();
    uint32_t cylinders = firmware_cylinders(sectors);
    auto packet8 = [&](int o) { return mem[linear(ds, uint16_t(si + o))]; };
    auto packet16 = [&](int o) { return uint16_t(packet8(o) | packet8(o + 1) << 8); };
    auto put16 = [&](int o, uint16_t v) { cpu.write16(ds, uint16_t(si + o), v); };
    auto put32 = [&](int o, uint32_t v) { put16(o, uint16_t(v)), put16(o + 2, uint16_t(v >> 16)); };
    switch (ah) {
    case 0x00:
        return finish(disk.reset(), ax);
    case 0x02:
    case 0x03: {
        // CH = cylinder bits 7-0, CL = cylinder bits 9-8 in bits 7-6 and
        // the sector in bits 5-0, DH = head, AL = count, ES:BX = buffer.
        uint32_t cylinder = uint32_t(cx >> 8) | uint32_t(cx & 0xC0) << 2;
        uint8_t sector = uint8_t(cx & 0x3F), head = uint8_t(dx >> 8);
        uint8_t count = uint8_t(ax);
        if (count == 0 || sector == 0 || sector > kSectors || head >= kHeads) return finish(kBadCommand, 0);
        uint8_t chs[4] = {uint8_t(cylinder), head, sector, uint8_t(cylinder >> 8)};
        uint32_t done = 0;
        uint8_t s = disk.transfer(ah == 0x03, 0, chs, count, cpu.reg(UC_X86_REG_ES), bx, done);
        return finish(s, uint16_t(done));
    }
    case 0x08: {
        uint32_t max_cyl = cylinders - 1;
        cpu.set_reg(UC_X86_REG_CX, uint16_t((max_cyl & 0xFF) << 8 | (max_cyl >> 2 & 0xC0) | kSectors));
        cpu.set_reg(UC_X86_REG_DX, uint16_t((kHeads - 1) << 8 | hard_disks.size()));
        return finish(kOk, 0);
    }
    case 0x15:
        // Type 03h (fixed disk) in AH with the sector count in CX:DX.
        disk_status = kOk;
        cpu.set_reg(UC_X86_REG_CX, uint16_t(sectors >> 16));
        cpu.set_reg(UC_X86_REG_DX, uint16_t(sectors));
        cpu.set_reg(UC_X86_REG_AX, uint16_t(0x0300 | (ax & 0xFF)));
        cpu.set_flag_on_stack(1, false);
        return;
    case 0x41:
        if (bx != 0x55AA) return finish(kBadCommand, ax);
        // Version 2.1, fixed-disk access subset (42h, 43h, 44h, 47h, 48h).
        cpu.set_reg(UC_X86_REG_BX, 0xAA55);
        cpu.set_reg(UC_X86_REG_CX, 0x0001);
        disk_status = kOk;
        cpu.set_reg(UC_X86_REG_AX, uint16_t(0x2100 | (ax & 0xFF)));
        cpu.set_flag_on_stack(1, false);
        return;
    case 0x42:
    case 0x43:
    case 0x44:
    case 0x47: {
        // Disk address packet at DS:SI: size, count (in and out), buffer,
        // 64-bit block address.
        if (packet8(0) < 0x10) return finish(kBadCommand, ax);
        if (ah == 0x43 && uint8_t(ax) > 2) return finish(kBadCommand, ax);
        uint32_t count = packet8(2);
        uint16_t boff = packet16(4), bseg = packet16(6);
        uint32_t lba = uint32_t(packet16(8) | packet16(10) << 16);
        uint32_t high = uint32_t(packet16(12) | packet16(14) << 16);
        if (high || uint64_t(lba) + count > sectors) {
            if (ah != 0x47) cpu.write8(ds, uint16_t(si + 2), 0);
            return finish(kSectorNotFound, ax);
        }
        if (ah == 0x47) return finish(kOk, ax);
        uint32_t done = 0;
        uint8_t s = disk.transfer(ah == 0x43, lba, nullptr, count, bseg, boff, done, ah == 0x42);
        cpu.write8(ds, uint16_t(si + 2), uint8_t(done));
        return finish(s, s ? ax : 0);
    }
    case 0x48: {
        uint16_t size = packet16(0);
        if (size < 0x1A) return finish(kBadCommand, ax);
        put16(0, size >= 0x1E ? 0x1E : 0x1A);
        put16(2, 0x0002);  // the CHS fields are valid
        put32(4, cylinders);
        put32(8, kHeads);
        put32(12, kSectors);
        put32(16, sectors);
        put32(20, 0);
        put16(24, 512);
        if (size >= 0x1E) put32(26, 0xFFFFFFFF);
        return finish(kOk, 0);
    }
    default:
        return finish(kBadCommand, ax);
    }
}

}  // namespace pcsim

namespace pcsim {

std::string Firmware::load_boot_sector() {
    if (hard_disks.empty()) return "no hard disk to boot from (drive 80h)";
    FirmwareDisk disk(*this, hard_disks[0].channel, hard_disks[0].unit);
    uint32_t done = 0;
    uint8_t status = disk.transfer(false, 0, nullptr, 1, 0, 0x7C00, done);
    disk_status = status;
    char text[96];
    if (status != kOk) {
        std::snprintf(text, sizeof text, "reading the boot sector of drive 80h failed (status %02Xh)", status);
        return text;
    }
    if (mem[0x7DFE] != 0x55 || mem[0x7DFF] != 0xAA) return "drive 80h holds no boot sector (no 55h AAh at its end)";
    for (int r : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) cpu.set_reg(r, 0);
    cpu.set_reg(UC_X86_REG_SP, 0x7C00);
    cpu.set_reg(UC_X86_REG_IP, 0x7C00);
    cpu.set_reg(UC_X86_REG_DX, 0x0080);
    cpu.set_eflags(0x0202);
    trace(kTraceInt, "firmware: booting drive 80h at 0000:7C00\n");
    return {};
}

// The bootstrap asked for by the guest: the boot sector is read again and
// entered through this call's IRET; with nothing to boot the machine halts.
void Firmware::int19() {
    uint16_t ss = cpu.reg(UC_X86_REG_SS), sp = cpu.reg(UC_X86_REG_SP);
    std::string error = load_boot_sector();
    auto put = [&](int at, uint16_t v) { cpu.write16(ss, uint16_t(sp + at), v); };
    cpu.set_reg(UC_X86_REG_SS, ss);
    cpu.set_reg(UC_X86_REG_SP, sp);
    if (error.empty()) {
        put(0, 0x7C00);
        put(2, 0x0000);
        put(4, 0x0202);
        return;
    }
    console.write_screen('\r');
    for (char c : "No bootable disk: " + error) console.write_screen(uint8_t(c));
    console.write_screen('\r');
    console.write_screen('\n');
    put(0, kHaltOff);
    put(2, kBiosSeg);
}

}  // namespace pcsim
