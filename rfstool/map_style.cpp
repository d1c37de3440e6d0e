// Colours, labels and the caption of the block map pictures.
#include "rfstool/map_style.h"

#include <cstdio>
#include <iterator>

namespace rfs {

const CellStyle& cell_style(Cell cell)
{
    // Entries in strong colours, data in a calm one, free room pale but
    // still a tile of its own, so it never reads as the picture's margin.
    static const CellStyle styles[] = {
        {{0xD9, 0xDE, 0xE3}, "free", "free"},
        {{0x43, 0xA0, 0x47}, "file data", "data"},
        {{0xA5, 0xD6, 0xA7}, "partly free", "partly-free"},
        {{0x1E, 0x63, 0xC8}, "file entry", "file"},
        {{0xF5, 0x8C, 0x00}, "directory entry", "directory"},
        {{0x20, 0x20, 0x20}, "volume header", "header"},
        {{0xE5, 0x29, 0x29}, "claimed twice", "overlap"},
    };
    return styles[static_cast<size_t>(cell)];
}

namespace {

std::string byte_size(uint64_t bytes)
{
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    size_t unit = 0;
    double value = double(bytes);
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

std::string count_of(uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string map_caption(const Scan& scan)
{
    uint64_t total = scan.header.total_blocks;
    uint64_t free = 0, twice = 0;
    for (const Region& r : block_regions(scan)) {
        if (r.use == BlockUse::free)
            free += r.count;
        else if (r.use == BlockUse::overlap)
            twice += r.count;
    }
    return count_of(total, "block", "blocks") + " of " + std::to_string(scan.block_size()) + " bytes (" +
           byte_size(total * scan.block_size()) + "), " + count_of(scan.entries.size(), "entry", "entries") + ": " +
           std::to_string(total - free) + " blocks used, " + std::to_string(free) + " free, " +
           std::to_string(twice) + " claimed twice";
}

}  // namespace rfs
