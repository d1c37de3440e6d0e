// What the pictures of the block map share: one colour and one label for
// each kind of block, and the caption that states the volume's geometry.
#pragma once

#include "rfstool/volume.h"

#include <array>
#include <cstdint>
#include <string>

namespace rfs {

struct CellStyle {
    std::array<uint8_t, 3> rgb;
    const char* label;     // for the legend
    const char* css_class; // the SVG class of its rectangles
};

const CellStyle& cell_style(Cell cell);

// The kinds of cell in the order the legends list them.
inline constexpr std::array<Cell, 7> legend_order = {Cell::header, Cell::directory, Cell::file_entry, Cell::data,
                                                     Cell::partly_free, Cell::free, Cell::overlap};

// "128 blocks of 512 bytes (64 KiB), 3 entries: 6 blocks used, 122 free,
// 0 claimed twice".
std::string map_caption(const Scan& scan);

}  // namespace rfs
