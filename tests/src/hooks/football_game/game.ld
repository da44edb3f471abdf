/* The football game's layout: the resident section at 0x80000400 from image
 * offset 0x1000, and the match overlay at 0x801AD820 from image offset
 * 0x25AAF0, each stage at the address the port knows it by. */
ENTRY(_start)
PHDRS {
    resident PT_LOAD;
    match PT_LOAD;
}
SECTIONS {
    .resident_text 0x80000400 : AT(0x1000) {
        *resident.o(.text.start)
        *resident.o(.text)
        . = ALIGN(16);
    } :resident
    .match_text 0x801AD820 : AT(0x25AAF0) {
        *match.o(.text)
        . = 0x801D4880 - 0x801AD820; *(.text.at_801D4880)
        . = 0x801D4CC0 - 0x801AD820; *(.text.at_801D4CC0)
        . = 0x801D5A74 - 0x801AD820; *(.text.at_801D5A74)
        . = 0x801D5E1C - 0x801AD820; *(.text.at_801D5E1C)
        . = ALIGN(16);
    } :match
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.mdebug*)
                  *(.rodata*) *(.data*) *(.bss*) }
}
