/* CDEXT.COM: a tiny-model image whose resident part comes first.
 *
 *   5Ch   the private stack begins in the program prefix's tail
 *   100h  jump to the installer (.cdext.jump), later part of the stack
 *   104h  resident part: the rest of the private stack (.cdext.stack),
 *         chain_jump, int13_entry and the state (.cdext.head), every
 *         section of the resident objects (res_*), the stubs (.cdext.code);
 *         ends at __resident_end
 *         installer, start-up, library, their data; then bss, heap, stack
 *
 * Only the resident part is kept after installation, so nothing in it may
 * refer to what follows it. */

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)
EXTERN(_start)

PROVIDE(__heap_size = 0x400);
PROVIDE(__stack_size = 0x400);

SECTIONS
{
  . = 0x100;
  __image_start = .;

  .jump : { KEEP(*(.cdext.jump)) }

  .resident : {
    KEEP(*(.cdext.stack))
    KEEP(*(.cdext.head))
    *cdext_res_*.o(.text .text.* .rodata .rodata.* .data .data.* .bss .bss.* COMMON)
    KEEP(*(.cdext.code))
    . = ALIGN(16);
    __resident_end = .;
  }

  .text : {
    *(.text.start)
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

  ASSERT(__resident_end <= 0xC00, "resident part bigger than 3072 bytes with the program prefix")
  ASSERT(ADDR(.resident) == 0x104, "the stack's part in the image must follow the jump at 100h")
  ASSERT(__image_end <= 0xF000, "program image too big for one 64 KiB segment")
  ASSERT(__stack_top <= 0xFFF0, "image, heap and stack do not fit in one segment")
}

/* Nothing resident may call into, or point at, what is given back. */
NOCROSSREFS_TO(.text .resident)
NOCROSSREFS_TO(.rodata .resident)
NOCROSSREFS_TO(.data .resident)
NOCROSSREFS_TO(.bss .resident)
