// Installation of CDEXT: puts the service in front of the int 13h handler,
// says so, gives back everything but the resident part and stays resident.
// Nothing here stays in memory.
#include <stdio.h>
#include "cdext/controller.h"
#include "cdext/service.h"
#include "platform/dos.h"

namespace {

far_ptr get_vector(uint8_t vector)
{
    biosregs r;
    initregs(&r);
    r.ax = 0x3500 | vector;
    dos_call(r);
    return far_ptr{r.bx, r.es};
}

void set_vector(uint8_t vector, far_ptr handler)
{
    biosregs r;
    initregs(&r);
    r.ax = 0x2500 | vector;
    r.ds = handler.seg;
    r.dx = handler.off;
    dos_call(r);
}

void free_block(uint16_t segment)
{
    biosregs r;
    initregs(&r);
    r.ah = 0x49;
    r.es = segment;
    dos_call(r);
}

void close_handle(uint16_t handle)
{
    biosregs r;
    initregs(&r);
    r.ah = 0x3E;
    r.bx = handle;
    dos_call(r);
}

[[noreturn]] void stay_resident(uint16_t paragraphs)
{
    biosregs r;
    initregs(&r);
    r.ax = 0x3100;
    r.dx = paragraphs;
    dos_call(r);
    for (;;) {
    }
}

}  // namespace

int main()
{
    uint16_t psp = dos_psp_segment();
    chain_target = get_vector(0x13);
    // The table is filled before the vector points at us: a call that came
    // in between would otherwise read with a block length of 0.
    for (uint8_t i = 0; i < 4; ++i)
        block_length_table[i] = 0x0800;
    resident_stack_segment = get_cs();
    set_vector(0x13, far_ptr{(uint16_t)(uintptr_t)int13_entry, get_cs()});
    puts("BIOS int13h extensions v1.32 for ATAPI CD-ROM drives installed.");
    fflush(stdout);
    free_block(psp_env_segment(psp));
    close_handle(2);
    close_handle(1);
    close_handle(0);
    // Offsets count from the program prefix, so the end of the resident part
    // in paragraphs already includes the prefix's 10h.
    stay_resident((uint16_t)((uintptr_t)__resident_end >> 4));
}
