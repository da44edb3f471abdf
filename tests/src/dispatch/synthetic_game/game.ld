/* The synthetic game's layout: the resident section at 0x80000400 from image
 * offset 0x1000 with its routines at the addresses the port knows them by,
 * and two overlays loaded at one address from different image offsets. One
 * segment per section: its physical address is the image offset. */
ENTRY(_start)
PHDRS {
    resident PT_LOAD;
    overlay_a PT_LOAD;
    overlay_b PT_LOAD;
}
SECTIONS {
    .resident_text 0x80000400 : AT(0x1000) {
        *start.o(.text.start)
        *start.o(.text) *logic.o(.text)
        . = 0x80003B88 - 0x80000400; *(.text.at_80003B88)
        . = 0x80058860 - 0x80000400; *(.text.at_80058860)
        . = 0x80058900 - 0x80000400; *(.text.at_80058900)
        . = 0x8005CD50 - 0x80000400; *(.text.at_8005CD50)
        . = 0x8005D900 - 0x80000400; *(.text.at_8005D900)
        . = 0x8005DA70 - 0x80000400; *(.text.at_8005DA70)
        . = 0x8005E280 - 0x80000400; *(.text.at_8005E280)
        . = 0x8005E440 - 0x80000400; *(.text.at_8005E440)
        . = 0x800608E0 - 0x80000400; *(.text.at_800608E0)
        . = 0x80060DD0 - 0x80000400; *(.text.at_80060DD0)
        . = 0x80061100 - 0x80000400; *(.text.at_80061100)
        . = 0x80061E10 - 0x80000400; *(.text.at_80061E10)
        . = 0x80062000 - 0x80000400; *(.text.at_80062000)
        . = 0x80067AF0 - 0x80000400; *(.text.at_80067AF0)
        . = ALIGN(16);
    } :resident
    .resident_data : AT(LOADADDR(.resident_text) + SIZEOF(.resident_text)) {
        *start.o(.rodata .rodata.* .data .data.* .bss .bss.* COMMON)
        *logic.o(.rodata .rodata.* .data .data.* .bss .bss.* COMMON)
        . = ALIGN(16);
    } :resident

    __overlay_ram = 0x80200000;
    .overlay_a_text 0x80200000 : AT(0x200000) {
        *overlay_a.o(.text .text.*)
        . = ALIGN(16);
    } :overlay_a
    .overlay_a_data : AT(LOADADDR(.overlay_a_text) + SIZEOF(.overlay_a_text)) {
        *overlay_a.o(.rodata .rodata.* .data .data.* .bss .bss.* COMMON)
        . = ALIGN(16);
    } :overlay_a
    __ovla_rom = LOADADDR(.overlay_a_text);
    __ovla_size = SIZEOF(.overlay_a_text) + SIZEOF(.overlay_a_data);

    .overlay_b_text 0x80200000 : AT(0x208000) {
        *overlay_b.o(.text .text.*)
        . = ALIGN(16);
    } :overlay_b
    .overlay_b_data : AT(LOADADDR(.overlay_b_text) + SIZEOF(.overlay_b_text)) {
        *overlay_b.o(.rodata .rodata.* .data .data.* .bss .bss.* COMMON)
        . = ALIGN(16);
    } :overlay_b
    __ovlb_rom = LOADADDR(.overlay_b_text);
    __ovlb_size = SIZEOF(.overlay_b_text) + SIZEOF(.overlay_b_data);

    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.mdebug*) }
}
