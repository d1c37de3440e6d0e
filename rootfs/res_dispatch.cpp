// One request from the kernel: finds the drive's mount record, runs the
// slot's handler and puts the result into the caller's saved registers.
#include "rootfs/entries.h"

extern "C" {
// The caller's stack pointer as the entry stub saved it (ESP, then SS).
extern uint32_t rootfs_saved_esp;
extern uint16_t rootfs_saved_ss;
}

namespace rootfs {

// Word alignment is all it needs (the compiler would align large data to
// 32 bytes, which costs resident bytes).
__attribute__((aligned(4))) request the_request;
uint32_t request_dx_ax;
uint16_t result_high;

namespace {

uint16_t take_last_error()
{
    uint8_t code = state().last_error;
    state().last_error = 0;
    return code;
}

// Names are stored as the kernel gives them: a plain copy.
uint16_t copy_name()
{
    const request& r = req();
    // From DX:AX to DS:BX, far to far.
    uint16_t from = r.ax, to = r.bx, count = rfs::name_size;
    asm volatile("pushw %%ds\n\t"
                 "pushw %%es\n\t"
                 "movw %w[to_seg], %%es\n\t"
                 "movw %w[from_seg], %%ds\n\t"
                 "rep movsb\n\t"
                 "popw %%es\n\t"
                 "popw %%ds"
                 : "+S"(from), "+D"(to), "+c"(count)
                 : [from_seg] "r"(r.dx), [to_seg] "r"(r.ds)
                 : "memory");
    return 0;
}

enum : uint8_t {
    wide_result = 1,    // DX:AX
    no_result = 2,      // AX left as it was
    no_mount = 4,       // needs no mount record
    record_only = 8,    // needs the mount record but no loaded header
    drive_in_si = 16,   // the drive is in SI, not BL
    drive_in_path = 32, // the drive is byte 0 of the file's path record
    // What the slot answers for a drive this driver does not serve, or
    // whose header could not be loaded, widened with its sign for DX:AX:
    // the two top bits, negated (0, or 1 or 3: FFFFh or FFFDh).
    unserved_shift = 6,
    unserved_failed = 1 << unserved_shift,  // result_failed
    unserved_walk = 3 << unserved_shift,    // walk_failed
};
static_assert(static_cast<uint16_t>(-1) == result_failed && static_cast<uint16_t>(-3) == walk_failed);

// The handlers, each named once; several slots share one, which tells
// them apart by the slot.
enum : uint8_t {
    h_get_directory,
    h_prepare_volume,
    h_get_free_space,
    h_entry_request,
    h_move_file_data,
    h_store_update,
    h_create_entry,
    h_set_entry_info,
    h_mount_volume,
    h_take_last_error,
    h_copy_name,
};

__attribute__((aligned(4))) uint16_t (*const handlers[])() = {
    get_directory, prepare_volume, get_free_space, entry_request,
    move_file_data, store_update, create_entry, set_entry_info, mount_volume,
    take_last_error, copy_name,
};

// Two bytes a slot, where a function pointer alone would take four.
struct slot_info {
    uint8_t handler;
    uint8_t flags;
};

__attribute__((aligned(2))) const slot_info slots[entry_slots] = {
    {h_get_directory, no_result | record_only},       // 0 set_directory
    {h_get_directory, record_only},                   // 1 get_directory
    {h_prepare_volume, unserved_failed | record_only}, // 2 prepare_volume
    {h_get_free_space, unserved_walk},                // 3 get_free_space
    {h_entry_request, unserved_walk | record_only},   // 4 get_entry_name (loads the header itself)
    {h_entry_request, unserved_walk},                 // 5 get_entry_info
    {h_entry_request, wide_result},                   // 6 get_entry_block
    {h_move_file_data, drive_in_path},                // 7 read_file
    {h_entry_request, unserved_failed},               // 8 rename_entry
    {h_move_file_data, drive_in_path},                // 9 write_file
    {h_store_update, unserved_walk | drive_in_path},  // 10 commit_size
    {h_create_entry, unserved_failed | wide_result},  // 11 create_file
    {h_create_entry, unserved_failed},                // 12 create_directory
    {h_store_update, unserved_walk | drive_in_path},  // 13 touch_entry
    {h_store_update, unserved_walk | drive_in_path},  // 14 update_entry
    {h_set_entry_info, unserved_walk | drive_in_si},  // 15 set_entry_info
    {h_entry_request, unserved_failed},               // 16 remove_entry
    {h_mount_volume, no_mount},                       // 17 mount_volume
    {h_mount_volume, record_only},                    // 18 unmount_volume
    {0, 0},                                           // 19 and 20: no entry
    {0, 0},
    {h_take_last_error, no_mount},                    // 21 take_last_error
    {h_copy_name, no_result | no_mount},              // 22 copy_name
};

uint16_t serve(const slot_info& s, uint8_t slot)
{
    const request& r = req();
    if (s.flags & no_mount)
        return handlers[s.handler]();
    uint8_t drive = s.flags & drive_in_path ? file_request_drive(slot)
                    : s.flags & drive_in_si ? static_cast<uint8_t>(r.si)
                                            : r.drive();
    int16_t unserved = static_cast<int16_t>(-(s.flags >> unserved_shift));
    // Widened with its sign for DX.
    result_high = static_cast<uint16_t>(unserved >> 15);
    if (!find_mount(drive))
        return unserved;
    uint16_t result;
    if (!(s.flags & record_only) && mount().block_size == 0) {
        state().last_error = error_invalid_drive;
        result = unserved;
    } else {
        result = handlers[s.handler]();
    }
    store_mount();
    return result;
}

// The caller's frame on its own stack.
far_ptr caller_frame()
{
    return make_far(rootfs_saved_ss, static_cast<uint16_t>(rootfs_saved_esp));
}

}  // namespace

}  // namespace rootfs

extern "C" void rootfs_request(uint16_t slot)
{
    using namespace rootfs;
    // The frame is found again from the saved stack pointer when the
    // answer goes back, rather than kept on this stack across the request.
    far_copy_in(&the_request, caller_frame(), request_frame_size);
    the_request.slot = slot;
    request_dx_ax = static_cast<uint32_t>(the_request.dx) << 16 | the_request.ax;
    const slot_info& s = slots[slot];
    uint16_t result = serve(s, static_cast<uint8_t>(slot));
    if (s.flags & no_result)
        return;
    // Only AX (and DX) go back: the rest of the frame is as it came in.
    far_ptr frame = caller_frame();
    set_fs(frame.seg);
    wrfs16(result, static_cast<uint16_t>(frame.off + offsetof(request, ax)));
    if (s.flags & wide_result)
        wrfs16(result_high, static_cast<uint16_t>(frame.off + offsetof(request, dx)));
}
