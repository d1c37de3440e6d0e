// The block map as a PNG picture.
#pragma once

#include "rfstool/volume.h"

#include <string>
#include <vector>

namespace rfs {

// Draws the cells row by row, `columns` a row, each cell a square of pixels
// sized so the picture is about 1024 pixels wide. Throws Error(io).
void write_map_png(const std::string& path, const std::vector<Cell>& cells, unsigned columns);

}  // namespace rfs
