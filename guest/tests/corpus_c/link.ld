/* The corpus's C programs as one flat image at 8400h (the boot front's
   image address), its first two dwords the entry points the front calls. */
ENTRY(c_setup)
SECTIONS {
  . = 0x8400;
  .all : {
    LONG(c_setup) LONG(c_pass)
    *(.text*) *(.rodata*) *(.data*) *(.bss*) *(COMMON)
  }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
