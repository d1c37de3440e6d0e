# The two places where the shell cannot trust compiled code: starting a
# child, after which a kernel need not give back any register but CS:IP,
# and the Ctrl-C vector, which the kernel calls with its own registers.

        .code16
        .section .note.GNU-stack,"",@progbits

        .section .text.run_child,"ax",@progbits
# uint16_t run_child(const char* path, const exec_block* block)
# int 21h AX=4B00h with DS:DX = path and ES:BX = block. Returns 0 when the
# child ran, else the kernel's error code. Every register is saved on our
# own stack, whose place is kept in our segment, so whatever the kernel
# leaves in SS:SP and the segment registers we come back whole.
        .globl  run_child
        .type   run_child, @function
run_child:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movl    %esp, %cs:saved_esp
        movb    $1, %cs:child_running
        movw    %dx, %bx
        movw    %ax, %dx
        movw    $0x4b00, %ax
        int     $0x21
        jc      1f
        xorw    %ax, %ax
1:      movw    %cs, %bx
        cli
        movw    %bx, %ss
        movl    %cs:saved_esp, %esp
        sti
        movw    %bx, %ds
        movw    %bx, %es
        cld
        movb    $0, child_running
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        movw    %ax, 28(%esp)           # into the saved EAX
        popal
        movzwl  %ax, %eax
        retl
        .size   run_child, .-run_child

        .section .text.ctrl_c_entry,"ax",@progbits
# Ctrl-C (int 23h). While a child runs, the kernel's own handler, kept at
# start-up, ends it as it would any program. While the shell itself reads
# a line, returning with IRET makes the kernel read it again: the shell is
# never ended by a key.
        .globl  ctrl_c_entry
        .type   ctrl_c_entry, @function
ctrl_c_entry:
        cmpb    $0, %cs:child_running
        je      1f
        ljmpw   *%cs:kernel_ctrl_c
1:      iretw
        .size   ctrl_c_entry, .-ctrl_c_entry

        .section .bss.run_child,"aw",@nobits
saved_esp:
        .skip   4
        .globl  child_running
child_running:
        .skip   1
        .section .bss.kernel_ctrl_c,"aw",@nobits
        .balign 2
        .globl  kernel_ctrl_c
kernel_ctrl_c:
        .skip   4
