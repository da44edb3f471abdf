/* The projection game's layout: the resident section at 0x80000400 from image
 * offset 0x1000, and the match overlay at 0x80230590 from image offset
 * 0x4A6820, each routine at the address the port knows it by. The game's
 * projection aspect is the word at 0x8009DF00. */
ENTRY(_start)
PHDRS {
    resident PT_LOAD;
    match PT_LOAD;
}
SECTIONS {
    game_aspect = 0x8009DF00;
    .resident_text 0x80000400 : AT(0x1000) {
        *resident.o(.text.start)
        *resident.o(.text)
        . = 0x80044814 - 0x80000400; *(.text.at_80044814)
        . = ALIGN(16);
    } :resident
    .match_text 0x80230590 : AT(0x4A6820) {
        *match.o(.text)
        . = 0x802554EC - 0x80230590; *(.text.at_802554EC)
        . = 0x80255A6C - 0x80230590; *(.text.at_80255A6C)
        . = ALIGN(16);
    } :match
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.mdebug*)
                  *(.rodata*) *(.data*) *(.bss*) }
}
