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

uint16_t swap_bytes(uint16_t v) { return (uint16_t)(v << 8 | v >> 8); }

// Selects the device after the controller has gone idle.
uint8_t start_command(uint16_t base, uint8_t index)
{
    uint8_t status = wait_not_busy(base);
    if (status != STATUS_OK)
        return status;
    return select_device(base, index);
}

// PIO data transfer, no overlap, and at most `limit` bytes per data block.
void set_transfer_limit(uint16_t base, uint16_t limit)
{
    outb(0, base + FEATURES);
    outb((uint8_t)limit, base + BYTE_COUNT_LOW);
    outb((uint8_t)(limit >> 8), base + BYTE_COUNT_HIGH);
}

// The pointer `bytes` further on, with the whole paragraphs of its offset
// moved into the segment, so that a block can be stored behind it without
// the offset wrapping round to the segment's start.
far_ptr advanced(far_ptr p, uint16_t bytes)
{
    uint32_t off = (uint32_t)p.off + bytes;
    return far_ptr{(uint16_t)(off & 15), (uint16_t)(p.seg + (uint16_t)(off >> 4))};
}

}  // namespace

uint8_t probe_cdrom(uint8_t index)
{
    uint16_t base = controller_base(index);
    if (base == 0)
        return STATUS_NO_CONTROLLER;
    uint8_t status = start_command(base, index);
    if (status != STATUS_OK)
        return status;
    outb(CMD_IDENTIFY_PACKET, base + COMMAND);
    settle(base);
    status = wait_data_request(base);
    // Neither data nor an error: nothing there took the command (an empty
    // channel or an absent device reads all zero or mirrors its neighbour).
    if (status == STATUS_CONTROLLER_FAILURE)
        return STATUS_NOT_READY;
    if (status != STATUS_OK)
        return status;
    // Only word 0 is examined; the other 255 words are read and dropped, so
    // no 512-byte buffer is needed.
    uint16_t word0 = inw(base + DATA);
    for (uint8_t i = 0; i < 255; ++i)
        inw(base + DATA);
    return (word0 & IDENTIFY_MASK) == IDENTIFY_CDROM ? STATUS_OK : STATUS_NOT_READY;
}

uint8_t read_capacity(uint8_t index, uint32_t& last_block, uint16_t& block_length)
{
    uint16_t base = controller_base(index);
    if (base == 0)
        return STATUS_NO_CONTROLLER;
    atapi_packet packet;
    build_read_capacity(packet);
    uint8_t status = start_command(base, index);
    if (status != STATUS_OK)
        return status;
    set_transfer_limit(base, 8);
    settle(base);
    status = wait_ready(base);
    if (status == STATUS_OK)
        status = send_packet(base, packet);
    if (status != STATUS_OK)
        return status;
    settle(base);
    status = wait_data_request(base);
    if (status != STATUS_OK)
        return status;
    // The reply, most significant byte first: last block address, block length.
    uint16_t last_high = inw(base + DATA), last_low = inw(base + DATA);
    uint16_t length_high = inw(base + DATA), length_low = inw(base + DATA);
    // A block length of 0, or one that does not fit the table's 16 bits,
    // would make every later read transfer nothing: such a medium is
    // refused and the table keeps its entry.
    if (length_high != 0 || length_low == 0)
        return STATUS_INVALID_MEDIUM;
    block_length = swap_bytes(length_low);
    block_length_table[index] = block_length;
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

void drop_words(uint16_t data_port, uint16_t words)
{
    asm volatile("jcxz 2f\n"
                 "1: inw %%dx, %%ax\n"
                 "loop 1b\n"
                 "2:"
                 : "+c"(words) : "d"(data_port) : "ax");
}

// One data block the device offers: `size` bytes, stored at `to` when they
// fit in the current block (its `missing` bytes). A data block that
// announces nothing or more than is missing is read to its end and dropped,
// so the device stays in step and no byte lands outside the block.
uint8_t take_data_block(uint16_t base, uint16_t size, uint16_t missing, far_ptr to)
{
    if (size == 0 || size > missing) {
        drop_words(base + DATA, (uint16_t)((size >> 1) + (size & 1)));
        return STATUS_CONTROLLER_FAILURE;
    }
    set_fs(to.seg);
    read_words(base + DATA, to.off, size >> 1);
    if (size & 1)
        wrfs8((uint8_t)inw(base + DATA), (uint16_t)(to.off + size - 1));
    return STATUS_OK;
}

}  // namespace

uint8_t read_blocks(uint8_t index, uint32_t first_block, uint8_t& count, far_ptr buffer)
{
    uint16_t base = controller_base(index);
    if (base == 0)
        return STATUS_NO_CONTROLLER;
    uint16_t length = block_length_table[index];
    // The position carries into the segment as it advances; a buffer that
    // would run past the top of the address space is refused.
    uint32_t start = ((uint32_t)buffer.seg << 4) + buffer.off;
    if (start + (uint32_t)count * length > ADDRESS_SPACE_END)
        return STATUS_BAD_PARAMETER;
    far_ptr block = advanced(buffer, 0);

    atapi_packet packet;
    build_read12(packet, first_block, count);
    uint8_t status = start_command(base, index);
    if (status != STATUS_OK)
        return status;
    set_transfer_limit(base, length);
    settle(base);
    status = wait_ready(base);
    if (status != STATUS_OK)
        return status;

    hook_irq(index);
    bool hooked = true;
    irq_flag = 0;
    status = send_packet(base, packet);
    uint16_t stored = 0;  // bytes of the current block already stored
    while (status == STATUS_OK && count != 0) {
        if (irq_flag == 0) {
            // Without the first block's interrupt every block waits here,
            // but the hook is taken away only once.
            status = wait_irq(base);
            if (hooked)
                unhook_irq();
            hooked = false;
        } else {
            settle(base);
            status = wait_data_request(base);
        }
        if (status != STATUS_OK)
            break;
        uint16_t size = read_byte_count(base);
        status = take_data_block(base, size, (uint16_t)(length - stored),
                                 far_ptr{(uint16_t)(block.off + stored), block.seg});
        if (status != STATUS_OK)
            break;
        stored += size;
        if (stored == length) {
            --count;
            stored = 0;
            block = advanced(block, length);
        }
    }
    if (hooked)
        unhook_irq();
    return status;
}
