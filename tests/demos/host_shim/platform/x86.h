// Host stand-in for the target's far-memory helpers: a 1 MiB array plays
// real-mode memory, so code written for far pointers runs unchanged.
#pragma once
#include <cstdint>

struct far_ptr {
    uint16_t off;
    uint16_t seg;
};
inline far_ptr make_far(uint16_t seg, uint16_t off) { return far_ptr{off, seg}; }
inline bool far_is_null(far_ptr p) { return p.seg == 0 && p.off == 0; }

extern uint8_t host_memory[0x110000];
extern uint16_t host_fs;
inline void set_fs(uint16_t s) { host_fs = s; }
inline uint8_t rdfs8(uint16_t off) { return host_memory[(uint32_t(host_fs) << 4) + off]; }
inline uint16_t get_ds() { return 0; }
