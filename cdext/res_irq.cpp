// The controller interrupt during a read: hooking vector 76h or 77h through
// the kernel with the line unmasked in the slave controller, putting both
// back, and the wait for the first data block's interrupt.
#include "cdext/controller.h"

namespace {

enum : uint16_t { SLAVE_MASK_PORT = 0xA1 };
enum : uint16_t { IRQ_WAIT_TICKS = 18 };

uint8_t line_bit(uint8_t vector) { return vector == 0x76 ? 0x40 : 0x80; }

far_ptr get_vector(uint8_t vector)
{
    uint16_t seg, off;
    uint16_t ax = 0x3500 | vector;
    asm volatile("pushw %%es; int $0x21; movw %%es, %%dx; popw %%es"
                 : "+a"(ax), "=b"(off), "=d"(seg) : : "memory", "cc");
    return far_ptr{off, seg};
}

void set_vector(uint8_t vector, far_ptr handler)
{
    asm volatile("pushw %%ds; movw %%cx, %%ds; int $0x21; popw %%ds"
                 : : "a"((uint16_t)(0x2500 | vector)), "c"(handler.seg), "d"(handler.off)
                 : "memory", "cc");
}

}  // namespace

void hook_irq()
{
    uint8_t vector = drive_index < 2 ? 0x76 : 0x77;
    uint8_t bit = line_bit(vector);
    irq_vector = vector;
    cli();
    saved_irq_vector = get_vector(vector);
    set_vector(vector, far_ptr{(uint16_t)(uintptr_t)irq_handler, get_cs()});
    uint8_t mask = inb(SLAVE_MASK_PORT);
    outb(mask & ~bit, SLAVE_MASK_PORT);
    sti();
    saved_mask_bit = mask & bit;
}

void unhook_irq()
{
    uint8_t bit = line_bit(irq_vector);
    cli();
    uint8_t mask = inb(SLAVE_MASK_PORT);
    outb((mask & ~bit) | saved_mask_bit, SLAVE_MASK_PORT);
    set_vector(irq_vector, saved_irq_vector);
    sti();
}

// Tells the firmware the disk is busy, then polls the flag for up to 18
// ticks; the status decides whether the interrupt came or not.
uint8_t wait_irq()
{
    uint32_t start = bios_ticks();
    bool timed_out;
    uint16_t ax = 0x9000;  // device busy, type 00h: disk
    asm volatile("int $0x15" : "=@ccc"(timed_out), "+a"(ax) : : "memory");
    if (timed_out)
        return STATUS_TIME_OUT;
    while (irq_flag == 0 && ticks_since(start) <= IRQ_WAIT_TICKS) {
    }
    return wait_data_request();
}
