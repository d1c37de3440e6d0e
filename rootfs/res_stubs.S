# The head of the resident part: the jump to the installer (run once, then
# part of the driver's stack, which the linker script lays out from the
# prefix's tail up to the state), the resident state in its fixed order, and
# the far entry points the kernel calls.
#
# Each entry pushes its slot number and joins one common path, which saves
# every register, loads DS = ES = CS, moves to the driver's own stack (the
# compiled code needs SS = DS), runs the request and returns with RETF. The
# handler writes its result into the saved AX (and DX) on the caller's stack.

        .code16
        .section .note.GNU-stack,"",@progbits

        .section .resident.jump,"ax",@progbits
        jmp     _start

        .section .resident.head,"aw",@progbits
        .balign 4
        .globl  rootfs_state
rootfs_state:
        .word   rootfs_scratch, 0               # scratch_entry
        .long   0                               # mount_table
        .long   0                               # critical_error_routine
        .asciz  "DRV:A"                         # raw_volume_name
        .byte   0                               # last_error
        # status_map: BIOS disk statuses 01h to 0Ch as critical-error codes
        .byte   0x0C, 0x0B, 0x00, 0x08, 0x02, 0x02, 0x0C, 0x0C, 0x0C, 0x08, 0x08, 0x07
        .asciz  "KELVORIN"                      # volume_signature
        # entry_table: offsets here, segments filled in by the installer
        .irp    slot, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18
        .word   entry_\slot, 0
        .endr
        .long   0, 0                            # slots 19 and 20: none
        .word   entry_21, 0
        .word   entry_22, 0
        .byte   0x80                            # status_drive
        .asciz  "RFS"                           # registration record

        .globl  rootfs_saved_esp, rootfs_saved_ss
rootfs_saved_esp:
        .long   0
rootfs_saved_ss:
        .word   0
        .globl  rootfs_state_end
rootfs_state_end:

        .section .resident.stubs,"ax",@progbits
        .irp    slot, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,21,22
entry_\slot:
        pushw   $\slot
        jmp     common_entry
        .endr

common_entry:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        # The slot, above the saved registers. The caller promises only SP:
        # an address built from all of ESP would fault on a 386 when the
        # upper half is not zero, so the frame is reached through BP.
        movw    %sp, %bp
        movzwl  40(%bp), %ebx
        movw    %ss, %cs:rootfs_saved_ss
        movl    %esp, %cs:rootfs_saved_esp
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss                        # the next instruction runs
        movl    $rootfs_stack_top, %esp         # before any interrupt
        cld
        movl    %ebx, %eax
        calll   rootfs_request
        lss     %cs:rootfs_saved_esp, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        addw    $2, %sp                         # the slot
        lretw
        .size   common_entry, .-common_entry
