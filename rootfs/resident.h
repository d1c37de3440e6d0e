// The driver's resident state and its calls of the kernel and the firmware:
// what stays in the program's segment after installation, in the order the
// entry stubs (res_stubs.S) lay it out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/x86.h"
#include "rootfs/ondisk.h"

namespace rootfs {

inline constexpr unsigned entry_slots = 23;
inline constexpr unsigned mount_records = 25;
inline constexpr unsigned mount_record_size = 80;
inline constexpr uint16_t mount_table_paragraphs = mount_records * mount_record_size / 16;

// Laid out by res_stubs.S; the field order is fixed, so the struct only
// names what lies there.
struct resident_state {
    far_ptr scratch_entry;            // the 48-byte buffer of the entry last read
    far_ptr mount_table;              // 25 mount records in kernel-allocated memory
    far_ptr critical_error_routine;   // the kernel's critical-error routine
    char raw_volume_name[6];          // "DRV:A", the letter set before each raw open
    uint8_t last_error;               // code of the last failure, 0 when none
    uint8_t status_map[12];           // BIOS disk statuses 01h..0Ch as critical-error codes
    char volume_signature[9];         // "KELVORIN" and a NUL
    far_ptr entry_table[entry_slots]; // the request entries in slot order
    // Beyond the fixed fields: what the installer adds.
    uint8_t status_drive;             // firmware drive named by the disk status query
    char registration_record[4];      // "RFS" and a NUL; then the routine's offset
};
static_assert(offsetof(resident_state, mount_table) == 4);
static_assert(offsetof(resident_state, critical_error_routine) == 8);
static_assert(offsetof(resident_state, raw_volume_name) == 12);
static_assert(offsetof(resident_state, last_error) == 18);
static_assert(offsetof(resident_state, status_map) == 19);
static_assert(offsetof(resident_state, volume_signature) == 31);
static_assert(offsetof(resident_state, entry_table) == 40);
static_assert(offsetof(resident_state, status_drive) == 40 + 4 * entry_slots);
static_assert(offsetof(resident_state, registration_record) == 41 + 4 * entry_slots);

extern "C" resident_state rootfs_state;
// The entry a request reads or writes; `scratch_entry` points here.
extern "C" __attribute__((externally_visible)) rfs::directory_entry rootfs_scratch;

// A known word right below the driver's stack, in the program prefix: an
// overflow changes it first, and the tests check it after the deepest
// requests. The installer writes it; the image does not reach that low.
extern "C" uint32_t rootfs_stack_guard;
inline constexpr uint32_t stack_guard_word = 0x4B434154;

inline resident_state& state() { return rootfs_state; }
inline rfs::directory_entry& scratch() { return rootfs_scratch; }

// Kernel error codes the driver sets itself.
enum : uint8_t {
    error_access_denied = 0x05,  // remove_entry: read-only or directory without force
    error_too_many_open = 0x04,  // mount_volume: every mount record in use
    error_invalid_data = 0x0D,   // load_header: short or unusable header
    error_no_entry = 0x0E,       // no entry has that ordinal
    error_invalid_drive = 0x0F,  // the drive is not served by this driver
    error_no_room = 0x60,        // write_file: no room behind the file
};

// ------------------------------------------------------------ kernel calls
//
// Each is one int 21h; a failure (CF set) stores the kernel's code in
// `last_error`. The resident code runs with DS = ES = SS = its own segment.

struct kernel_answer {
    uint16_t ax;
    bool failed;
};

// The answer is built from plain locals: a flag output into the struct
// itself would keep the struct in memory.
inline kernel_answer kernel_call(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx)
{
    bool failed;
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(failed), "+b"(bx), "+c"(cx), "+d"(dx)
                 :
                 : "memory", "cc");
    if (failed)
        state().last_error = static_cast<uint8_t>(ax);
    return {ax, failed};
}

// The same with DS pointing at `data_segment` for the duration of the call
// (transfers into far buffers, opens of far names).
inline kernel_answer kernel_call_ds(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx,
                                    uint16_t data_segment)
{
    bool failed;
    asm volatile("pushw %%ds\n\t"
                 "movw %w[seg], %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds"
                 : "+a"(ax), "=@ccc"(failed), "+b"(bx), "+c"(cx), "+d"(dx)
                 : [seg] "r"(data_segment)
                 : "memory", "cc");
    if (failed)
        state().last_error = static_cast<uint8_t>(ax);
    return {ax, failed};
}

inline uint16_t near_offset(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace rootfs
