# The resident head of CDEXT: the jump to the installer at 100h, then the far
# jump to the previous int 13h handler, the int 13h entry, the resident
# state, and the two pieces that must run with unknown segment registers:
# the stub that moves a call for E0h-EFh onto the private stack, and the
# controller interrupt handler.

        .code16
        .section .note.GNU-stack,"",@progbits

        .section .cdext.jump,"ax",@progbits
        jmp     _start

        .section .cdext.head,"awx",@progbits
        .globl  chain_jump, chain_target, int13_entry
chain_jump:
        .byte   0xEA                    # jmp far, target written at installation
chain_target:
        .word   0, 0

# Other drives leave after two compares and the far jump: no register and
# no stack is touched.
int13_entry:
        cmpb    $0xE0, %dl
        jb      chain_jump
        cmpb    $0xF0, %dl
        jae     chain_jump
        jmp     service_entry

        .globl  block_length_table, saved_irq_vector, saved_mask_bit, irq_flag, irq_vector
        .globl  last_status
block_length_table:
        .fill   4, 2, 0
saved_irq_vector:
        .word   0, 0
saved_mask_bit:
        .byte   0
irq_flag:
        .byte   0
irq_vector:
        .byte   0
last_status:
        .byte   0

# Bookkeeping of the stub: whether a call is being served, the caller's
# stack, and the far pointer (offset, segment) that loads the private one.
in_service:
        .byte   0
        .balign 2
caller_stack:
        .long   0                       # ESP
        .word   0                       # SS
        .globl  resident_stack_segment
private_stack:
        .long   resident_stack_top
resident_stack_segment:
        .word   0
# The compiled service follows the head.
        .globl  resident_code
resident_code:

        .section .cdext.code,"ax",@progbits
# The compiled service assumes SS = DS = ES = CS and an ESP whose upper half
# is zero, so the caller's registers are saved on the private stack as a
# biosregs frame: eflags slot, DS, ES, FS, GS, then PUSHAD. The service
# writes the eflags slot as 1 (carry) or 0, and that becomes the caller's
# carry flag; the caller's other flags go back as its INT pushed them.
service_entry:
        cmpb    $0, %cs:in_service
        jne     .Lnested
        movb    $1, %cs:in_service
        movl    %esp, %cs:caller_stack
        movw    %ss, %cs:caller_stack+4
        lssl    %cs:private_stack, %esp
        pushl   %eax                    # the eflags slot
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushal
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cld
        movl    %esp, %eax
        calll   int13_dispatch
        cli
        lfsl    caller_stack, %ebx      # FS:BX = the caller's SS:SP
        movb    40(%esp), %al
        andb    $0xFE, %fs:4(%bx)
        orb     %al, %fs:4(%bx)         # CF into the FLAGS the INT pushed
        popal
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        lssl    %cs:caller_stack, %esp
        movb    $0, %cs:in_service
        iret

# A call for E0h-EFh while one is being served (from an interrupt handler or
# a hooked int 15h) would overwrite the private stack: refuse it with
# AH = AAh (drive not ready) and CF set, on the caller's stack.
.Lnested:
        pushw   %bp
        movw    %sp, %bp
        orb     $1, 6(%bp)
        popw    %bp
        movb    $0xAA, %ah
        iret

# Controller interrupt, hooked only while a read waits for its first block.
# It keeps every register; the next status read clears the device's request.
        .globl  irq_handler
irq_handler:
        pushl   %eax
        movb    $0x20, %al
        outb    %al, $0x20              # master end of interrupt comes first
        cmpb    $0x77, %cs:irq_vector
        jne     1f
        movb    $0x0B, %al
        outb    %al, $0xA0              # read the slave's in-service register
        inb     $0xA0, %al
        testb   $0x80, %al
        jz      2f                      # IRQ 15 not in service: spurious
1:      movb    $1, %cs:irq_flag
        movb    $0x20, %al
        outb    %al, $0xA0
        movw    $0x9100, %ax            # interrupt complete, disk
        int     $0x15
2:      popl    %eax
        iret

# The private stack, first in the resident part and below everything else in
# it, so that running over its end can reach neither code nor state, only the
# head of the program prefix (a test checks that the deepest calls leave the
# stack's lowest 256 bytes and that head untouched). It begins at 5Ch, in the
# prefix's tail (its file control blocks and command tail, free once the
# program is installed), runs over the jump at 100h, which is not needed
# again, and ends in the image. Its size: the deepest use of the service with
# firmware and kernel services and hardware interrupts taking 256 bytes below
# the SP they find (about 400 bytes, measured by cdext_bench; the controller's
# interrupt adds its own 10 bytes to that when it comes at the deepest
# point), and 256 bytes to spare.
        .set    RESIDENT_STACK_BYTES, 676
        .set    PREFIX_TAIL, 0x5C
        .globl  resident_stack, resident_stack_top
        .set    resident_stack, PREFIX_TAIL
        .section .cdext.stack,"aw",@progbits
        .balign 4
        .fill   RESIDENT_STACK_BYTES - (0x104 - PREFIX_TAIL), 1, 0
resident_stack_top:
