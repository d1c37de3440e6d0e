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

}  // namespace

uint8_t ext_read(uint8_t index, far_ptr packet)
{
    set_fs(packet.seg);
    if (rdfs8(packet.off + DAP_SIZE) < DAP_MIN_SIZE)
        return STATUS_BAD_PARAMETER;
    uint8_t asked = rdfs8(packet.off + DAP_COUNT);
    far_ptr buffer{rdfs16(packet.off + DAP_BUFFER), rdfs16(packet.off + DAP_BUFFER + 2)};
    uint32_t first_block = rdfs32(packet.off + DAP_BLOCK);
    uint8_t left = asked;
    // READ(12) carries 32 bits of block address: a block beyond them is
    // refused, with nothing read, rather than read from the low half.
    uint8_t status = rdfs32(packet.off + DAP_BLOCK_HIGH) != 0
                         ? (uint8_t)STATUS_BAD_PARAMETER
                         : read_blocks(index, first_block, left, buffer);
    set_fs(packet.seg);
    wrfs8((uint8_t)(asked - left), packet.off + DAP_COUNT);
    return status;
}

// A drive without a readable medium still succeeds, with the no-medium values.
uint8_t get_drive_params(uint8_t index, far_ptr result)
{
    set_fs(result.seg);
    uint16_t size = rdfs16(result.off + DPR_SIZE);
    if (size < DPR_SHORT)
        return STATUS_BAD_PARAMETER;
    if (size >= DPR_LONG) {
        wrfs16(DPR_LONG, result.off + DPR_SIZE);
        wrfs32(0xFFFFFFFF, result.off + DPR_EXTENSION);
    } else {
        wrfs16(DPR_SHORT, result.off + DPR_SIZE);
    }
    uint32_t last_block;
    uint16_t block_length;
    uint16_t flags = FLAG_REMOVABLE;
    if (read_capacity(index, last_block, block_length) != STATUS_OK) {
        flags |= FLAG_NO_MEDIUM;
        last_block = 0xFFFFFFFF;
        block_length = NO_MEDIUM_BLOCK_LENGTH;
    }
    // One cylinder and one head, so sectors per track and the total are
    // both the last block address.
    set_fs(result.seg);
    wrfs16(flags, result.off + DPR_FLAGS);
    wrfs32(1, result.off + DPR_CYLINDERS);
    wrfs32(1, result.off + DPR_HEADS);
    wrfs32(last_block, result.off + DPR_SECTORS_PER_TRACK);
    wrfs32(last_block, result.off + DPR_TOTAL_SECTORS);
    wrfs32(0, result.off + DPR_TOTAL_SECTORS + 4);
    wrfs16(block_length, result.off + DPR_BYTES_PER_SECTOR);
    return STATUS_OK;
}

void int13_dispatch(biosregs* frame)
{
    uint8_t index = frame->dl & 0x0F;
    uint8_t function = frame->ah;
    sti();
    frame->eflags |= FLAG_CF;
    uint8_t status;
    switch (function) {
    case FN_STATUS:
        frame->ah = frame->al = last_status;
        frame->eflags &= ~FLAG_CF;
        return;
    case FN_CHECK_EXTENSIONS:
        status = frame->bx == 0x55AA ? probe_cdrom(index) : (uint8_t)STATUS_BAD_PARAMETER;
        break;
    case FN_EXTENDED_READ:
        status = ext_read(index, far_ptr{frame->si, frame->ds});
        break;
    case FN_DRIVE_PARAMETERS:
        status = get_drive_params(index, far_ptr{frame->si, frame->ds});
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
    frame->eflags &= ~FLAG_CF;
    if (function == FN_CHECK_EXTENSIONS) {
        frame->bx = 0xAA55;
        frame->ah = 0x21;  // version 2.1 of the extensions
        frame->cx = 0x0001;  // fixed-disk access subset
    } else {
        frame->ax = 0;
    }
}
