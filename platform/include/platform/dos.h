// Kernel services used directly by programs, and access to the program
// segment prefix.
#pragma once

#include <stdint.h>
#include "platform/intcall.h"
#include "platform/x86.h"

// Issues int 21h with the given registers; returns false when CF came back set.
static inline bool dos_call(biosregs& r)
{
    intcall(0x21, &r, &r);
    return !carry(r);
}

// Segment of the running program's PSP (function 51h).
static inline uint16_t dos_psp_segment()
{
    biosregs r;
    initregs(&r);
    r.ah = 0x51;
    dos_call(r);
    return r.bx;
}

// PSP fields: top of memory at 2, environment segment at 2Ch, tail at 80h.
enum : uint16_t { PSP_TOP_OF_MEMORY = 0x02, PSP_ENV_SEGMENT = 0x2C, PSP_TAIL = 0x80 };

static inline uint16_t psp_env_segment(uint16_t psp)
{
    set_fs(psp);
    return rdfs16(PSP_ENV_SEGMENT);
}

// One key without echo (function 08h); waits for it.
static inline uint8_t dos_key_noecho()
{
    biosregs r;
    initregs(&r);
    r.ah = 0x08;
    dos_call(r);
    return r.al;
}

// Buffered line input (function 0Ah) into a buffer in our data segment whose
// first byte holds its capacity.
static inline void dos_read_line(void* buffer)
{
    biosregs r;
    initregs(&r);
    r.ah = 0x0A;
    r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(buffer));
    dos_call(r);
}
