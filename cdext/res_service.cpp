// The int 13h functions for drive numbers E0h to EFh: the dispatcher, the
// extended read (42h) and the drive parameters (48h). Callers' records are
// read and written through FS, never copied whole.
#include "cdext/controller.h"
#include "cdext/service.h"

namespace {

enum : uint8_t {
    FN_STATUS = 0x01,
    FN_CHECK_EXTENSIONS = 0x41,
    FN_EXTENDED_READ = 0x42,
    FN_DRIVE_PARAMETERS = 0x48,
};

// Disk address packet fields.
enum : uint16_t { DAP_SIZE = 0x00, DAP_COUNT = 0x02, DAP_BUFFER = 0x04, DAP_BLOCK = 0x08, DAP_BLOCK_HIGH = 0x0C };
enum : uint8_t { DAP_MIN_SIZE = 0x10 };

// Drive parameter result fields.
enum : uint16_t {
    DPR_SIZE = 0x00, DPR_FLAGS = 0x02, DPR_CYLINDERS = 0x04, DPR_HEADS = 0x08,
    DPR_SECTORS_PER_TRACK = 0x0C, DPR_TOTAL_SECTORS = 0x10, DPR_BYTES_PER_SECTOR = 0x18,
    DPR_EXTENSION = 0x1A,
};
enum : uint16_t { DPR_SHORT = 0x1A, DPR_LONG = 0x1E };
enum : uint16_t { FLAG_REMOVABLE = 0x0004, FLAG_NO_MEDIUM = 0x0040 };
enum : uint16_t { NO_MEDIUM_BLOCK_LENGTH = 0x0800 };

// The caller's record through FS, with its pointer normalised so that the
// offset is at most 15: every field then lies inside the segment, and each
// is reached at a constant distance from one register.
uint32_t reach(far_ptr record)
{
    set_fs((uint16_t)(record.seg + (record.off >> 4)));
    return record.off & 15;
}

template <class T>
T get(uint32_t at)
{
    T v;
    asm volatile("mov %%fs:%1, %0" : "=q"(v) : "m"(*(const T*)at));
    return v;
}

// The size suffix is spelled out: with an immediate value nothing else
// tells the assembler the field's width.
template <class T>
void put(uint32_t at, T v)
{
    if constexpr (sizeof(T) == 1)
        asm volatile("movb %1, %%fs:%0" : "=m"(*(T*)at) : "qi"(v));
    else if constexpr (sizeof(T) == 2)
        asm volatile("movw %1, %%fs:%0" : "=m"(*(T*)at) : "ri"(v));
    else
        asm volatile("movl %1, %%fs:%0" : "=m"(*(T*)at) : "ri"(v));
}

}  // namespace

uint8_t ext_read(far_ptr packet)
{
    uint32_t at = reach(packet);
    if (get<uint8_t>(at + DAP_SIZE) < DAP_MIN_SIZE)
        return STATUS_BAD_PARAMETER;
    uint8_t asked = get<uint8_t>(at + DAP_COUNT);
    uint8_t left = asked;
    // READ(12) carries 32 bits of block address: a block beyond them is
    // refused, with nothing read, rather than read from the low half.
    uint8_t status = get<uint32_t>(at + DAP_BLOCK_HIGH) != 0
                         ? (uint8_t)STATUS_BAD_PARAMETER
                         : read_blocks(get<uint32_t>(at + DAP_BLOCK), left, far_from_value(get<uint32_t>(at + DAP_BUFFER)));
    at = reach(packet);
    put<uint8_t>(at + DAP_COUNT, (uint8_t)(asked - left));
    return status;
}

// A drive without a readable medium still succeeds, with the no-medium values.
uint8_t get_drive_params(far_ptr result)
{
    uint32_t at = reach(result);
    uint16_t size = get<uint16_t>(at + DPR_SIZE);
    if (size < DPR_SHORT)
        return STATUS_BAD_PARAMETER;
    if (size >= DPR_LONG) {
        put<uint16_t>(at + DPR_SIZE, DPR_LONG);
        put<uint32_t>(at + DPR_EXTENSION, 0xFFFFFFFF);
    } else {
        put<uint16_t>(at + DPR_SIZE, DPR_SHORT);
    }
    // The no-medium values stay unless the capacity is read.
    uint32_t last_block = 0xFFFFFFFF;
    uint16_t block_length = NO_MEDIUM_BLOCK_LENGTH;
    uint16_t flags = FLAG_REMOVABLE;
    if (read_capacity(last_block, block_length) != STATUS_OK)
        flags |= FLAG_NO_MEDIUM;
    // One cylinder and one head, so sectors per track and the total are
    // both the last block address.
    at = reach(result);
    put<uint16_t>(at + DPR_FLAGS, flags);
    put<uint32_t>(at + DPR_CYLINDERS, 1);
    put<uint32_t>(at + DPR_HEADS, 1);
    put<uint32_t>(at + DPR_SECTORS_PER_TRACK, last_block);
    put<uint32_t>(at + DPR_TOTAL_SECTORS, last_block);
    put<uint32_t>(at + DPR_TOTAL_SECTORS + 4, 0);
    put<uint16_t>(at + DPR_BYTES_PER_SECTOR, block_length);
    return STATUS_OK;
}

void int13_dispatch(biosregs* frame)
{
    use_drive(frame->dl & 0x0F);
    uint8_t function = frame->ah;
    sti();
    // Only the carry flag goes back to the caller, from this slot.
    frame->eflags = FLAG_CF;
    uint8_t status;
    switch (function) {
    case FN_STATUS:
        frame->ah = frame->al = last_status;
        frame->eflags = 0;
        return;
    case FN_CHECK_EXTENSIONS:
        status = frame->bx == 0x55AA ? probe_cdrom() : (uint8_t)STATUS_BAD_PARAMETER;
        break;
    case FN_EXTENDED_READ:
        status = ext_read(far_ptr{frame->si, frame->ds});
        break;
    case FN_DRIVE_PARAMETERS:
        status = get_drive_params(far_ptr{frame->si, frame->ds});
        break;
    default:
        // last_status stays as it was.
        frame->ah = STATUS_BAD_PARAMETER;
        return;
    }
    last_status = status;
    if (status != STATUS_OK) {
        frame->ah = status;
        return;
    }
    frame->eflags = 0;
    if (function == FN_CHECK_EXTENSIONS) {
        frame->bx = 0xAA55;
        frame->ah = 0x21;  // version 2.1 of the extensions
        frame->cx = 0x0001;  // fixed-disk access subset
    } else {
        frame->ax = 0;
    }
}
