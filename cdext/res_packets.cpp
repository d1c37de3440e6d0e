// The two packet commands the layer sends: READ CAPACITY and READ(12).
#include "cdext/controller.h"

namespace {

enum : uint8_t { OP_READ_CAPACITY = 0x25, OP_READ12 = 0xA8 };

uint16_t swap_bytes(uint16_t v) { return (uint16_t)(v << 8 | v >> 8); }

void clear(atapi_packet& packet)
{
    for (uint8_t i = 0; i < 6; ++i)
        packet.words[i] = 0;
}

}  // namespace

void build_read_capacity(atapi_packet& packet)
{
    clear(packet);
    packet.words[0] = OP_READ_CAPACITY;
}

// Bytes 2-5 hold the block address, byte 9 the number of blocks.
void build_read12(atapi_packet& packet, uint32_t first_block, uint8_t count)
{
    clear(packet);
    packet.words[0] = OP_READ12;
    packet.words[1] = swap_bytes((uint16_t)(first_block >> 16));
    packet.words[2] = swap_bytes((uint16_t)first_block);
    packet.words[4] = (uint16_t)count << 8;
}
