/* The end-to-end game's layout: the resident part at 0x80000400 from image
 * offset 0x1000 with the per-frame routine at its address; the Options
 * overlay at 0x8029EEA0 from image offset 0x3B47E0, its routines at their
 * addresses. */
ENTRY(_start)
PHDRS {
    resident PT_LOAD;
    options PT_LOAD;
}
SECTIONS {
    .resident_text 0x80000400 : AT(0x1000) {
        *resident.o(.text.start)
        . = 0x80000BB8 - 0x80000400; *resident.o(.text.at_80000BB8)
        *resident.o(.text)
        . = ALIGN(16);
    } :resident
    .resident_data : AT(LOADADDR(.resident_text) + SIZEOF(.resident_text)) {
        *resident.o(.rodata .rodata.* .data .data.* .bss .bss.* COMMON)
        . = ALIGN(16);
    } :resident
    .options_text 0x8029EEA0 : AT(0x3B47E0) {
        *options.o(.text)
        . = 0x8029F274 - 0x8029EEA0; *options.o(.text.at_8029F274)
        . = 0x8029F2D8 - 0x8029EEA0; *options.o(.text.at_8029F2D8)
        . = 0x802B0900 - 0x8029EEA0; *options.o(.text.at_802B0900)
        . = ALIGN(16);
    } :options
    __options_rom = LOADADDR(.options_text);
    __options_size = SIZEOF(.options_text);
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.mdebug*) }
}
