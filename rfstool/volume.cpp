// Formatting a volume, finding its entries by path, and adding and removing
// entries in the order and places the driver uses.
#include "rfstool/volume.h"

#include <algorithm>
#include <cstring>

namespace rfs {

namespace {

constexpr size_t copy_chunk = size_t(1) << 20;

std::string entries_text(size_t n)
{
    return std::to_string(n) + (n == 1 ? " entry" : " entries");
}

std::string join(const std::vector<std::string>& names, size_t count)
{
    std::string path;
    for (size_t i = 0; i < count; ++i)
        path += (i ? "\\" : "") + names[i];
    return path.empty() ? "\\" : path;
}

}  // namespace

// ---------------------------------------------------------------- entries

std::string Entry::name() const
{
    return std::string(record.name, strnlen(record.name, name_size));
}

Stamp Entry::stamp() const
{
    return Stamp{record.year, record.month, record.day, record.hour, record.minute, record.second};
}

void Entry::set_stamp(const Stamp& s)
{
    record.year = s.year;
    record.month = s.month;
    record.day = s.day;
    record.hour = s.hour;
    record.minute = s.minute;
    record.second = s.second;
}

// ---------------------------------------------------------------- formatting

namespace {

std::string block_size_problem(const Geometry& g)
{
    if (!is_power_of_two(g.bytes_per_sector))
        return "bytes per sector " + std::to_string(g.bytes_per_sector) + " is not a power of two";
    if (!is_power_of_two(g.sectors_per_block))
        return "sectors per block " + std::to_string(g.sectors_per_block) + " is not a power of two";
    if (!geometry_usable(g.bytes_per_sector, g.sectors_per_block))
        return "block size " + std::to_string(g.block_size()) + " lies outside " + std::to_string(min_block_size) +
               " to " + std::to_string(max_block_size);
    return "";
}

}  // namespace

std::string geometry_problem(const Geometry& g, uint64_t total_blocks)
{
    if (std::string problem = block_size_problem(g); !problem.empty())
        return problem;
    if (total_blocks < 2)
        return "a volume needs at least 2 blocks (the header and one entry), not " + std::to_string(total_blocks);
    if (total_blocks > UINT32_MAX)
        return std::to_string(total_blocks) + " blocks do not fit in 32 bits";
    return "";
}

std::string suspect_geometry(const volume_header& h, uint64_t image_size, Geometry* fit)
{
    if (!geometry_usable(h.bytes_per_sector, h.sectors_per_block) || h.total_blocks == 0 || h.total_blocks_high != 0)
        return "";
    auto fills = [&](uint32_t block_size) { return uint64_t(h.total_blocks) * block_size == image_size; };
    if (fills(uint32_t(h.bytes_per_sector) * h.sectors_per_block))
        return "";
    std::string suspects;
    auto note = [&](const std::string& field, uint32_t now, uint32_t fits, const Geometry& g) {
        if (suspects.empty() && fit != nullptr)
            *fit = g;
        suspects += (suspects.empty() ? "" : " or ") + field + " " + std::to_string(now) + " (with " +
                    std::to_string(fits) + ", total_blocks " + std::to_string(h.total_blocks) +
                    " fills the image's " + std::to_string(image_size) + " bytes exactly)";
    };
    // A flipped sectors_per_block is named first: bytes_per_sector is the
    // disk's own sector size, the same on nearly every volume.
    for (uint32_t spb = 1; spb <= 0x80; spb <<= 1)
        if (spb != h.sectors_per_block && geometry_usable(h.bytes_per_sector, uint8_t(spb)) &&
            fills(uint32_t(h.bytes_per_sector) * spb))
            note("sectors_per_block", h.sectors_per_block, spb, Geometry{h.bytes_per_sector, uint8_t(spb)});
    for (uint32_t bps = 1; bps <= 0x8000; bps <<= 1)
        if (bps != h.bytes_per_sector && geometry_usable(uint16_t(bps), h.sectors_per_block) &&
            fills(bps * h.sectors_per_block))
            note("bytes_per_sector", h.bytes_per_sector, bps, Geometry{uint16_t(bps), h.sectors_per_block});
    return suspects;
}

void format_volume(Storage& storage, uint32_t total_blocks, const Geometry& geometry)
{
    if (std::string problem = geometry_problem(geometry, total_blocks); !problem.empty())
        throw Error(Errc::bad_argument, problem);
    if (storage.size() / geometry.block_size() < total_blocks)
        throw Error(Errc::bad_argument, "the image holds fewer than " + std::to_string(total_blocks) + " blocks");
    std::vector<uint8_t> block0(geometry.block_size(), 0);
    volume_header header{};
    header.total_blocks = total_blocks;
    header.bytes_per_sector = geometry.bytes_per_sector;
    header.sectors_per_block = geometry.sectors_per_block;
    std::memcpy(block0.data() + header_offset, &header, header_size);
    std::memcpy(block0.data() + signature_offset, signature, signature_size);
    storage.write(0, block0.data(), block0.size());
}

void format_image(const std::string& path, uint64_t size_bytes, const Geometry& geometry)
{
    if (std::string problem = block_size_problem(geometry); !problem.empty())
        throw Error(Errc::bad_argument, problem);
    uint32_t block_size = geometry.block_size();
    if (size_bytes % block_size != 0)
        throw Error(Errc::bad_argument, "size " + std::to_string(size_bytes) + " is not a multiple of the block size " +
                                            std::to_string(block_size));
    uint64_t total_blocks = size_bytes / block_size;
    if (std::string problem = geometry_problem(geometry, total_blocks); !problem.empty())
        throw Error(Errc::bad_argument, problem);
    auto storage = FileStorage::create(path, size_bytes);
    format_volume(*storage, uint32_t(total_blocks), geometry);
}

// ---------------------------------------------------------------- reading

Volume::Volume(Storage& storage) : storage_(storage), scan_(scan_volume(storage))
{
    // Block 0's findings come first, and one of them says what is wrong.
    if (!scan_.header_readable || !scan_.signature_ok || !scan_.geometry_ok)
        throw Error(Errc::not_a_volume, "not a root volume: " + scan_.findings.front().message);
}

uint64_t Volume::used_blocks() const
{
    uint64_t used = 1;
    for (const Entry& e : scan_.entries)
        used += e.used_blocks(block_shift());
    return used;
}

uint64_t Volume::free_blocks() const
{
    uint64_t used = used_blocks();
    return used < total_blocks() ? total_blocks() - used : 0;
}

uint64_t Volume::next_entry_block() const
{
    if (scan_.entries.empty())
        return first_entry_block;
    const Entry& last = scan_.entries.back();
    return uint64_t(last.block) + last.used_blocks(block_shift());
}

uint64_t Volume::room_at_end() const
{
    uint64_t next = next_entry_block();
    return next < total_blocks() ? total_blocks() - next : 0;
}

Volume::Children& Volume::children(uint32_t directory) const
{
    if (!children_built_) {
        children_.clear();
        for (size_t i = 0; i < scan_.entries.size(); ++i) {
            const Entry& e = scan_.entries[i];
            if (e.record.parent_high != 0)
                continue;
            Children& c = children_[e.record.parent];
            ++c.count;
            c.by_name.emplace(e.name(), i);
        }
        children_built_ = true;
    }
    return children_[directory];
}

const Entry* Volume::child(uint32_t directory, const std::string& name) const
{
    const Children& c = children(directory);
    auto it = c.by_name.find(name);
    return it == c.by_name.end() ? nullptr : &scan_.entries[it->second];
}

const Entry* Volume::resolve(const std::vector<std::string>& names, size_t depth) const
{
    const Entry* found = nullptr;
    for (size_t d = 0; d < depth; ++d) {
        if (found != nullptr && !found->is_directory())
            throw Error(Errc::not_a_directory, join(names, d) + " is a file, not a directory");
        found = child(found == nullptr ? 0 : found->block, names[d]);
        if (found == nullptr)
            throw Error(Errc::not_found, "no " + join(names, d + 1) + " on the volume");
    }
    return found;
}

Listed Volume::lookup(std::string_view path) const
{
    std::vector<std::string> names = split_path(path);
    Listed found;
    found.entry.record.attributes = attr_directory;
    const Entry* entry = resolve(names, names.size());
    if (entry == nullptr)
        return found;
    uint32_t ordinal = 0;
    for (const Entry& e : scan_.entries) {
        if (&e == entry)
            break;
        ordinal += e.in_directory(entry->record.parent);
    }
    return Listed{ordinal, *entry};
}

std::vector<Listed> Volume::list(uint32_t directory) const
{
    std::vector<Listed> listed;
    for (const Entry& e : scan_.entries)
        if (e.in_directory(directory))
            listed.push_back(Listed{uint32_t(listed.size()), e});
    return listed;
}

void Volume::read_file(const Entry& entry, const DataSink& sink) const
{
    if (entry.is_directory())
        throw Error(Errc::is_a_directory, quoted(entry.name()) + " is a directory");
    std::vector<uint8_t> buffer(std::min<size_t>(copy_chunk, entry.size()));
    uint64_t start = (uint64_t(entry.block) + 1) << block_shift();
    for (uint64_t done = 0; done < entry.size();) {
        size_t n = size_t(std::min<uint64_t>(buffer.size(), entry.size() - done));
        if (!storage_.read(start + done, buffer.data(), n))
            throw Error(Errc::io, "the data of " + quoted(entry.name()) + " runs past the end of the image");
        sink(buffer.data(), n);
        done += n;
    }
}

std::vector<uint8_t> Volume::read_file(std::string_view path) const
{
    std::vector<uint8_t> data;
    read_file(lookup(path).entry, [&data](const uint8_t* bytes, size_t n) { data.insert(data.end(), bytes, bytes + n); });
    return data;
}

// ---------------------------------------------------------------- changing

void Volume::require_sound() const
{
    if (!scan_.structure_sound)
        throw Error(Errc::damaged, "the volume is damaged (run rfstool check); it is not changed");
}

Volume::Place Volume::place_new_entry(std::string_view path) const
{
    require_sound();
    std::vector<std::string> names = split_path(path);
    if (names.empty())
        throw Error(Errc::bad_name, "the root directory already exists");
    if (names.size() > max_chain_ordinals)
        throw Error(Errc::too_deep, join(names, names.size()) + " lies " + std::to_string(names.size()) +
                                        " levels deep; the driver reaches " + std::to_string(max_chain_ordinals));
    if (is_device_name(names.back()))
        throw Error(Errc::bad_name, quoted(names.back()) + " is a DOS device name: DOS would open the device, never "
                                                           "this entry");
    const Entry* parent = resolve(names, names.size() - 1);
    if (parent != nullptr && !parent->is_directory())
        throw Error(Errc::not_a_directory, join(names, names.size() - 1) + " is a file, not a directory");
    uint32_t directory = parent == nullptr ? 0 : parent->block;
    if (child(directory, names.back()) != nullptr)
        throw Error(Errc::exists, join(names, names.size()) + " already exists");
    return Place{directory, names.back()};
}

Listed Volume::append(const Place& place, directory_entry record, const DataSource& source, uint32_t gap)
{
    std::memcpy(record.name, place.name.data(), place.name.size());
    record.parent = place.directory;

    uint64_t needed = uint64_t(rfs::used_blocks(record.size, block_shift())) + gap;
    uint64_t room = room_at_end();
    if (needed > room) {
        std::string message = "no room for " + quoted(place.name) + ": it needs " + std::to_string(needed) +
                              " blocks, " + std::to_string(room) + " are free behind the last entry";
        if (free_blocks() > room)
            message += " (" + std::to_string(free_blocks() - room) +
                       " more lie between entries, where new entries do not go)";
        throw Error(Errc::no_room, message);
    }

    Entry entry;
    entry.block = uint32_t(next_entry_block() + gap);
    entry.record = record;
    // Data first, then the entry, then the link to it: an interruption
    // leaves at worst an unreachable entry, never a dangling one.
    if (source) {
        std::vector<uint8_t> buffer(std::min<size_t>(copy_chunk, record.size));
        uint64_t start = (uint64_t(entry.block) + 1) << block_shift();
        for (uint64_t done = 0; done < record.size;) {
            size_t n = size_t(std::min<uint64_t>(buffer.size(), record.size - done));
            source(done, buffer.data(), n);
            storage_.write(start + done, buffer.data(), n);
            done += n;
        }
    }
    write_entry(entry);
    if (scan_.entries.empty()) {
        scan_.header.first_entry = entry.block;
        scan_.header.first_entry_high = 0;
        write_header();
    } else {
        Entry& last = scan_.entries.back();
        last.record.next = entry.block;
        last.record.next_high = 0;
        write_entry(last);
    }
    Children& siblings = children(place.directory);
    scan_.entries.push_back(entry);
    siblings.by_name.emplace(place.name, scan_.entries.size() - 1);
    return Listed{siblings.count++, entry};
}

Listed Volume::add_file(std::string_view path, uint32_t size, const DataSource& source, const NewFile& file,
                        uint32_t gap)
{
    if (file.attributes & (attr_directory | attr_volume))
        throw Error(Errc::bad_argument, "a file cannot carry the directory or volume attribute");
    Place place = place_new_entry(path);
    Entry entry;
    entry.record.attributes = file.attributes;
    entry.record.size = size;
    entry.set_stamp(file.stamp);
    return append(place, entry.record, source, gap);
}

Listed Volume::add_file(std::string_view path, std::span<const uint8_t> data, const NewFile& file)
{
    if (data.size() > UINT32_MAX)
        throw Error(Errc::too_large, "a file of " + std::to_string(data.size()) + " bytes does not fit a 32-bit size");
    return add_file(path, uint32_t(data.size()),
                    [data](uint64_t offset, uint8_t* out, size_t n) { std::memcpy(out, data.data() + offset, n); },
                    file);
}

Listed Volume::make_directory(std::string_view path, const Stamp& stamp, uint32_t gap)
{
    Place place = place_new_entry(path);
    Entry entry;
    entry.record.attributes = attr_directory;
    entry.set_stamp(stamp);
    return append(place, entry.record, nullptr, gap);
}

void Volume::remove(std::string_view path, bool force, bool leave_orphans)
{
    require_sound();
    Listed target = lookup(path);
    if (target.is_root())
        throw Error(Errc::bad_name, "the root directory cannot be removed");
    const Entry& e = target.entry;
    if (!force && e.is_directory())
        throw Error(Errc::is_a_directory, quoted(e.name()) + " is a directory: use rmdir, or --force");
    if (!force && (e.record.attributes & attr_read_only))
        throw Error(Errc::read_only, quoted(e.name()) + " is read-only: use --force");
    if (e.is_directory() && !leave_orphans) {
        size_t children = list(e.block).size();
        if (children != 0)
            throw Error(Errc::not_empty, quoted(e.name()) + " holds " + entries_text(children) +
                                             "; removing it would leave them in the chain out of reach");
    }
    unlink(index_of(e.block));
}

void Volume::remove_directory(std::string_view path)
{
    require_sound();
    Listed target = lookup(path);
    if (target.is_root())
        throw Error(Errc::bad_name, "the root directory cannot be removed");
    if (!target.entry.is_directory())
        throw Error(Errc::not_a_directory, quoted(target.entry.name()) + " is a file, not a directory");
    if (size_t children = list(target.entry.block).size(); children != 0)
        throw Error(Errc::not_empty,
                    quoted(target.entry.name()) + " is not empty: it holds " + entries_text(children));
    unlink(index_of(target.entry.block));
}

// The predecessor (or the header) takes over the removed entry's next; the
// removed entry's blocks become free space, their bytes untouched.
void Volume::unlink(size_t index)
{
    uint32_t next = scan_.entries[index].record.next;
    if (index == 0) {
        scan_.header.first_entry = next;
        scan_.header.first_entry_high = 0;
        write_header();
    } else {
        Entry& previous = scan_.entries[index - 1];
        previous.record.next = next;
        previous.record.next_high = 0;
        write_entry(previous);
    }
    scan_.entries.erase(scan_.entries.begin() + std::ptrdiff_t(index));
    children_built_ = false;
}

size_t Volume::index_of(uint32_t block) const
{
    auto it = std::find_if(scan_.entries.begin(), scan_.entries.end(),
                           [block](const Entry& e) { return e.block == block; });
    return size_t(it - scan_.entries.begin());
}

void Volume::write_entry(const Entry& entry)
{
    storage_.write(uint64_t(entry.block) << block_shift(), &entry.record, entry_size);
}

void Volume::write_header()
{
    storage_.write(header_offset, &scan_.header, header_size);
}

}  // namespace rfs
