// Firmware services behind the trap stubs: video teletype, equipment and
// memory size, disk status, system services, keyboard, the bootstrap, the
// tick count, and the default handlers of the hardware interrupt vectors;
// the console's serial side.
#include "firmware/firmware.h"

namespace pcsim {

namespace {
// On an interactive host a guest that keeps looking for input in vain
// waits this long for the host, after this many looks in a row, instead of
// spinning (the clock moves on by a tick meanwhile).
constexpr uint32_t kLooksBeforeWaiting = 1000;
constexpr int kHostWaitMs = 55;

uint16_t get16(const std::vector<uint8_t>& mem, uint32_t at) { return uint16_t(mem[at] | mem[at + 1] << 8); }
}  // namespace

Firmware::Firmware(Cpu& cpu, Console& console, const MachineConfig& cfg, Tracer& trace)
    : cpu(cpu), console(console), cfg(cfg), trace(trace), mem(cpu.memory()), stats(cpu.statistics()) {
    find_hard_disks();
    // The data area as a PC's firmware leaves it: one serial port at 3F8h,
    // the equipment word (one serial port, 80x25 colour text, no floppy),
    // text mode 3 with 80 columns.
    cpu.write16(0x400, cpu.uart().base());
    cpu.write16(0x410, 0x0220);
    cpu.write8(0x449, 0x03);
    cpu.write16(0x44A, 80);
    cpu.write8(linear(kBiosSeg, kHaltOff), 0xFA);
    cpu.write8(linear(kBiosSeg, kHaltOff + 1), 0xF4);
    cpu.uart().connect(this);
    cpu.uart().trace = [this](const std::string& s) { this->trace(kTracePort, "uart: %s\n", s.c_str()); };
}

void Firmware::bios_service(uint8_t v) {
    switch (v) {
    case 0x10: int10(); break;
    case 0x11: cpu.set_reg(UC_X86_REG_AX, get16(mem, 0x410)); break;
    case 0x12: cpu.set_reg(UC_X86_REG_AX, get16(mem, 0x413)); break;
    case 0x13: int13(); break;
    case 0x19:
        // Under the kernel model the boot sector's place is program memory.
        if (cfg.bare) int19();
        break;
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

// Video: the teletype (AH=0Eh) with the cursor kept at 40:50h, and the
// questions a console driver asks (mode, cursor); others change nothing.
void Firmware::int10() {
    uint16_t ax = cpu.reg(UC_X86_REG_AX);
    uint8_t col = mem[0x450];
    uint8_t row = mem[0x451];
    switch (ax >> 8) {
    case 0x00:
        cpu.write8(0x449, uint8_t(ax & 0x7F));
        col = row = 0;
        break;
    case 0x02: {
        uint16_t dx = cpu.reg(UC_X86_REG_DX);
        row = uint8_t(dx >> 8);
        col = uint8_t(dx);
        break;
    }
    case 0x03:
        cpu.set_reg(UC_X86_REG_DX, uint16_t(row << 8 | col));
        cpu.set_reg(UC_X86_REG_CX, 0x0607);
        break;
    case 0x0E: {
        uint8_t c = uint8_t(ax);
        idle_polls = 0;
        console.write_screen(c);
        if (c == '\r') col = 0;
        else if (c == '\n') row = uint8_t(row < 24 ? row + 1 : 24);
        else if (c == 0x08) col = uint8_t(col ? col - 1 : 0);
        else if (c != 0x07 && ++col >= 80) col = 0, row = uint8_t(row < 24 ? row + 1 : 24);
        break;
    }
    case 0x0F:
        cpu.set_reg(UC_X86_REG_AX, uint16_t(80 << 8 | mem[0x449]));
        cpu.set_reg(UC_X86_REG_BX, uint16_t(cpu.reg(UC_X86_REG_BX) & 0x00FF));
        break;
    default:
        break;
    }
    cpu.write16(0x450, uint16_t(row << 8 | col));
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
        auto k = console.next_keyboard_key();
        if (!k) {
            if (input_ended) input_ended();
            else if (console.input_ended()) cpu.end_run(StopReason::input_exhausted, "console input exhausted");
            else cpu.end_run(StopReason::input_exhausted,
                             "int 16h waits for a key while the console input goes to the serial port");
            return;
        }
        cpu.set_reg(UC_X86_REG_AX, uint16_t(k->scan << 8 | k->ascii));
    } else if (ah == 0x01 || ah == 0x11) {
        bool ready = console.keyboard_key_ready();
        looked_for_input(ready);
        if (ready) {
            const Key& k = console.peek_key();
            cpu.set_reg(UC_X86_REG_AX, uint16_t(k.scan << 8 | k.ascii));
        }
        cpu.set_flag_on_stack(0x40, !ready);
    } else if (ah == 0x02) {
        cpu.set_reg(UC_X86_REG_AX, uint16_t(ax & 0xFF00));
    }
}

// The console's serial side: what the guest sends is the console's output;
// the console's input arrives at the receiver once the guest has opened
// the port.
void Firmware::transmit(uint8_t byte) {
    idle_polls = 0;
    console.write_serial(byte);
}

std::optional<uint8_t> Firmware::receive() {
    std::optional<uint8_t> b;
    if (console.serial_open()) b = console.next_serial_byte();
    looked_for_input(b.has_value());
    return b;
}

// Only a bare PC's console is the serial port; under the kernel model the
// port's output is shown with the console's and nothing is typed to it.
void Firmware::opened() {
    if (cfg.bare) console.open_serial();
}

void Firmware::looked_for_input(bool found) {
    if (found) {
        idle_polls = 0;
        return;
    }
    uint64_t now = cpu.executed();
    if (now - last_look > kIdlePollGap) idle_polls = 0;
    last_look = now;
    ++idle_polls;
    if (!cfg.bare) return;
    if (console.host_may_send()) {
        if (idle_polls >= kLooksBeforeWaiting && console.wait_for_host(kHostWaitMs)) {
            cpu.idle(cfg.instructions_per_tick);
            cpu.update_tick_count();
        }
        return;
    }
    if (idle_polls >= kIdlePollsAfterInput && console.input_ended())
        cpu.end_run(StopReason::input_exhausted, "console input exhausted while the guest waits for more");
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
