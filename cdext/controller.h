// The controller layer: ATAPI CD-ROM drives on the two standard ATA
// controllers, reached by programmed I/O one 16-bit word at a time. It
// offers the resident service three operations that each return a BIOS
// disk status byte (00h for success); everything else here is the layer's
// own working parts, kept below those three.
#pragma once

#include <stdint.h>
#include "platform/x86.h"

// BIOS disk status values produced by this layer.
enum : uint8_t {
    STATUS_OK = 0x00,
    STATUS_BAD_PARAMETER = 0x01,
    STATUS_ADDRESS_MARK = 0x02,
    STATUS_DISK_CHANGED = 0x06,
    STATUS_INVALID_MEDIUM = 0x0C,
    STATUS_CONTROLLER_FAILURE = 0x20,
    STATUS_TIME_OUT = 0x80,
    STATUS_NOT_READY = 0xAA,
};

// Resident state, in the resident head in this order, all zero at load.
// block_length_table: bytes per block of the medium of drive indexes 0-3,
// the ones with a controller.
extern "C" uint16_t block_length_table[4];
// The hooked controller vector as it was before the hook.
extern "C" far_ptr saved_irq_vector;
// The line's bit of the slave controller's mask before the hook (00h: enabled).
extern "C" uint8_t saved_mask_bit;
// Set by irq_handler, cleared just before a read's packet is sent.
extern "C" volatile uint8_t irq_flag;
// The vector (76h or 77h) of the most recent hook.
extern "C" uint8_t irq_vector;

// --- operations offered to the resident service ---------------------------

// The drive of the request being served, which every operation and step
// below works on: one request is served at a time. use_drive sets it and
// its controller's command block base: 1F0h for indexes 0-1, 170h for 2-3,
// 0 for 4-15, which have no controller (the operations then answer 01h and
// touch no port).
extern uint8_t drive_index;
extern uint16_t ata_base;
void use_drive(uint8_t index);

// 00h when the device answers IDENTIFY PACKET DEVICE as a CD-ROM, AAh for any
// other device, else the status of the step that failed.
uint8_t probe_cdrom();
// On 00h sets both outputs and the drive's block_length_table entry; on any
// other status touches none of them.
uint8_t read_capacity(uint32_t& last_block, uint16_t& block_length);
// Reads `count` blocks from first_block into the buffer, one after another.
// count is decremented once for each block stored whole, so on return it
// holds the number of blocks not transferred.
uint8_t read_blocks(uint32_t first_block, uint8_t& count, far_ptr buffer);

// --- the layer's own steps --------------------------------------------------

// Register access (res_registers.cpp).
namespace ata_reg {
enum : uint8_t { DATA = 0, ERROR = 1, FEATURES = 1, BYTE_COUNT_LOW = 4, BYTE_COUNT_HIGH = 5,
                 DEVICE = 6, STATUS = 7, COMMAND = 7 };
enum : uint16_t { ALT_STATUS = 0x206 };
enum : uint8_t { BSY = 0x80, DRDY = 0x40, DRQ = 0x08, ERR = 0x01 };
enum : uint8_t { CMD_PACKET = 0xA0, CMD_IDENTIFY_PACKET = 0xA1 };
}  // namespace ata_reg

void settle();
uint8_t wait_not_busy();
uint8_t wait_ready();
uint8_t wait_data_request();
uint8_t wait_command_end();
// The status value the last pass of a timed wait read.
extern uint8_t last_seen_status;
uint8_t error_to_status();
uint8_t select_device();
// PACKET, then command_packet's six words once the device asks for them.
uint8_t send_packet();
uint16_t read_byte_count();
// The firmware's tick count since midnight (40:6Ch), and the ticks passed
// since an earlier reading of it, across midnight too.
enum : uint32_t { TICKS_PER_DAY = 0x1800B0 };
uint32_t bios_ticks();
uint32_t ticks_since(uint32_t start);

// Packet fields and replies are most significant byte first.
static inline uint16_t swap_bytes(uint16_t v) { return (uint16_t)(v << 8 | v >> 8); }

// Packets (res_packets.cpp): twelve bytes as six words, byte 0 in the low
// half of the first word, fields most significant byte first.
// One request is served at a time, so one packet serves them all.
struct atapi_packet {
    uint16_t words[6];
};
extern atapi_packet command_packet;
void build_read_capacity();
void build_read12(uint32_t first_block, uint8_t count);

// The controller interrupt, hooked only during a read (res_irq.cpp; the
// handler itself is in the resident head).
void hook_irq();
void unhook_irq();
uint8_t wait_irq();
extern "C" void irq_handler();
