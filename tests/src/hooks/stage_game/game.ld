/* The stage game's layout: the resident section at 0x80000400 from image
 * offset 0x1000, each routine at the address the port knows it by. */
ENTRY(_start)
PHDRS {
    resident PT_LOAD;
}
SECTIONS {
    .resident_text 0x80000400 : AT(0x1000) {
        *resident.o(.text.start)
        *resident.o(.text)
        . = 0x800036AC - 0x80000400; *(.text.at_800036AC)
        . = 0x80003710 - 0x80000400; *(.text.at_80003710)
        . = 0x800037BC - 0x80000400; *(.text.at_800037BC)
        . = 0x80003868 - 0x80000400; *(.text.at_80003868)
        . = 0x80003914 - 0x80000400; *(.text.at_80003914)
        . = 0x80003A00 - 0x80000400; *(.text.at_80003A00)
        . = 0x80003A40 - 0x80000400; *(.text.at_80003A40)
        . = ALIGN(16);
    } :resident
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.mdebug*)
                  *(.rodata*) *(.data*) *(.bss*) }
}
