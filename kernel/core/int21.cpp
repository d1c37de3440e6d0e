// The int 21h dispatcher: the caller's frame copied in, one small case per
// function, the frame copied back (or another program's entered: a load,
// an end). CF goes back through the stacked flags.
#include "kernel/core/files.h"

namespace {
// The last function of the DOS version AH=30h reports: beyond it a call
// answers AL=00h and leaves CF, which is how programs probe.
constexpr uint8_t kLastFunction = 0x6C;


// One key for functions 01h, 07h, 08h: false when it was Ctrl-C and the
// call is to be given to int 23h.
bool key_in(uint8_t& c, bool echo, bool check_break)
{
    c = con_key();
    if (c == 3 && check_break) {
        con_write("^C\r\n");
        ctrl_c_raise = 1;
        return false;
    }
    if (echo && c)
        con_out(c);
    return true;
}

void buffered_input(Frame& f)
{
    uint8_t max = peek8(f.ds, f.dx);
    if (max == 0)
        return;
    uint8_t count = 0;
    for (;;) {
        uint8_t c = con_key();
        if (c == 0) {
            con_key();
            continue;
        }
        if (c == 3) {
            con_write("^C\r\n");
            ctrl_c_raise = 1;
            return;
        }
        if (c == '\n')
            continue;
        if (c == 8) {
            if (count) {
                con_write("\b \b");
                --count;
            }
            continue;
        }
        if (c == '\r') {
            poke8(f.ds, uint16_t(f.dx + 2 + count), '\r');
            con_out('\r');
            break;
        }
        if (count >= max - 1) {
            con_out(7);
            continue;
        }
        poke8(f.ds, uint16_t(f.dx + 2 + count), c);
        con_out(c);
        ++count;
    }
    poke8(f.ds, uint16_t(f.dx + 1), count);
}

void console_function(Frame& f, uint8_t ah)
{
    uint8_t c = 0;
    switch (ah) {
    case 0x01:
        if (key_in(c, true, true))
            set_lo(f.ax, c);
        return;
    case 0x02:
        con_out(lo(f.dx));
        set_lo(f.ax, lo(f.dx));
        return;
    case 0x06:
        if (lo(f.dx) != 0xFF) {
            con_out(lo(f.dx));
            set_lo(f.ax, lo(f.dx));
            return;
        }
        if (con_key_ready()) {
            key_in(c, false, false);
            set_lo(f.ax, c);
            f.flags &= uint16_t(~0x40u);
        } else {
            set_lo(f.ax, 0);
            f.flags |= 0x40;
        }
        return;
    case 0x07:
    case 0x08:
        if (key_in(c, false, ah == 0x08))
            set_lo(f.ax, c);
        return;
    case 0x09:
        for (uint16_t i = 0; i < 0xFFFF; ++i) {
            uint8_t b = peek8(f.ds, uint16_t(f.dx + i));
            if (b == '$')
                break;
            con_out(b);
        }
        set_lo(f.ax, '$');
        return;
    case 0x0A:
        buffered_input(f);
        return;
    case 0x0B:
        set_lo(f.ax, con_key_ready() ? 0xFF : 0x00);
        return;
    case 0x0C: {
        // Type-ahead is dropped, then the function in AL runs.
        while (con_key_ready())
            con_key();
        uint8_t al = lo(f.ax);
        if (al == 0x01 || al == 0x06 || al == 0x07 || al == 0x08 || al == 0x0A)
            console_function(f, al);
        return;
    }
    }
}

void memory_function(Frame& f, uint8_t ah)
{
    uint16_t largest = 0, err = 0;
    switch (ah) {
    case 0x48: {
        uint16_t seg = mem_alloc(f.bx, current_psp ? current_psp : 8, largest, err);
        if (!seg) {
            f.bx = largest;
            return fail(f, err);
        }
        return ok_ax(f, seg);
    }
    case 0x49:
        if (uint16_t e = mem_free(f.es))
            return fail(f, e);
        return ok(f);
    case 0x4A:
        if (uint16_t e = mem_resize(f.es, f.bx, largest)) {
            if (e == kErrNoMemory)
                f.bx = largest;
            return fail(f, e);
        }
        if (f.es == current_psp)
            poke16(f.es, 2, uint16_t(f.es + f.bx));
        return ok(f);
    case 0x58: {
        uint8_t al = lo(f.ax);
        if (al == 0)
            return ok_ax(f, alloc_strategy);
        if (al == 1) {
            if ((f.bx & 0x3F) > 2)
                return fail(f, kErrFunction);
            alloc_strategy = uint8_t(f.bx);
            return ok(f);
        }
        if (al == 2)
            return ok_ax(f, 0);
        if (al == 3)
            return ok(f);
        return fail(f, kErrFunction);
    }
    }
}

// What int 21h sees as the frame it was called with, and where it returns.
uint32_t call_frame;

void dispatch(Frame& f, uint32_t& out)
{
    uint8_t ah = hi(f.ax), al = lo(f.ax);
    switch (ah) {
    case 0x00:
        return terminate(0, 0, 0, out);
    case 0x01: case 0x02: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C:
        return console_function(f, ah);
    case 0x0D:
        return;
    case 0x0E:
        if (lo(f.dx) < 26 && drives[lo(f.dx)].ops)
            current_drive = lo(f.dx);
        set_lo(f.ax, 26);
        return;
    case 0x19:
        set_lo(f.ax, current_drive);
        return;
    case 0x1A:
        dta = far_ptr{f.dx, f.ds};
        return;
    case 0x25:
        poke16(0, uint16_t(al * 4), f.dx);
        poke16(0, uint16_t(al * 4 + 2), f.ds);
        return;
    case 0x2A: {
        uint16_t year;
        uint8_t month, day, weekday;
        clock_date(year, month, day, weekday);
        f.cx = year;
        f.dx = uint16_t(month << 8 | day);
        set_lo(f.ax, weekday);
        return;
    }
    case 0x2B: case 0x2D:
        set_lo(f.ax, 0);
        return;
    case 0x2C: {
        uint8_t h, m, s, c;
        clock_time(h, m, s, c);
        f.cx = uint16_t(h << 8 | m);
        f.dx = uint16_t(s << 8 | c);
        return;
    }
    case 0x2F:
        f.es = dta.seg;
        f.bx = dta.off;
        return;
    case 0x30:
        f.ax = 0x0005;
        f.bx = 0xFF00;
        f.cx = 0;
        return;
    case 0x31:
        return terminate(al, 3, f.dx, out);
    case 0x33:
        if (al == 0)
            set_lo(f.dx, 0);
        else if (al == 5)
            set_lo(f.dx, 3);
        return;
    case 0x35:
        f.bx = peek16(0, uint16_t(al * 4));
        f.es = peek16(0, uint16_t(al * 4 + 2));
        return;
    case 0x36: {
        uint8_t d = lo(f.dx) ? uint8_t(lo(f.dx) - 1) : current_drive;
        if (d >= 26 || !drives[d].ops) {
            f.ax = 0xFFFF;
            return;
        }
        uint16_t spc, bps, free, total;
        drives[d].ops->space(drives[d], spc, bps, free, total);
        f.ax = spc;
        f.cx = bps;
        f.bx = free;
        f.dx = total;
        return;
    }
    case 0x37:
        if (al == 0) {
            set_lo(f.dx, '/');
            set_lo(f.ax, 0);
        } else {
            set_lo(f.ax, 0xFF);
        }
        return;
    case 0x39: case 0x3A: case 0x3B: case 0x41: case 0x43: case 0x56:
        return path_service(f, ah);
    case 0x3C: case 0x3D: case 0x3E: case 0x3F: case 0x40: case 0x42: case 0x44: case 0x45: case 0x46:
    case 0x57: case 0x5B: case 0x68:
        return handle_service(f, ah);
    case 0x47: {
        uint8_t d = lo(f.dx) ? uint8_t(lo(f.dx) - 1) : current_drive;
        if (d >= 26 || !drives[d].ops)
            return fail(f, kErrInvalidDrive);
        char path[64];
        directory_path(d, drives[d].cwd, path, sizeof path);
        far_copy_out(far_ptr{f.si, f.ds}, path, uint16_t(str_len(path) + 1));
        return ok_ax(f, 0x0100);
    }
    case 0x48: case 0x49: case 0x4A: case 0x58:
        return memory_function(f, ah);
    case 0x4B:
        return exec(f, out);
    case 0x4C: {
        uint8_t type = 0;
        if (ctrl_c_kill) {
            ctrl_c_kill = 0;
            type = 1;
        }
        if (divide_error) {
            divide_error = 0;
            con_write("Divide overflow\r\n");
        }
        return terminate(al, type, 0, out);
    }
    case 0x4D:
        return ok_ax(f, last_exit);
    case 0x4E:
        return find_first(f);
    case 0x4F:
        return find_next(f);
    case 0x50:
        current_psp = f.bx;
        return;
    case 0x51: case 0x62:
        f.bx = current_psp;
        return;
    case 0x54:
        set_lo(f.ax, 0);
        return;
    case 0x59:
        f.ax = 0;
        f.bx = 0;
        f.cx = 0;
        return;
    case 0x5C:
        return ok(f);
    case 0x63: {
        if (al != 0)
            return fail(f, kErrFunction);
        // An empty table of double-byte lead ranges.
        static const uint16_t no_ranges = 0;
        f.ds = kKernelSeg;
        f.si = uint16_t(uintptr_t(&no_ranges));
        set_lo(f.ax, 0);
        return ok(f);
    }
    case 0x65: {
        if (al != 0x01)
            return fail(f, kErrFunction);
        // Extended country information: United States, code page 437.
        uint8_t info[41];
        mem_set(info, 0, sizeof info);
        info[0] = 0x01;
        info[1] = 38;
        info[3] = 1;
        info[5] = 0xB5;
        info[6] = 0x01;
        uint8_t* c = info + 7;
        c[2] = '$';
        c[7] = ',';
        c[9] = '.';
        c[11] = '-';
        c[13] = ':';
        c[16] = 2;
        c[22] = ',';
        uint16_t n = f.cx < 41 ? f.cx : 41;
        if (n < 5)
            return fail(f, kErrFunction);
        far_copy_out(far_ptr{f.di, f.es}, info, n);
        f.cx = n;
        return ok(f);
    }
    case 0x66:
        f.bx = 437;
        f.dx = 437;
        return ok(f);
    case 0x67:
        return ok(f);
    default:
        if (ah > kLastFunction)
            return set_lo(f.ax, 0);
        return fail(f, kErrFunction);
    }
}
}  // namespace

extern "C" uint32_t int21_dispatch(uint16_t frame_off, uint16_t frame_seg)
{
    Frame f;
    far_copy_in(&f, far_ptr{frame_off, frame_seg}, sizeof f);
    uint32_t in = uint32_t(frame_seg) << 16 | frame_off;
    uint32_t out = in;
    call_frame = in;
    dispatch(f, out);
    // Ctrl-C: the registers stay as the caller had them for int 23h.
    if (out == in && !ctrl_c_raise)
        far_copy_out(far_ptr{frame_off, frame_seg}, &f, sizeof f);
    return out;
}
