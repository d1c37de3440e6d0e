// One pass over block 0 and the entry chain, noting every violation of the
// volume format with the block it lies in.
#include "rfstool/volume.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace rfs {

namespace {

std::string hex_word(uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04Xh", value);
    return text;
}

class Scanner {
public:
    Scanner(Storage& storage, Scan& scan) : storage_(storage), scan_(scan) {}

    void run()
    {
        scan_.image_size = storage_.size();
        if (read_header() && check_total_blocks())
            walk_chain();
        if (scan_.geometry_ok)
            check_directories();
        std::stable_sort(scan_.findings.begin(), scan_.findings.end(),
                         [](const Finding& a, const Finding& b) { return a.block < b.block; });
    }

private:
    void error(uint64_t block, std::string message)
    {
        scan_.findings.push_back({Severity::error, block, std::move(message)});
    }
    void damage(uint64_t block, std::string message)
    {
        scan_.structure_sound = false;
        error(block, std::move(message));
    }
    void warning(uint64_t block, std::string message)
    {
        scan_.findings.push_back({Severity::warning, block, std::move(message)});
    }

    // False when the chain cannot be walked at all.
    bool read_header()
    {
        char block0[block0_used_bytes];
        if (!storage_.read(0, block0, sizeof block0)) {
            damage(0, "the image holds " + std::to_string(scan_.image_size) + " bytes, too few for block 0's header (" +
                          std::to_string(block0_used_bytes) + ")");
            return false;
        }
        scan_.header_readable = true;
        std::memcpy(&scan_.header, block0 + header_offset, header_size);
        scan_.signature_ok = std::memcmp(block0 + signature_offset, signature, signature_size) == 0;
        if (!scan_.signature_ok)
            damage(0, "the signature at byte 92 reads " + quoted(std::string_view(block0 + signature_offset, signature_size)) +
                          " instead of \"KELVORIN\" and a NUL");

        const volume_header& h = scan_.header;
        scan_.geometry_ok = geometry_usable(h.bytes_per_sector, h.sectors_per_block);
        if (!is_power_of_two(h.bytes_per_sector))
            damage(0, "bytes_per_sector " + std::to_string(h.bytes_per_sector) + " is not a power of two");
        if (!is_power_of_two(h.sectors_per_block))
            damage(0, "sectors_per_block " + std::to_string(h.sectors_per_block) + " is not a power of two");
        if (is_power_of_two(h.bytes_per_sector) && is_power_of_two(h.sectors_per_block) && !scan_.geometry_ok)
            damage(0, "the block size " + std::to_string(uint32_t(h.bytes_per_sector) * h.sectors_per_block) +
                          " lies outside " + std::to_string(min_block_size) + " to " + std::to_string(max_block_size));
        if (!scan_.geometry_ok)
            return false;
        scan_.block_shift = log2_exact(uint32_t(h.bytes_per_sector) * h.sectors_per_block);
        return true;
    }

    // False when the chain cannot be walked at all.
    bool check_total_blocks()
    {
        const volume_header& h = scan_.header;
        if (h.total_blocks_high != 0)
            damage(0, "total_blocks has high 32 bits " + std::to_string(h.total_blocks_high) +
                          "; only the low 32 bits are used");
        if (h.total_blocks == 0) {
            damage(0, "total_blocks is 0; block 0 alone needs 1");
            return false;
        }
        uint64_t image_blocks = scan_.image_size >> scan_.block_shift;
        if (image_blocks < h.total_blocks) {
            std::string suspect = suspect_geometry(h, scan_.image_size);
            damage(0, "total_blocks " + std::to_string(h.total_blocks) + " exceeds the image, which holds " +
                          std::to_string(image_blocks) + " whole blocks (" + std::to_string(scan_.image_size) +
                          " bytes)" + (suspect.empty() ? "" : "; suspect: " + suspect));
        }
        if (h.first_entry_high != 0)
            damage(0, "first_entry has high 32 bits " + std::to_string(h.first_entry_high) + "; the chain cannot start");
        return true;
    }

