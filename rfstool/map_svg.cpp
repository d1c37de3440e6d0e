// The block map as SVG, written as text: one rectangle per run of blocks (per
// row it covers, when a run wraps), grouped by entry, each group with a
// <title> that browsers show as a tooltip.
#include "rfstool/map_svg.h"

#include "rfstool/map_style.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace rfs {

namespace {

// The grid: rows of blocks_per_row blocks, 1024 pixels wide. A small volume
// gets 32 blocks a row, wide enough for most names; up to max_rows rows of
// 64; beyond that a row stands for a multiple of 64 blocks.
constexpr double grid_width = 1024;
constexpr double left = 96, top = 64, row_height = 22, row_gap = 6;
constexpr uint64_t max_rows = 64;

struct Grid {
    uint64_t total;
    uint64_t blocks_per_row;
    double block_width;
    uint64_t rows;

    explicit Grid(uint64_t total_blocks) : total(total_blocks)
    {
        blocks_per_row = total <= 32 * 16 ? 32 : 64;
        if (total > blocks_per_row * max_rows)
            blocks_per_row = ((total + max_rows - 1) / max_rows + 63) & ~uint64_t(63);
        block_width = grid_width / double(blocks_per_row);
        rows = std::max<uint64_t>(1, (total + blocks_per_row - 1) / blocks_per_row);
    }
    double x(uint64_t block) const { return left + double(block % blocks_per_row) * block_width; }
    double y(uint64_t row) const { return top + double(row) * (row_height + row_gap); }
    double bottom() const { return y(rows) - row_gap; }
};

// Text for XML content and attributes; bytes that do not print appear as
// \xNN, since names on a volume may hold any bytes.
std::string xml_text(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (byte >= 0x20 && byte < 0x7F)
                out += c;
            else
                out += std::string("\\x") + hex[byte >> 4] + hex[byte & 15];
        }
    }
    return out;
}

std::string blocks_text(uint64_t first, uint64_t count)
{
    if (count == 1)
        return "block " + std::to_string(first);
    return "blocks " + std::to_string(first) + " to " + std::to_string(first + count - 1);
}

// Paths of the entries, DIR\SUB\NAME, through the parents the chain holds;
// an entry whose parents do not lead to the root gets "?\" in front.
std::vector<std::string> entry_paths(const Scan& scan)
{
    std::map<uint32_t, size_t> by_block;
    for (size_t i = 0; i < scan.entries.size(); ++i)
        by_block[scan.entries[i].block] = i;
    std::vector<std::string> paths;
    for (const Entry& e : scan.entries) {
        std::string path = e.name();
        const Entry* at = &e;
        size_t depth = 0;
        while (at->record.parent != 0 || at->record.parent_high != 0) {
            auto parent = by_block.find(at->record.parent);
            if (at->record.parent_high != 0 || parent == by_block.end() || ++depth > max_chain_ordinals) {
                path = "?\\" + path;
                break;
            }
            at = &scan.entries[parent->second];
            path = at->name() + "\\" + path;
        }
        paths.push_back(path);
    }
    return paths;
}

class SvgWriter {
public:
    SvgWriter(const Scan& scan, std::ostream& out) : scan_(scan), grid_(scan.header.total_blocks), out_(out) {}

