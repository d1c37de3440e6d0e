# Program entry at 100h.  The kernel starts a .COM with CS = DS = ES = SS =
# its PSP and the stack at the top of the segment.  Here the stack moves to
# the top of what the program needs (or of what it was given, if less), bss
# is cleared, and the C++ start-up takes over.

        .code16
        .section .note.GNU-stack,"",@progbits

        .section .text.start,"ax",@progbits
        .globl  _start
_start:
        cld
        movw    2, %ax                  # PSP: segment just past our memory
        movw    %cs, %bx
        subw    %bx, %ax                # paragraphs we own
        cmpw    $0x0fff, %ax
        jb      1f
        movw    $0x0fff, %ax            # one segment at most (FFF0h bytes)
1:      shlw    $4, %ax
        movw    $__stack_top, %dx
        cmpw    %dx, %ax
        jae     2f
        movw    %ax, %dx                # less than wanted: heap shrinks
2:      cmpw    $__bss_end + 0x200, %dx
        jb      .Lno_memory
        movzwl  %dx, %esp
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movw    %dx, __memory_top
        calll   __libc_start
        # not reached: __libc_start ends through exit()

.Lno_memory:
        movw    $.Lmsg, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4cff, %ax
        int     $0x21

        .section .rodata.start,"a",@progbits
.Lmsg:  .ascii  "Not enough memory\r\n$"
