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

// `wanted`, or when the directory already holds it (or it is a device
// name), its base shortened to
// make room for ~1, ~2 and so on. `tried` remembers, for each wanted name,
// the number to go on from, so that many entries wanting one name cost no
// more than one try each.
std::string unique_name(const std::string& wanted, const std::set<std::string>& taken,
                        std::map<std::string, uint32_t>& tried)
{
    // DOS would open a device for a device name, so one is never given.
    if (!taken.count(wanted) && !is_device_name(wanted))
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
        relink_named_directories();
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
        if (std::string suspect = suspect_geometry_outweighs(); !suspect.empty()) {
            refuse("a geometry field is suspect: " + suspect);
            return false;
        }
        image_blocks_ = std::min<uint64_t>(storage_.size() >> shift_, UINT32_MAX);
        if (image_blocks_ < 1) {
            refuse("the image holds " + bytes_text(storage_.size()) + ", less than one block");
            return false;
        }
        return true;
    }

    // One flipped geometry byte must not outweigh the image: when
    // total_blocks fills the image exactly under a geometry one field away
    // that finds an entry where the chain starts, and the header's own
    // geometry either runs past the image or finds none there, mending the volume
    // by the header's geometry would rewrite intact entries and cut every
    // file. Which field is wrong cannot be told for sure, so nothing is.
    std::string suspect_geometry_outweighs()
    {
        Geometry fit;
        std::string suspect = suspect_geometry(header_, storage_.size(), &fit);
        if (suspect.empty())
            return "";
        uint64_t total = header_.total_blocks;
        uint32_t fit_shift = log2_exact(fit.block_size());
        uint32_t first = header_.first_entry;
        directory_entry now{}, then{};
        bool entry_now = first != 0 && first < total && read_record(first, now) &&
                         rfs::taken_for_entry(now, first, total, shift_);
        bool entry_then = first != 0 && first < total &&
                          storage_.read(uint64_t(first) << fit_shift, &then, entry_size) &&
                          rfs::taken_for_entry(then, first, total, fit_shift);
        // An image cut short can fit another geometry by chance; the chain
        // then starts at no entry under it.
        bool runs_past = (total << shift_) > storage_.size();
        return entry_then && (runs_past || !entry_now) ? suspect : "";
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
            if (!read_record(uint32_t(block), r) || !rfs::taken_for_entry(r, uint32_t(block), image, shift_))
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

    void keep(uint32_t block, const directory_entry& r, const directory_entry& original)
    {
        Kept k;
        k.entry.block = block;
        k.entry.record = r;
        k.original = original;
        chain_.push_back(k);
    }

    uint64_t end_of(size_t i) const
    {
        const Entry& e = chain_[i].entry;
        return uint64_t(e.block) + used(e.record);
    }

    uint64_t end_of_last() const
    {
        if (chain_.empty())
            return first_entry_block;
        return end_of(chain_.size() - 1);
    }

    std::string where_link(uint64_t from) const
    {
        return from == 0 ? "first_entry" : "next";
    }

    // What the chain leads to is an entry unless it plainly is not (the
    // checker's judgement). Such an entry keeps its place even inside the
    // data of the entry before it, unless that link is forged (below): the
    // chain proves where it begins, and the size before it gives way.
    bool taken_for_entry(const directory_entry& r, uint32_t block) const
    {
        return rfs::taken_for_entry(r, block, total_, shift_);
    }

    bool found_entry(const directory_entry& r, uint32_t block) const
    {
        return rfs::found_entry(r, block, total_, shift_);
    }

    // No sound volume has a link into its own entry's data. When one does,
    // and a whole entry lies exactly where the entry's size says its data
    // end, the link is the bad field, not the size: a file that holds a
    // volume image, or any data shaped like entries, gives such a link a
    // target that looks like an entry. Entries whose data genuinely
    // overlap show otherwise: followed from the link, their chain leads on
    // to an entry at or behind the end, where links inside an image point
    // back into it or stop; or one of them belongs to a directory of the
    // volume outside the data. The block the link must name, or 0.
    uint32_t forged_link_target(uint32_t block, const directory_entry& r)
    {
        uint64_t end = uint64_t(block) + used(r);
        if (r.next <= block || r.next >= end || end >= total_)
            return 0;
        directory_entry behind;
        if (!read_record(uint32_t(end), behind) || !taken_for_entry(behind, uint32_t(end)))
            return 0;
        for (uint64_t at = r.next;;) {
            directory_entry inside;
            if (!read_record(uint32_t(at), inside) || !taken_for_entry(inside, uint32_t(at)))
                break;
            if (in_directory_outside(inside, block, end))
                return 0;
            uint64_t next = inside.next;
            if (next <= at || next >= total_)
                break;
            if (next >= end) {
                directory_entry beyond;
                if (read_record(uint32_t(next), beyond) && taken_for_entry(beyond, uint32_t(next)))
                    return 0;
                break;
            }
            at = next;
        }
        return uint32_t(end);
    }

    // Whether the entry belongs to a directory whose entry lies outside
    // blocks `from` to `end`: a real entry of the volume, where the
    // entries of an image inside a file name the image's own blocks.
    bool in_directory_outside(const directory_entry& r, uint64_t from, uint64_t end)
    {
        if (r.parent_high != 0 || r.parent == 0 || (r.parent > from && r.parent < end) || r.parent >= total_)
            return false;
        directory_entry directory;
        return read_record(r.parent, directory) && (directory.attributes & attr_directory) &&
               taken_for_entry(directory, r.parent);
    }

    // Mends a forged link of the entry `r` at `block` in place; true when it did.
    bool mend_forged_link(uint32_t block, directory_entry& r)
    {
        uint32_t target = forged_link_target(block, r);
        if (target == 0)
            return false;
        change(block,
               "next points to " + block_text(r.next) + ", inside the entry's own data (blocks " +
                   std::to_string(block + 1) + " to " + std::to_string(target - 1) + "), while an entry lies at " +
                   block_text(target) + " where its size of " + std::to_string(r.size) + " says the data end",
               "next set to " + block_text(target) + "; the size stands");
        r.next = target;
        return true;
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
                         no_entry_reason(r, uint32_t(block), total_, shift_) + ")";
            }
            if (!broken.empty()) {
                break_chain(previous, broken);
                return;
            }
            directory_entry original = r;
            mend_forged_link(uint32_t(block), r);
            keep(uint32_t(block), r, original);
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
            if (!found_entry(r, uint32_t(block))) {
                ++block;
                continue;
            }
            relink(uint32_t(block), r, "lies beyond the break in the chain");
            // Its own links are trusted while they lead to whole entries,
            // even into its own data (the size gives way, as on the chain)
            // unless the link is forged.
            while (true) {
                directory_entry& last = chain_.back().entry.record;
                uint32_t at = chain_.back().entry.block;
                mend_forged_link(at, last);
                uint64_t next = last.next;
                if (next == 0)
                    return;  // the chain's own end: what lies behind it is free
                directory_entry n;
                if (next <= at || next >= total_ || !read_record(uint32_t(next), n) ||
                    !found_entry(n, uint32_t(next))) {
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
        keep(block, r, r);
        ++plan_.entries_relinked;
        change(block,
               "the lost entry " + quoted(Entry{block, r}.name()) + " (" +
                   ((r.attributes & attr_directory) ? std::string("directory") : bytes_text(r.size)) + ") " + how,
               "relinked " + behind);
    }

    // Live entries that name a block as their directory are evidence that
    // a directory lives there: one the chain missed (a damaged first_entry
    // or next passed over it) is linked in where it lies, between the
    // entries of the chain around it, with the entries its own links lead
    // to in the same stretch of blocks. Repeated, since a directory linked
    // in may name its own lost directory.
    void relink_named_directories()
    {
        for (bool again = true; again;) {
            again = false;
            std::set<uint32_t> in_chain;
            for (const Kept& k : chain_)
                in_chain.insert(k.entry.block);
            std::map<uint32_t, size_t> named;  // block -> entries naming it
            for (const Kept& k : chain_) {
                const directory_entry& r = k.entry.record;
                if (r.parent_high == 0 && r.parent != 0 && r.parent < total_ && !in_chain.count(r.parent))
                    ++named[r.parent];
            }
            for (const auto& [block, children] : named)
                if (relink_directory(block, children)) {
                    again = true;
                    break;
                }
        }
    }

    bool relink_directory(uint32_t block, size_t children)
    {
        size_t i = 0;
        while (i < chain_.size() && chain_[i].entry.block < block)
            ++i;
        uint64_t from = i == 0 ? first_entry_block : end_of(i - 1);
        uint64_t to = i == chain_.size() ? total_ : chain_[i].entry.block;
        directory_entry r;
        if (block < from || block >= to || !read_record(block, r) || !(r.attributes & attr_directory) ||
            !found_entry(r, block) || uint64_t(block) + used(r) > to)
            return false;
        insert_kept(i, block, r,
                    "is named as their directory by " + std::to_string(children) + " entr" +
                        (children == 1 ? "y" : "ies") + " of the chain");
        // Its own links, while they rise through whole entries that fit
        // the same stretch.
        for (uint32_t at = block, next = r.next;;) {
            directory_entry n;
            if (next == 0 || next < uint64_t(at) + used(r) || next >= to || !read_record(next, n) ||
                !found_entry(n, next) || uint64_t(next) + used(n) > to)
                break;
            insert_kept(++i, next, n, "is linked from the lost entry before it");
            at = next;
            r = n;
            next = n.next;
        }
        return true;
    }

    // Links the record at `block` into the chain at position i, between the
    // entries there, its next naming the entry behind it.
    void insert_kept(size_t i, uint32_t block, const directory_entry& r, const std::string& how)
    {
        std::string behind = i == 0 ? "as the first entry" : "behind " + block_text(chain_[i - 1].entry.block);
        Kept k;
        k.entry.block = block;
        k.entry.record = r;
        k.entry.record.next = i < chain_.size() ? chain_[i].entry.block : 0;
        k.original = r;
        if (i == 0)
            header_.first_entry = block;
        else
            chain_[i - 1].entry.record.next = block;
        chain_.insert(chain_.begin() + std::ptrdiff_t(i), k);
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

    // Names that are not upper-case 8.3 names, device names, and names a
    // directory holds twice (the later entry gives way) get new names; an
    // entry that moved keeps its own name unless its new directory already
    // holds it. A new name is never one the directory already holds, nor a
    // device name.
    void mend_names()
    {
        std::map<uint32_t, std::set<std::string>> taken;  // by directory
        std::map<uint32_t, std::map<std::string, uint32_t>> tried;
        std::vector<size_t> renamed;
        for (size_t i = 0; i < chain_.size(); ++i) {
            const Entry& e = chain_[i].entry;
            bool moved = moved_from_.count(e.block) != 0;
            if (name_sound(e.record) && !is_device_name(e.name()) && !moved &&
                taken[e.record.parent].insert(e.name()).second)
                continue;
            renamed.push_back(i);
        }
        for (size_t i : renamed) {
            Entry& e = chain_[i].entry;
            std::set<std::string>& names = taken[e.record.parent];
            std::string old = e.name();
            auto from = moved_from_.find(e.block);
            std::string wanted;
            std::string wrong;
            if (!name_sound(e.record)) {
                wanted = salvaged_name(old);
                if (wanted.empty())
                    wanted = "E" + hex(e.block).substr(0, 7);
                wrong = terminated_name(e.record)
                            ? "the name " + quoted(old) + " is not an upper-case 8.3 name"
                            : "the name " + quoted(std::string_view(e.record.name, name_size)) +
                                  " is not zero-terminated";
            } else if (is_device_name(old)) {
                wanted = old;
                wrong = "the name " + quoted(old) + " is a DOS device name: DOS opens the device, never this entry";
            } else if (from != moved_from_.end()) {
                if (names.insert(old).second)
                    continue;  // it keeps its own name
                wanted = old;
                wrong = "the entry " + quoted(old) + " moved out of " + block_text(from->second) +
                        " to a directory that already holds its name";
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
