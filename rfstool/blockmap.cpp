// Where the header, the entries, their data and the free room lie.
#include "rfstool/volume.h"

#include <algorithm>

namespace rfs {

std::vector<Region> block_regions(const Scan& scan)
{
    std::vector<Region> regions;
    const uint64_t total = scan.header.total_blocks;
    if (!scan.geometry_ok || total == 0)
        return regions;
    regions.push_back({0, 1, BlockUse::header});
    uint64_t end = 1;  // first block behind everything placed so far
    auto free_up_to = [&](uint64_t first) {
        if (first > end)
            regions.push_back({end, first - end, BlockUse::free});
    };
    for (size_t i = 0; i < scan.entries.size(); ++i) {
        const Entry& e = scan.entries[i];
        uint64_t entry_end = std::min<uint64_t>(total, uint64_t(e.block) + e.used_blocks(scan.block_shift));
        free_up_to(e.block);
        if (e.block < end)
            regions.push_back({e.block, std::min(end, entry_end) - e.block, BlockUse::overlap, i});
        if (e.block >= end)
            regions.push_back({e.block, 1, e.is_directory() ? BlockUse::directory : BlockUse::file_entry, i});
        uint64_t data_first = std::max<uint64_t>(end, uint64_t(e.block) + 1);
        if (entry_end > data_first)
            regions.push_back({data_first, entry_end - data_first, BlockUse::data, i});
        end = std::max(end, entry_end);
    }
    free_up_to(total);
    return regions;
}

Cell cell_of(BlockUse use)
{
    switch (use) {
    case BlockUse::free: return Cell::free;
    case BlockUse::header: return Cell::header;
    case BlockUse::directory: return Cell::directory;
    case BlockUse::file_entry: return Cell::file_entry;
    case BlockUse::data: return Cell::data;
    case BlockUse::overlap: return Cell::overlap;
    }
    return Cell::overlap;
}

std::vector<Cell> block_cells(const Scan& scan, uint64_t cells, uint64_t& blocks_per_cell)
{
    const uint64_t total = scan.header.total_blocks;
    cells = std::max<uint64_t>(cells, 1);
    blocks_per_cell = std::max<uint64_t>(1, (total + cells - 1) / cells);
    uint64_t used_cells = (total + blocks_per_cell - 1) / blocks_per_cell;
    std::vector<Cell> picture(used_cells, Cell::free);
    std::vector<uint64_t> covered(used_cells, 0);

    auto mark = [](Cell& cell, Cell use) { cell = std::max(cell, use); };
    for (const Region& r : block_regions(scan)) {
        if (r.use == BlockUse::free)
            continue;
        Cell use = cell_of(r.use);
        uint64_t last = r.first + r.count - 1;
        for (uint64_t c = r.first / blocks_per_cell; c <= last / blocks_per_cell; ++c) {
            uint64_t from = std::max(r.first, c * blocks_per_cell);
            uint64_t to = std::min(last + 1, (c + 1) * blocks_per_cell);
            covered[c] += to - from;
            mark(picture[c], use);
        }
    }
    for (uint64_t c = 0; c < used_cells; ++c) {
        uint64_t in_cell = std::min(total, (c + 1) * blocks_per_cell) - c * blocks_per_cell;
        if (covered[c] != 0 && covered[c] < in_cell)
            mark(picture[c], Cell::partly_free);
    }
    return picture;
}

}  // namespace rfs
