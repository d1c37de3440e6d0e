// The int 21h dispatcher: one small case per function, reading and writing
// the caller's registers; CF goes back through the stacked FLAGS.
#include <algorithm>
#include <cstring>

#include "kernel/kernel.h"

namespace pcsim {

namespace {
// The last function of DOS 5, the version AH=30h reports.
constexpr uint8_t kLastFunction = 0x6C;
// Longest current directory, without its drive and first backslash.
constexpr size_t kMaxCurrentDirectory = 63;

std::string hexregs(Cpu& k) {
    char buf[128];
    snprintf(buf, sizeof buf, "ax=%04X bx=%04X cx=%04X dx=%04X si=%04X di=%04X ds=%04X es=%04X",
             k.reg(UC_X86_REG_AX), k.reg(UC_X86_REG_BX), k.reg(UC_X86_REG_CX), k.reg(UC_X86_REG_DX),
             k.reg(UC_X86_REG_SI), k.reg(UC_X86_REG_DI), k.reg(UC_X86_REG_DS), k.reg(UC_X86_REG_ES));
    return buf;
}

int weekday(int y, int m, int d) {
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3) y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}
}  // namespace

namespace {
const int kCallRegs[] = {UC_X86_REG_AX, UC_X86_REG_BX, UC_X86_REG_CX, UC_X86_REG_DX,
                         UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SI, UC_X86_REG_DI};
}  // namespace

void Kernel::int21() {
    uint16_t in[8];
    cpu.regs(kCallRegs, in, 8);
    uint8_t ah = uint8_t(in[0] >> 8);
    stats.kernel_calls[ah]++;
    if (cfg.trace & kTraceDos) fprintf(trace.out, "dos %02Xh  %s\n", ah, hexregs(cpu).c_str());
    // Back from a Ctrl-C handler: ended by it, or the call runs again.
    if (!break_calls.empty() && break_handler_returned()) return;
    int21_body(ah, in);
    if ((cfg.trace & kTraceDos) && !cpu.exit_pending())
        fprintf(trace.out, "    ->   %s\n", hexregs(cpu).c_str());
}

