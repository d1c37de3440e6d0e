// The block map as a PNG picture, with a caption and a legend.
#pragma once

#include "rfstool/volume.h"

#include <string>
#include <vector>

namespace rfs {

// Draws the caption lines, then the cells row by row, `columns` a row, each
// cell a square of pixels sized so the grid is about 1024 pixels wide, then a
// legend of the kinds of cell. Only the volume's cells are drawn: the rest of
// the last row stays background. Throws Error(io).
void write_map_png(const std::string& path, const std::vector<Cell>& cells, unsigned columns,
                   const std::vector<std::string>& caption);

}  // namespace rfs
