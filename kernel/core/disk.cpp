// The boot disk through int 13h: AH=42h when AH=41h offers it, else AH=02h
// with the geometry AH=08h reports. A sector that cannot be read after a
// few tries and resets asks the console "Abort, Retry, Fail?".
#include "kernel/core/kernel.h"

uint8_t boot_drive;

namespace {
bool extended;
uint8_t sectors_per_track = 63, heads = 16;

struct [[gnu::packed]] AddressPacket {
    uint8_t size, zero;
    uint16_t count;
    uint16_t off, seg;
    uint32_t lba_low, lba_high;
};

// The kernel's own int 13h call, with interrupts on as the firmware expects.
bool bios_disk(biosregs& r)
{
    r.eflags |= FLAG_IF;
    intcall(0x13, &r, &r);
    return !carry(r);
}

bool read_once(uint32_t lba, far_ptr buffer)
{
    biosregs r;
    initregs(&r);
    if (extended) {
        AddressPacket p{0x10, 0, 1, buffer.off, buffer.seg, lba, 0};
        r.ah = 0x42;
        r.dl = boot_drive;
        r.si = uint16_t(uintptr_t(&p));
        return bios_disk(r);
    }
    uint32_t cylinder = lba / sectors_per_track / heads;
    if (cylinder > 1023)
        return false;
    r.ax = 0x0201;
    r.ch = uint8_t(cylinder);
    r.cl = uint8_t((lba % sectors_per_track + 1) | ((cylinder >> 8) << 6));
    r.dh = uint8_t(lba / sectors_per_track % heads);
    r.dl = boot_drive;
    r.es = buffer.seg;
    r.bx = buffer.off;
    return bios_disk(r);
}

void reset()
{
    biosregs r;
    initregs(&r);
    r.dl = boot_drive;
    bios_disk(r);
}

// 'A', 'R' or 'F' as typed.
uint8_t ask()
{
    con_write("Disk error reading drive C\r\nAbort, Retry, Fail?");
    for (;;) {
        uint8_t c = uint8_t(con_key() & ~0x20);
        if (c == 'A' || c == 'R' || c == 'F') {
            con_out(c);
            con_write("\r\n");
            return c;
        }
    }
}
}  // namespace

void disk_init(uint8_t bios_drive)
{
    boot_drive = bios_drive;
    biosregs r;
    initregs(&r);
    r.ah = 0x41;
    r.bx = 0x55AA;
    r.dl = boot_drive;
    if (bios_disk(r) && r.bx == 0xAA55 && (r.cx & 1)) {
        extended = true;
        return;
    }
    initregs(&r);
    r.ah = 0x08;
    r.dl = boot_drive;
    if (bios_disk(r) && (r.cl & 0x3F)) {
        sectors_per_track = uint8_t(r.cl & 0x3F);
        heads = uint8_t(r.dh + 1);
    }
}

bool disk_read(uint32_t lba, far_ptr buffer)
{
    for (;;) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (read_once(lba, buffer))
                return true;
            reset();
        }
        uint8_t answer = ask();
        if (answer == 'F')
            return false;
        if (answer == 'A')
            abort_program();
    }
}
