// Software interrupts and far calls through one register-struct trampoline.
#pragma once

#include <stdint.h>

enum : uint32_t { FLAG_CF = 0x0001, FLAG_ZF = 0x0040, FLAG_IF = 0x0200 };

// Laid out as PUSHAD leaves the registers, then the segments and the flags,
// so the trampoline moves the whole struct with POPAD/PUSHAD.
struct biosregs {
    union {
        struct { uint32_t edi, esi, ebp, _esp, ebx, edx, ecx, eax; };
        struct { uint16_t di, hdi, si, hsi, bp, hbp, _sp, _hsp, bx, hbx, dx, hdx, cx, hcx, ax, hax; };
        struct { uint8_t dil_, dih_, edi2_, edi3_, sil_, sih_, esi2_, esi3_, bpl_, bph_, ebp2_, ebp3_,
                         spl_, sph_, esp2_, esp3_, bl, bh, ebx2_, ebx3_, dl, dh, edx2_, edx3_,
                         cl, ch, ecx2_, ecx3_, al, ah, eax2_, eax3_; };
    };
    uint16_t gs, fs, es, ds;
    uint32_t eflags;
};
static_assert(sizeof(biosregs) == 44, "trampoline moves 11 dwords");

// Fresh registers: all zero, DS = ES = our segment, flags as now with CF
// clear, so a service that does nothing reads as success only if it says so.
void initregs(biosregs* r);

// Calls interrupt vector `vec` as INT would (flags pushed, IF cleared),
// through the vector table, with registers from *in; results into *out
// (may be null, may equal in).
extern "C" void intcall(uint8_t vec, const biosregs* in, biosregs* out);

// Far-calls seg:off with registers from *in; results into *out.
extern "C" void farcall(uint32_t target, const biosregs* in, biosregs* out);

static inline bool carry(const biosregs& r) { return r.eflags & FLAG_CF; }
