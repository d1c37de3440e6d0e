// Mount records and volume access: which drive is served from which handle,
// positioning by relative seeks, transfers with the critical-error course,
// the volume header, and the walks over the entry chain built on them.
#pragma once

#include <stdint.h>

#include "rootfs/resident.h"

namespace rootfs {

// Lookup and walk results.
inline constexpr uint16_t result_failed = 0xFFFF;
inline constexpr uint16_t walk_end = 0xFFFE;     // no (further) entry
inline constexpr uint16_t walk_failed = 0xFFFD;  // a read failed, or the chain is unusable
inline constexpr uint32_t no_directory = 0xFFFFFFFFu;  // header not loaded yet

// flag_position_lost: the kernel refused a seek, or a request was given up
// in the middle of a transfer: the handle stands somewhere the record does
// not know, and no transfer may run until a rewind succeeds.
enum : uint8_t { flag_in_use = 1, flag_file_backed = 2, flag_chain_pending = 4, flag_position_lost = 8 };

// One drive served by the driver: 80 bytes in the kernel-allocated table.
struct mount_record {
    uint32_t directory_chain[rfs::chain_slots];
    rfs::volume_header header;
    uint32_t directory_block;   // entry block of the current directory; 0 root
    uint32_t position_block;    // where the handle stands: block...
    uint32_t position_offset;   // ...and offset in it (may equal block_size)
    uint32_t block_size;        // 0 until a header has been loaded
    far_ptr kernel_cell;
    uint16_t handle;
    uint8_t drive;
    uint8_t flags;
};
static_assert(sizeof(mount_record) == mount_record_size);

// The record a request works on. Requests run one at a time, so the record
// is copied in from the table when the request starts and back when it ends.
extern "C" mount_record rootfs_mount;
inline mount_record& mount() { return rootfs_mount; }

// --- the mount table (far memory) ----------------------------------------
// Copies the first in-use record serving `drive` into mount(); false when
// there is none.
bool find_mount(uint8_t drive);
// Copies the first free record into mount(); false when all are in use.
bool find_free_mount();
// Writes mount() back into the table slot it came from.
void store_mount();
// Which slot that is (its offset in the table).
uint16_t mount_slot();

// --- positioning -----------------------------------------------------------
uint32_t block_shift();          // log2(block_size)
uint32_t volume_limit();         // blocks of the volume, saturated to 32 bits
void rewind_volume();
void seek_block(uint32_t target);
void skip_bytes(uint16_t n);
void advance_position(uint16_t n);

// --- transfers ---------------------------------------------------------------
uint16_t read_volume(far_ptr buffer, uint16_t count);
uint16_t write_volume(far_ptr buffer, uint16_t count);
uint8_t map_disk_status(uint8_t status);

// --- the volume header -------------------------------------------------------
uint16_t load_header();
uint16_t write_header();
void report_geometry();
uint16_t prepare_volume();

// --- the entry chain (the entry last read is in scratch()) -----------------
uint16_t next_entry();
// Forgets where the last lookup ended: after any change to the chain or the
// header, a new mount or a failed walk.
void drop_cursor();
uint16_t find_child(uint32_t ordinal);
// While a file request has made its file's directory current for the
// lookup: the chain of the current directory to give back, else null.
extern const uint32_t* located_from;
uint16_t resolve_directory();
uint32_t used_blocks();
uint16_t count_free(uint16_t& free_blocks);
// Links `entry` into the chain: its `next` is set here, the rest (a zero
// `next_high` included) is the caller's.
uint32_t append_entry(rfs::directory_entry& entry);
uint16_t unlink_entry();
bool read_scratch_at(uint32_t block);   // seek_block and read 48 bytes
uint16_t write_scratch_at(uint32_t block);  // seek_block and write 48: 0 or FFFFh

// Directory chains.
void set_directory(const uint32_t* chain);

// Time stamps: the kernel's clock now, and 4-byte date and time records.
void stamp_now(rfs::directory_entry& entry);
// The entry in scratch() takes the stamp of 4-byte date and time records.
void stamp_scratch(const uint8_t* date, const uint8_t* time);

inline far_ptr near_far(const void* p) { return make_far(get_cs(), near_offset(p)); }

}  // namespace rootfs
