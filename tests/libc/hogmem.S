# Stays resident holding all of its memory block but the number of
# paragraphs given in hex on its command line, so that the next program
# gets exactly that much (less one paragraph for the block header).
        .code16
        .section .note.GNU-stack,"",@progbits
        .section .text.start,"ax",@progbits
        .globl  _start
_start:
        movw    $0x81, %si
        xorw    %bx, %bx                # paragraphs to leave
1:      lodsb
        cmpb    $' ', %al
        je      1b
        cmpb    $'0', %al
        jb      2f
        cmpb    $'9', %al
        jbe     3f
        orb     $0x20, %al
        cmpb    $'a', %al
        jb      2f
        cmpb    $'f', %al
        ja      2f
        subb    $('a' - 10 - '0'), %al
3:      subb    $'0', %al
        shlw    $4, %bx
        orb     %al, %bl
        jmp     1b
2:      movw    2, %dx                  # PSP: end of our block
        movw    %cs, %ax
        subw    %ax, %dx
        subw    %bx, %dx                # keep the rest
        movw    $0x3100, %ax
        int     $0x21
