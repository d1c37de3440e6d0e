// The three requests of the controller layer: the presence check, the
// capacity and the block read, each built from the register steps.
#include "cdext/controller.h"

using namespace ata_reg;

namespace {

// Indexes 4 to 15 have no controller: no port is touched for them.
enum : uint8_t { STATUS_NO_CONTROLLER = STATUS_BAD_PARAMETER };

// IDENTIFY PACKET DEVICE word 0: packet device (10b), type 05h, 12-byte packets.
enum : uint16_t { IDENTIFY_MASK = 0xDF03, IDENTIFY_CDROM = 0x8500 };

// Highest linear address a real-mode far pointer reaches, plus one.
enum : uint32_t { ADDRESS_SPACE_END = 0x10FFF0 };

// A block length above this could wrap the 16-bit offset inside one block,
// whose start is normalised to an offset of at most 15.
enum : uint16_t { LONGEST_BLOCK = 0xFFF1 };

// A transfer the device still offers from an earlier command is read out
// for at most about 5 seconds.
enum : uint16_t { DRAIN_TICKS = 90 };

void drop_words(uint16_t data_port, uint16_t words)
{
    asm volatile("jcxz 2f\n"
                 "1: inw %%dx, %%ax\n"
                 "loop 1b\n"
                 "2:"
                 : "+c"(words) : "d"(data_port) : "ax");
}

// A command that failed part-way, or ended after the caller's last block,
// can leave its data on offer (DRQ set); such a device ignores the next
// command and would hand its old data to the next read. The selected
// device's old data are read out and dropped until the command ends.
uint8_t end_old_transfer()
{
    uint32_t start = bios_ticks();
    for (;;) {
        uint8_t status = wait_not_busy();
        if (status != STATUS_OK || !(last_seen_status & DRQ))
            return status;
        if (ticks_since(start) > DRAIN_TICKS)
            return STATUS_TIME_OUT;
        // At least one word, so a byte count of 0 cannot stall the loop.
        drop_words(ata_base + DATA, (uint16_t)((read_byte_count() >> 1) + 1));
    }
}

// Selects the device after the controller has gone idle, and makes sure it
// has nothing left over from an earlier command.
uint8_t start_command()
{
    uint8_t status = wait_not_busy();
    if (status == STATUS_OK)
        status = select_device();
    if (status == STATUS_OK)
        status = end_old_transfer();
    return status;
}

// The steps before a packet: the device selected and free of old data,
// then PIO data transfer, no overlap, at most `limit` bytes per data block,
// and the device ready for the command.
uint8_t prepare_packet(uint16_t limit)
{
    uint8_t status = start_command();
    if (status != STATUS_OK)
        return status;
    outb(0, ata_base + FEATURES);
    outb((uint8_t)limit, ata_base + BYTE_COUNT_LOW);
    outb((uint8_t)(limit >> 8), ata_base + BYTE_COUNT_HIGH);
    settle();
    return wait_ready();
}

// The far pointer that names a linear address with the largest segment that
// can, so that a block can be stored behind it without the offset wrapping
// round: below FFFF0h the offset is at most 15; above, in the high memory
// area, the segment stays at FFFFh and the offset carries the rest.
far_ptr pointer_to(uint32_t linear)
{
    uint16_t seg = linear >= 0xFFFF0 ? 0xFFFF : (uint16_t)(linear >> 4);
    return far_ptr{(uint16_t)(linear - ((uint32_t)seg << 4)), seg};
}

}  // namespace

uint8_t probe_cdrom()
{
    if (ata_base == 0)
        return STATUS_NO_CONTROLLER;
    uint8_t status = start_command();
    if (status != STATUS_OK)
        return status;
    outb(CMD_IDENTIFY_PACKET, ata_base + COMMAND);
    status = wait_data_request();
    // Neither data nor an error: nothing there took the command (an empty
    // channel or an absent device reads all zero or mirrors its neighbour).
    if (status == STATUS_CONTROLLER_FAILURE)
        return STATUS_NOT_READY;
    if (status != STATUS_OK)
        return status;
    // Only word 0 is examined; the other 255 words are read and dropped, so
    // no 512-byte buffer is needed.
    uint16_t word0 = inw(ata_base + DATA);
    for (uint8_t i = 0; i < 255; ++i)
        inw(ata_base + DATA);
    return (word0 & IDENTIFY_MASK) == IDENTIFY_CDROM ? STATUS_OK : STATUS_NOT_READY;
}

