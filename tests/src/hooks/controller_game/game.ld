/* The controller game's layout: a resident entry at 0x80000400 from image
 * offset 0x1000; the controller screen at 0x802C3490 from image offset
 * 0x40C7A0 and another overlay at the same address from 0x41C7A0; training at
 * 0x802B8500 from 0x401910. Each function sits at the address the port knows
 * it by. */
ENTRY(_start)
PHDRS {
    resident PT_LOAD;
    screen PT_LOAD;
    other PT_LOAD;
    training PT_LOAD;
}
SECTIONS {
    .resident_text 0x80000400 : AT(0x1000) {
        *resident.o(.text.start)
        *resident.o(.text)
        . = ALIGN(16);
    } :resident
    .screen_text 0x802C3490 : AT(0x40C7A0) {
        *screen.o(.text)
        . = 0x802C48F4 - 0x802C3490; *screen.o(.text.at_802C48F4)
        . = 0x802C49B8 - 0x802C3490; *screen.o(.text.at_802C49B8)
        . = 0x802C4C40 - 0x802C3490; *screen.o(.text.at_802C4C40)
        . = 0x802C4D88 - 0x802C3490; *screen.o(.text.at_802C4D88)
        . = 0x802C53A4 - 0x802C3490; *screen.o(.text.at_802C53A4)
        . = ALIGN(16);
    } :screen
    .other_text 0x802C3490 : AT(0x41C7A0) {
        *other.o(.text)
        . = 0x802C48F4 - 0x802C3490; *other.o(.text.at_802C48F4)
        . = 0x802C49B8 - 0x802C3490; *other.o(.text.at_802C49B8)
        . = 0x802C4C40 - 0x802C3490; *other.o(.text.at_802C4C40)
        . = 0x802C4D88 - 0x802C3490; *other.o(.text.at_802C4D88)
        . = 0x802C53A4 - 0x802C3490; *other.o(.text.at_802C53A4)
        . = ALIGN(16);
    } :other
    .training_text 0x802B8500 : AT(0x401910) {
        *training.o(.text)
        . = 0x802BE3E4 - 0x802B8500; *training.o(.text.at_802BE3E4)
        . = ALIGN(16);
    } :training
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.mdebug*)
                  *(.rodata*) *(.data*) *(.bss*) }
}