    void write(const std::string& title)
    {
        const double width = left + grid_width + 24;
        const double legend_y = grid_.bottom() + 28;
        const double height = legend_y + 40;
        out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
             << "\" viewBox=\"0 0 " << width << ' ' << height << "\" font-family=\"sans-serif\" font-size=\"13\">\n"
             << "<title>Block map of " << xml_text(title) << "</title>\n";
        style();
        out_ << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
             << "<text class=\"caption\" x=\"" << left << "\" y=\"24\" font-size=\"16\" font-weight=\"bold\">"
             << "Block map of " << xml_text(title) << "</text>\n"
             << "<text class=\"caption\" x=\"" << left << "\" y=\"46\">" << xml_text(map_caption(scan_))
             << "; " << grid_.blocks_per_row << " blocks a row</text>\n";
        row_labels();
        runs();
        legend(legend_y);
        out_ << "</svg>\n";
    }

private:
    void style()
    {
        out_ << "<style>\n";
        for (Cell cell : legend_order) {
            const CellStyle& s = cell_style(cell);
            out_ << "." << s.css_class << " { fill: rgb(" << int(s.rgb[0]) << "," << int(s.rgb[1]) << ","
                 << int(s.rgb[2]) << "); }\n";
        }
        // A seam between runs, thinner where blocks are only pixels wide.
        out_ << "rect.run { stroke: #ffffff; stroke-width: " << std::min(1.0, grid_.block_width / 4) << "; }\n"
             << "rect.overlap { stroke: #000000; stroke-width: 2; }\n"
             << "g.entry:hover rect.run { stroke: #000000; stroke-width: 2; }\n"
             << "text.name { font-size: 12px; pointer-events: none; }\n"
             << "text.row { fill: #555555; font-size: 11px; }\n"
             << "</style>\n";
    }

    void row_labels()
    {
        out_ << "<g class=\"rows\" text-anchor=\"end\">\n";
        for (uint64_t row = 0; row < grid_.rows; ++row)
            out_ << "<text class=\"row\" x=\"" << left - 8 << "\" y=\"" << grid_.y(row) + 15 << "\">"
                 << row * grid_.blocks_per_row << "</text>\n";
        out_ << "</g>\n";
    }

    // The rectangles of one run, one per row it touches; adds each to
    // `spans`, joined to the span before it where they touch in one row.
    struct Box {
        double x = 0, y = 0, width = 0;
    };
    void rects(uint64_t first, uint64_t count, const char* css_class, std::vector<Box>& spans)
    {
        uint64_t end = std::min(grid_.total, first + count);
        for (uint64_t b = first; b < end;) {
            uint64_t row = b / grid_.blocks_per_row;
            uint64_t row_end = std::min(end, (row + 1) * grid_.blocks_per_row);
            Box box{grid_.x(b), grid_.y(row), double(row_end - b) * grid_.block_width};
            out_ << "<rect class=\"run " << css_class << "\" x=\"" << box.x << "\" y=\"" << box.y
                 << "\" width=\"" << box.width << "\" height=\"" << row_height << "\"/>\n";
            if (!spans.empty() && spans.back().y == box.y && spans.back().x + spans.back().width == box.x)
                spans.back().width += box.width;
            else
                spans.push_back(box);
            b = row_end;
        }
    }

    void runs()
    {
        std::vector<std::string> paths = entry_paths(scan_);
        std::vector<Region> regions = block_regions(scan_);
        std::vector<Region> overlaps;
        std::copy_if(regions.begin(), regions.end(), std::back_inserter(overlaps),
                     [](const Region& r) { return r.use == BlockUse::overlap; });
        out_ << "<g class=\"map\">\n";
        for (size_t i = 0; i < regions.size();) {
            const Region& r = regions[i];
            if (r.entry >= scan_.entries.size()) {
                const char* what = r.use == BlockUse::header ? "the volume header" : "free";
                const char* group = r.use == BlockUse::header ? "header" : "room";
                out_ << "<g class=\"" << group << "\"><title>" << blocks_text(r.first, r.count) << ": " << what
                     << (r.use == BlockUse::free && r.count > 1 ? " (" + std::to_string(r.count) + " blocks)" : "")
                     << "</title>\n";
                std::vector<Box> spans;
                rects(r.first, r.count, cell_style(cell_of(r.use)).css_class, spans);
                out_ << "</g>\n";
                ++i;
                continue;
            }
            // All runs of one entry: its entry block, its data, and any
            // blocks it claims that an earlier entry claims as well.
            size_t entry = r.entry, end = i;
            while (end < regions.size() && regions[end].entry == entry)
                ++end;
            entry_group(scan_.entries[entry], paths[entry], regions, overlaps, i, end);
            i = end;
        }
        out_ << "</g>\n";
    }

