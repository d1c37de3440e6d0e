// The on-disk records of the root volume: the header in block 0 and the
// 48-byte directory entry, shared by the driver, rfstool and the tests.
//
// Both worlds include this file: the real-mode driver (freestanding, no
// standard library) and the host tools. So it uses only <stdint.h> and
// <stddef.h>, and every 64-bit field is split into two 32-bit halves: only
// the low half is followed, and the target never needs 64-bit arithmetic.
#pragma once

#include <stddef.h>
#include <stdint.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the records are laid out for a little-endian machine");

namespace rfs {

// Block 0.
inline constexpr uint32_t header_offset = 64;      // the volume header (28 bytes)
inline constexpr uint32_t header_size = 28;
inline constexpr uint32_t signature_offset = 92;   // "KELVORIN" and its NUL
inline constexpr char signature[] = "KELVORIN";
inline constexpr uint32_t signature_size = sizeof(signature);  // 9, NUL included
inline constexpr uint32_t block0_used_bytes = signature_offset + signature_size;

// Blocks and geometry. Block 0 must hold the header and the signature, so
// the smallest usable block is 128 bytes; the largest power of two below
// 65536 is 32768.
inline constexpr uint32_t first_entry_block = 1;
inline constexpr uint32_t min_block_size = 128;
inline constexpr uint32_t max_block_size = 32768;

// Directory entries.
inline constexpr uint32_t entry_size = 48;
inline constexpr uint32_t name_size = 13;          // "NAME.EXT" and a NUL fit

// Attribute bits (low byte of `attributes`).
inline constexpr uint16_t attr_read_only = 0x01;
inline constexpr uint16_t attr_hidden = 0x02;
inline constexpr uint16_t attr_system = 0x04;
inline constexpr uint16_t attr_volume = 0x08;
inline constexpr uint16_t attr_directory = 0x10;
inline constexpr uint16_t attr_archive = 0x20;

// Directory chains: up to six ordinals, then this terminator, in 7 slots.
inline constexpr uint32_t chain_end = 0xFFFFFFFFu;
inline constexpr uint32_t chain_slots = 7;
inline constexpr uint32_t max_chain_ordinals = chain_slots - 1;

// Bytes 64 to 91 of block 0, copied whole into the mount record and written
// back whole, reserved bytes included.
struct volume_header {
    uint32_t first_entry;        // block of the first entry; 0: no entry
    uint32_t first_entry_high;
    uint8_t reserved[8];
    uint32_t total_blocks;       // block 0 included
    uint32_t total_blocks_high;
    uint16_t bytes_per_sector;
    uint8_t sectors_per_block;
    uint8_t reserved_91;
};

// The first 48 bytes of an entry block.
struct directory_entry {
    uint32_t next;               // block of the next entry; 0: last entry
    uint32_t next_high;          // written as 0, never followed
    uint16_t attributes;
    char name[name_size];        // "NAME.EXT", NUL, zeros
    uint8_t reserved_23;
    uint32_t parent;             // entry block of the directory; 0: root
    uint32_t parent_high;        // not 0: the entry belongs to no directory
    uint8_t second;
    uint8_t minute;
    uint8_t hour;
    uint8_t day;
    uint8_t month;
    uint8_t reserved_37;
    uint16_t year;               // in full; 11 bits used
    uint32_t size;               // bytes; 0 for directories
    uint32_t size_high;          // written as 0, never followed
};

static_assert(sizeof(volume_header) == header_size);
static_assert(offsetof(volume_header, first_entry) == 64 - header_offset);
static_assert(offsetof(volume_header, reserved) == 72 - header_offset);
static_assert(offsetof(volume_header, total_blocks) == 80 - header_offset);
static_assert(offsetof(volume_header, bytes_per_sector) == 88 - header_offset);
static_assert(offsetof(volume_header, sectors_per_block) == 90 - header_offset);
static_assert(offsetof(volume_header, reserved_91) == 91 - header_offset);
static_assert(header_offset + header_size == signature_offset);

static_assert(sizeof(directory_entry) == entry_size);
static_assert(offsetof(directory_entry, next) == 0);
static_assert(offsetof(directory_entry, attributes) == 8);
static_assert(offsetof(directory_entry, name) == 10);
static_assert(offsetof(directory_entry, reserved_23) == 23);
static_assert(offsetof(directory_entry, parent) == 24);
static_assert(offsetof(directory_entry, second) == 32);
static_assert(offsetof(directory_entry, minute) == 33);
static_assert(offsetof(directory_entry, hour) == 34);
static_assert(offsetof(directory_entry, day) == 35);
static_assert(offsetof(directory_entry, month) == 36);
static_assert(offsetof(directory_entry, reserved_37) == 37);
static_assert(offsetof(directory_entry, year) == 38);
static_assert(offsetof(directory_entry, size) == 40);

constexpr bool is_power_of_two(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// log2 of a power of two.
constexpr uint32_t log2_exact(uint32_t n)
{
    uint32_t shift = 0;
    while (n > 1) {
        n >>= 1;
        ++shift;
    }
    return shift;
}

// Whether the driver can serve this geometry: both factors powers of two,
// and a block that holds block 0's header but stays below 65536 bytes.
constexpr bool geometry_usable(uint16_t bytes_per_sector, uint8_t sectors_per_block)
{
    if (!is_power_of_two(bytes_per_sector) || !is_power_of_two(sectors_per_block))
        return false;
    uint32_t block_size = uint32_t(bytes_per_sector) * sectors_per_block;
    return block_size >= min_block_size && block_size <= max_block_size;
}

// Blocks an entry of `size` bytes occupies, its entry block included:
// 1 + ceil(size / block size). Written so that no sum can overflow 32 bits.
constexpr uint32_t used_blocks(uint32_t size, uint32_t block_shift)
{
    uint32_t low_bits = size & ((uint32_t(1) << block_shift) - 1);
    return 1 + (size >> block_shift) + (low_bits != 0 ? 1 : 0);
}

}  // namespace rfs