    static std::string where_link(uint64_t from) { return from == 0 ? "first_entry" : "next"; }

    // Follows the chain while blocks rise strictly, so a loop ends the walk.
    void walk_chain()
    {
        const uint64_t total = scan_.header.total_blocks;
        uint64_t previous = 0;         // block of the previous entry; 0 for the header
        uint64_t previous_end = first_entry_block;
        uint64_t block = scan_.header.first_entry;
        while (block != 0) {
            if (block <= previous) {
                damage(previous, "next points back to " + block_text(block) + ": the chain does not rise (a loop)");
                return;
            }
            if (block >= total) {
                damage(previous, (previous == 0 ? std::string("first_entry") : std::string("next")) + " points to " +
                                     block_text(block) + ", beyond the volume's " + std::to_string(total) + " blocks");
                return;
            }
            if (block < previous_end)
                damage(block, "the entry lies inside the data of the entry at " + block_text(previous) +
                                  ", which ends at " + block_text(previous_end - 1));
            Entry entry;
            entry.block = uint32_t(block);
            if (!storage_.read(block << scan_.block_shift, &entry.record, entry_size)) {
                damage(block, "the entry cannot be read: it lies beyond the end of the image");
                return;
            }
            if (!taken_for_entry(entry.record, entry.block, total, scan_.block_shift)) {
                damage(previous, where_link(previous) + " points to " + block_text(block) + ", which holds no entry (" +
                                     no_entry_reason(entry.record, entry.block, total, scan_.block_shift) + ")");
                return;
            }
            check_entry(entry);
            previous = block;
            previous_end = block + entry.used_blocks(scan_.block_shift);
            if (previous_end > total)
                damage(block, "the entry's " + std::to_string(previous_end - block) + " blocks (size " +
                                  std::to_string(entry.size()) + ") run past the end of the volume at " +
                                  block_text(total));
            scan_.entries.push_back(entry);
            block = entry.record.next;
        }
    }

    void check_entry(const Entry& entry)
    {
        const directory_entry& r = entry.record;
        if (r.next_high != 0)
            warning(entry.block, "next has high 32 bits " + std::to_string(r.next_high) + " (written as 0, never followed)");
        if (r.size_high != 0)
            warning(entry.block, "size has high 32 bits " + std::to_string(r.size_high) + " (written as 0, never used)");
        if (entry.is_directory() && r.size != 0)
            error(entry.block, "the directory has size " + std::to_string(r.size) + " instead of 0");
        if (r.attributes & ~entry_attribute_bits)
            warning(entry.block, "the attributes " + hex_word(r.attributes) +
                                     " carry bits no file or directory has (volume label 08h, 40h, 80h or the "
                                     "high byte); the kernel opens no such entry");
        check_name(entry);
        if (r.second > 59 || r.minute > 59 || r.hour > 23 || r.day < 1 || r.day > 31 || r.month < 1 ||
            r.month > 12 || r.year > 0x7FF)
            warning(entry.block, "the time stamp " + format_stamp(entry.stamp()) + " has a field out of range");
    }

    void check_name(const Entry& entry)
    {
        const char* name = entry.record.name;
        const void* nul = std::memchr(name, 0, name_size);
        if (nul == nullptr) {
            error(entry.block, "the name " + quoted(std::string_view(name, name_size)) + " is not zero-terminated");
            return;
        }
        size_t length = size_t(static_cast<const char*>(nul) - name);
        for (size_t i = length; i < name_size; ++i)
            if (name[i] != 0) {
                warning(entry.block, "the name has bytes other than 0 behind its NUL");
                break;
            }
        std::string_view stored(name, length);
        if (!is_normal_name(stored))
            warning(entry.block, "the name " + quoted(stored) + " is not an upper-case 8.3 name");
        else if (is_device_name(stored))
            warning(entry.block, "the name " + quoted(stored) +
                                     " is a DOS device name: DOS opens the device, never this entry");
    }

