// The block map as a PNG picture, through libpng's simplified interface.
#include "rfstool/map_png.h"

#include <png.h>

#include <algorithm>
#include <array>

namespace rfs {

namespace {

std::array<uint8_t, 3> colour(Cell cell)
{
    switch (cell) {
    case Cell::free: return {0xF2, 0xF2, 0xF2};
    case Cell::data: return {0x43, 0xA0, 0x47};
    case Cell::partly_free: return {0xA5, 0xD6, 0xA7};
    case Cell::file_entry: return {0x1E, 0x63, 0xC8};
    case Cell::directory: return {0xF5, 0x8C, 0x00};
    case Cell::header: return {0x20, 0x20, 0x20};
    case Cell::overlap: return {0xE5, 0x29, 0x29};
    }
    return {0, 0, 0};
}

}  // namespace

void write_map_png(const std::string& path, const std::vector<Cell>& cells, unsigned columns)
{
    columns = std::max(1u, columns);
    const unsigned scale = std::max(1u, 1024u / columns);
    const unsigned rows = unsigned(std::max<size_t>(1, (cells.size() + columns - 1) / columns));
    const unsigned width = columns * scale;
    const unsigned height = rows * scale;
    std::vector<uint8_t> pixels(size_t(width) * height * 3, 0xFF);
    for (size_t c = 0; c < cells.size(); ++c) {
        auto rgb = colour(cells[c]);
        size_t x0 = (c % columns) * scale;
        size_t y0 = (c / columns) * scale;
        for (size_t y = y0; y < y0 + scale; ++y)
            for (size_t x = x0; x < x0 + scale; ++x)
                std::copy(rgb.begin(), rgb.end(), pixels.begin() + std::ptrdiff_t((y * width + x) * 3));
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr))
        throw Error(Errc::io, "cannot write " + path + ": " + image.message);
}

}  // namespace rfs
