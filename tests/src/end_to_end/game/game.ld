/* The end-to-end game's layout: the resident part at 0x80000400 from image
 * offset 0x1000 with the per-frame routine and the drawing routines (their
 * own part) at their addresses;
 * the Options overlay at 0x8029EEA0 from image offset 0x3B47E0, the
 * controller screen's at 0x802C3490 from 0x40C7A0 and the main-select
 * screen's at 0x803C2000 from 0x500000, their routines at their addresses. */
ENTRY(_start)
PHDRS {
    resident PT_LOAD;
    options PT_LOAD;
    controller PT_LOAD;
    main_select PT_LOAD;
}
SECTIONS {
    .resident_text 0x80000400 : AT(0x1000) {
        *resident.o(.text.start)
        . = 0x80000BB8 - 0x80000400; *resident.o(.text.at_80000BB8)
        *resident.o(.text)
        . = 0x80007C2C - 0x80000400; *drawing.o(.text.at_80007C2C)
        . = 0x80008A54 - 0x80000400; *drawing.o(.text.at_80008A54)
        *drawing.o(.text)
        . = 0x80041B50 - 0x80000400; *drawing.o(.text.at_80041B50)
        . = 0x80048660 - 0x80000400; *drawing.o(.text.at_80048660)
        . = 0x80048A00 - 0x80000400;
    } :resident
    .resident_data : AT(LOADADDR(.resident_text) + SIZEOF(.resident_text)) {
        *resident.o(.rodata .rodata.* .data .data.* .bss .bss.* COMMON)
        *drawing.o(.rodata .rodata.* .data .data.* .bss .bss.* COMMON)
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
    .controller_text 0x802C3490 : AT(0x40C7A0) {
        *controller.o(.text)
        . = 0x802C48C0 - 0x802C3490; *controller.o(.text.at_802C48C0)
        . = 0x802C48F4 - 0x802C3490; *controller.o(.text.at_802C48F4)
        . = 0x802C49B8 - 0x802C3490; *controller.o(.text.at_802C49B8)
        . = 0x802C4C40 - 0x802C3490; *controller.o(.text.at_802C4C40)
        . = 0x802C4D88 - 0x802C3490; *controller.o(.text.at_802C4D88)
        . = 0x802C53A4 - 0x802C3490; *controller.o(.text.at_802C53A4)
        . = ALIGN(16);
    } :controller
    __controller_rom = LOADADDR(.controller_text);
    __controller_size = SIZEOF(.controller_text);
    .main_select_text 0x803C2000 : AT(0x500000) {
        *main_select.o(.text)
        . = 0x803C29FC - 0x803C2000; *main_select.o(.text.at_803C29FC)
        . = 0x803C2C74 - 0x803C2000; *main_select.o(.text.at_803C2C74)
        . = 0x803D75D4 - 0x803C2000; *main_select.o(.text.at_803D75D4)
        . = 0x803D9D00 - 0x803C2000;
    } :main_select
    __main_select_rom = LOADADDR(.main_select_text);
    __main_select_size = SIZEOF(.main_select_text);
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.mdebug*) }
}
