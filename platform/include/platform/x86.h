// One-instruction helpers for the real-mode target: port I/O, segment
// registers and far memory access through the FS and GS overrides.
#pragma once

#include <stdint.h>

static inline uint8_t inb(uint16_t port)
{
    uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "dN"(port));
    return v;
}

static inline uint16_t inw(uint16_t port)
{
    uint16_t v;
    asm volatile("inw %1, %0" : "=a"(v) : "dN"(port));
    return v;
}

static inline void outb(uint8_t v, uint16_t port)
{
    asm volatile("outb %0, %1" : : "a"(v), "dN"(port));
}

static inline void outw(uint16_t v, uint16_t port)
{
    asm volatile("outw %0, %1" : : "a"(v), "dN"(port));
}

static inline uint16_t get_cs() { uint16_t s; asm volatile("movw %%cs, %0" : "=rm"(s)); return s; }
static inline uint16_t get_ds() { uint16_t s; asm volatile("movw %%ds, %0" : "=rm"(s)); return s; }
static inline uint16_t get_ss() { uint16_t s; asm volatile("movw %%ss, %0" : "=rm"(s)); return s; }
static inline uint16_t get_fs() { uint16_t s; asm volatile("movw %%fs, %0" : "=rm"(s)); return s; }
static inline uint16_t get_gs() { uint16_t s; asm volatile("movw %%gs, %0" : "=rm"(s)); return s; }
static inline void set_fs(uint16_t s) { asm volatile("movw %0, %%fs" : : "rm"(s)); }
static inline void set_gs(uint16_t s) { asm volatile("movw %0, %%gs" : : "rm"(s)); }

static inline void cli() { asm volatile("cli" ::: "memory"); }
static inline void sti() { asm volatile("sti" ::: "memory"); }

static inline uint16_t get_flags()
{
    uint16_t f;
    asm volatile("pushfw; popw %0" : "=rm"(f));
    return f;
}

// Far memory through FS. The "m" operand is only an address; the override
// points it at the segment loaded into FS.
static inline uint8_t rdfs8(uint16_t off)
{
    uint8_t v;
    asm volatile("movb %%fs:%1, %0" : "=q"(v) : "m"(*(const uint8_t*)(uintptr_t)off));
    return v;
}
static inline uint16_t rdfs16(uint16_t off)
{
    uint16_t v;
    asm volatile("movw %%fs:%1, %0" : "=r"(v) : "m"(*(const uint16_t*)(uintptr_t)off));
    return v;
}
static inline uint32_t rdfs32(uint16_t off)
{
    uint32_t v;
    asm volatile("movl %%fs:%1, %0" : "=r"(v) : "m"(*(const uint32_t*)(uintptr_t)off));
    return v;
}
static inline void wrfs8(uint8_t v, uint16_t off)
{
    asm volatile("movb %1, %%fs:%0" : "+m"(*(uint8_t*)(uintptr_t)off) : "qi"(v));
}
static inline void wrfs16(uint16_t v, uint16_t off)
{
    asm volatile("movw %1, %%fs:%0" : "+m"(*(uint16_t*)(uintptr_t)off) : "ri"(v));
}
static inline void wrfs32(uint32_t v, uint16_t off)
{
    asm volatile("movl %1, %%fs:%0" : "+m"(*(uint32_t*)(uintptr_t)off) : "ri"(v));
}

// The same through GS, for code that keeps FS on another segment.
static inline uint8_t rdgs8(uint16_t off)
{
    uint8_t v;
    asm volatile("movb %%gs:%1, %0" : "=q"(v) : "m"(*(const uint8_t*)(uintptr_t)off));
    return v;
}
static inline uint16_t rdgs16(uint16_t off)
{
    uint16_t v;
    asm volatile("movw %%gs:%1, %0" : "=r"(v) : "m"(*(const uint16_t*)(uintptr_t)off));
    return v;
}
static inline uint32_t rdgs32(uint16_t off)
{
    uint32_t v;
    asm volatile("movl %%gs:%1, %0" : "=r"(v) : "m"(*(const uint32_t*)(uintptr_t)off));
    return v;
}
static inline void wrgs8(uint8_t v, uint16_t off)
{
    asm volatile("movb %1, %%gs:%0" : "+m"(*(uint8_t*)(uintptr_t)off) : "qi"(v));
}
static inline void wrgs16(uint16_t v, uint16_t off)
{
    asm volatile("movw %1, %%gs:%0" : "+m"(*(uint16_t*)(uintptr_t)off) : "ri"(v));
}

// A far pointer as the kernel and firmware pass it: offset in the low word.
struct far_ptr {
    uint16_t off;
    uint16_t seg;
};
static inline uint32_t far_ptr_value(far_ptr p) { return (uint32_t)p.seg << 16 | p.off; }
static inline far_ptr make_far(uint16_t seg, uint16_t off) { return far_ptr{off, seg}; }
static inline far_ptr far_from_value(uint32_t v) { return far_ptr{(uint16_t)v, (uint16_t)(v >> 16)}; }
static inline bool far_is_null(far_ptr p) { return p.seg == 0 && p.off == 0; }

// Byte copies between our segment and any other.
void far_copy_in(void* dst, far_ptr src, uint16_t n);
void far_copy_out(far_ptr dst, const void* src, uint16_t n);
