// What tests and benchmarks ask of the emulated PC over and over: an int 21h
// call from the host, sums over the machine's counters, the root volume's
// backings and the programs the benches run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>

#include "pcsim/machine.h"

namespace testutil {

// A machine as demanding as a real PC for a resident program: callers'
// registers have non-zero upper halves, an offset past a segment's 64 KiB
// faults, and the firmware's and the kernel's services and hardware
// interrupts use a typical amount of the caller's stack.
inline pcsim::MachineConfig as_real_hardware(pcsim::MachineConfig cfg) {
    cfg.dirty_upper_halves = true;
    cfg.strict_segments = true;
    cfg.firmware_stack = pcsim::kTypicalFirmwareStack;
    return cfg;
}

// A program that runs 50 million passes of register-only instructions and
// ends: the engine's top speed, against which benches set other workloads.
inline constexpr const char* kRegisterLoopSource = R"(
    mov cx, 2000
outer:
    mov dx, 25000
inner:
    add ax, bx
    xor si, ax
    dec dx
    jnz inner
    loop outer
    mov ax, 4C00h
    int 21h
)";

// int 21h from the host with AX..DI as given and DS = ES = `seg`, the
// segment that holds the call's names and buffers; CF in flags bit 0.
inline pcsim::Machine::Regs dos_call(pcsim::Machine& m, uint16_t seg, uint16_t ax, uint16_t bx = 0,
                                     uint16_t cx = 0, uint16_t dx = 0, uint16_t si = 0, uint16_t di = 0) {
    pcsim::Machine::Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    r.si = si;
    r.di = di;
    r.ds = r.es = seg;
    return m.int21(r);
}

// All counts of a counter (every port read, say), and the count of one key.
template <class Key>
uint64_t total(const std::map<Key, uint64_t>& counts) {
    uint64_t n = 0;
    for (auto& [key, c] : counts) n += c;
    return n;
}
template <class Key>
uint64_t count_of(const std::map<Key, uint64_t>& counts, std::type_identity_t<Key> key) {
    auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
}

// Port reads and writes together, since power-on.
inline uint64_t port_accesses(const pcsim::Statistics& s) { return total(s.port_reads) + total(s.port_writes); }

// The disk backings a root volume can be served from, for the benches that
// compare them: a host image, an ATA disk behind the firmware, a CD-ROM
// behind CDEXT.COM.
struct VolumeBacking {
    const char* name;
    const char* disk;  // the kernel's disk backing; null: the host image itself
    pcsim::AtaUnitConfig::Kind kind;
    bool cdext;
};
inline constexpr VolumeBacking kVolumeBackings[] = {
    {"host image", nullptr, pcsim::AtaUnitConfig::absent, false},
    {"bios:80h (ATA disk, firmware)", "bios:80h", pcsim::AtaUnitConfig::disk, false},
    {"bios:E2h (CD-ROM, CDEXT.COM)", "bios:E2h", pcsim::AtaUnitConfig::cdrom, true},
};

// The device a backing needs on the machine, holding `image`: an ATA disk at
// 0:0 or a CD-ROM at 1:0 (a host image needs none).
inline void attach_backing(pcsim::MachineConfig& cfg, const VolumeBacking& b, const std::string& image) {
    if (b.kind == pcsim::AtaUnitConfig::disk) cfg.ata[0][0] = {b.kind, image};
    if (b.kind == pcsim::AtaUnitConfig::cdrom) cfg.ata[1][0] = {b.kind, image};
}

// A program that reads D:\BIG.BIN to its end in pieces of `chunk` bytes and
// ends with status 0 when `total` bytes came (counted modulo 64 Ki), else 1.
inline std::string big_file_reader(unsigned chunk, uint32_t total, const std::string& name = "D:\\BIG.BIN") {
    return R"(
        mov dx, name
        mov ax, 3D00h
        int 21h
        jc bad
        mov bx, ax
        xor si, si
    next:
        mov ah, 3Fh
        mov cx, )" + std::to_string(chunk) + R"(
        mov dx, buf
        int 21h
        jc bad
        add si, ax
        test ax, ax
        jnz next
        cmp si, )" + std::to_string(total & 0xFFFF) + R"(
        jne bad
        mov ax, 4C00h
        int 21h
    bad:
        mov ax, 4C01h
        int 21h
    name db ')" + name + R"(', 0
    buf:
    )";
}

}  // namespace testutil
