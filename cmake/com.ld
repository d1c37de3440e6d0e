/* Tiny-model .COM image: one segment, loaded at offset 100h behind the PSP.
 *
 *   100h  start-up jump (.text.start)
 *         resident part (.resident*), ending at __resident_end
 *         code, read-only data, data
 *         bss (not in the file), near heap, stack up to __stack_top
 *
 * A program may set __heap_size and __stack_size with --defsym. */

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)
EXTERN(_start)

PROVIDE(__heap_size = 0x1000);
PROVIDE(__stack_size = 0x800);

SECTIONS
{
  . = 0x100;
  __image_start = .;

  .start : { KEEP(*(.text.start)) }

  .resident : {
    KEEP(*(.resident.head))
    *(.resident .resident.*)
    . = ALIGN(16);
    __resident_end = .;
  }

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

  /* Sections ld makes by itself must stay empty in a flat image. */
  .unwanted : { *(.iplt) *(.igot .igot.plt) *(.rel.*) *(.got .got.plt) *(.plt) *(.eh_frame) *(.init_array*) *(.fini_array*) *(.ctors*) *(.dtors*) }
  ASSERT(SIZEOF(.unwanted) == 0, "relocations, PLT entries or static constructors in a flat image")

  /DISCARD/ : { *(.comment) *(.note*) *(.llvm_addrsig) *(.linker-options) }

  ASSERT(__image_end <= 0xF000, "program image too big for one 64 KiB segment")
  ASSERT(__stack_top <= 0xFFF0, "image, heap and stack do not fit in one segment")
}
