// The block map as an SVG picture: every run of blocks a rectangle, every
// entry a group whose title (a browser's tooltip) gives its path, size and
// blocks, with a caption and a legend.
#pragma once

#include "rfstool/volume.h"

#include <string>

namespace rfs {

// `title` names the volume in the caption (the image's file name). Throws
// Error(io).
void write_map_svg(const std::string& path, const Scan& scan, const std::string& title);

}  // namespace rfs
