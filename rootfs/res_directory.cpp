// The requests on directories and on entries named by their ordinal, and
// the mount requests that set up a drive's record.
#include "rootfs/entries.h"

namespace rootfs {

// set_directory and get_directory, told apart by the slot: the chain at
// DX:AX.
uint16_t get_directory()
{
    const request& r = req();
    uint32_t* chain = mount().directory_chain;
    if (r.slot == slot_set_directory) {
        // Read straight into the record: set_directory looks at the chain
        // before it copies it onto itself.
        far_copy_in(chain, r.far_dx_ax(), sizeof mount().directory_chain);
        set_directory(chain);
        return 0;
    }
    // Up to and including the terminator; never more than the seven slots.
    const uint32_t* end = chain;
    do {
    } while (*end++ != rfs::chain_end && end < chain + rfs::chain_slots);
    uint16_t bytes = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(chain));
    far_copy_out(r.far_dx_ax(), chain, bytes);
    return bytes / 4;
}

uint16_t get_free_space()
{
    const request& r = req();
    const mount_record& m = mount();
    struct {
        uint16_t total_blocks;
        uint16_t bytes_per_sector;
        uint16_t free_blocks;
        uint8_t sectors_per_block;
    } record;
    uint32_t total = volume_limit();
    record.total_blocks = total > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(total);
    record.bytes_per_sector = m.header.bytes_per_sector;
    record.sectors_per_block = m.header.sectors_per_block;
    uint16_t code = count_free(record.free_blocks);
    far_copy_out(r.near_ptr(r.ax), &record, 7);
    set_fs(m.kernel_cell.seg);
    wrfs32(0xFFFFFFFFu, m.kernel_cell.off);
    return code;
}

namespace {

// get_entry_info: the entry in scratch() into the kernel's 14-byte record
// at DS:CX.
void store_entry_info()
{
    const request& r = req();
    const rfs::directory_entry& e = scratch();
    // The 14-byte record at DS:CX is changed where it lies, and only in the
    // named bits: bytes 4 and 11 and the high bits of the second, minute,
    // hour and month bytes stay the kernel's.
    set_fs(r.ds);
    const uint16_t info = r.cx;
    wrfs32(e.size, info);
    // Bytes 5 to 7 take the second, minute and hour, which follow each
    // other in the entry as well (byte 31 in front of them is masked off).
    uint32_t clock;
    __builtin_memcpy(&clock, &e.second - 1, sizeof clock);
    const uint32_t clock_bits = 0x1F3F3F00;
    // The kernel's bits where the mask is clear, the entry's where it is
    // set, with the mask named once.
    uint32_t kept = rdfs32(info + 4);
    wrfs32(kept ^ ((kept ^ clock) & clock_bits), info + 4);
    // Bytes 8 and 9 the year and the day (its low five bits: the word
    // holds no more), the low four bits of byte 10 the month.
    const uint16_t year_day = static_cast<uint16_t>((e.year & 0x07FF) | e.day << 11);
    const uint32_t date = year_day | static_cast<uint32_t>(e.month) << 16;
    kept = rdfs32(info + 8);
    wrfs32(kept ^ ((kept ^ date) & 0x000FFFFFu), info + 8);
    wrfs16(e.attributes, info + 12);
}

}  // namespace

// The requests on an entry named by its ordinal in DX:AX, told apart by the
// slot. get_entry_name and get_entry_info answer the lookup's code when it
// fails; get_entry_block (0), rename_entry and remove_entry (FFFFh) leave
// 0Eh in last_error.
uint16_t entry_request()
{
    const request& r = req();
    // get_entry_name loads the header itself.
    if (r.slot == slot_get_entry_name && prepare_volume() == result_failed)
        return walk_failed;
    if (uint16_t code = find_child(r.dx_ax())) {
        if (r.slot < slot_get_entry_block)
            return code;
        // The same answer as for a drive not served: 0 or FFFFh, the sign
        // that the dispatch put into result_high.
        state().last_error = error_no_entry;
        return result_high;
    }
    const uint32_t block = mount().position_block;
    if (r.slot == slot_get_entry_name) {
        set_fs(r.ds);
        far_copy_out(far_from_value(rdfs32(r.cx)), scratch().name, rfs::name_size);
        return 0;
    }
    if (r.slot == slot_get_entry_info) {
        store_entry_info();
        return 0;
    }
    if (r.slot == slot_get_entry_block) {
        result_high = static_cast<uint16_t>(block >> 16);
        return static_cast<uint16_t>(block);
    }
    if (r.slot == slot_rename_entry) {
        far_copy_in(scratch().name, make_far(r.cx, r.si), rfs::name_size);
        return write_scratch_at(block);
    }
    // remove_entry
    bool force = static_cast<uint8_t>(r.cx) != 0;
    if ((scratch().attributes & (rfs::attr_read_only | rfs::attr_directory)) && !force) {
        state().last_error = error_access_denied;
        return result_failed;
    }
    return unlink_entry();
}

