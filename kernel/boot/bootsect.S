# The boot sector: moves itself out of the kernel's way, loads the kernel
# from the sectors behind it to 0060h:0000h and enters it with DL = the
# boot drive. Reads with int 13h AH=42h when AH=41h offers it, else AH=02h
# with the geometry AH=08h reports. The image builder writes the kernel's
# sector count into `kernel_sectors`.

        .code16
        .section .note.GNU-stack,"",@progbits
        .section .text.boot,"ax",@progbits

        .set    RELOC_SEG, 0x8000
        .set    KERNEL_SEG, 0x0060

        .globl  _start
_start:
        cli
        xorw    %ax, %ax
        movw    %ax, %ds
        movw    %ax, %ss
        movw    $0x7C00, %sp
        movw    $RELOC_SEG, %ax
        movw    %ax, %es
        movw    $0x7C00, %si
        xorw    %di, %di
        movw    $256, %cx
        cld
        rep movsw
        ljmp    $RELOC_SEG, $relocated

relocated:
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %ss
        movw    $0xFC00, %sp
        sti
        movb    %dl, drive

        movb    $0x41, %ah
        movw    $0x55AA, %bx
        int     $0x13
        jc      use_chs
        cmpw    $0xAA55, %bx
        jne     use_chs
        testb   $1, %cl
        jz      use_chs
        movb    $1, extended
        jmp     load

use_chs:
        movb    $0x08, %ah
        movb    drive, %dl
        xorw    %di, %di
        movw    %di, %es
        int     $0x13
        jc      fail
        andb    $0x3F, %cl
        movb    %cl, sectors_per_track
        incb    %dh
        movb    %dh, heads

load:
        movw    kernel_sectors, %cx
        jcxz    fail
1:      pushw   %cx
        call    read_sector
        popw    %cx
        addw    $0x20, dap_segment
        incl    dap_lba
        loop    1b
        movb    drive, %dl
        ljmp    $KERNEL_SEG, $0

# One sector at dap_lba to dap_segment:0, three tries.
read_sector:
        movw    $3, %bp
2:      cmpb    $0, extended
        je      3f
        movw    $dap, %si
        movb    $0x42, %ah
        movb    drive, %dl
        int     $0x13
        jnc     5f
        jmp     4f
3:      movl    dap_lba, %eax
        xorl    %edx, %edx
        movzbl  sectors_per_track, %ecx
        divl    %ecx
        incb    %dl
        movb    %dl, %cl                # sector
        xorl    %edx, %edx
        movzbl  heads, %ebx
        divl    %ebx                    # eax cylinder, dl head
        movb    %dl, %dh
        movb    %al, %ch
        shlb    $6, %ah
        orb     %ah, %cl
        movb    drive, %dl
        movw    dap_segment, %es
        xorw    %bx, %bx
        movw    $0x0201, %ax
        int     $0x13
        jnc     5f
4:      xorb    %ah, %ah
        movb    drive, %dl
        int     $0x13
        decw    %bp
        jnz     2b
        jmp     fail
5:      ret

fail:
        movw    $message, %si
6:      lodsb
        testb   %al, %al
        jz      7f
        movb    $0x0E, %ah
        movw    $0x0007, %bx
        int     $0x10
        jmp     6b
7:      hlt
        jmp     7b

message:
        .asciz  "Boot error\r\n"
drive:  .byte   0
extended: .byte 0
sectors_per_track: .byte 63
heads:  .byte   16
        .balign 4
dap:    .byte   0x10, 0
        .word   1, 0
dap_segment: .word KERNEL_SEG
dap_lba: .long  1, 0

        .org    0x1B0
        .globl  kernel_sectors
kernel_sectors: .word 0
        .org    0x1FE
        .byte   0x55, 0xAA