    // Parents must be directory entries of this chain; directories must
    // lead to the root within the depth a directory chain can name.
    void check_directories()
    {
        const std::vector<Entry>& entries = scan_.entries;
        std::unordered_map<uint32_t, size_t> by_block;
        for (size_t i = 0; i < entries.size(); ++i)
            by_block.emplace(entries[i].block, i);

        std::vector<int> depth(entries.size(), 0);  // 0: unknown; -1: unreachable
        for (size_t i = 0; i < entries.size(); ++i) {
            const directory_entry& r = entries[i].record;
            if (r.parent_high != 0) {
                warning(entries[i].block, "parent has high 32 bits set: the entry belongs to no directory");
                depth[i] = -1;
                continue;
            }
            if (r.parent == 0)
                continue;
            auto found = by_block.find(r.parent);
            if (found == by_block.end()) {
                error(entries[i].block, "parent " + block_text(r.parent) + " holds no entry of the chain (an orphan)");
                depth[i] = -1;
            } else if (!entries[found->second].is_directory()) {
                error(entries[i].block, "parent " + block_text(r.parent) + " is the file " +
                                            quoted(entries[found->second].name()) +
                                            ", not a directory");
                depth[i] = -1;
            }
        }
        for (size_t i = 0; i < entries.size(); ++i)
            if (depth_of(i, by_block, depth) > int(max_chain_ordinals))
                warning(entries[i].block, "the entry lies " + std::to_string(depth[i]) +
                                              " levels deep; a directory chain reaches " +
                                              std::to_string(max_chain_ordinals));
        check_duplicates(depth);
    }

    // Depth of an entry below the root (1 for the root's own entries), or
    // -1 when its parents never reach the root. -2 marks the entries on the
    // way up while they are being worked out, so a cycle is seen.
    int depth_of(size_t i, const std::unordered_map<uint32_t, size_t>& by_block, std::vector<int>& depth)
    {
        const std::vector<Entry>& entries = scan_.entries;
        std::vector<size_t> path;
        size_t at = i;
        int base;
        while (true) {
            if (depth[at] == -2) {
                warning(entries[at].block, "the directory's parents lead back to it, never to the root");
                base = -1;
                break;
            }
            if (depth[at] != 0) {
                base = depth[at];
                break;
            }
            if (entries[at].record.parent == 0) {
                base = depth[at] = 1;
                break;
            }
            depth[at] = -2;
            path.push_back(at);
            at = by_block.at(entries[at].record.parent);
        }
        for (size_t k = path.size(); k-- > 0;) {
            base = base < 0 ? -1 : base + 1;
            depth[path[k]] = base;
        }
        return depth[i];
    }

    void check_duplicates(const std::vector<int>& depth)
    {
        struct Key {
            uint32_t parent;
            std::string name;
            bool operator==(const Key&) const = default;
        };
        struct Hash {
            size_t operator()(const Key& k) const { return std::hash<std::string>()(k.name) ^ k.parent; }
        };
        std::unordered_map<Key, uint32_t, Hash> seen;
        for (size_t i = 0; i < scan_.entries.size(); ++i) {
            const Entry& e = scan_.entries[i];
            if (depth[i] < 0)
                continue;
            auto [it, fresh] = seen.emplace(Key{e.record.parent, e.name()}, e.block);
            if (!fresh)
                warning(e.block, "the name " + quoted(e.name()) +
                                     " is also the name of the entry at " + block_text(it->second) +
                                     " in the same directory");
        }
    }

    Storage& storage_;
    Scan& scan_;
};

}  // namespace

size_t Scan::count(Severity severity) const
{
    return size_t(std::count_if(findings.begin(), findings.end(),
                                [severity](const Finding& f) { return f.severity == severity; }));
}

Scan scan_volume(Storage& storage)
{
    Scan scan;
    scan.structure_sound = true;
    Scanner(storage, scan).run();
    return scan;
}

}  // namespace rfs
