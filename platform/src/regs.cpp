// Register-struct set-up and far byte copies.
#include "platform/intcall.h"
#include "platform/x86.h"

void initregs(biosregs* r)
{
    // Whole registers rather than a byte loop: every kernel call of the
    // C library starts here, and a file read through 512-byte pieces makes
    // one call per piece.
    r->edi = r->esi = r->ebp = r->_esp = 0;
    r->ebx = r->edx = r->ecx = r->eax = 0;
    r->ds = r->es = get_ds();
    r->fs = get_fs();
    r->gs = get_gs();
    r->eflags = get_flags() & ~FLAG_CF;
}

void far_copy_in(void* dst, far_ptr src, uint16_t n)
{
    uint16_t saved = get_fs();
    set_fs(src.seg);
    uint8_t* d = static_cast<uint8_t*>(dst);
    for (uint16_t i = 0; i < n; ++i)
        d[i] = rdfs8(src.off + i);
    set_fs(saved);
}

void far_copy_out(far_ptr dst, const void* src, uint16_t n)
{
    uint16_t saved = get_fs();
    set_fs(dst.seg);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    for (uint16_t i = 0; i < n; ++i)
        wrfs8(s[i], dst.off + i);
    set_fs(saved);
}
