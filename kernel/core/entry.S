# The kernel's ways in and out: the start from the boot sector, the int 21h
# entry (registers pushed on the caller's stack, a stack of the kernel's
# own per nesting level, the dispatcher in C++, and back through the frame
# it names, which is another program's after a load or an end), int 23h
# raised after a function saw Ctrl-C, and the small vectors the kernel owns.

        .code16
        .section .note.GNU-stack,"",@progbits

        .set    KERNEL_SEG, 0x0060
        .set    STACK_SIZE, 0x800
        .set    STACK_LEVELS, 3

        .section .text.start,"ax",@progbits
        .globl  _start
_start:
        cli
        movw    $KERNEL_SEG, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movl    $stacks_end, %esp
        cld
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        # The stacks hold a pattern, so that how deep they were used can be
        # read from memory (the kernel's bench does).
        movw    $kernel_stacks, %di
        movw    $STACK_SIZE * STACK_LEVELS, %cx
        movb    $0x5A, %al
        rep stosb
        movzbl  %dl, %eax
        sti
        calll   kernel_main
1:      hlt
        jmp     1b

        .text
        .globl  int21_entry
int21_entry:
        pushw   %es
        pushw   %ds
        pushw   %bp
        pushw   %di
        pushw   %si
        pushw   %dx
        pushw   %cx
        pushw   %bx
        pushw   %ax
        movw    %sp, %ax
        movw    %ss, %dx
        movw    %cs:kernel_depth, %bx
        cmpw    $STACK_LEVELS, %bx
        jb      1f
        movw    $STACK_LEVELS - 1, %bx
1:      incw    %cs:kernel_depth
        imulw   $STACK_SIZE, %bx, %bx
        negw    %bx
        addw    $stacks_end, %bx
        movw    $KERNEL_SEG, %cx
        movw    %cx, %ds
        movw    %cx, %es
        movw    %cx, %ss
        movw    %bx, %sp
        movzwl  %sp, %esp
        cld
        cmpw    $1, kernel_depth
        jne     2f
        movw    %sp, outer_sp
2:      movzwl  %ax, %eax
        movzwl  %dx, %edx
        calll   int21_dispatch
.Lafter:
        cli
        decw    kernel_depth
        movl    %eax, %edx
        shrl    $16, %edx
        movw    %dx, %ss
        movw    %ax, %sp
        popw    %ax
        popw    %bx
        popw    %cx
        popw    %dx
        popw    %si
        popw    %di
        popw    %bp
        popw    %ds
        popw    %es
        cmpb    $0, %cs:ctrl_c_raise
        jne     .Lctrl_c
        iret

# A function saw Ctrl-C: the registers are the caller's again; int 23h
# decides. IRET (or RETF with CF clear) runs the function again; RETF with
# CF set ends the program.
.Lctrl_c:
        movb    $0, %cs:ctrl_c_raise
        movw    %sp, %cs:ctrl_c_sp
        int     $0x23
        jc      3f
        cmpw    %cs:ctrl_c_sp, %sp
        je      int21_entry
        addw    $2, %sp
        jmp     int21_entry
3:      cmpw    %cs:ctrl_c_sp, %sp
        je      int21_entry
        addw    $2, %sp
        movb    $1, %cs:ctrl_c_kill
        movw    $0x4C00, %ax
        jmp     int21_entry

# Leaves the outermost int 21h call through another frame (eax = SS:SP),
# whatever the kernel's stack held: Abort at a disk error.
        .globl  unwind_to_exit
unwind_to_exit:
        cli
        movw    outer_sp, %sp
        movw    $1, kernel_depth
        jmp     .Lafter

# Starts the first program through its frame.
        .globl  enter_frame
enter_frame:
        cli
        movw    $1, kernel_depth
        jmp     .Lafter

        .globl  restart_root
restart_root:
        cli
        movw    $KERNEL_SEG, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movl    $stacks_end, %esp
        movw    $0, kernel_depth
        sti
        calll   kernel_main_loop
4:      hlt
        jmp     4b

        .globl  int20_entry
int20_entry:
        movw    $0x4C00, %ax
        jmp     int21_entry

        .globl  int0_entry
int0_entry:
        movb    $1, %cs:divide_error
        movw    $0x4C00, %ax
        jmp     int21_entry

        .globl  int23_default
int23_default:
        stc
        lret

        .globl  int24_default
int24_default:
        movb    $3, %al
        iret

        .globl  int22_entry
int22_entry:
        jmp     restart_root

        .data
        .globl  kernel_depth, ctrl_c_raise, ctrl_c_kill, divide_error
kernel_depth:   .word 0
outer_sp:       .word 0
ctrl_c_sp:      .word 0
ctrl_c_raise:   .byte 0
ctrl_c_kill:    .byte 0
divide_error:   .byte 0

        .section .bss.stacks,"aw",@nobits
        .balign 16
        .globl  kernel_stacks
kernel_stacks:
        .space  STACK_SIZE * STACK_LEVELS
stacks_end:
