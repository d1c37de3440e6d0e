// The two packet commands the layer sends: READ CAPACITY and READ(12).
#include "cdext/controller.h"

namespace {

enum : uint8_t { OP_READ_CAPACITY = 0x25, OP_READ12 = 0xA8 };

// Every field not set is zero.
void start_packet(uint8_t opcode)
{
    for (uint8_t i = 1; i < 6; ++i)
        command_packet.words[i] = 0;
    command_packet.words[0] = opcode;
}

}  // namespace

atapi_packet command_packet;

void build_read_capacity()
{
    start_packet(OP_READ_CAPACITY);
}

// Bytes 2-5 hold the block address, byte 9 the number of blocks.
void build_read12(uint32_t first_block, uint8_t count)
{
    start_packet(OP_READ12);
    command_packet.words[1] = swap_bytes((uint16_t)(first_block >> 16));
    command_packet.words[2] = swap_bytes((uint16_t)first_block);
    command_packet.words[4] = (uint16_t)count << 8;
}
