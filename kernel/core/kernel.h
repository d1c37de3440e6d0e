// The booted kernel's shared declarations: its fixed place in memory, the
// caller's registers as int 21h found them, DOS error codes, and the parts
// (console, disk, memory arena, drives and open files, programs).
#pragma once

#include <stdint.h>
#include "platform/intcall.h"
#include "platform/x86.h"

// The kernel's own segment (code, data and stacks, from the boot sector's
// load address); the RAM drive and then the programs' arena follow it.
constexpr uint16_t kKernelSeg = 0x0060;

enum DosError : uint16_t {
    kErrNone = 0,
    kErrFunction = 1,
    kErrFileNotFound = 2,
    kErrPathNotFound = 3,
    kErrTooManyOpen = 4,
    kErrAccessDenied = 5,
    kErrInvalidHandle = 6,
    kErrMcbDestroyed = 7,
    kErrNoMemory = 8,
    kErrInvalidBlock = 9,
    kErrBadEnvironment = 0x0A,
    kErrBadFormat = 0x0B,
    kErrInvalidAccess = 0x0C,
    kErrInvalidDrive = 0x0F,
    kErrRemoveCurrentDir = 0x10,
    kErrNotSameDevice = 0x11,
    kErrNoMoreFiles = 0x12,
    kErrWriteProtect = 0x13,
    kErrSeek = 0x19,
    kErrGeneralFailure = 0x1F,
    kErrFileExists = 0x50,
};

// The frame the int 21h entry leaves on the caller's stack, copied in and
// out by the dispatcher.
struct Frame {
    uint16_t ax, bx, cx, dx, si, di, bp, ds, es;
    uint16_t ip, cs, flags;
};
static_assert(sizeof(Frame) == 24, "entry stub pushes 9 words above the interrupt's 3");

// A service's answer: CF set and the error in AX, or CF clear.
inline void fail(Frame& f, uint16_t e)
{
    f.ax = e;
    f.flags |= 1;
}
inline void ok(Frame& f) { f.flags &= uint16_t(~1u); }
inline void ok_ax(Frame& f, uint16_t v)
{
    f.ax = v;
    ok(f);
}

inline uint8_t lo(uint16_t v) { return uint8_t(v); }
inline uint8_t hi(uint16_t v) { return uint8_t(v >> 8); }
inline void set_lo(uint16_t& r, uint8_t v) { r = uint16_t((r & 0xFF00) | v); }
inline void set_hi(uint16_t& r, uint8_t v) { r = uint16_t((r & 0x00FF) | (v << 8)); }

// Far memory through FS, one segment at a time.
inline uint8_t peek8(uint16_t seg, uint16_t off) { set_fs(seg); return rdfs8(off); }
inline uint16_t peek16(uint16_t seg, uint16_t off) { set_fs(seg); return rdfs16(off); }
inline void poke8(uint16_t seg, uint16_t off, uint8_t v) { set_fs(seg); wrfs8(v, off); }
inline void poke16(uint16_t seg, uint16_t off, uint16_t v) { set_fs(seg); wrfs16(v, off); }
// Copies between two segments, neither of them necessarily ours.
void far_move(far_ptr dst, far_ptr src, uint16_t n);
void far_fill(far_ptr dst, uint8_t v, uint16_t n);
inline far_ptr near_far(const void* p) { return far_ptr{uint16_t(uintptr_t(p)), kKernelSeg}; }

void mem_copy(void* dst, const void* src, uint16_t n);
void mem_set(void* dst, uint8_t v, uint16_t n);
bool mem_equal(const void* a, const void* b, uint16_t n);
uint16_t str_len(const char* s);

// --- entry.S --------------------------------------------------------------------
extern "C" {
extern uint8_t ctrl_c_raise;       // set: the int 21h exit raises int 23h
extern uint8_t ctrl_c_kill;        // set by int 23h's abort: 4Ch ends with type 1
extern uint8_t divide_error;       // set by int 0: 4Ch says "Divide overflow"
extern uint16_t kernel_depth;
void int21_entry();
void int20_entry();
void int23_default();
void int24_default();
void int0_entry();
void int22_entry();
[[noreturn]] void enter_frame(uint32_t frame);       // SS:SP of a frame
[[noreturn]] void unwind_to_exit(uint32_t frame);    // leaves the outermost call with that frame
[[noreturn]] void restart_root();
}

// --- console.cpp ------------------------------------------------------------------
void console_init();
void con_out(uint8_t c);
void con_write(const char* s);
void con_write_dec(uint32_t v);
bool con_key_ready();
uint8_t con_key();            // waits; a key as typed (03h is Ctrl-C)
extern uint8_t con_pending_scan;

// --- clock.cpp ---------------------------------------------------------------------
void clock_init();
void clock_date(uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& weekday);
void clock_time(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths);
void clock_stamp(uint16_t& time, uint16_t& date);

// --- disk.cpp: the boot disk through int 13h ---------------------------------------
void disk_init(uint8_t bios_drive);
// Reads one sector of the boot disk; on failure asks "Abort, Retry, Fail?".
// False: failed (Fail); Abort does not return.
bool disk_read(uint32_t lba, far_ptr buffer);
extern uint8_t boot_drive;

// --- memory.cpp: the arena of memory-control blocks -------------------------------
extern uint16_t arena_start;     // segment of the first MCB
extern uint8_t alloc_strategy;
void arena_init(uint16_t first_mcb, uint16_t top);
uint16_t mem_alloc(uint16_t paragraphs, uint16_t owner, uint16_t& largest, uint16_t& err);
uint16_t mem_free(uint16_t block);
uint16_t mem_resize(uint16_t block, uint16_t paragraphs, uint16_t& largest);
void mem_free_owned_by(uint16_t psp);
void mem_set_owner(uint16_t block, uint16_t owner);
void mem_set_name(uint16_t block, const char* name8);
uint16_t mem_largest_free();

// --- process.cpp --------------------------------------------------------------------
extern uint16_t current_psp;
extern uint16_t last_exit;       // AH=4Dh
extern far_ptr dta;
// Loads a .COM as a child of the current program; its frame goes on the
// child's stack. Error code or 0 with `frame` set.
uint16_t load_program(const char* path, const uint8_t* tail, far_ptr env, uint32_t& frame);
void exec(Frame& f, uint32_t& out_frame);
void terminate(uint8_t code, uint8_t type, uint16_t keep, uint32_t& out_frame);
[[noreturn]] void abort_program();
extern "C" [[noreturn]] void kernel_main_loop();

// --- int21.cpp -----------------------------------------------------------------------
extern "C" uint32_t int21_dispatch(uint16_t frame_off, uint16_t frame_seg);
void console_service(Frame& f, uint8_t ah);
