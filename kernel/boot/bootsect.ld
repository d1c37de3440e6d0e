/* The boot sector: 512 bytes at 0:7C00h, run from 8000h:0000h once it has
 * moved itself there; its own addresses are offsets in that segment. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)
SECTIONS
{
  . = 0;
  .boot : { KEEP(*(.text.boot)) }
  /DISCARD/ : { *(.comment) *(.note*) }
  ASSERT(SIZEOF(.boot) == 512, "boot sector must be 512 bytes")
}
