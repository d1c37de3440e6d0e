// A small bitmap font, 5 by 7 pixels, for the text in the PNG map.
#pragma once

#include <cstdint>

namespace rfs {

constexpr int glyph_width = 5, glyph_height = 7;

// Row `row` (0 at the top) of the glyph for c, bit 4 the leftmost pixel.
// Letters in either case share the capital glyphs; a character without a
// glyph gets the question mark.
uint8_t glyph_row(char c, int row);

}  // namespace rfs