    void entry_group(const Entry& e, const std::string& path, const std::vector<Region>& regions,
                     const std::vector<Region>& overlaps, size_t from, size_t to)
    {
        uint64_t used = e.used_blocks(scan_.block_shift);
        uint64_t end = uint64_t(e.block) + used;
        std::ostringstream title;
        title << path << ": ";
        if (e.is_directory())
            title << "directory, " << blocks_text(e.block, 1);
        else
            title << "file of " << e.size() << (e.size() == 1 ? " byte" : " bytes") << ", "
                  << blocks_text(e.block, used) << " (entry " << e.block << ")";
        // Blocks claimed twice, whether this entry or a later one is the
        // second to claim them.
        bool damaged = false;
        for (const Region& r : overlaps) {
            uint64_t first = std::max<uint64_t>(r.first, e.block), last = std::min(r.first + r.count, end);
            if (first < last) {
                title << "; " << blocks_text(first, last - first) << " claimed twice";
                damaged = true;
            }
        }
        out_ << "<g class=\"entry" << (damaged ? " damaged" : "") << "\"><title>" << xml_text(title.str())
             << "</title>\n";
        std::vector<Box> spans;
        for (size_t k = from; k < to; ++k)
            rects(regions[k].first, regions[k].count, cell_style(cell_of(regions[k].use)).css_class, spans);
        label(xml_text(e.name()), e.is_directory() ? "#000000" : "#ffffff", spans);
        out_ << "</g>\n";
    }

    // The name in the widest span where it fits behind the labels already
    // drawn in that row, so most entries can be found by eye.
    void label(const std::string& name, const char* colour, std::vector<Box> spans)
    {
        const double needed = 7 * double(name.size()) + 6;
        std::sort(spans.begin(), spans.end(), [](const Box& a, const Box& b) { return a.width > b.width; });
        for (const Box& span : spans) {
            double& taken = label_end_[span.y];
            double start = std::max(span.x, taken);
            if (span.x + span.width - start < needed)
                continue;
            out_ << "<text class=\"name\" x=\"" << start + 3 << "\" y=\"" << span.y + 15 << "\" fill=\"" << colour
                 << "\">" << name << "</text>\n";
            taken = start + needed;
            return;
        }
    }

    void legend(double y)
    {
        std::vector<Region> regions = block_regions(scan_);
        out_ << "<g class=\"legend\">\n";
        double x = left;
        for (Cell cell : legend_order) {
            if (cell == Cell::partly_free)
                continue;  // every rectangle here is exact to the block
            const CellStyle& s = cell_style(cell);
            uint64_t blocks = 0;
            for (const Region& r : regions)
                if (cell_of(r.use) == cell)
                    blocks += r.count;
            std::string label = std::string(s.label) + ": " + std::to_string(blocks);
            out_ << "<rect class=\"" << s.css_class << "\" x=\"" << x << "\" y=\"" << y
                 << "\" width=\"16\" height=\"16\" stroke=\"#000000\" stroke-width=\"0.5\"/>\n"
                 << "<text x=\"" << x + 22 << "\" y=\"" << y + 13 << "\">" << xml_text(label) << "</text>\n";
            x += 34 + 7.2 * double(label.size());
        }
        out_ << "</g>\n";
    }

    const Scan& scan_;
    Grid grid_;
    std::ostream& out_;
    std::map<double, double> label_end_;  // by row: where the last name drawn ends
};

}  // namespace

void write_map_svg(const std::string& path, const Scan& scan, const std::string& title)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        SvgWriter(scan, out).write(title);
    out.close();
    if (!out)
        throw Error(Errc::io, "cannot write " + path);
}

}  // namespace rfs
