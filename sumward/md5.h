// MD5 message digest (RFC 1321) in 32-bit arithmetic only, so that the same
// source serves the real-mode program and the host tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct md5_state {
    uint32_t abcd[4];
    // Bytes fed so far, as a 64-bit count split in two halves: the target
    // links no 64-bit helpers.
    uint32_t bytes_low;
    uint32_t bytes_high;
    uint8_t pending[64];  // the start of an incomplete block
};

void md5_start(md5_state* state);
void md5_feed(md5_state* state, const void* data, size_t length);
void md5_finish(md5_state* state, uint8_t digest[16]);

// Transforms the chaining value by one 64-byte block.
void md5_block(uint32_t abcd[4], const uint8_t* block);

// Writes the 16 digest bytes as 32 uppercase hexadecimal digits and a zero.
void md5_hex(const uint8_t digest[16], char text[33]);