namespace {

// Builds the new entry (name at DX:AX) and appends it: its ordinal, or
// FFFFFFFFh. Kept out of line, so that the answer below is worked out in
// one place rather than on every way out of the append.
__attribute__((noinline)) uint32_t new_entry(uint16_t attributes)
{
    if (resolve_directory() != 0)
        return rfs::chain_end;
    rfs::directory_entry entry;
    __builtin_memset(&entry, 0, sizeof entry);
    entry.attributes = attributes;
    far_copy_in(entry.name, req().far_dx_ax(), rfs::name_size);
    entry.parent = mount().directory_block;
    stamp_now(entry);
    return append_entry(entry);
}

}  // namespace

// create_file and create_directory, told apart by the slot: the name at
// DX:AX, the attributes in CX for a file. A file answers the new entry's
// ordinal in DX:AX (FFFFFFFFh when it failed), a directory 0 or FFFFh.
uint16_t create_entry()
{
    const request& r = req();
    if (r.slot == slot_create_directory)
        return new_entry(rfs::attr_directory) == rfs::chain_end ? result_failed : 0;
    uint32_t ordinal = new_entry(r.cx);
    result_high = static_cast<uint16_t>(ordinal >> 16);
    return static_cast<uint16_t>(ordinal);
}

uint16_t set_entry_info()
{
    const request& r = req();
    uint16_t code = find_child(static_cast<uint32_t>(r.cx) << 16 | r.bx);
    if (code != 0)
        return code;
    uint8_t info[14];
    far_copy_in(info, r.far_dx_ax(), sizeof info);
    scratch().attributes = static_cast<uint16_t>(info[12] | info[13] << 8);
    stamp_scratch(info + 8, info + 4);
    return write_scratch_at(mount().position_block);
}

// mount_volume and unmount_volume, told apart by the slot. Either forgets
// the walk cursor: a new record may take the slot of the one it names.
uint16_t mount_volume()
{
    const request& r = req();
    drop_cursor();
    if (r.slot == slot_unmount_volume) {
        kernel_call(0x3E00, mount().handle, 0, 0);
        mount().flags &= static_cast<uint8_t>(~flag_in_use);
        return 0;
    }
    if (!find_free_mount()) {
        state().last_error = error_too_many_open;
        return 0;
    }
    mount_record& m = mount();
    __builtin_memset(&m, 0, sizeof m);
    m.directory_chain[0] = rfs::chain_end;
    // A file's name at DX:AX, or none: the raw volume of the drive.
    far_ptr name = r.far_dx_ax();
    uint8_t flags = flag_in_use | flag_file_backed;
    if (r.dx_ax() == 0) {
        flags = flag_in_use;
        state().raw_volume_name[4] = static_cast<char>('A' + r.drive());
        name = near_far(state().raw_volume_name);
    }
    kernel_answer opened = kernel_call_ds(0x3D02, 0, 0, name.off, name.seg);
    m.handle = opened.failed ? 0xFFFF : opened.ax;
    if (m.handle != 0xFFFF) {
        m.drive = r.drive();
        m.flags = flags;
        // Until a header is loaded the record serves nothing but the header
        // load; a file-backed volume whose header fails keeps it that way.
        m.directory_block = no_directory;
        m.kernel_cell = make_far(r.cx, r.si);
        if (m.flags & flag_file_backed)
            load_header();
    }
    store_mount();
    return 0;
}


}  // namespace rootfs
