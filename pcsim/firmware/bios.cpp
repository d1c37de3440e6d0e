// Firmware services behind the trap stubs: video teletype, disk status,
// system services, keyboard, the tick count, and the default handlers of
// the hardware interrupt vectors.
#include "firmware/firmware.h"

namespace pcsim {

Firmware::Firmware(Cpu& cpu, Console& console, const MachineConfig& cfg, Tracer& trace)
    : cpu(cpu), console(console), cfg(cfg), trace(trace), mem(cpu.memory()), stats(cpu.statistics()) {
    find_hard_disks();
}

void Firmware::bios_service(uint8_t v) {
    switch (v) {
    case 0x10:
        if (cpu.reg(UC_X86_REG_AX) >> 8 == 0x0E) console.write(uint8_t(cpu.reg(UC_X86_REG_AX)));
        break;
    case 0x13: int13(); break;
    case 0x15: int15(); break;
    case 0x16: int16(); break;
    case 0x1A: int1a(); break;
    case 0x24:
        cpu.set_reg(UC_X86_REG_AX, uint16_t((cpu.reg(UC_X86_REG_AX) & 0xFF00) | 3));  // fail
        break;
    case 0x29:
        console.write(uint8_t(cpu.reg(UC_X86_REG_AX)));
        break;
    case 0x76:
    case 0x77:
        // What a BIOS does for the disk interrupts: acknowledge both controllers.
        cpu.pic().out(0xA0, 0x20, 1);
        cpu.pic().out(0x20, 0x20, 1);
        break;
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F:
        cpu.pic().out(0x20, 0x20, 1);
        break;
    case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75:
        cpu.pic().out(0xA0, 0x20, 1);
        cpu.pic().out(0x20, 0x20, 1);
        break;
    default:
        trace(kTraceInt, "int %02Xh: no service, returned\n", v);
        break;
    }
}

void Firmware::int13() {
    uint16_t ax = cpu.reg(UC_X86_REG_AX);
    uint8_t ah = uint8_t(ax >> 8);
    trace(kTraceInt, "int 13h ax=%04X dx=%04X status=%02X\n", ax, cpu.reg(UC_X86_REG_DX), disk_status);
    if (cpu.reg(UC_X86_REG_DX) & 0x80) return int13_hard_disk();
    switch (ah) {
    case 0x00:
        disk_status = 0;
        cpu.set_reg(UC_X86_REG_AX, uint16_t(ax & 0x00FF));
        cpu.set_flag_on_stack(1, false);
        break;
    case 0x01:
        // Status of the last operation in AL; AH = 0 as for a successful call.
        cpu.set_reg(UC_X86_REG_AX, disk_status);
        cpu.set_flag_on_stack(1, false);
        break;
    default:
        disk_status = 0x01;
        cpu.set_reg(UC_X86_REG_AX, uint16_t(0x0100 | (ax & 0xFF)));
        cpu.set_flag_on_stack(1, true);
        break;
    }
}

void Firmware::int15() {
    uint16_t ax = cpu.reg(UC_X86_REG_AX);
    if (ax >> 8 == 0x90) {
        // Device busy: a real BIOS may wait here; this one returns at once,
        // or reports a time-out when told to.
        cpu.set_flag_on_stack(1, cfg.busy_timeout);
        if (!cfg.busy_timeout) cpu.set_reg(UC_X86_REG_AX, uint16_t(ax & 0x00FF));
    } else if (ax >> 8 == 0x91) {
        cpu.set_reg(UC_X86_REG_AX, uint16_t(ax & 0x00FF));
        cpu.set_flag_on_stack(1, false);
    } else {
        cpu.set_reg(UC_X86_REG_AX, uint16_t(0x8600 | (ax & 0xFF)));
        cpu.set_flag_on_stack(1, true);
    }
}

void Firmware::int16() {
    uint16_t ax = cpu.reg(UC_X86_REG_AX);
    uint8_t ah = uint8_t(ax >> 8);
    if (ah == 0x00 || ah == 0x10) {
        auto k = console.next_key();
        if (!k) {
            input_ended();
            return;
        }
        cpu.set_reg(UC_X86_REG_AX, uint16_t(k->scan << 8 | k->ascii));
    } else if (ah == 0x01 || ah == 0x11) {
        bool ready = console.key_ready();
        if (ready) {
            const Key& k = console.peek_key();
            cpu.set_reg(UC_X86_REG_AX, uint16_t(k.scan << 8 | k.ascii));
        }
        cpu.set_flag_on_stack(0x40, !ready);
    } else if (ah == 0x02) {
        cpu.set_reg(UC_X86_REG_AX, uint16_t(ax & 0xFF00));
    }
}

void Firmware::int1a() {
    uint16_t ax = cpu.reg(UC_X86_REG_AX);
    if (ax >> 8 == 0x00) {
        // The count, and the midnight flag, which reading takes away: whoever
        // reads it must move the date on.
        cpu.update_tick_count();
        uint32_t t = uint32_t(mem[0x46C] | mem[0x46D] << 8 | mem[0x46E] << 16 | mem[0x46F] << 24);
        uint8_t passed_midnight = mem[0x470];
        cpu.write8(0x470u, 0);
        cpu.set_reg(UC_X86_REG_CX, uint16_t(t >> 16));
        cpu.set_reg(UC_X86_REG_DX, uint16_t(t));
        cpu.set_reg(UC_X86_REG_AX, uint16_t((ax & 0xFF00) | passed_midnight));
    } else if (ax >> 8 == 0x01) {
        cpu.set_tick_count(uint32_t(cpu.reg(UC_X86_REG_CX)) << 16 | cpu.reg(UC_X86_REG_DX));
    }
}

}  // namespace pcsim
