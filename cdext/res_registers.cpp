// Register access to the ATA controllers: the command block bases, settling,
// the timed waits on the BIOS tick count, error mapping, device selection
// and the packet phase.
#include "cdext/controller.h"

using namespace ata_reg;

namespace {

// Limits of the timed waits, in BIOS ticks (about 1 and 5 seconds).
enum : uint16_t { READY_TICKS = 18, DATA_BUSY_TICKS = 90 };

// Waits until the bit of `mask` reads as wanted, BSY clear or DRDY set,
// reading Status first on every pass.
uint8_t timed_wait(uint8_t mask, uint8_t limit)
{
    uint8_t want = mask & DRDY;
    uint32_t start = bios_ticks();
    for (;;) {
        uint8_t status = inb(ata_base + STATUS);
        last_seen_status = status;
        if ((status & mask) == want)
            return STATUS_OK;
        if (ticks_since(start) > limit)
            return STATUS_TIME_OUT;
    }
}

}  // namespace

uint8_t last_seen_status;
uint8_t drive_index;
uint16_t ata_base;

// The firmware's tick count, read from its data area (40:6Ch) rather than
// through int 1Ah AH=00h: that call also hands over, and clears, the flag
// the timer sets at midnight, and the kernel learns of a new day only from
// that flag. One 32-bit load cannot be split by the timer interrupt.
uint32_t bios_ticks()
{
    set_gs(0x40);
    return rdgs32(0x6C);
}

// Ticks since `start`; the count wraps to 0 at midnight, and a wait that
// spans it still lasts its length.
uint32_t ticks_since(uint32_t start)
{
    uint32_t passed = bios_ticks() - start;
    if ((int32_t)passed < 0)
        passed += TICKS_PER_DAY;
    return passed;
}

void use_drive(uint8_t index)
{
    drive_index = index;
    ata_base = index < 2 ? 0x1F0 : index < 4 ? 0x170 : 0;
}

// About 400 ns: four reads of Alternate Status, which leave the interrupt alone.
void settle()
{
    for (uint8_t i = 0; i < 4; ++i)
        inb(ata_base + ALT_STATUS);
}

uint8_t wait_not_busy()
{
    return timed_wait(BSY, READY_TICKS);
}

uint8_t wait_ready()
{
    return timed_wait(DRDY, READY_TICKS);
}

// BSY clear within `limit` ticks, then ERR decides. ERR always fails the
// step, even when the error register names no cause, so that a device error
// never reads as success.
uint8_t wait_without_error(uint8_t limit)
{
    uint8_t result = timed_wait(BSY, limit);
    if (result != STATUS_OK)
        return result;
    if (last_seen_status & ERR) {
        result = error_to_status();
        return result != STATUS_OK ? result : (uint8_t)STATUS_CONTROLLER_FAILURE;
    }
    return STATUS_OK;
}

// Data are awaited, once the device has had time to show BSY: the first
// status with BSY clear decides.
uint8_t wait_data_request()
{
    settle();
    uint8_t result = wait_without_error(DATA_BUSY_TICKS);
    if (result != STATUS_OK)
        return result;
    if (!(last_seen_status & DRQ))
        return STATUS_CONTROLLER_FAILURE;
    settle();
    return STATUS_OK;
}

// A device may report an error after its last data block.
uint8_t wait_command_end()
{
    return wait_without_error(READY_TICKS);
}

// The lowest set bit of the error register decides.
uint8_t error_to_status()
{
    static const uint8_t by_bit[8] = {
        STATUS_ADDRESS_MARK,   // illegal length
        STATUS_INVALID_MEDIUM, // end of medium
        STATUS_BAD_PARAMETER,  // command aborted
        STATUS_DISK_CHANGED,   // media change requested
        STATUS_ADDRESS_MARK,   // sense key bit 0
        STATUS_DISK_CHANGED,   // sense key bit 1
        STATUS_ADDRESS_MARK,   // sense key bit 2
        STATUS_ADDRESS_MARK,   // sense key bit 3
    };
    uint8_t error = inb(ata_base + ERROR);
    return error ? by_bit[__builtin_ctz(error)] : (uint8_t)STATUS_OK;
}

// 0Eh selects the master, 1Eh the slave.
uint8_t select_device()
{
    outb((drive_index & 1) ? 0x1E : 0x0E, ata_base + DEVICE);
    settle();
    return wait_not_busy();
}

uint8_t send_packet()
{
    outb(CMD_PACKET, ata_base + COMMAND);
    uint8_t status = wait_data_request();
    if (status != STATUS_OK)
        return status;
    for (uint8_t i = 0; i < 6; ++i)
        outw(command_packet.words[i], ata_base + DATA);
    return STATUS_OK;
}

uint16_t read_byte_count()
{
    return (uint16_t)(inb(ata_base + BYTE_COUNT_HIGH) << 8 | inb(ata_base + BYTE_COUNT_LOW));
}
