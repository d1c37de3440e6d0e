# The head of the resident part: the jump to the installer (run once, then
# part of the driver's stack, which the linker script lays out from the
# prefix's tail up to the state), the resident state in its fixed order, and
# the one far entry the kernel calls for every request.
#
# Each slot's far pointer names that entry through a segment of its own:
# slot k is (CS + k):(common_entry - 16k), the same bytes in memory. The
# entry works out k from the offset it finds itself running at, goes on in
# the driver's own segment, saves every register, loads DS = ES = CS, moves
# to the driver's own stack (the compiled code needs SS = DS), runs the
# request and returns with RETF. The handler writes its result into the
# saved AX (and DX) on the caller's stack.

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
        # entry_table: offsets here, segments (CS + slot) filled in by the
        # installer
        .irp    slot, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18
        .word   common_entry - 16 * \slot, 0
        .endr
        .long   0, 0                            # slots 19 and 20: none
        .word   common_entry - 16 * 21, 0
        .word   common_entry - 16 * 22, 0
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
common_entry:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        # Entered at common_entry - 16k in segment CS + k: the offset of
        # the next instruction gives k, and CS - k the driver's segment.
        # The stack is reached through SP alone, as the caller promises
        # only that (an address built from all of ESP would fault on a 386
        # when the upper half is not zero).
        callw   1f
1:      popw    %bx
        movw    $1b, %ax
        subw    %bx, %ax
        shrw    $4, %ax                         # the slot
        movw    %cs, %dx
        subw    %ax, %dx
        pushw   %dx
        pushw   $2f
        lretw
2:      movzwl  %ax, %eax
        movw    %ss, %cs:rootfs_saved_ss
        movl    %esp, %cs:rootfs_saved_esp
        movw    %cs, %bx
        movw    %bx, %ds
        movw    %bx, %es
        movw    %bx, %ss                        # the next instruction runs
        movl    $rootfs_stack_top, %esp         # before any interrupt
        cld
        calll   rootfs_request
        lss     %cs:rootfs_saved_esp, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        lretw
        .size   common_entry, .-common_entry
