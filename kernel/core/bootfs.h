// The boot drive's format, shared with the host tool that builds the image.
// The drive starts at the sector behind the kernel: one header sector, the
// file table (32-byte entries), then each file's data from a sector of its
// own, in the order of the table.
#pragma once

#include <stdint.h>

namespace bootfs {

constexpr char kMagic[8] = {'B', 'O', 'O', 'T', 'D', 'R', 'V', '1'};
constexpr uint16_t kMaxFiles = 64;
constexpr uint16_t kSector = 512;

struct [[gnu::packed]] Header {
    char magic[8];
    uint16_t files;
    uint16_t table_sectors;
    uint32_t total_sectors;        // the whole drive, header included
    char first_program[128];       // command line of the first program, NUL-ended
};

struct [[gnu::packed]] Entry {
    char name[11];                 // blank-padded 8.3 without the dot
    uint8_t attributes;
    uint16_t time, date;           // DOS packed
    uint32_t size;
    uint32_t first_sector;         // from the drive's header sector
    uint8_t reserved[8];
};

static_assert(sizeof(Header) == 144, "header layout");
static_assert(sizeof(Entry) == 32, "entry layout");

}  // namespace bootfs
