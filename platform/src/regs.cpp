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

// Both copies move double words with one string instruction, then the last
// 0 to 3 bytes with another: a byte loop costs some eight instructions a
// byte, and resident code copies whole request frames and records in and
// out on every call; double words take half the stores of words. DF is
// clear by the calling convention. The segment goes through AX, which then
// keeps the count's low bits: left to choose, the compiler takes a register
// it must save and restore.
void far_copy_in(void* dst, far_ptr src, uint16_t n)
{
    asm volatile("pushw %%ds\n\t"
                 "movw %w[seg], %%ds\n\t"
                 "movb %%cl, %%al\n\t"
                 "shrw $2, %%cx\n\t"
                 "rep movsl\n\t"
                 "andb $3, %%al\n\t"
                 "movb %%al, %%cl\n\t"
                 "rep movsb\n\t"
                 "popw %%ds"
                 : "+D"(dst), "+S"(src.off), "+c"(n), [seg] "+a"(src.seg)
                 :
                 : "memory", "cc");
}

void far_copy_out(far_ptr dst, const void* src, uint16_t n)
{
    asm volatile("pushw %%es\n\t"
                 "movw %w[seg], %%es\n\t"
                 "movb %%cl, %%al\n\t"
                 "shrw $2, %%cx\n\t"
                 "rep movsl\n\t"
                 "andb $3, %%al\n\t"
                 "movb %%al, %%cl\n\t"
                 "rep movsb\n\t"
                 "popw %%es"
                 : "+D"(dst.off), "+S"(src), "+c"(n), [seg] "+a"(dst.seg)
                 :
                 : "memory", "cc");
}
