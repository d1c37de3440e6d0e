/* The kernel: one segment at 0060h:0000h, as the boot sector loads it.
 *
 *   0     entry from the boot sector (.text.start)
 *         code, read-only data, data          (the file, __image_end)
 *         bss: tables, buffers, stacks        (zeroed at start, __kernel_end)
 *
 * The RAM drive and then the programs' memory arena begin at the next
 * paragraph behind __kernel_end. */

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  . = 0;
  .start : { KEEP(*(.text.start)) }
  .text : { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : {
    *(.data .data.*)
    . = ALIGN(16);
  }
  __image_end = .;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  __kernel_end = .;

  .unwanted : { *(.iplt) *(.igot .igot.plt) *(.rel.*) *(.got .got.plt) *(.plt) *(.eh_frame) *(.init_array*) *(.fini_array*) *(.ctors*) *(.dtors*) }
  ASSERT(SIZEOF(.unwanted) == 0, "relocations, PLT entries or static constructors in the kernel")
  /DISCARD/ : { *(.comment) *(.note*) }

  ASSERT(__kernel_end <= 0xFFF0, "kernel does not fit in one segment")
  ASSERT(0x600 + __image_end <= 0x80000, "kernel overlaps the boot sector's new place")
}
