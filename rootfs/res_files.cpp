// The requests on open files: reading and writing their data, and storing
// their size, time stamp and archive bit. A file is named by a path record:
// the drive, then the chain of ordinals from the root to the file.
#include "rootfs/entries.h"

namespace rootfs {

namespace {

inline constexpr uint16_t path_chain_offset = 4;
// Fields of the kernel's open-file record.
inline constexpr uint16_t open_entry_block = 0x04;
inline constexpr uint16_t open_size = 0x08;
inline constexpr uint16_t open_commit_size = 0x10;
inline constexpr uint16_t open_path_record = 0x18;

// The chain of the request's path record (found when its drive is read)
// and the entry block of the file it names: static, where every request
// addresses them directly (one request runs at a time).
far_ptr request_chain;
uint32_t file_block;

// Finds the file the request's path record names, with the drive's current
// directory set to the file's own for the lookup and given back afterwards.
// On success its entry is in scratch() and its block in `file_block`.
uint16_t locate_file()
{
    uint32_t chain[rfs::chain_slots];
    far_copy_in(chain, request_chain, sizeof chain);
    unsigned last = 0;
    while (last < rfs::chain_slots && chain[last] != rfs::chain_end)
        ++last;
    // No ordinal at all, or no terminator within the seven slots: the
    // record names no file.
    if (last == 0)
        return walk_end;
    if (last == rfs::chain_slots)
        return walk_failed;
    uint32_t ordinal = chain[last - 1];
    chain[last - 1] = rfs::chain_end;
    uint32_t saved[rfs::chain_slots];
    for (unsigned i = 0; i < rfs::chain_slots; ++i)
        saved[i] = mount().directory_chain[i];
    located_from = saved;
    set_directory(chain);
    uint16_t code = find_child(ordinal);
    if (code == 0)
        file_block = mount().position_block;
    located_from = nullptr;
    set_directory(saved);
    return code;
}

far_ptr far_at(uint16_t near)
{
    set_fs(req().ds);
    return far_from_value(rdfs32(near));
}

uint32_t dword_at(far_ptr p)
{
    set_fs(p.seg);
    return rdfs32(p.off);
}

// Reads the file's entry into scratch(): the entry at `block` (from an
// open-file record), or the one the path names when `block` is 0.
uint16_t read_file_entry(uint32_t block)
{
    if (block == 0) {
        if (uint16_t code = locate_file())
            return code;
    } else {
        file_block = block;
    }
    return read_scratch_at(file_block) ? 0 : result_failed;
}

}  // namespace

uint8_t file_request_drive(uint8_t slot)
{
    const request& r = req();
    far_ptr path;
    if (slot == slot_read_file || slot == slot_write_file)
        path = far_at(r.bx);
    else if (slot == slot_touch_entry)
        path = r.far_dx_ax();
    else
        path = make_far(r.bx, open_path_record);
    request_chain = make_far(path.seg, static_cast<uint16_t>(path.off + path_chain_offset));
    set_fs(path.seg);
    return rdfs8(path.off);
}

// read_file and write_file, told apart by the slot: AX, BX and DX are near
// pointers to the position, to the far pointer to the path record and to
// the far pointer to the buffer, CX the count. Both take the entry block
// from the open-file record at SI when it names one, and only then look
// the file up by its path: the block names the entry for as long as it
// exists, while the ordinals of the path move when an entry is created or
// removed in front of it. A read takes the kernel's size from the record
// too; a write reads the entry, for the link behind it.
uint16_t move_file_data()
{
    const request& r = req();
    // The slot is read where it lies each time: a flag kept across the
    // calls would take a register or a stack slot.
    const uint32_t position = dword_at(r.near_ptr(r.ax));
    uint16_t count = r.cx;
    uint32_t size = 0;
    file_block = 0;
    if (r.si != 0) {
        file_block = dword_at(make_far(r.si, open_entry_block));
        size = dword_at(make_far(r.si, open_size));
    }
    if (r.slot == slot_write_file) {
        if (uint16_t code = read_file_entry(file_block))
            return code == result_failed ? code : 0;
    } else if (file_block == 0) {
        if (locate_file() != 0)
            return 0;
        size = scratch().size;
    }
    if (r.slot == slot_write_file) {
        const rfs::directory_entry& e = scratch();
        uint32_t limit = e.next != 0 ? e.next : volume_limit();
        // The data end in the block that holds their last byte: the entry
        // block plus ceil(end / block size), which must lie before the
        // limit. In 32 bits, a position near 4 GiB plus the count wraps to
        // a small end that passes the test, and the data land on whatever
        // follows: a sum that wraps is refused.
        uint32_t sum = position + count;
        uint32_t last = file_block + (sum >> block_shift()) + ((sum & (mount().block_size - 1)) != 0);
        if (sum < position || last < file_block || last >= limit) {
            state().last_error = error_no_room;
            return 0;
        }
    } else {
        if (position >= size)
            return 0;
        if (count > size - position)
            count = static_cast<uint16_t>(size - position);
    }
    seek_block(file_block + 1 + (position >> block_shift()));
    uint16_t within = static_cast<uint16_t>(position & (mount().block_size - 1));
    if (within != 0)
        skip_bytes(within);
    far_ptr buffer = far_at(r.dx);
    if (r.slot != slot_write_file)
        return read_volume(buffer, count);
    uint16_t written = write_volume(buffer, count);
    if (written == result_failed)
        return written;
    // The entry claims what was written as it is written: a new entry is
    // placed behind the size stored on disk, and a file still open (its
    // size not yet committed) would otherwise lose its data to the next
    // file created. A committed size may still shrink it.
    uint32_t end = position + written;
    if (end > scratch().size) {
        scratch().size = end;
        scratch().size_high = 0;
        if (write_scratch_at(file_block) != 0)
            return result_failed;
    }
    return written;
}

// The three requests that store what the kernel knows of an open file,
// told apart by their slot:
// - commit_size: the size at 10h of the open-file record;
// - touch_entry: the archive bit, the entry found by the path at DX:AX;
// - update_entry: the archive bit, the size at 08h and, when CX is not 0,
//   the time stamp of the date record at CX and the time record at DX.
// The entry of the two with an open-file record is the one at the record's
// entry block, or found by the record's path when that is 0.
uint16_t store_update()
{
    const request& r = req();
    const uint8_t slot = static_cast<uint8_t>(r.slot);
    const uint16_t seg = r.bx;
    const bool commit = slot == slot_commit_size;
    // An open-file record's entry block names the entry even when the
    // ordinals of its path have moved; touch_entry has a path alone.
    if (uint16_t code = read_file_entry(slot != slot_touch_entry ? dword_at(make_far(seg, open_entry_block)) : 0))
        return code;
    rfs::directory_entry& e = scratch();
    if (!commit)
        e.attributes |= rfs::attr_archive;
    if (slot != slot_touch_entry) {
        e.size = dword_at(make_far(seg, commit ? open_commit_size : open_size));
        e.size_high = 0;
    }
    if (slot == slot_update_entry && r.cx != 0) {
        uint8_t date[4], time[4];
        far_copy_in(date, make_far(seg, r.cx), sizeof date);
        far_copy_in(time, make_far(seg, r.dx), sizeof time);
        stamp_scratch(date, time);
    }
    return write_scratch_at(file_block);
}

}  // namespace rootfs
