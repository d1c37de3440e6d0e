// libFuzzer target: arbitrary bytes as a volume image. Reading (check, info,
// ls, map, get) must neither crash, hang nor read outside the image; a
// change the library accepts on a volume without errors must keep it so;
// and a repair that is not refused must leave a volume without a finding,
// which a second repair leaves alone.
#include "rfstool/volume.h"

#include <cstdlib>

namespace {

void read_everything(rfs::Volume& volume)
{
    volume.used_blocks();
    volume.free_blocks();
    volume.room_at_end();
    uint64_t per_cell = 0;
    rfs::block_cells(volume.scan(), 4096, per_cell);
    rfs::block_regions(volume.scan());
    volume.list(0);
    for (const rfs::Entry& e : volume.entries()) {
        if (e.is_directory()) {
            volume.list(e.block);
        } else if (e.size() <= (1u << 16)) {
            try {
                volume.read_file(e, [](const uint8_t*, size_t) {});
            } catch (const rfs::Error&) {
            }
        }
        try {
            volume.lookup(e.name());
        } catch (const rfs::Error&) {
        }
    }
}

// Each change on its own copy of the image.
void change(const std::vector<uint8_t>& bytes, void (*step)(rfs::Volume&))
{
    rfs::MemoryStorage copy(bytes);
    rfs::Volume volume(copy);
    bool was_clean = volume.scan().count(rfs::Severity::error) == 0;
    try {
        step(volume);
    } catch (const rfs::Error&) {
        return;
    }
    if (was_clean && rfs::scan_volume(copy).count(rfs::Severity::error) != 0)
        std::abort();
}

const rfs::Stamp when{2020, 2, 2, 2, 2, 2};
const uint8_t some_data[700] = {1, 2, 3};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that any read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    rfs::MemoryStorage image(bytes);
    rfs::scan_volume(image);
    {
        rfs::MemoryStorage copy(bytes);
        rfs::RepairPlan plan = rfs::plan_repair(copy);
        if (plan.refused.empty()) {
            rfs::apply_repair(copy, plan);
            if (!rfs::scan_volume(copy).findings.empty() || !rfs::plan_repair(copy).writes_nothing())
                std::abort();
        }
    }
    try {
        rfs::Volume volume(image);
        read_everything(volume);
    } catch (const rfs::Error&) {
        return 0;
    }
    change(bytes, [](rfs::Volume& v) { v.make_directory("FUZZ", when); });
    change(bytes, [](rfs::Volume& v) { v.add_file("FUZZ.BIN", some_data, {rfs::attr_archive, when}); });
    change(bytes, [](rfs::Volume& v) {
        for (const rfs::Entry& e : v.entries())
            if (e.is_directory() && e.in_directory(0)) {
                v.add_file(e.name() + "/IN.TXT", some_data, {rfs::attr_archive, when});
                return;
            }
    });
    change(bytes, [](rfs::Volume& v) {
        std::vector<rfs::Listed> root = v.list(0);
        if (!root.empty())
            v.remove(root.front().entry.name(), true);
    });
    change(bytes, [](rfs::Volume& v) {
        std::vector<rfs::Listed> root = v.list(0);
        if (!root.empty())
            v.remove_directory(root.back().entry.name());
    });
    return 0;
}
