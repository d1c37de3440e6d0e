// The block map as a PNG picture, through libpng's simplified interface: text
// in the small bitmap font, cells as tiles, a legend of swatches.
#include "rfstool/map_png.h"

#include "rfstool/glyphs.h"
#include "rfstool/map_style.h"

#include <png.h>

#include <algorithm>
#include <array>

namespace rfs {

namespace {

using Rgb = std::array<uint8_t, 3>;

constexpr Rgb background = {0xFF, 0xFF, 0xFF};
constexpr Rgb ink = {0x20, 0x20, 0x20};
constexpr unsigned margin = 8;
constexpr unsigned font_scale = 2;  // each glyph pixel a 2 by 2 square
constexpr unsigned line_height = (glyph_height + 3) * font_scale;
constexpr unsigned char_advance = (glyph_width + 1) * font_scale;
constexpr unsigned swatch = glyph_height * font_scale;

class Canvas {
public:
    // Every byte starts as background[0], which is white only because all three components of
    // background are equal; a background with unequal channels would need a per-pixel fill.
    Canvas(unsigned width, unsigned height)
        : width_(width), height_(height), pixels_(size_t(width) * height * 3, background[0])
    {
    }
    // Clips to the canvas: any part of the rectangle past the right or bottom edge is dropped, so
    // text and tiles near the edge are cut rather than written out of bounds.
    void fill(unsigned x0, unsigned y0, unsigned w, unsigned h, Rgb rgb)
    {
        for (unsigned y = y0; y < std::min(height_, y0 + h); ++y)
            for (unsigned x = x0; x < std::min(width_, x0 + w); ++x)
                std::copy(rgb.begin(), rgb.end(), pixels_.begin() + std::ptrdiff_t((size_t(y) * width_ + x) * 3));
    }
    // Draws one line with no wrapping, each character advancing char_advance; a glyph row's bit
    // 0x10 is its leftmost pixel, and each set bit becomes a font_scale square of ink.
    void text(unsigned x, unsigned y, const std::string& s)
    {
        for (char c : s) {
            for (int row = 0; row < glyph_height; ++row) {
                uint8_t bits = glyph_row(c, row);
                for (int col = 0; col < glyph_width; ++col)
                    if (bits & (0x10 >> col))
                        fill(x + unsigned(col) * font_scale, y + unsigned(row) * font_scale, font_scale, font_scale,
                             ink);
            }
            x += char_advance;
        }
    }
    // Stride 0 lets libpng derive the row size from the width, which matches the tightly packed
    // three bytes per pixel that PNG_FORMAT_RGB expects.
    void save(const std::string& path)
    {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = width_;
        image.height = height_;
        image.format = PNG_FORMAT_RGB;
        if (!png_image_write_to_file(&image, path.c_str(), 0, pixels_.data(), 0, nullptr))
            throw Error(Errc::io, "cannot write " + path + ": " + image.message);
    }

private:
    unsigned width_, height_;
    std::vector<uint8_t> pixels_;
};

unsigned text_width(const std::string& s)
{
    return unsigned(s.size()) * char_advance;
}

// Must match the drawing in write_map_png: the swatch, a gap of three font pixels, the label, and
// four characters of space before the next item.
unsigned legend_item_width(Cell cell)
{
    return swatch + font_scale * 3 + text_width(cell_style(cell).label) + 4 * char_advance;
}

}  // namespace

void write_map_png(const std::string& path, const std::vector<Cell>& cells, unsigned columns,
                   const std::vector<std::string>& caption)
{
    // Zero columns becomes one; the scale then fills about 1024 pixels, e.g. 64 columns give
    // 16-pixel cells, while 2000 columns stay at scale 1 and make a 2000-pixel grid.
    columns = std::max(1u, columns);
    const unsigned scale = std::max(1u, 1024u / columns);
    // A one-pixel seam between cells that are large enough, so free cells
    // read as tiles and the end of the volume as the end of the tiles.
    const unsigned seam = scale >= 4 ? 1 : 0;
    // Rounds up, and keeps at least one row so an empty volume still gets a grid area.
    const unsigned rows = unsigned(std::max<size_t>(1, (cells.size() + columns - 1) / columns));
    const unsigned grid_width = columns * scale;
    unsigned width = grid_width;
    for (const std::string& line : caption)
        width = std::max(width, text_width(line));
    width += 2 * margin;

    // The legend flows into as many lines as the width needs.
    std::vector<std::pair<unsigned, unsigned>> legend_at;  // x, line
    unsigned x = margin, line = 0;
    for (Cell cell : legend_order) {
        // Wraps only when the line already holds an item, so an item wider than the picture takes
        // a line of its own instead of being pushed down forever.
        if (x > margin && x + legend_item_width(cell) > width - margin) {
            x = margin;
            ++line;
        }
        legend_at.push_back({x, line});
        x += legend_item_width(cell);
    }

    const unsigned grid_top = margin + unsigned(caption.size()) * line_height + margin;
    const unsigned legend_top = grid_top + rows * scale + 2 * margin;
    // The final value of line is the last legend line used, so the legend needs line + 1 text
    // lines.
    const unsigned height = legend_top + (line + 1) * line_height + margin;
    Canvas canvas(width, height);

    for (size_t i = 0; i < caption.size(); ++i)
        canvas.text(margin, margin + unsigned(i) * line_height, caption[i]);
    // With scale 16 each tile is 15 pixels, leaving a one-pixel background seam on its right and
    // bottom.
    for (size_t c = 0; c < cells.size(); ++c)
        canvas.fill(margin + unsigned(c % columns) * scale, grid_top + unsigned(c / columns) * scale, scale - seam,
                    scale - seam, cell_style(cells[c]).rgb);
    for (size_t i = 0; i < legend_order.size(); ++i) {
        const CellStyle& style = cell_style(legend_order[i]);
        auto [lx, lline] = legend_at[i];
        unsigned ly = legend_top + lline * line_height;
        // Ink square first, then the colour one pixel inside it, leaving a one-pixel ink border
        // around each swatch.
        canvas.fill(lx, ly, swatch, swatch, ink);
        canvas.fill(lx + 1, ly + 1, swatch - 2, swatch - 2, style.rgb);
        canvas.text(lx + swatch + font_scale * 3, ly, style.label);
    }
    canvas.save(path);
}

}  // namespace rfs
