/* The radar game's layout: a resident entry at 0x80000400 from image offset
 * 0x1000, and the radar overlay at 0x802A4380 from image offset 0x376010, each
 * routine of the radar at the address the port knows it by. */
ENTRY(_start)
PHDRS {
    resident PT_LOAD;
    radar PT_LOAD;
}
SECTIONS {
    .resident_text 0x80000400 : AT(0x1000) {
        *resident.o(.text.start)
        *resident.o(.text)
        . = ALIGN(16);
    } :resident
    .radar_text 0x802A4380 : AT(0x376010) {
        *radar.o(.text)
        . = 0x802A4DC0 - 0x802A4380; *(.text.at_802A4DC0)
        . = 0x802A4F78 - 0x802A4380; *(.text.at_802A4F78)
        . = 0x802A5180 - 0x802A4380; *(.text.at_802A5180)
        . = 0x802A5230 - 0x802A4380; *(.text.at_802A5230)
        . = 0x802A5290 - 0x802A4380; *(.text.at_802A5290)
        . = ALIGN(16);
    } :radar
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.mdebug*)
                  *(.rodata*) *(.data*) *(.bss*) }
}
