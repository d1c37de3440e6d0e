// The resident disk service: int 13h functions 01h, 41h, 42h and 48h for
// drive numbers E0h to EFh, answered from the controller layer. Every other
// drive number leaves through chain_jump to the handler installed before.
#pragma once

#include <stdint.h>
#include "platform/intcall.h"
#include "platform/x86.h"

// Resident head (entry.S): the far jump to the previous handler, whose
// target the installation writes, and the vector's entry point.
extern "C" far_ptr chain_target;
extern "C" char int13_entry[];
// Status of the most recent function 41h, 42h or 48h, on whichever drive.
extern "C" uint8_t last_status;
// Segment word of the private stack's far pointer; the installation fills it.
extern "C" uint16_t resident_stack_segment;
// End of everything that stays resident (linker script), counted from the
// program prefix, so shifted right by 4 it is the paragraph count to keep.
extern "C" char __resident_end[];

// Called by the entry stub on the private stack with the caller's registers
// as the interrupt left them; outputs go into the frame, and bit 0 of its
// eflags becomes the caller's carry flag.
extern "C" __attribute__((regparm(3), externally_visible)) void int13_dispatch(biosregs* frame);

// Function 42h with DS:SI = the disk address packet.
uint8_t ext_read(far_ptr packet);
// Function 48h with DS:SI = the drive parameter result.
uint8_t get_drive_params(far_ptr result);
