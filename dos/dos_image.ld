/* The DOS image: a 32-byte EXE header, then the load module. Code, data,
   bss and stack share the load segment (offset 0 = the module's first
   byte); everything but the blocks taken from DOS lies below 64 KB. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

/* The stack takes what is left below 64 KB, at least this much: the
   header search alone takes over 8 KB of it. */
MIN_STACK_BYTES = 0x3000;

SECTIONS
{
  .text 0 : AT(32) {
    *(.text.entry)
    *(.text .text.*)
  }
  code_end = .;
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  image_end = .;
  .bss (NOLOAD) : {
    bss_start = .;
    *(.bss .bss.* COMMON)
    bss_end = .;
  }
  stack_top = 0xFFF0;

  /* The EXE header; its LMA 0 puts it first in the file. */
  file_bytes = 32 + image_end;
  extra_paragraphs = (stack_top - image_end + 15) / 16;
  .header 0x100000 : AT(0) {
    SHORT(0x5A4D)
    SHORT(file_bytes % 512)
    SHORT((file_bytes + 511) / 512)
    SHORT(0)                    /* relocations */
    SHORT(2)                    /* header paragraphs */
    SHORT(extra_paragraphs)     /* minimum allocation */
    SHORT(extra_paragraphs)     /* maximum: the rest stays free for DOS blocks */
    SHORT(0)                    /* SS, relative */
    SHORT(stack_top)            /* SP */
    SHORT(0)                    /* checksum */
    SHORT(_start)               /* IP */
    SHORT(0)                    /* CS, relative */
    SHORT(0x1C)                 /* relocation table */
    SHORT(0)                    /* overlay */
    LONG(0)
  }

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.init_array*) *(.fini_array*) }
}

ASSERT(code_end <= 0x10000, "the code does not fit its 64 KB segment")
ASSERT(stack_top - bss_end >= MIN_STACK_BYTES, "data, bss and stack do not fit below 64 KB")
