// What counts as a directory entry: one judgement of a 48-byte record for
// the checker and for repair, and the names DOS keeps for its devices.
#include "rfstool/volume.h"

#include <cctype>
#include <cstring>

namespace rfs {

namespace {

// DOS opens these devices for a name whatever its folder and extension.
constexpr const char* device_names[] = {"CON",  "PRN",  "AUX",  "NUL",  "CLOCK$", "COM1",
                                        "COM2", "COM3", "COM4", "LPT1", "LPT2",   "LPT3"};

bool next_out_of_place(const directory_entry& r, uint32_t block, uint64_t total)
{
    return r.next != 0 && (r.next <= block || r.next >= total);
}

bool parent_out_of_place(const directory_entry& r, uint32_t block, uint64_t total)
{
    return r.parent_high != 0 || r.parent == block || r.parent >= total;
}

}  // namespace

bool is_device_name(std::string_view name)
{
    std::string base(name.substr(0, name.find('.')));
    for (char& c : base)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const char* device : device_names)
        if (base == device)
            return true;
    return false;
}

bool stamp_in_range(const directory_entry& r)
{
    return r.second <= 59 && r.minute <= 59 && r.hour <= 23 && r.day >= 1 && r.day <= 31 && r.month >= 1 &&
           r.month <= 12 && r.year <= 0x7FF;
}

std::optional<std::string> terminated_name(const directory_entry& r)
{
    const void* nul = std::memchr(r.name, 0, name_size);
    if (nul == nullptr)
        return std::nullopt;
    return std::string(r.name, size_t(static_cast<const char*>(nul) - r.name));
}

bool name_sound(const directory_entry& r)
{
    std::optional<std::string> name = terminated_name(r);
    if (!name || !is_normal_name(*name))
        return false;
    for (size_t i = name->size(); i < name_size; ++i)
        if (r.name[i] != 0)
            return false;
    return true;
}

std::string salvaged_name(const std::string& raw)
{
    auto keep = [](std::string_view part, size_t limit) {
        std::string out;
        for (char c : part) {
            if (out.size() == limit)
                break;
            std::string one(1, c);
            try {
                out += normalize_name(one);
            } catch (const Error&) {
            }
        }
        return out;
    };
    size_t dot = raw.rfind('.');
    std::string base = keep(std::string_view(raw).substr(0, dot), 8);
    std::string ext = dot == std::string::npos ? "" : keep(std::string_view(raw).substr(dot + 1), 3);
    if (base.empty())
        return "";
    return ext.empty() ? base : base + "." + ext;
}

int implausible_fields(const directory_entry& r, uint32_t block, uint64_t total, uint32_t shift, bool linked)
{
    int bad = 0;
    bad += !name_sound(r);
    bad += (r.attributes & ~entry_attribute_bits) != 0;
    bad += !stamp_in_range(r);
    bad += next_out_of_place(r, block, total);
    bool directory = (r.attributes & attr_directory) != 0;
    bad += (directory && r.size != 0) || uint64_t(block) + used_blocks(r.size, shift) > total;
    bad += parent_out_of_place(r, block, total);
    bad += r.reserved_23 != 0 || r.reserved_37 != 0;
    bad += !linked && (r.next_high != 0 || r.size_high != 0);
    return bad;
}

std::string no_entry_reason(const directory_entry& r, uint32_t block, uint64_t total, uint32_t shift)
{
    static const directory_entry zero{};
    if (std::memcmp(&r, &zero, entry_size) == 0)
        return "an all-zero record";
    return std::to_string(implausible_fields(r, block, total, shift, true)) + " fields out of place";
}

bool taken_for_entry(const directory_entry& r, uint32_t block, uint64_t total, uint32_t shift)
{
    return name_sound(r) || implausible_fields(r, block, total, shift, true) <= 1;
}

// Nothing links to a record found by searching, so the fields that nothing
// mends must all hold: a name with its NUL from which a name can be made,
// zero reserved bytes and data that fit the volume. Of the fields repair
// mends on a linked entry (the name's case or characters, stray attribute
// bits, the time stamp, next, the high halves, the parent) two may be out
// of place, one of them typically the next that broke the chain.
bool found_entry(const directory_entry& r, uint32_t block, uint64_t total, uint32_t shift)
{
    std::optional<std::string> name = terminated_name(r);
    if (!name || salvaged_name(*name).empty())
        return false;
    if (r.reserved_23 != 0 || r.reserved_37 != 0 || uint64_t(block) + used_blocks(r.size, shift) > total)
        return false;
    int flaws = 0;
    flaws += !name_sound(r);
    flaws += (r.attributes & ~entry_attribute_bits) != 0;
    flaws += !stamp_in_range(r);
    flaws += next_out_of_place(r, block, total);
    flaws += r.next_high != 0 || r.size_high != 0;
    flaws += parent_out_of_place(r, block, total);
    flaws += (r.attributes & attr_directory) != 0 && r.size != 0;
    return flaws <= 2;
}

}  // namespace rfs
