// The request entry table: the registers the kernel passes to each of the
// 23 slots, and the handlers behind the entry stubs.
#pragma once

#include <stdint.h>

#include "rootfs/volume.h"

namespace rootfs {

enum slot : uint8_t {
    slot_set_directory = 0,
    slot_get_directory = 1,
    slot_prepare_volume = 2,
    slot_get_free_space = 3,
    slot_get_entry_name = 4,
    slot_get_entry_info = 5,
    slot_get_entry_block = 6,
    slot_read_file = 7,
    slot_rename_entry = 8,
    slot_write_file = 9,
    slot_commit_size = 10,
    slot_create_file = 11,
    slot_create_directory = 12,
    slot_touch_entry = 13,
    slot_update_entry = 14,
    slot_set_entry_info = 15,
    slot_remove_entry = 16,
    slot_mount_volume = 17,
    slot_unmount_volume = 18,
    slot_take_last_error = 21,
    slot_copy_name = 22,
};

// The caller's registers as the entry stub saved them on the caller's stack
// (segment registers, then PUSHAD), copied in whole, and the slot the stub
// worked out. DS is the kernel's data segment, in which the near pointers
// lie. Results go back by changing the saved AX (and DX for the two slots
// with 32-bit results).
struct request {
    uint16_t gs, fs, es, ds;
    uint16_t di, di_high, si, si_high, bp, bp_high, sp, sp_high;
    uint16_t bx, bx_high, dx, dx_high, cx, cx_high, ax, ax_high;
    // Not on the caller's stack: what lies there above the frame is the
    // caller's return address.
    uint16_t slot;
    uint8_t drive() const { return static_cast<uint8_t>(bx); }
    uint32_t dx_ax() const;
    far_ptr far_dx_ax() const { return far_from_value(dx_ax()); }
    far_ptr near_ptr(uint16_t off) const { return make_far(ds, off); }
};

// The request being served: one at a time, so it lives in one place that
// every handler addresses directly (copied in by rootfs_request).
extern request the_request;
// The part of the_request that is the caller's frame.
inline constexpr uint16_t request_frame_size = offsetof(request, slot);
static_assert(request_frame_size == 40);
inline const request& req() { return the_request; }

// DX:AX of the request, put together once when it comes in: a dozen
// handlers take their ordinal or far pointer from it, and one load of a
// double word is much shorter than joining the two words each time.
extern uint32_t request_dx_ax;
inline uint32_t request::dx_ax() const { return request_dx_ax; }

// Handlers for the drive in mount(); each returns the value for AX. The two
// slots with 32-bit results (get_entry_block and create_file) put the value
// for DX into `result_high`: 16-bit returns keep every other handler short.
// Before a handler runs, the dispatch leaves there the sign of what the slot
// answers for a drive it does not serve (0 or FFFFh).
extern uint16_t result_high;
// set_directory and get_directory, told apart by the slot.
uint16_t get_directory();
uint16_t get_free_space();
// get_entry_name, get_entry_info, get_entry_block, rename_entry and
// remove_entry, told apart by the slot.
uint16_t entry_request();
uint16_t set_entry_info();
// create_file and create_directory, told apart by the slot.
uint16_t create_entry();
// read_file and write_file, told apart by the slot.
uint16_t move_file_data();
// commit_size, touch_entry and update_entry, told apart by the slot.
uint16_t store_update();
// mount_volume and unmount_volume, told apart by the slot.
uint16_t mount_volume();

// The drive a file request names: byte 0 of its path record, whose chain
// the handler then reads from where this found it.
uint8_t file_request_drive(uint8_t slot);

}  // namespace rootfs

// Called by the entry stubs on the resident stack with the slot number;
// the caller's registers are at the saved stack pointer.
extern "C" __attribute__((externally_visible)) void rootfs_request(uint16_t slot);
