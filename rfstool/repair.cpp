// Bringing a damaged volume back to sound: the entry chain is followed as
// far as it holds, entries lost behind a break are found again, and every
// field the checker objects to is mended. Only entry records and the header
// are ever written, never file data.
#include "rfstool/volume.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include <fcntl.h>
#include <unistd.h>

namespace rfs {

namespace {

std::string hex(uint32_t n)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", n);
    return text;
}

std::string bytes_text(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

bool stamp_in_range(const directory_entry& r)
{
    return r.second <= 59 && r.minute <= 59 && r.hour <= 23 && r.day >= 1 && r.day <= 31 && r.month >= 1 &&
           r.month <= 12 && r.year <= 0x7FF;
}

// The name bytes before the NUL, or nothing when there is no NUL.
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

// How many of an entry record's fields do not look like those of an entry
// at `block` of a volume of `total` blocks: name, attributes, time stamp,
// next, size, parent and reserved bytes each count once. The high halves
// of next and size, which nothing follows, count too (once) unless the
// chain itself leads to the record.
int implausible_fields(const directory_entry& r, uint32_t block, uint64_t total, uint32_t shift, bool linked)
{
    int bad = 0;
    bad += !name_sound(r);
    bad += (r.attributes & ~entry_attribute_bits) != 0;
    bad += !stamp_in_range(r);
    bad += r.next != 0 && (r.next <= block || r.next >= total);
    bool directory = (r.attributes & attr_directory) != 0;
    bad += (directory && r.size != 0) || uint64_t(block) + used_blocks(r.size, shift) > total;
    bad += r.parent_high != 0 || r.parent == block || r.parent >= total;
    bad += r.reserved_23 != 0 || r.reserved_37 != 0;
    bad += !linked && (r.next_high != 0 || r.size_high != 0);
    return bad;
}

// An 8.3 name made of what can be kept of a damaged one: upper case, the
// characters an 8.3 name allows, 8 before the dot and 3 after. Empty when
// nothing is left of the base.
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

std::string extension_of(const std::string& name)
{
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

// `wanted`, or when the directory already holds it, its base shortened to
// make room for ~1, ~2 and so on. `tried` remembers, for each wanted name,
// the number to go on from, so that many entries wanting one name cost no
// more than one try each.
std::string unique_name(const std::string& wanted, const std::set<std::string>& taken,
                        std::map<std::string, uint32_t>& tried)
{
    if (!taken.count(wanted))
        return wanted;
    size_t dot = wanted.find('.');
    std::string base = wanted.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : wanted.substr(dot);
    for (uint32_t& n = tried[wanted]; n < 9999999;) {
        std::string suffix = "~" + std::to_string(++n);
        std::string candidate = base.substr(0, 8 - suffix.size()) + suffix + ext;
        if (!taken.count(candidate))
            return candidate;
    }
    throw Error(Errc::no_room, "no free name like " + quoted(wanted) + " is left in its directory");
}

void set_name(directory_entry& r, const std::string& name)
{
    std::memset(r.name, 0, name_size);
    std::memcpy(r.name, name.data(), std::min<size_t>(name.size(), name_size - 1));
}

// Blocks read ahead in one piece while the volume is searched block by
// block, so that a search costs one pass over the volume.
class BlockReader {
public:
    BlockReader(Storage& storage, uint32_t shift) : storage_(storage), shift_(shift) {}

    bool record(uint32_t block, directory_entry& out)
    {
        uint32_t block_size = uint32_t(1) << shift_;
        if (block_size > 4096)
            return storage_.read(uint64_t(block) << shift_, &out, entry_size);
        if (block < first_ || block >= first_ + count_) {
            uint64_t start = uint64_t(block) << shift_;
            uint64_t want = std::min<uint64_t>(chunk_bytes, storage_.size() > start ? storage_.size() - start : 0);
            want &= ~uint64_t(block_size - 1);
            if (want == 0)
                return false;
            buffer_.resize(want);
            if (!storage_.read(start, buffer_.data(), want))
                return false;
            first_ = block;
            count_ = uint32_t(want >> shift_);
        }
        std::memcpy(&out, buffer_.data() + (uint64_t(block - first_) << shift_), entry_size);
        return true;
    }

private:
    static constexpr uint64_t chunk_bytes = uint64_t(1) << 20;
    Storage& storage_;
    uint32_t shift_;
    std::vector<uint8_t> buffer_;
    uint32_t first_ = 0, count_ = 0;
};

class Repairer {
public:
    Repairer(Storage& storage, const RepairOptions& options) : storage_(storage), options_(options) {}

    RepairPlan run()
    {
        if (!read_header())
            return std::move(plan_);
        plan_.block_shift = shift_;
        choose_total_blocks();
        walk_chain();
        cut_sizes();
        mend_fields();
        place_entries();
        mend_names();
        finish_header();
        collect_writes();
        return std::move(plan_);
    }

private:
    void change(uint64_t block, std::string wrong, std::string done)
    {
        plan_.changes.push_back({block, std::move(wrong), std::move(done)});
    }

    void refuse(const std::string& why)
    {
        plan_.refused = why + "; repair needs the signature and the geometry of block 0's header, so nothing is changed";
    }

    uint32_t used(const directory_entry& r) const { return used_blocks(r.size, shift_); }

    bool read_record(uint32_t block, directory_entry& out)
    {
        return storage_.read(uint64_t(block) << shift_, &out, entry_size);
    }

    // ------------------------------------------------------------ header

    bool read_header()
    {
        char block0[block0_used_bytes];
        if (!storage_.read(0, block0, sizeof block0)) {
            refuse("the image holds " + bytes_text(storage_.size()) + ", too few for block 0's header");
            return false;
        }
        std::memcpy(&header_, block0 + header_offset, header_size);
        original_header_ = header_;
        if (std::memcmp(block0 + signature_offset, signature, signature_size) != 0) {
            refuse("the signature at byte 92 reads " +
                   quoted(std::string_view(block0 + signature_offset, signature_size)) +
                   " instead of \"KELVORIN\" and a NUL: this is not a root volume, or its header is lost");
            return false;
        }
        if (!geometry_usable(header_.bytes_per_sector, header_.sectors_per_block)) {
            refuse("the geometry (" + std::to_string(header_.bytes_per_sector) + " bytes per sector, " +
                   std::to_string(header_.sectors_per_block) + " sectors per block) gives no usable block size");
            return false;
        }
        shift_ = log2_exact(uint32_t(header_.bytes_per_sector) * header_.sectors_per_block);
        image_blocks_ = std::min<uint64_t>(storage_.size() >> shift_, UINT32_MAX);
        if (image_blocks_ < 1) {
            refuse("the image holds " + bytes_text(storage_.size()) + ", less than one block");
            return false;
        }
        return true;
    }

    // The volume ends at total_blocks unless that cannot be right: 0, more
    // blocks than the image holds, or fewer than the chain plainly uses
    // while the image holds more. Then it is the image's whole blocks.
    void choose_total_blocks()
    {
        if (header_.total_blocks_high != 0) {
            change(0, "total_blocks has high 32 bits " + std::to_string(header_.total_blocks_high),
                   "set to 0; the low 32 bits give the volume's size");
            header_.total_blocks_high = 0;
        }
        if (header_.first_entry_high != 0) {
            change(0, "first_entry has high 32 bits " + std::to_string(header_.first_entry_high),
                   "set to 0, so that the chain starts at block " + std::to_string(header_.first_entry));
            header_.first_entry_high = 0;
        }
        const uint64_t image = image_blocks_;
        uint32_t total = header_.total_blocks;
        if (total == 0 || total > image) {
            change(0, total == 0 ? std::string("total_blocks is 0")
                                 : "total_blocks " + std::to_string(total) + " exceeds the image, which holds " +
                                       std::to_string(image) + " whole blocks",
                   "set to " + std::to_string(image) + ", the blocks the image holds");
            total_ = uint32_t(image);
            return;
        }
        total_ = total;
        if (total == image)
            return;
        // Follow the chain inside the image: an entry it reaches at or
        // behind total_blocks, or a last entry whose data run on into the
        // image, says the volume is larger than the header claims.
        uint64_t previous = 0, block = header_.first_entry;
        while (block != 0 && block > previous && block < image) {
            directory_entry r;
            if (!read_record(uint32_t(block), r) ||
                !(name_sound(r) || implausible_fields(r, uint32_t(block), image, shift_, true) <= 1))
                break;
            uint64_t end = block + used(r);
            if (block >= total || (r.next == 0 && end > total && end <= image)) {
                change(0, "total_blocks " + std::to_string(total) + " ends the volume before the entry at " +
                              block_text(block) + " (blocks " + std::to_string(block) + " to " +
                              std::to_string(end - 1) + ")",
                       "set to " + std::to_string(image) + ", the blocks the image holds");
                total_ = uint32_t(image);
                return;
            }
            previous = block;
            block = r.next;
        }
    }

    // ------------------------------------------------------------ chain

    struct Kept {
        Entry entry;
        std::optional<directory_entry> original;  // as read; none for a new entry
    };

    void keep(uint32_t block, const directory_entry& r)
    {
        Kept k;
        k.entry.block = block;
        k.entry.record = r;
        k.original = r;
        chain_.push_back(k);
    }

    uint64_t end_of_last() const
    {
        if (chain_.empty())
            return first_entry_block;
        const Entry& e = chain_.back().entry;
        return uint64_t(e.block) + used(e.record);
    }

    std::string where_link(uint64_t from) const
    {
        return from == 0 ? "first_entry" : "next";
    }

    // What the chain leads to is an entry unless it plainly is not: a
    // sound name is enough, and so is a single field out of place, which
    // one stray write leaves behind. A zeroed block has two (name and
    // time stamp); file data has more. Such an entry keeps its place even
    // inside the data of the entry before it: the chain proves where it
    // begins, and the size before it gives way.
    bool taken_for_entry(const directory_entry& r, uint32_t block) const
    {
        return name_sound(r) || implausible_fields(r, block, total_, shift_, true) <= 1;
    }

    // Follows the chain while it holds. A link that does not rise, leaves
    // the volume or leads to something that is no entry ends it; the
    // entries behind such a break are then searched for.
    void walk_chain()
    {
        uint64_t previous = 0;
        uint64_t block = header_.first_entry;
        while (block != 0) {
            std::string broken;
            directory_entry r{};
            if (block <= previous) {
                broken = where_link(previous) + " points back to " + block_text(block) + ": the chain does not rise";
            } else if (block >= total_) {
                broken = where_link(previous) + " points to " + block_text(block) + ", beyond the volume's " +
                         std::to_string(total_) + " blocks";
            } else if (!read_record(uint32_t(block), r)) {
                broken = where_link(previous) + " points to " + block_text(block) + ", which cannot be read";
            } else if (!taken_for_entry(r, uint32_t(block))) {
                broken = where_link(previous) + " points to " + block_text(block) + ", which holds no entry (" +
                         std::to_string(implausible_fields(r, uint32_t(block), total_, shift_, true)) +
                         " fields out of place)";
            }
            if (!broken.empty()) {
                break_chain(previous, broken);
                return;
            }
            keep(uint32_t(block), r);
            previous = block;
            block = r.next;
        }
    }

    void break_chain(uint64_t at, const std::string& why)
    {
        change(at, why, "the chain ends " + std::string(at == 0 ? "before its first entry" : "at this entry") +
                            "; the blocks behind it are searched for lost entries");
        if (chain_.empty())
            header_.first_entry = 0;
        else
            chain_.back().entry.record.next = 0;
        find_lost_entries();
    }

    // One pass over the blocks behind the last entry kept: a record that
    // looks like an entry in every field and fits the volume is linked in,
    // and so is every entry its own chain leads to while that holds.
    void find_lost_entries()
    {
        uint64_t start = end_of_last();
        if (!chain_.empty() && start > total_)
            start = chain_.back().entry.block + 1;  // its size is wrong anyway; it is cut later
        BlockReader reader(storage_, shift_);
        uint64_t block = start;
        while (block < total_) {
            directory_entry r;
            if (!reader.record(uint32_t(block), r))
                return;
            if (implausible_fields(r, uint32_t(block), total_, shift_, false) != 0) {
                ++block;
                continue;
            }
            relink(uint32_t(block), r, "lies beyond the break in the chain");
            // Its own links are trusted while they lead to whole entries,
            // even into its own data: the size gives way, as on the chain.
            while (true) {
                directory_entry& last = chain_.back().entry.record;
                uint64_t next = last.next;
                if (next == 0)
                    return;  // the chain's own end: what lies behind it is free
                directory_entry n;
                if (!read_record(uint32_t(next), n) || implausible_fields(n, uint32_t(next), total_, shift_, false) != 0) {
                    change(chain_.back().entry.block,
                           "next points to " + block_text(next) + ", where no whole entry lies",
                           "the search goes on from " + block_text(end_of_last()));
                    last.next = 0;
                    break;
                }
                relink(uint32_t(next), n, "is linked from the lost entry before it");
            }
            block = end_of_last();
        }
    }

    void relink(uint32_t block, directory_entry r, const std::string& how)
    {
        std::string behind = chain_.empty() ? "as the first entry" : "behind " + block_text(chain_.back().entry.block);
        if (chain_.empty())
            header_.first_entry = block;
        else
            chain_.back().entry.record.next = block;
        keep(block, r);
        ++plan_.entries_relinked;
        change(block,
               "the lost entry " + quoted(Entry{block, r}.name()) + " (" +
                   ((r.attributes & attr_directory) ? std::string("directory") : bytes_text(r.size)) + ") " + how,
               "relinked " + behind);
    }

    // ------------------------------------------------------------ sizes

    // Each entry keeps the blocks up to the next entry of the chain, or up
    // to the end of the volume. The next entry's place is proved by the
    // chain, so where the two disagree the size gives way.
    void cut_sizes()
    {
        std::set<uint64_t> parents;
        for (const Kept& k : chain_)
            parents.insert((uint64_t(k.entry.record.parent_high) << 32) | k.entry.record.parent);
        for (size_t i = 0; i < chain_.size(); ++i) {
            directory_entry& r = chain_[i].entry.record;
            uint32_t block = chain_[i].entry.block;
            if ((r.attributes & ~entry_attribute_bits) != 0) {
                uint16_t kept = r.attributes & entry_attribute_bits;
                change(block, "the attributes " + hex(r.attributes) + "h carry bits no file or directory has",
                       "set to " + hex(kept) + "h (" + format_attributes(kept) + ")");
                r.attributes = kept;
            }
            // A directory with a size that nothing names as its directory
            // is taken for a file whose directory bit was set by mistake:
            // that keeps its data.
            if ((r.attributes & attr_directory) && r.size != 0) {
                if (parents.count(block)) {
                    change(block, "the directory has size " + std::to_string(r.size) + " instead of 0", "size set to 0");
                    r.size = 0;
                } else {
                    change(block, "the directory has size " + std::to_string(r.size) + " and holds no entry",
                           "taken for a file: the directory bit is cleared");
                    r.attributes &= uint16_t(~attr_directory);
                }
            }
            bool last = i + 1 == chain_.size();
            uint64_t limit = last ? total_ : chain_[i + 1].entry.block;
            if (uint64_t(block) + used(r) <= limit)
                continue;
            uint64_t room = limit - block - 1;  // data blocks
            uint32_t kept = uint32_t(std::min<uint64_t>(room << shift_, r.size));
            std::string wrong = "the entry's " + std::to_string(used(r)) + " blocks (size " + std::to_string(r.size) +
                                ") run " +
                                (last ? "past the end of the volume at " + block_text(total_)
                                      : "into the entry at " + block_text(limit));
            change(block, wrong,
                   "size cut to " + std::to_string(kept) + " (the " + std::to_string(room) + " data block" +
                       (room == 1 ? "" : "s") + " before " + block_text(limit) + "); " +
                       bytes_text(r.size - kept) + " given up");
            plan_.bytes_cut += r.size - kept;
            r.size = kept;
        }
    }

    // High halves that must be 0, time stamps out of range and bytes behind
    // a name's NUL.
    void mend_fields()
    {
        for (Kept& k : chain_) {
            directory_entry& r = k.entry.record;
            uint32_t block = k.entry.block;
            if (r.next_high != 0) {
                change(block, "next has high 32 bits " + std::to_string(r.next_high), "set to 0");
                r.next_high = 0;
            }
            if (r.size_high != 0) {
                change(block, "size has high 32 bits " + std::to_string(r.size_high), "set to 0");
                r.size_high = 0;
            }
            if (!stamp_in_range(r)) {
                std::string before = format_stamp(k.entry.stamp());
                if (r.second > 59) r.second = 0;
                if (r.minute > 59) r.minute = 0;
                if (r.hour > 23) r.hour = 0;
                if (r.day < 1 || r.day > 31) r.day = 1;
                if (r.month < 1 || r.month > 12) r.month = 1;
                r.year &= 0x7FF;
                change(block, "the time stamp " + before + " has a field out of range",
                       "set to " + format_stamp(k.entry.stamp()));
            }
            if (std::optional<std::string> name = terminated_name(r)) {
                bool tail = false;
                for (size_t i = name->size(); i < name_size; ++i)
                    tail = tail || r.name[i] != 0;
                if (tail) {
                    change(block, "the name has bytes other than 0 behind its NUL", "those bytes set to 0");
                    set_name(r, *name);
                }
            }
        }
    }

    // ------------------------------------------------------------ directories

    std::unordered_map<uint32_t, size_t> index_by_block() const
    {
        std::unordered_map<uint32_t, size_t> by_block;
        for (size_t i = 0; i < chain_.size(); ++i)
            by_block.emplace(chain_[i].entry.block, i);
        return by_block;
    }

    // Entries whose parent names no directory, whose directories lead back
    // to themselves, or that lie deeper than a directory chain reaches move
    // to the lost directory (the root unless one is asked for).
    void place_entries()
    {
        // Each round moves at least one entry up; a round moves every
        // entry that is too deep at once.
        for (size_t round = 0; round <= chain_.size(); ++round) {
            std::vector<std::pair<size_t, std::string>> moves = misplaced();
            if (moves.empty())
                return;
            uint32_t target = lost_directory();
            for (auto& [i, why] : moves) {
                directory_entry& r = chain_[i].entry.record;
                uint64_t from = (uint64_t(r.parent_high) << 32) | r.parent;
                r.parent = target;
                r.parent_high = 0;
                moved_from_[chain_[i].entry.block] = from;
                change(chain_[i].entry.block, why, "moved to " + lost_path_);
            }
        }
    }

    std::vector<std::pair<size_t, std::string>> misplaced()
    {
        std::unordered_map<uint32_t, size_t> by_block = index_by_block();
        std::vector<std::pair<size_t, std::string>> moves;
        std::vector<int> depth(chain_.size(), 0);  // 0 unknown, -1 moves, -2 being worked out
        for (size_t i = 0; i < chain_.size(); ++i) {
            const directory_entry& r = chain_[i].entry.record;
            std::string why;
            if (r.parent_high != 0)
                why = "parent has high 32 bits set: the entry belongs to no directory";
            else if (r.parent != 0) {
                auto found = by_block.find(r.parent);
                if (found == by_block.end())
                    why = "parent " + block_text(r.parent) + " holds no entry of the chain (an orphan)";
                else if (!chain_[found->second].entry.is_directory())
                    why = "parent " + block_text(r.parent) + " is the file " +
                          quoted(chain_[found->second].entry.name()) + ", not a directory";
            }
            if (!why.empty()) {
                moves.emplace_back(i, why);
                depth[i] = -1;
            }
        }
        if (!moves.empty())
            return moves;
        for (size_t i = 0; i < chain_.size(); ++i) {
            std::vector<size_t> path;
            size_t at = i;
            int base = 0;
            while (true) {
                if (depth[at] == -2) {
                    moves.emplace_back(at, "the directory's parents lead back to it, never to the root");
                    return moves;
                }
                if (depth[at] != 0) {
                    base = depth[at];
                    break;
                }
                if (chain_[at].entry.record.parent == 0) {
                    base = depth[at] = 1;
                    break;
                }
                depth[at] = -2;
                path.push_back(at);
                at = by_block.at(chain_[at].entry.record.parent);
            }
            for (size_t k = path.size(); k-- > 0;)
                depth[path[k]] = ++base;
        }
        for (size_t i = 0; i < chain_.size(); ++i) {
            const directory_entry& r = chain_[i].entry.record;
            if (depth[i] == int(max_chain_ordinals) + 1 && r.parent != 0 &&
                depth[by_block.at(r.parent)] == int(max_chain_ordinals))
                moves.emplace_back(i, "the entry lies " + std::to_string(depth[i]) +
                                          " levels deep; a directory chain reaches " +
                                          std::to_string(max_chain_ordinals));
        }
        return moves;
    }

    // The entry block of the lost directory, made (behind the last entry)
    // when it does not exist. The root when none is asked for, or when it
    // cannot be made.
    uint32_t lost_directory()
    {
        if (lost_block_)
            return *lost_block_;
        lost_block_ = 0;
        lost_path_ = "the root";
        if (options_.lost_directory.empty())
            return 0;
        std::vector<std::string> names = split_path(options_.lost_directory);
        if (names.empty())
            return 0;
        if (names.size() >= max_chain_ordinals)
            throw Error(Errc::too_deep, "--lost " + options_.lost_directory + " lies too deep for the entries it takes");
        uint32_t directory = 0;
        std::string path;
        for (const std::string& name : names) {
            path += "\\" + name;
            const Kept* found = nullptr;
            for (const Kept& k : chain_)
                if (k.entry.in_directory(directory) && k.entry.name() == name)
                    found = &k;
            if (found != nullptr && !found->entry.is_directory())
                throw Error(Errc::not_a_directory, "--lost " + options_.lost_directory + ": " + path + " is a file");
            if (found != nullptr) {
                directory = found->entry.block;
                continue;
            }
            uint64_t block = end_of_last();
            if (block >= total_) {
                change(0, "no free block behind the last entry for the directory " + path,
                       "entries that have no directory go to the root instead");
                return 0;
            }
            Kept made;
            made.entry.block = uint32_t(block);
            made.entry.record.attributes = attr_directory;
            set_name(made.entry.record, name);
            made.entry.record.parent = directory;
            made.entry.set_stamp(stamp_now());
            if (chain_.empty())
                header_.first_entry = uint32_t(block);
            else
                chain_.back().entry.record.next = uint32_t(block);
            chain_.push_back(made);
            change(block, "the directory " + path + " for entries that have no directory is missing",
                   "made here, behind the last entry");
            directory = uint32_t(block);
        }
        lost_block_ = directory;
        lost_path_ = path;
        return directory;
    }

    // Names that are not upper-case 8.3 names, names a directory holds
    // twice (the later entry gives way) and entries that moved get new
    // names; a new name is never one the directory already holds.
    void mend_names()
    {
        std::map<uint32_t, std::set<std::string>> taken;  // by directory
        std::map<uint32_t, std::map<std::string, uint32_t>> tried;
        std::vector<size_t> renamed;
        for (size_t i = 0; i < chain_.size(); ++i) {
            const Entry& e = chain_[i].entry;
            bool moved = moved_from_.count(e.block) != 0;
            bool valid = name_sound(e.record);
            if (valid && !moved && taken[e.record.parent].insert(e.name()).second)
                continue;
            renamed.push_back(i);
        }
        for (size_t i : renamed) {
            Entry& e = chain_[i].entry;
            std::set<std::string>& names = taken[e.record.parent];
            std::string old = e.name();
            std::string wanted;
            std::string wrong;
            if (auto from = moved_from_.find(e.block); from != moved_from_.end()) {
                // Named after the directory block it was found under.
                std::string ext = name_sound(e.record) ? extension_of(old) : extension_of(salvaged_name(old));
                wanted = "P" + hex(uint32_t(from->second)).substr(0, 7) + (ext.empty() ? "" : "." + ext);
                wrong = "the entry " + quoted(old) + " moved out of " + block_text(from->second);
            } else if (!name_sound(e.record)) {
                wanted = salvaged_name(old);
                if (wanted.empty())
                    wanted = "E" + hex(e.block).substr(0, 7);
                wrong = terminated_name(e.record)
                            ? "the name " + quoted(old) + " is not an upper-case 8.3 name"
                            : "the name " + quoted(std::string_view(e.record.name, name_size)) +
                                  " is not zero-terminated";
            } else {
                wanted = old;
                wrong = "the name " + quoted(old) + " is also the name of an earlier entry in the same directory";
            }
            std::string name = unique_name(wanted, names, tried[e.record.parent]);
            names.insert(name);
            set_name(e.record, name);
            change(e.block, wrong, "renamed " + quoted(name));
        }
    }

    // ------------------------------------------------------------ writes

    void finish_header()
    {
        uint32_t first = chain_.empty() ? 0 : chain_.front().entry.block;
        if (header_.first_entry != first)
            header_.first_entry = first;
        header_.total_blocks = total_;
    }

    // New entries first, where nothing reaches them yet; then the entry
    // that links the first of them, so that the entries moved into a new
    // directory never name it before it is in the chain; then the rest.
    void collect_writes()
    {
        size_t linking = chain_.size();
        for (size_t i = 0; i < chain_.size(); ++i)
            if (!chain_[i].original) {
                plan_.records.push_back({chain_[i].entry.block, chain_[i].entry.record});
                linking = std::min(linking, i);
            }
        auto changed = [&](size_t i) {
            const Kept& k = chain_[i];
            return k.original && std::memcmp(&*k.original, &k.entry.record, entry_size) != 0;
        };
        if (linking != chain_.size() && linking > 0 && changed(linking - 1))
            plan_.records.push_back({chain_[linking - 1].entry.block, chain_[linking - 1].entry.record});
        for (size_t i = 0; i < chain_.size(); ++i)
            if (changed(i) && !(linking != chain_.size() && i + 1 == linking))
                plan_.records.push_back({chain_[i].entry.block, chain_[i].entry.record});
        if (std::memcmp(&header_, &original_header_, header_size) != 0)
            plan_.header = header_;
        std::stable_sort(plan_.changes.begin(), plan_.changes.end(),
                         [](const RepairChange& a, const RepairChange& b) { return a.block < b.block; });
    }

    Storage& storage_;
    const RepairOptions& options_;
    RepairPlan plan_;
    volume_header header_{}, original_header_{};
    uint32_t shift_ = 0;
    uint64_t image_blocks_ = 0;
    uint32_t total_ = 0;
    std::vector<Kept> chain_;
    std::map<uint32_t, uint64_t> moved_from_;  // entry block -> the parent it named
    std::optional<uint32_t> lost_block_;
    std::string lost_path_ = "the root";
};

}  // namespace

std::vector<uint64_t> RepairPlan::blocks() const
{
    std::set<uint64_t> touched;
    for (const Record& r : records)
        touched.insert(r.block);
    if (header)
        touched.insert(0);
    return std::vector<uint64_t>(touched.begin(), touched.end());
}

RepairPlan plan_repair(Storage& storage, const RepairOptions& options)
{
    // Nothing to mend on a volume the checker finds no fault with.
    Scan scan = scan_volume(storage);
    if (scan.findings.empty())
        return RepairPlan{"", {}, {}, std::nullopt, scan.block_shift, 0, 0};
    return Repairer(storage, options).run();
}

void apply_repair(Storage& storage, const RepairPlan& plan)
{
    for (const RepairPlan::Record& r : plan.records)
        storage.write(uint64_t(r.block) << plan.block_shift, &r.record, entry_size);
    if (plan.header)
        storage.write(header_offset, &*plan.header, header_size);
}

PlannedStorage::PlannedStorage(Storage& inner, const RepairPlan& plan) : inner_(inner)
{
    for (const RepairPlan::Record& r : plan.records) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&r.record);
        patches_.push_back({uint64_t(r.block) << plan.block_shift, std::vector<uint8_t>(bytes, bytes + entry_size)});
    }
    if (plan.header) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&*plan.header);
        patches_.push_back({header_offset, std::vector<uint8_t>(bytes, bytes + header_size)});
    }
}

