# Routines the platform test reaches through the trampoline: an interrupt
# handler and a far-callable routine, both changing registers and flags.
        .code16
        .section .note.GNU-stack,"",@progbits
        .text

# Interrupt handler: AX += BX, CX = DS, sets CF in the stacked flags when
# AX came in odd, returns DX:SI as 1234h:5678h, ES as 0.
        .globl  test_isr
test_isr:
        addw    %bx, %ax
        movw    %ds, %cx
        pushw   %bp
        movw    %sp, %bp
        andw    $0xfffe, 6(%bp)         # clear the caller's CF
        testw   $1, %ax
        jz      1f
        orw     $1, 6(%bp)
1:      popw    %bp
        movw    $0x1234, %dx
        movw    $0x5678, %si
        pushw   $0
        popw    %es
        iret

# Far routine: returns EAX = EBX * 3, EDI = ECX ^ EDX, CF set, DS = 0.
        .globl  test_far
test_far:
        movl    %ebx, %eax
        addl    %ebx, %eax
        addl    %ebx, %eax
        movl    %ecx, %edi
        xorl    %edx, %edi
        pushw   $0
        popw    %ds
        stc
        lret
