// Exercises the platform layer on a real kernel: the interrupt trampoline
// through a hooked vector, the far-call trampoline, far memory and the PSP.
#include <stdio.h>
#include "platform/dos.h"

extern "C" char test_isr[];
extern "C" char test_far[];

namespace {
uint16_t near_offset(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }
}

int main()
{
    biosregs r;

    // Hook vector 60h with our handler through the kernel.
    initregs(&r);
    r.ax = 0x2560;
    r.dx = near_offset(test_isr);
    dos_call(r);

    static const uint16_t inputs[] = {0x1000, 0x1001};
    for (uint16_t ax : inputs) {
        initregs(&r);
        r.ax = ax;
        r.bx = 0x0200;
        r.ds = get_ds();
        intcall(0x60, &r, &r);
        printf("isr ax=%X cf=%d cx_is_ds=%d dx=%X si=%X es=%X\n", r.ax, carry(r) ? 1 : 0, r.cx == get_ds(), r.dx,
               r.si, r.es);
    }

    initregs(&r);
    r.ebx = 0x01000001;
    r.ecx = 0xF0F0F0F0;
    r.edx = 0x0F0F0F00;
    biosregs out;
    farcall(static_cast<uint32_t>(get_cs()) << 16 | near_offset(test_far), &r, &out);
    printf("far eax=%X edi=%X cf=%d ds=%X in_untouched=%d\n", out.eax, out.edi, carry(out) ? 1 : 0, out.ds,
           r.eax == 0);

    // DOS version through the ordinary path: a real kernel answers.
    initregs(&r);
    r.ah = 0x30;
    dos_call(r);
    printf("version_major_nonzero=%d\n", r.al != 0);

    // Far memory: write into a scratch area through FS, read back near.
    static uint8_t scratch[8];
    far_ptr p = make_far(get_ds(), near_offset(scratch));
    set_fs(p.seg);
    wrfs32(0xCAFEBABE, p.off);
    wrfs16(0x1122, p.off + 4);
    wrfs8(0x33, p.off + 6);
    printf("far mem %X %X %X near %X\n", rdfs32(p.off), rdfs16(p.off + 4), rdfs8(p.off + 6), scratch[0]);
    uint8_t copy[4] = {9, 8, 7, 6};
    far_copy_out(p, copy, 4);
    uint8_t back[4];
    far_copy_in(back, p, 4);
    printf("copy %X %X %X %X\n", back[0], back[1], back[2], back[3]);

    // The PSP: our own segment, the tail as typed, and vector 60h as set.
    printf("psp_is_cs=%d\n", dos_psp_segment() == get_cs());
    set_fs(0);
    printf("vector60=%d\n", rdfs16(0x60 * 4) == near_offset(test_isr) && rdfs16(0x60 * 4 + 2) == get_cs());
    return 0;
}