bool PlannedStorage::read(uint64_t offset, void* out, size_t n)
{
    if (!inner_.read(offset, out, n))
        return false;
    auto* bytes = static_cast<uint8_t*>(out);
    for (const Patch& p : patches_) {
        uint64_t from = std::max(offset, p.offset);
        uint64_t to = std::min(offset + n, p.offset + p.bytes.size());
        if (from < to)
            std::memcpy(bytes + (from - offset), p.bytes.data() + (from - p.offset), size_t(to - from));
    }
    return true;
}

void PlannedStorage::write(uint64_t, const void*, size_t)
{
    throw Error(Errc::io, "the planned view of a repair is read-only");
}

void write_repair_backup(Storage& storage, const RepairPlan& plan, const std::string& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        throw Error(Errc::io, "cannot open " + path + ": " + std::strerror(errno));
    auto fail = [&](const std::string& what) {
        std::string message = "cannot " + what + " " + path + ": " + std::strerror(errno);
        ::close(fd);
        throw Error(Errc::io, message);
    };
    uint32_t block_size = uint32_t(1) << plan.block_shift;
    std::vector<uint8_t> record(12 + block_size);
    for (uint64_t block : plan.blocks()) {
        uint64_t offset = block << plan.block_shift;
        uint32_t n = uint32_t(std::min<uint64_t>(block_size, storage.size() - offset));
        std::memcpy(record.data(), &block, 8);
        std::memcpy(record.data() + 8, &n, 4);
        if (!storage.read(offset, record.data() + 12, n))
            throw Error(Errc::io, "cannot read " + block_text(block) + " for the backup");
        size_t length = 12 + n;
        for (size_t done = 0; done < length;) {
            ssize_t put = ::write(fd, record.data() + done, length - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                fail("write");
            done += size_t(put);
        }
    }
    if (::fsync(fd) != 0)
        fail("flush");
    if (::close(fd) != 0)
        throw Error(Errc::io, "cannot close " + path + ": " + std::strerror(errno));
}

}  // namespace rfs
