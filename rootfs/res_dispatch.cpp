// One request from the kernel: finds the drive's mount record, runs the
// slot's handler and puts the result into the caller's saved registers.
#include "rootfs/entries.h"

extern "C" {
// The caller's stack pointer as the entry stub saved it (ESP, then SS).
extern uint32_t rootfs_saved_esp;
extern uint16_t rootfs_saved_ss;
}

namespace rootfs {

namespace {

uint32_t take_last_error(const request&)
{
    uint8_t code = state().last_error;
    state().last_error = 0;
    return code;
}

// Names are stored as the kernel gives them: a plain copy.
uint32_t copy_name(const request& r)
{
    uint8_t name[rfs::name_size];
    far_copy_in(name, r.far_dx_ax(), sizeof name);
    far_copy_out(r.near_ptr(r.bx), name, sizeof name);
    return 0;
}

uint32_t prepare_entry(const request&) { return prepare_volume(); }
uint32_t unmount_entry(const request&) { return unmount_volume(); }

enum : uint8_t {
    wide_result = 1,    // DX:AX
    no_result = 2,      // AX left as it was
    no_mount = 4,       // needs no mount record
    record_only = 8,    // needs the mount record but no loaded header
    drive_in_si = 16,   // the drive is in SI, not BL
    drive_in_path = 32, // the drive is byte 0 of the file's path record
};

struct slot_info {
    uint32_t (*handler)(const request&);
    // What the slot answers for a drive this driver does not serve, or whose
    // header could not be loaded; widened with its sign for DX:AX.
    uint16_t unserved;
    uint8_t flags;
};

const slot_info slots[entry_slots] = {
    {set_directory_entry, 0, no_result | record_only},
    {get_directory, 0, record_only},
    {prepare_entry, result_failed, record_only},
    {get_free_space, walk_failed, 0},
    {get_entry_name, walk_failed, record_only},  // loads the header itself
    {get_entry_info, walk_failed, 0},
    {get_entry_block, 0, wide_result},
    {read_file, 0, drive_in_path},
    {rename_entry, result_failed, 0},
    {write_file, 0, drive_in_path},
    {commit_size, walk_failed, drive_in_path},
    {create_file, result_failed, wide_result},
    {create_directory, result_failed, 0},
    {touch_entry, walk_failed, drive_in_path},
    {update_entry, walk_failed, drive_in_path},
    {set_entry_info, walk_failed, drive_in_si},
    {remove_entry, result_failed, 0},
    {mount_volume, 0, no_mount},
    {unmount_entry, 0, record_only},
    {nullptr, 0, 0},
    {nullptr, 0, 0},
    {take_last_error, 0, no_mount},
    {copy_name, 0, no_result | no_mount},
};

uint32_t serve(const slot_info& s, uint8_t slot, const request& r)
{
    if (s.flags & no_mount)
        return s.handler(r);
    uint8_t drive = s.flags & drive_in_path ? file_request_drive(slot, r)
                    : s.flags & drive_in_si ? static_cast<uint8_t>(r.si)
                                            : r.drive();
    uint32_t unserved = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(s.unserved)));
    if (!find_mount(drive))
        return unserved;
    uint32_t result;
    if (!(s.flags & record_only) && mount().block_size == 0) {
        state().last_error = error_invalid_drive;
        result = unserved;
    } else {
        result = s.handler(r);
    }
    store_mount();
    return result;
}

}  // namespace

}  // namespace rootfs

extern "C" void rootfs_request(uint16_t slot)
{
    using namespace rootfs;
    far_ptr frame = make_far(rootfs_saved_ss, static_cast<uint16_t>(rootfs_saved_esp));
    request r;
    far_copy_in(&r, frame, sizeof r);
    const slot_info& s = slots[slot];
    uint32_t result = serve(s, static_cast<uint8_t>(slot), r);
    if (s.flags & no_result)
        return;
    set_fs(frame.seg);
    wrfs16(static_cast<uint16_t>(result), static_cast<uint16_t>(frame.off + offsetof(request, ax)));
    if (s.flags & wide_result)
        wrfs16(static_cast<uint16_t>(result >> 16), static_cast<uint16_t>(frame.off + offsetof(request, dx)));
}