// `regs`: AX, BX, CX, DX, DS, ES, SI, DI as the call found them, if read.
void Kernel::int21_body(uint8_t ah, const uint16_t* regs) {
    uint16_t in[8];
    if (regs) std::copy(regs, regs + 8, in);
    else cpu.regs(kCallRegs, in, 8);
    uint16_t ax = in[0], bx = in[1], cx = in[2], dx = in[3], ds = in[4], es = in[5], si = in[6], di = in[7];
    uint8_t al = uint8_t(ax);
    auto set_al = [&](uint8_t v) { cpu.set_reg(UC_X86_REG_AX, uint16_t((ax & 0xFF00) | v)); };
    auto fail = [&](uint16_t e) {
        cpu.set_reg(UC_X86_REG_AX, e);
        cpu.set_flag_on_stack(1, true);
    };
    auto ok = [&]() { cpu.set_flag_on_stack(1, false); };
    auto ok_ax = [&](uint16_t v) {
        cpu.set_reg(UC_X86_REG_AX, v);
        cpu.set_flag_on_stack(1, false);
    };
    auto path_at = [&](uint16_t seg, uint16_t off) { return read_asciiz(seg, off, 128); };

    switch (ah) {
    case 0x00: terminate(0, 0); return;
    case 0x01: {
        uint8_t c;
        if (console_char_in(c, true, true)) set_al(c);
        return;
    }
    case 0x02: console.write(uint8_t(dx)); set_al(uint8_t(dx)); return;
    case 0x06:
        if (uint8_t(dx) != 0xFF) { console.write(uint8_t(dx)); set_al(uint8_t(dx)); return; }
        if (pending_scan || console.key_ready()) {
            uint8_t c;
            if (console_char_in(c, false, false)) { set_al(c); cpu.set_flag_on_stack(0x40, false); }
        } else {
            set_al(0);
            cpu.set_flag_on_stack(0x40, true);
        }
        return;
    case 0x07:
    case 0x08: {
        uint8_t c;
        if (console_char_in(c, false, ah == 0x08)) set_al(c);
        return;
    }
    case 0x09: {
        for (uint16_t i = 0; i < 0xFFFF; ++i) {
            uint8_t c = mem[linear(ds, uint16_t(dx + i))];
            if (c == '$') break;
            console.write(c);
        }
        set_al('$');
        return;
    }
    case 0x0A: buffered_input(ds, dx); return;
    case 0x0B: set_al((pending_scan || console.key_ready()) ? 0xFF : 0x00); return;
    case 0x0C:
        // Type-ahead is the script itself here, so nothing is flushed.
        if (al == 0x01 || al == 0x06 || al == 0x07 || al == 0x08 || al == 0x0A) int21_body(al);
        return;
    case 0x0D: return;
    case 0x0E:
        if (uint8_t(dx) < 26 && drives[uint8_t(dx)].fs) current_drive = uint8_t(dx);
        set_al(26);
        return;
    case 0x18: {
        // Right after a registration: the critical-error routine's segment
        // in DX, its offset in the registration record's first word.
        for (auto& r : registered)
            if (r.record_segment == dx && r.record_offset == bx) {
                cpu.write16(dx, bx, kCritOff);
                cpu.set_reg(UC_X86_REG_DX, kKernelSeg);
                ok();
                return;
            }
        set_al(0);
        return;
    }
    case 0x19: set_al(uint8_t(current_drive)); return;
    case 0x1A: dta_seg = ds; dta_off = dx; return;
    case 0x25: {
        uint32_t v = uint32_t(al) * 4;
        cpu.write16(v, dx);
        cpu.write16(v + 2, ds);
        return;
    }
    case 0x2A: {
        DateTime t = now();
        cpu.set_reg(UC_X86_REG_CX, uint16_t(t.year));
        cpu.set_reg(UC_X86_REG_DX, uint16_t(t.month << 8 | t.day));
        set_al(uint8_t(weekday(t.year, t.month, t.day)));
        return;
    }
    case 0x2B: case 0x2D: set_al(0); return;
    case 0x2C: {
        DateTime t = now();
        cpu.set_reg(UC_X86_REG_CX, uint16_t(t.hour << 8 | t.minute));
        cpu.set_reg(UC_X86_REG_DX, uint16_t(t.second << 8 | t.hundredths));
        return;
    }
    case 0x2F: cpu.set_reg(UC_X86_REG_ES, dta_seg); cpu.set_reg(UC_X86_REG_BX, dta_off); return;
    case 0x30:
        cpu.set_reg(UC_X86_REG_AX, 0x0005);
        cpu.set_reg(UC_X86_REG_BX, 0xFF00);
        cpu.set_reg(UC_X86_REG_CX, 0);
        return;
    case 0x31: terminate(al, 3, dx); return;
    case 0x33:
        if (al == 0) cpu.set_reg(UC_X86_REG_DX, uint16_t((dx & 0xFF00) | break_flag));
        else if (al == 1) break_flag = dx & 1;
        else if (al == 5) cpu.set_reg(UC_X86_REG_DX, uint16_t((dx & 0xFF00) | 3));
        return;
    case 0x35: {
        uint32_t v = uint32_t(al) * 4;
        cpu.set_reg(UC_X86_REG_BX, uint16_t(mem[v] | mem[v + 1] << 8));
        cpu.set_reg(UC_X86_REG_ES, uint16_t(mem[v + 2] | mem[v + 3] << 8));
        return;
    }
    case 0x36: {
        int d = uint8_t(dx) ? uint8_t(dx) - 1 : current_drive;
        if (d >= 26 || !drives[size_t(d)].fs) { cpu.set_reg(UC_X86_REG_AX, 0xFFFF); return; }
        uint16_t spb, bps, free_blocks, total_blocks;
        if (drives[size_t(d)].fs->block_geometry(spb, bps, free_blocks, total_blocks)) {
            cpu.set_reg(UC_X86_REG_AX, spb);
            cpu.set_reg(UC_X86_REG_CX, bps);
            cpu.set_reg(UC_X86_REG_BX, free_blocks);
            cpu.set_reg(UC_X86_REG_DX, total_blocks);
            return;
        }
        uint64_t total, free;
        drives[size_t(d)].fs->space(total, free);
        cpu.set_reg(UC_X86_REG_AX, 8);
        cpu.set_reg(UC_X86_REG_CX, 512);
        cpu.set_reg(UC_X86_REG_BX, uint16_t(std::min<uint64_t>(free / 4096, 0xFFFF)));
        cpu.set_reg(UC_X86_REG_DX, uint16_t(std::min<uint64_t>(total / 4096, 0xFFFF)));
        return;
    }
    case 0x37:
        if (al == 0) { cpu.set_reg(UC_X86_REG_DX, uint16_t((dx & 0xFF00) | '/')); set_al(0); }
        else set_al(0xFF);
        return;
    case 0x39: case 0x3A: case 0x3B: {
        int drive;
        Path p;
        if (int e = resolve(path_at(ds, dx), drive, p)) return fail(uint16_t(e));
        Drive& d = drives[size_t(drive)];
        // The current directory is kept, and handed out by 47h, in 64 bytes
        // with its zero: a longer one can be neither made nor entered.
        size_t length = 0;
        for (const auto& c : p) length += c.size() + (length ? 1 : 0);
        if (ah != 0x3A && length > kMaxCurrentDirectory) return fail(kErrPathNotFound);
        if (ah == 0x3B) {
            if (!d.fs->is_directory(p)) return fail(kErrPathNotFound);
            d.cwd = p;
            return ok_ax(0);
        }
        if (ah == 0x3A && d.cwd.size() >= p.size() && std::equal(p.begin(), p.end(), d.cwd.begin()))
            return fail(kErrRemoveCurrentDir);
        uint16_t e = ah == 0x39 ? d.fs->make_directory(p) : d.fs->remove_directory(p);
        if (e) return fail(e == kErrFileNotFound ? uint16_t(kErrPathNotFound) : e);
        return ok_ax(0);
    }
    case 0x3C: case 0x5B: {
        std::shared_ptr<OpenFile> f;
        if (int e = create_path(path_at(ds, dx), cx, ah == 0x5B, f)) return fail(uint16_t(e == kErrFileNotFound ? kErrPathNotFound : e));
        uint16_t h;
        if (int e = alloc_handle(f, h)) return fail(uint16_t(e));
        return ok_ax(h);
    }
    case 0x3D: {
        std::shared_ptr<OpenFile> f;
        if (int e = open_path(path_at(ds, dx), al, f)) return fail(uint16_t(e));
        f->access = al & 7;
        uint16_t h;
        if (int e = alloc_handle(f, h)) return fail(uint16_t(e));
        int idx;
        handle_file(h, &idx);
        sft[size_t(idx)].no_inherit = al & 0x80;
        return ok_ax(h);
    }
    case 0x3E:
        if (int e = close_handle(current_psp, bx)) return fail(uint16_t(e));
        return ok_ax(0);
    case 0x3F: {
        int idx = 0;
        auto f = handle_file(bx, &idx);
        if (!f) return fail(kErrInvalidHandle);
        if (f->access == 1) return fail(kErrAccessDenied);
        uint16_t got = 0;
        if (f->kind() == OpenFile::console && sft[size_t(idx)].raw) {
            console_raw_read(ds, dx, cx, got);
            return ok_ax(got);
        }
        if (f->kind() == OpenFile::console) {
            console_handle_read(ds, dx, cx, got);
            if (got == 0xFFFF) return;  // ended by Ctrl-C
            return ok_ax(got);
        }
        if (f->kind() == OpenFile::redirected) {
            while (got < cx) {
                auto k = console.next_key();
                if (!k) break;
                cpu.write8(ds, uint16_t(dx + got++), k->ascii);
            }
            return ok_ax(got);
        }
        if (f->kind() == OpenFile::driver_file) {
            if (uint16_t e = f->read_far(ds, dx, cx, got)) return fail(e);
            return ok_ax(got);
        }
        std::vector<uint8_t> buf(cx);
        if (uint16_t e = f->read(buf.data(), cx, got)) return fail(e);
        // The bytes go to DS:DX on, wrapping at the end of the segment.
        cpu.write(ds, dx, buf.data(), got);
        return ok_ax(got);
    }
    case 0x40: {
        auto f = handle_file(bx);
        if (!f) return fail(kErrInvalidHandle);
        if (f->access == 0 && !f->is_device()) return fail(kErrAccessDenied);
        if (f->kind() == OpenFile::console || f->kind() == OpenFile::redirected) {
            for (uint16_t i = 0; i < cx; ++i) console.write(mem[linear(ds, uint16_t(dx + i))]);
            return ok_ax(cx);
        }
        if (cx == 0) {
            if (uint16_t e = f->truncate_here()) return fail(e);
            return ok_ax(0);
        }
        uint16_t put = 0;
        if (f->kind() == OpenFile::driver_file) {
            if (uint16_t e = f->write_far(ds, dx, cx, put)) return fail(e);
            return ok_ax(put);
        }
        std::vector<uint8_t> buf(cx);
        for (uint16_t i = 0; i < cx; ++i) buf[i] = mem[linear(ds, uint16_t(dx + i))];
        if (uint16_t e = f->write(buf.data(), cx, put)) return fail(e);
        return ok_ax(put);
    }
    case 0x41: {
        int drive;
        Path p;
        if (int e = resolve(path_at(ds, dx), drive, p)) return fail(uint16_t(e));
        if (p.empty()) return fail(kErrAccessDenied);
        if (uint16_t e = drives[size_t(drive)].fs->remove(p)) return fail(e);
        return ok_ax(0);
    }
    case 0x42: {
        auto f = handle_file(bx);
        if (!f) return fail(kErrInvalidHandle);
        if (al > 2) return fail(kErrFunction);
        uint32_t pos = 0;
        // CX:DX is an unsigned position from the start, a signed distance
        // from the current position or the end.
        uint32_t distance = uint32_t(cx) << 16 | dx;
        int64_t offset = al == 0 ? int64_t(distance) : int64_t(int32_t(distance));
        if (uint16_t e = f->seek(offset, al, pos)) return fail(e);
        cpu.set_reg(UC_X86_REG_DX, uint16_t(pos >> 16));
        return ok_ax(uint16_t(pos));
    }
    case 0x43: {
        int drive;
        Path p;
        if (int e = resolve(path_at(ds, dx), drive, p)) return fail(uint16_t(e));
        if (!p.empty() && device_named(p.back())) { cpu.set_reg(UC_X86_REG_CX, 0); return ok(); }
        if (al == 0) {
            uint16_t attr = 0;
            if (uint16_t e = drives[size_t(drive)].fs->get_attributes(p, attr)) return fail(e);
            cpu.set_reg(UC_X86_REG_CX, attr);
            return ok();
        }
        if (al == 1) {
            if (uint16_t e = drives[size_t(drive)].fs->set_attributes(p, cx)) return fail(e);
            return ok();
        }
        return fail(kErrFunction);
    }
    case 0x44: {
        if (al == 0x08) return ok_ax(1);  // fixed disk
        if (al == 0x09) { cpu.set_reg(UC_X86_REG_DX, 0); return ok(); }
        int idx = 0;
        auto f = handle_file(bx, &idx);
        if (!f) return fail(kErrInvalidHandle);
        SftEntry& entry = sft[size_t(idx)];
        uint16_t info = uint16_t(f->device_info() | (entry.raw ? 0x20 : 0));
        switch (al) {
        case 0x00: cpu.set_reg(UC_X86_REG_DX, info); return ok_ax(info);
        case 0x01:
            // Devices take the raw bit (5); a file's information is not set.
            if (f->is_device()) entry.raw = dx & 0x20;
            return ok();
        case 0x06:
            if (f->kind() == OpenFile::console) return ok_ax(uint16_t((ax & 0xFF00) | (console.key_ready() ? 0xFF : 0)));
            return ok_ax(uint16_t((ax & 0xFF00) | 0xFF));
        case 0x07: return ok_ax(uint16_t((ax & 0xFF00) | 0xFF));
        default: return fail(kErrFunction);
        }
    }
    case 0x45: case 0x46: {
        int idx;
        auto f = handle_file(bx, &idx);
        if (!f) return fail(kErrInvalidHandle);
        uint32_t jft = linear(uint16_t(mem[linear(current_psp, 0x36)] | mem[linear(current_psp, 0x37)] << 8),
                              uint16_t(mem[linear(current_psp, 0x34)] | mem[linear(current_psp, 0x35)] << 8));
        uint16_t target = cx;
        if (ah == 0x45) {
            target = 0xFFFF;
            for (uint16_t h = 0; h < 20; ++h)
                if (mem[jft + h] == 0xFF) { target = h; break; }
            if (target == 0xFFFF) return fail(kErrTooManyOpen);
        } else {
            if (target >= 20) return fail(kErrInvalidHandle);
            if (target == bx) return ok_ax(target);
            close_handle(current_psp, target);
        }
        cpu.write8(jft + target, uint8_t(idx));
        sft[size_t(idx)].refs++;
        return ok_ax(target);
    }
    case 0x47: {
        int d = uint8_t(dx) ? uint8_t(dx) - 1 : current_drive;
        if (d >= 26 || !drives[size_t(d)].fs) return fail(kErrInvalidDrive);
        std::string s;
        for (auto& c : drives[size_t(d)].cwd) s += (s.empty() ? "" : "\\") + c;
        cpu.write(ds, si, s.c_str(), s.size() + 1);
        return ok_ax(0x0100);
    }
    case 0x48: {
        uint16_t largest = 0;
        int err = 0;
        uint16_t seg = mem_alloc(bx, current_psp ? current_psp : 8, largest, err);
        if (!seg) {
            cpu.set_reg(UC_X86_REG_BX, largest);
            return fail(uint16_t(err));
        }
        return ok_ax(seg);
    }
    case 0x49:
        if (int e = mem_free(es)) return fail(uint16_t(e));
        return ok();
    case 0x4A: {
        uint16_t largest = 0;
        if (int e = mem_resize(es, bx, largest)) {
            if (e == kErrNoMemory) cpu.set_reg(UC_X86_REG_BX, largest);
            return fail(uint16_t(e));
        }
        if (es == current_psp) {
            // The prefix's top-of-memory word follows the block.
            uint16_t top = uint16_t(es + bx);
            cpu.write16(es, 2, top);
        }
        return ok();
    }
    case 0x4B:
        if (al != 0) return fail(kErrFunction);  // only "load and execute"
        exec_program(ds, dx, es, bx);
        return;
    case 0x4C: terminate(al, 0); return;
    case 0x4E: find_first(cx, path_at(ds, dx)); return;
    case 0x4F: find_next(); return;
    case 0x4D: return ok_ax(last_exit);
    case 0x50: current_psp = bx; return;
    case 0x51: case 0x62: cpu.set_reg(UC_X86_REG_BX, current_psp); return;
    case 0x54: set_al(0); return;
    case 0x56: {
        int d1, d2;
        Path a, b;
        if (int e = resolve(path_at(ds, dx), d1, a)) return fail(uint16_t(e));
        if (int e = resolve(path_at(es, di), d2, b)) return fail(uint16_t(e));
        if (d1 != d2) return fail(0x11);
        if (uint16_t e = drives[size_t(d1)].fs->rename(a, b)) return fail(e);
        return ok_ax(0);
    }
    case 0x57: {
        auto f = handle_file(bx);
        if (!f) return fail(kErrInvalidHandle);
        if (al == 0) {
            DateTime t = now();
            uint16_t time = 0, date = uint16_t(((t.year - 1980) << 9) | (t.month << 5) | t.day);
            f->get_time(time, date);  // devices keep today
            cpu.set_reg(UC_X86_REG_CX, time);
            cpu.set_reg(UC_X86_REG_DX, date);
            return ok();
        }
        if (al == 1) {
            if (uint16_t e = f->set_time(cx, dx)) return fail(e);
            return ok();
        }
        return fail(kErrFunction);
    }
    case 0x58:
        if (al == 0) return ok_ax(alloc_strategy);
        if (al == 1) {
            if ((bx & 0x3F) > 2) return fail(kErrFunction);
            alloc_strategy = uint8_t(bx);
            return ok();
        }
        if (al == 2) return ok_ax(0);
        if (al == 3) return ok();
        return fail(kErrFunction);
    case 0x59:
        cpu.set_reg(UC_X86_REG_AX, 0);
        cpu.set_reg(UC_X86_REG_BX, 0);
        cpu.set_reg(UC_X86_REG_CX, 0);
        return;
    case 0x5C: return ok();
    case 0x63:
        if (al == 0) {
            // An empty table of double-byte lead ranges.
            cpu.set_reg(UC_X86_REG_DS, kKernelSeg);
            cpu.set_reg(UC_X86_REG_SI, kScratchOff + 0x1F0);
            cpu.write16(kKernelSeg, kScratchOff + 0x1F0, 0);
            set_al(0);
            return ok();
        }
        return fail(kErrFunction);
    case 0x65: {
        if (al != 0x01) return fail(kErrFunction);
        // Extended country information: United States, code page 437.
        uint8_t info[41] = {0x01, 38, 0, 1, 0, 0xB5, 0x01};
        uint8_t* c = info + 7;
        c[0] = 0; c[1] = 0;      // date format: month day year
        c[2] = '$';              // currency
        c[7] = ',';              // thousands
        c[9] = '.';              // decimal
        c[11] = '-';             // date
        c[13] = ':';             // time
        c[15] = 0;               // currency format
        c[16] = 2;               // digits after the decimal point
        c[17] = 0;               // 12-hour clock
        c[18] = 0x00; c[19] = 0x00; c[20] = 0x00; c[21] = 0x00;  // case map: none
        c[22] = ',';             // list separator
        uint16_t n = std::min<uint16_t>(cx, 41);
        if (n < 5) return fail(kErrFunction);
        cpu.write(es, di, info, n);
        cpu.set_reg(UC_X86_REG_CX, n);
        return ok();
    }
    case 0x66:
        cpu.set_reg(UC_X86_REG_BX, 437);
        cpu.set_reg(UC_X86_REG_DX, 437);
        return ok();
    case 0x67: return ok();
    case 0x68: {
        auto f = handle_file(bx);
        if (!f) return fail(kErrInvalidHandle);
        if (uint16_t e = f->commit()) return fail(e);
        return ok();
    }
    case 0x6A: driver_call(cx); return;
    default:
        // Past the last function of the version this kernel reports, DOS
        // answers AL=00h and leaves the carry as the caller had it, which is
        // how programs probe for a function. The functions of that version
        // this kernel does not provide (FCBs, EXEC, ...) fail as invalid.
        if (ah > kLastFunction) {
            trace(kTraceDos, "dos %02Xh: unknown\n", ah);
            return set_al(0);
        }
        trace(kTraceDos, "dos %02Xh: not provided\n", ah);
        return fail(kErrFunction);
    }
}

}  // namespace pcsim
