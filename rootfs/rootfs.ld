/* ROOTFS.COM: the resident part first, right behind the prefix, then the
 * installer, which is given back when the driver terminates and stays
 * resident.
 *
 *   5Ch   guard word, written by the installer
 *   60h   the resident stack begins in the prefix's tail (its file control
 *         blocks and command tail, not needed once the command line is read)
 *   100h  jump to the installer, later part of the stack
 *   104h  the rest of the stack, up to rootfs_stack_top
 *         resident state, entry stubs
 *         resident code and data (the res_*.cpp objects, and the far copies
 *         and memory functions they use)
 *         __resident_end: the paragraphs kept, prefix included
 *         installer: start-up, code, data, bss, heap, stack */

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)
EXTERN(_start)

PROVIDE(__heap_size = 0x400);
PROVIDE(__stack_size = 0x400);
/* The deepest requests measured reach 458 bytes below the stack's top (an
 * update of a file's entry six levels deep, found through its path while
 * the read of a directory on the way fails and is retried), 256 of them
 * used by the kernel's critical-error routine that they call (services and
 * interrupts may use that much below the caller); 256 bytes more are kept
 * to spare. The stack lies below everything else resident:
 * running over its end reaches the guard word, then only the prefix's head,
 * never code, state or a mount record. */
PROVIDE(__resident_stack_size = 716);
rootfs_stack_guard = 0x5C;
rootfs_stack_bottom = 0x60;

SECTIONS
{
  . = 0x100;
  __image_start = .;

  .resident : {
    KEEP(*(.resident.jump))
    . = ALIGN(4);
    /* Inside the section, . counts from its start at the image's. */
    . = rootfs_stack_bottom + __resident_stack_size - __image_start;
    rootfs_stack_top = ABSOLUTE(.);
    KEEP(*(.resident.head))
    KEEP(*(.resident.stubs))
    *res_*.o(.text .text.* .rodata .rodata.* .data .data.*)
    *libplatform.a:platform_src_regs.cpp.o(.text._Z11far_copy_inPv7far_ptrt .text._Z12far_copy_out7far_ptrPKvt)
    *libc.a:libc_src_string.cpp.o(.text.memcpy .text.memset)
    rootfs_variables = .;
    *res_*.o(.bss .bss.* COMMON)
    . = ALIGN(16);
    __resident_end = .;
  }

  .start : { KEEP(*(.text.start)) }
  .text : {
    *(.text.startup .text.startup.*)
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : {
    *(.data .data.*)
    . = ALIGN(2);
  }
  __image_end = .;

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }

  __heap_start = __bss_end;
  __heap_end = __heap_start + __heap_size;
  __stack_top = ALIGN(__heap_end + __stack_size, 16);

  .unwanted : { *(.iplt) *(.igot .igot.plt) *(.rel.*) *(.got .got.plt) *(.plt) *(.eh_frame) *(.init_array*) *(.fini_array*) *(.ctors*) *(.dtors*) }
  ASSERT(SIZEOF(.unwanted) == 0, "relocations, PLT entries or static constructors in a flat image")

  /DISCARD/ : { *(.comment) *(.note*) *(.llvm_addrsig) *(.linker-options) }

  ASSERT(__resident_end <= 399 * 16, "resident part larger than 399 paragraphs")
  ASSERT(__image_end <= 0xF000, "program image too big for one 64 KiB segment")
  ASSERT(__stack_top <= 0xFFF0, "image, heap and stack do not fit in one segment")
}

/* Nothing resident may lean on the installer, which is given back. */
NOCROSSREFS_TO(.text .resident)
NOCROSSREFS_TO(.rodata .resident)
NOCROSSREFS_TO(.data .resident)
NOCROSSREFS_TO(.bss .resident)