uint8_t read_capacity(uint32_t& last_block, uint16_t& block_length)
{
    if (ata_base == 0)
        return STATUS_NO_CONTROLLER;
    build_read_capacity();
    uint8_t status = prepare_packet(8);
    if (status == STATUS_OK)
        status = send_packet();
    if (status != STATUS_OK)
        return status;
    status = wait_data_request();
    if (status != STATUS_OK)
        return status;
    // The reply, most significant byte first: last block address, block length.
    uint16_t last_high = inw(ata_base + DATA), last_low = inw(ata_base + DATA);
    uint16_t length_high = inw(ata_base + DATA), length_low = inw(ata_base + DATA);
    // A block length of 0, or one that does not fit the table's 16 bits,
    // would make every later read transfer nothing, and one a few bytes
    // short of 64 KiB would wrap the offset inside a block: such a medium
    // is refused and the table keeps its entry.
    uint16_t length = swap_bytes(length_low);
    if (length_high != 0 || length == 0 || length > LONGEST_BLOCK)
        return STATUS_INVALID_MEDIUM;
    block_length = length;
    block_length_table[drive_index] = block_length;
    last_block = (uint32_t)swap_bytes(last_high) << 16 | swap_bytes(last_low);
    return STATUS_OK;
}

namespace {

// Reads `words` words from the data register into FS:at, one port access
// per word.
void read_words(uint16_t data_port, uint16_t at, uint16_t words)
{
    asm volatile("jcxz 2f\n"
                 "1: inw %%dx, %%ax\n"
                 "movw %%ax, %%fs:(%%di)\n"
                 "addw $2, %%di\n"
                 "loop 1b\n"
                 "2:"
                 : "+D"(at), "+c"(words) : "d"(data_port) : "ax", "memory");
}

// One data block the device offers: `size` bytes, stored at `to` when they
// fit in the current block (its `missing` bytes). A data block that
// announces nothing or more than is missing is read to its end and dropped,
// so the device stays in step and no byte lands outside the block.
uint8_t take_data_block(uint16_t size, uint16_t missing, far_ptr to)
{
    if (size == 0 || size > missing) {
        drop_words(ata_base + DATA, (uint16_t)((size >> 1) + (size & 1)));
        return STATUS_CONTROLLER_FAILURE;
    }
    set_fs(to.seg);
    read_words(ata_base + DATA, to.off, size >> 1);
    if (size & 1)
        wrfs8((uint8_t)inw(ata_base + DATA), (uint16_t)(to.off + size - 1));
    return STATUS_OK;
}

}  // namespace

uint8_t read_blocks(uint32_t first_block, uint8_t& count, far_ptr buffer)
{
    if (ata_base == 0)
        return STATUS_NO_CONTROLLER;
    uint16_t length = block_length_table[drive_index];
    // Every byte goes to the linear address the caller's pointer names, on
    // across segments; a buffer that would run past the top of the address
    // space is refused.
    uint32_t block = ((uint32_t)buffer.seg << 4) + buffer.off;
    if (block + (uint32_t)count * length > ADDRESS_SPACE_END)
        return STATUS_BAD_PARAMETER;

    build_read12(first_block, count);
    uint8_t status = prepare_packet(length);
    if (status != STATUS_OK)
        return status;

    hook_irq();
    bool hooked = true;
    irq_flag = 0;
    status = send_packet();
    uint16_t stored = 0;  // bytes of the current block already stored
    while (status == STATUS_OK && count != 0) {
        if (hooked && irq_flag == 0) {
            // The first block's interrupt is awaited once; when it does not
            // come, the device is polled from then on, as it would be after
            // an interrupt: the hook is gone and no wait for it can succeed.
            status = wait_irq();
            unhook_irq();
            hooked = false;
        } else {
            status = wait_data_request();
        }
        if (status != STATUS_OK)
            break;
        uint16_t size = read_byte_count();
        status = take_data_block(size, (uint16_t)(length - stored), pointer_to(block + stored));
        if (status != STATUS_OK)
            break;
        stored += size;
        if (stored == length) {
            --count;
            stored = 0;
            block += length;
        }
    }
    if (hooked)
        unhook_irq();
    // The device may still report a failure after the last block.
    if (status == STATUS_OK)
        status = wait_command_end();
    return status;
}
