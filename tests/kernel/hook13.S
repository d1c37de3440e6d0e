# HOOK13.COM, for the kernel's tests: stays resident with an int 13h handler
# that, on every call and with interrupts disabled, reads and sets a vector
# through int 21h AH=35h/25h (as a disk driver hooking its interrupt line
# does) and counts the calls in which interrupts came back enabled. Run
# again, it prints "calls N, interrupts enabled M" and ends with a near RET
# (through the zero word the kernel leaves on the stack, to INT 20h).

        .code16
        .section .note.GNU-stack,"",@progbits

        .section .text.start,"ax",@progbits
        .globl  _start
_start:
        jmp     install

        .section .resident.head,"ax",@progbits
signature:      .ascii  "HK13"          # handler - 12
calls:          .word   0               # handler - 8
enabled:        .word   0               # handler - 6
old13:          .long   0
handler:
        pushw   %ax
        pushw   %bx
        pushw   %dx
        pushw   %ds
        pushw   %es
        cli
        movw    $0x3576, %ax
        int     $0x21
        pushw   %es
        popw    %ds
        movw    %bx, %dx
        movw    $0x2576, %ax
        int     $0x21
        pushfw
        popw    %ax
        testw   $0x0200, %ax
        jz      1f
        incw    %cs:enabled
1:      incw    %cs:calls
        popw    %es
        popw    %ds
        popw    %dx
        popw    %bx
        popw    %ax
        ljmp    *%cs:old13

        .text
install:
        movw    $0x3513, %ax
        int     $0x21
        cmpl    $0x33314B48, %es:-12(%bx)
        je      report
        movw    %bx, old13
        movw    %es, old13 + 2
        movw    $0x2513, %ax
        movw    $handler, %dx
        int     $0x21
        movw    $hooked, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $__resident_end + 15, %dx
        shrw    $4, %dx
        movw    $0x3100, %ax
        int     $0x21

report:
        pushw   %es:-6(%bx)
        movw    %es:-8(%bx), %ax
        movw    $calls_text, %dx
        call    print_number
        popw    %ax
        movw    $enabled_text, %dx
        call    print_number
        movw    $line_end, %dx
        movb    $0x09, %ah
        int     $0x21
        ret                             # to the INT 20h at the prefix's start

# Prints the $-ended text at DX, then AX in decimal.
print_number:
        pushw   %ax
        movb    $0x09, %ah
        int     $0x21
        popw    %ax
        xorw    %cx, %cx
        movw    $10, %bx
2:      xorw    %dx, %dx
        divw    %bx
        pushw   %dx
        incw    %cx
        testw   %ax, %ax
        jnz     2b
3:      popw    %dx
        addb    $'0', %dl
        movb    $0x02, %ah
        int     $0x21
        loop    3b
        ret

        .section .rodata
hooked:         .ascii  "int 13h hooked\r\n$"
calls_text:     .ascii  "calls $"
enabled_text:   .ascii  ", interrupts enabled $"
line_end:       .ascii  "\r\n$"
