// What makes the machine as demanding as a real one: registers entered with
// undefined upper halves and checked when control comes back, the 64 KiB
// window of a real-mode segment, and firmware, kernel and interrupt
// handlers that use the caller's stack.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cpu/cpu.h"

namespace pcsim {

namespace {

// The upper halves emulated code finds where the interface defines none:
// each register its own value (so that a swap shows), each far above the
// 1 MiB + 64 KiB of memory, so that strict segments stop a 32-bit address
// built from one at once (without them the engine does not always fault on
// such an address: it may read or write somewhere else).
struct UpperHalf {
    int reg;
    const char* name;
    uint16_t value;
};
constexpr UpperHalf kUpperHalves[] = {
    {UC_X86_REG_EAX, "EAX", 0xA0A0}, {UC_X86_REG_EBX, "EBX", 0xB0B0}, {UC_X86_REG_ECX, "ECX", 0xC0C0},
    {UC_X86_REG_EDX, "EDX", 0xD0D0}, {UC_X86_REG_ESI, "ESI", 0x5150}, {UC_X86_REG_EDI, "EDI", 0xD1D1},
    {UC_X86_REG_EBP, "EBP", 0xB9B9}, {UC_X86_REG_ESP, "ESP", 0xE5E5},
};

// What the firmware's frames leave below the caller's stack pointer.
constexpr uint8_t kFirmwareStackPattern[2] = {0xF5, 0x5F};

}  // namespace

// A new run: no stop pending, no interrupt handler entered, no stack use
// seen, and the program finds the upper halves as any entered code does.
void Cpu::begin_guards() {
    fatal.clear();
    interrupt_returns.clear();
    lowest_sp_.clear();
    dirty_upper_halves();
}

void Cpu::stop_machine(const std::string& why) {
    if (!fatal.empty()) return;
    fatal = "CPU error at " + where() + ": " + why;
    fatal_reason = StopReason::cpu_error;
    uc_emu_stop(uc);
}

void Cpu::end_run(StopReason why, const std::string& text) {
    if (!fatal.empty()) return;
    fatal = text;
    fatal_reason = why;
    uc_emu_stop(uc);
}

std::string Cpu::where() {
    uint16_t cs = reg(UC_X86_REG_CS);
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", cs, uint16_t(current_instruction - uint32_t(cs) * 16));
    return text;
}

// --- upper halves ----------------------------------------------------------------

Cpu::UpperHalves Cpu::read_upper_halves() {
    UpperHalves halves{};
    for (size_t i = 0; i < halves.size(); ++i) halves[i] = uint16_t(reg32(kUpperHalves[i].reg) >> 16);
    return halves;
}

void Cpu::write_upper_halves(const UpperHalves& halves) {
    for (size_t i = 0; i < halves.size(); ++i) {
        uint32_t value = (reg32(kUpperHalves[i].reg) & 0xFFFF) | uint32_t(halves[i]) << 16;
        uc_reg_write(uc, kUpperHalves[i].reg, &value);
    }
}

void Cpu::dirty_upper_halves() {
    if (!cfg.dirty_upper_halves) return;
    UpperHalves halves{};
    for (size_t i = 0; i < halves.size(); ++i) halves[i] = kUpperHalves[i].value;
    write_upper_halves(halves);
}

bool Cpu::check_upper_halves(const std::string& callee) {
    if (!cfg.dirty_upper_halves) return true;
    UpperHalves now = read_upper_halves();
    for (size_t i = 0; i < now.size(); ++i) {
        if (now[i] == kUpperHalves[i].value) continue;
        char text[160];
        std::snprintf(text, sizeof text, "upper half of %s not kept by %s (went in %04Xh, came back %04Xh)",
                      kUpperHalves[i].name, callee.c_str(), kUpperHalves[i].value, now[i]);
        stop_machine(text);
        return false;
    }
    return true;
}

// A hardware interrupt finds the upper halves dirty; the interrupted code
// gets its own back when the handler returns to it (see on_code).
void Cpu::enter_interrupt_handler(uint8_t vector) {
    if (!cfg.dirty_upper_halves) return;
    InterruptReturn back;
    back.address = linear(reg(UC_X86_REG_CS), reg(UC_X86_REG_IP));
    back.ss = reg(UC_X86_REG_SS);
    back.sp = reg(UC_X86_REG_SP);
    back.vector = vector;
    back.halves = read_upper_halves();
    interrupt_returns.push_back(back);
    dirty_upper_halves();
}

void Cpu::check_interrupt_return(uint64_t address) {
    const InterruptReturn& back = interrupt_returns.back();
    if (address != back.address || reg(UC_X86_REG_SP) != back.sp || reg(UC_X86_REG_SS) != back.ss) return;
    char callee[64];
    std::snprintf(callee, sizeof callee, "the handler of interrupt %02Xh", back.vector);
    if (check_upper_halves(callee)) write_upper_halves(back.halves);
    interrupt_returns.pop_back();
}

// --- segment limits --------------------------------------------------------------

// The segment an access used is not known here (the instruction is not
// decoded), so an access passes when it lies wholly inside the 64 KiB window
// of any segment register: a 32-bit offset past FFFFh, or a word at FFFFh,
// falls outside all of them in practice.
void Cpu::check_segment_limit(uint64_t address, int size, bool write) {
    static const int kSegments[6] = {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES,
                                     UC_X86_REG_SS, UC_X86_REG_FS, UC_X86_REG_GS};
    uint16_t segs[6];
    for (int i = 0; i < 6; ++i) {
        segs[i] = reg(kSegments[i]);
        uint64_t base = uint64_t(segs[i]) << 4;
        if (address >= base && address + uint64_t(size) <= base + 0x10000) return;
    }
    char text[200];
    std::snprintf(text, sizeof text,
                  "segment limit: %s of %d bytes at %llXh lies outside the 64 KiB window of every segment "
                  "(CS %04X DS %04X ES %04X SS %04X FS %04X GS %04X)",
                  write ? "write" : "read", size, (unsigned long long)address, segs[0], segs[1], segs[2], segs[3],
                  segs[4], segs[5]);
    stop_machine(text);
}

// --- the caller's stack ----------------------------------------------------------

// A service or an interrupt entered with the caller's stack at SS:`caller_sp`
// (before its INT frame): the firmware's frames take cfg.firmware_stack
// bytes below it, the frame included.
void Cpu::use_caller_stack(uint16_t ss, uint16_t caller_sp, const StackUser& user) {
    uint32_t use = std::max<uint32_t>(cfg.firmware_stack, 6);
    uint32_t top = caller_sp ? caller_sp : 0x10000;  // SP 0: the whole segment is free
    if (top < use) {
        char who[48];
        std::snprintf(who, sizeof who, user.format, user.vector, user.cs, user.ip);
        char text[200];
        std::snprintf(text, sizeof text,
                      "stack overflow: %s needs %u bytes of stack below %04X:%04X, which passes the bottom of the "
                      "stack segment",
                      who, use, ss, caller_sp);
        stop_machine(text);
        return;
    }
    uint16_t lowest = uint16_t(top - use);
    auto it = lowest_sp_.find(ss);
    if (it == lowest_sp_.end() || lowest < it->second) lowest_sp_[ss] = lowest;
    // The frame itself (6 bytes right below the caller's SP) is real; the
    // rest is what the handlers' own pushes and calls would leave there.
    // The pattern by the parity of the offset (offsets below 10000h: no
    // wrap), in one write, so that code the frames overwrote (a stack grown
    // into its program) does not run on from the engine's cache.
    static const std::vector<uint8_t> pattern = [] {
        std::vector<uint8_t> p(0x10002);
        for (size_t i = 0; i < p.size(); ++i) p[i] = kFirmwareStackPattern[i & 1];
        return p;
    }();
    uint32_t frame_bottom = top - 6;
    write(linear(ss, lowest), &pattern[lowest & 1], frame_bottom - lowest);
}

}  // namespace pcsim
