/* The end-to-end game's resident part: the boot, the main thread's frame loop
 * and the game's per-frame routine at the supported game's address. The boot
 * starts the main and idle threads; the main thread sets a 320 x 240 16-bit
 * PAL mode and shows the Options screen, the controller screen and the
 * main-select screen in turn, each loaded through the cartridge DMA, Start
 * moving on: each frame it reads the controllers, calls the screen's
 * functions for the buttons newly pressed, builds the frame's display list (the per-frame routine
 * fills the background; the port's menus may add to it), runs it and shows
 * the framebuffer at the next retrace, two framebuffers in turn. Every console-library routine is
 * called at its address in the supported game. */
#include "e2e_game.h"
#include "support/guest/pal_mode.h"

#define OS_EVENT_SI 5u
#define OS_EVENT_DP 9u
#define OS_MESG_BLOCK 1u
#define BUTTON_A 0x8000u
#define BUTTON_START 0x1000u
#define BUTTON_RIGHT 0x0100u
#define BUTTON_LEFT 0x0200u

static inline __attribute__((always_inline)) void write_task(u32 list_end) {
    for (u32 i = 0; i < 16; ++i) WORD(E2E_TASK + 4 * i) = 0;
    WORD(E2E_TASK + 0x00) = 1; /* graphics */
    WORD(E2E_TASK + 0x10) = 0x80000000u | E2E_UCODE_TEXT;
    WORD(E2E_TASK + 0x14) = E2E_UCODE_SIZE;
    WORD(E2E_TASK + 0x18) = 0x80000000u | E2E_UCODE_DATA;
    WORD(E2E_TASK + 0x1C) = E2E_UCODE_SIZE;
    WORD(E2E_TASK + 0x30) = E2E_LIST;
    WORD(E2E_TASK + 0x34) = list_end - E2E_LIST;
}

/* The framebuffer the frame draws: they alternate. */
static inline __attribute__((always_inline)) u32 frame_buffer(void) {
    return (WORD(E2E_FRAMES) & 1u) != 0 ? E2E_FRAMEBUFFER_1 : E2E_FRAMEBUFFER_0;
}

/* The game's per-frame routine: the frame's framebuffer cleared to the background. */
AT(80000BB8) void per_frame(void) {
    put_command(0xFF100000u | (E2E_FB_WIDTH - 1), frame_buffer());
    put_command(0xED000000u, (E2E_FB_WIDTH * 4) << 12 | (E2E_FB_HEIGHT * 4));
    put_command(0xEF300000u | (3u << 6) | (3u << 4), 0);
    put_command(0xF7000000u, E2E_BACKGROUND << 16 | E2E_BACKGROUND);
    put_command(0xF6000000u | ((E2E_FB_WIDTH - 1) * 4) << 12 | ((E2E_FB_HEIGHT - 1) * 4), 0);
    put_command(0xE7000000u, 0);
}

/* An overlay from the image, through the cartridge DMA. */
static void load(u32 rom, u32 ram, u32 size) {
    const u32 cart = CALL0(E2E_osCartRomInit);
    WORD(E2E_DMA_MESSAGE + 0x04) = E2E_DMA_QUEUE;
    WORD(E2E_DMA_MESSAGE + 0x08) = ram;
    WORD(E2E_DMA_MESSAGE + 0x0C) = rom;
    WORD(E2E_DMA_MESSAGE + 0x10) = size;
    CALL3(E2E_osEPiStartDma, cart, E2E_DMA_MESSAGE, 0);
    CALL3(E2E_osRecvMesg, E2E_DMA_QUEUE, E2E_MESSAGE, OS_MESG_BLOCK);
}

/* The active object list: three objects of the pool, the screen's in the
 * middle running `routine`. */
static void link_objects(u32 first_index, u32 middle_index, u32 last_index, u32 routine) {
    const u32 first = E2E_OBJECT_POOL + first_index * E2E_OBJECT_SIZE;
    const u32 middle = E2E_OBJECT_POOL + middle_index * E2E_OBJECT_SIZE;
    const u32 last = E2E_OBJECT_POOL + last_index * E2E_OBJECT_SIZE;
    WORD(E2E_OBJECT_LIST) = first;
    WORD(first) = middle;
    WORD(middle) = last;
    WORD(last) = 0;
    WORD(first + 0x0C) = 0x80123450u;
    WORD(middle + 0x0C) = routine;
    WORD(last + 0x0C) = 0x80123460u;
}

/* The Options screen current: its record, ready, the cursor on the seventh
 * entry and its object in the middle of the active list of three; the menu
 * font's texture loaded and the screen's background record set up (its
 * tables stay empty: the background is the per-frame routine's fill). */
static void show_options(void) {
    extern char __options_rom[], __options_size[];
    load((u32)__options_rom, E2E_OPTIONS_RAM, (u32)__options_size);
    load(E2E_FONT_ROM, E2E_FONT_TEXTURE, E2E_FONT_SIZE);
    WORD(E2E_SCREEN_WORD) = E2E_OPTIONS_RECORD;
    BYTE(E2E_OPTIONS_RECORD + 0x12) = 0;
    WORD(E2E_OPTIONS_RECORD + 0x14) = 0x014000F0u;
    WORD(E2E_OPTIONS_RECORD + 0x18) = E2E_OPTIONS_FRAMEBUFFER;
    BYTE(E2E_BACKGROUND_RECORD + 0x04) = 1;
    BYTE(E2E_BACKGROUND_RECORD + 0x05) = 1;
    WORD(E2E_BACKGROUND_RECORD + 0x14) = E2E_BACKGROUND_TILES;
    WORD(E2E_BACKGROUND_RECORD + 0x28) = 0x3F800000u;
    WORD(E2E_BACKGROUND_RECORD + 0x2C) = 0x3F800000u;
    WORD(E2E_BACKGROUND_RECORD + 0x30) = E2E_BACKGROUND_PLACES;
    WORD(E2E_BACKGROUND_TEST) = E2E_BACKGROUND_TEST_VALUE;
    BYTE(E2E_OPTIONS_READY) = 1;
    BYTE(E2E_OPTIONS_CURSOR) = 6;
    link_objects(3, 10, 0, E2E_OPTIONS_OBJECT);
    WORD(E2E_SCREEN_STATE) = E2E_STATE_OPTIONS;
}

/* The controller screen: port 0 selected, its cursor on the type choice,
 * not ready, its game type the first. */
static void show_controller(void) {
    extern char __controller_rom[], __controller_size[];
    load((u32)__controller_rom, E2E_CONTROLLER_RAM, (u32)__controller_size);
    BYTE(E2E_OPTIONS_READY) = 0;
    WORD(E2E_CONTROLLER_SELECTED) = 0x01020300u;
    for (u32 p = 0; p < 4; ++p) {
        BYTE(E2E_CONTROLLER_CURSOR(p)) = 1;
        BYTE(E2E_CONTROLLER_TYPE(p)) = 0;
        BYTE(E2E_CONTROLLER_READY(p)) = 0;
    }
    link_objects(4, 9, 1, E2E_CONTROLLER_OBJECT);
    WORD(E2E_SCREEN_STATE) = E2E_STATE_CONTROLLER;
}

/* The main-select screen: its record current and its object listed. */
static void show_main_select(void) {
    extern char __main_select_rom[], __main_select_size[];
    load((u32)__main_select_rom, E2E_MAIN_SELECT_RAM, (u32)__main_select_size);
    WORD(E2E_SCREEN_WORD) = E2E_OPTIONS_RECORD;
    WORD(E2E_MAIN_SELECT_WORD) = E2E_MAIN_SELECT_RECORD;
    BYTE(E2E_OPTIONS_READY) = 13;
    link_objects(4, 9, 1, E2E_MAIN_SELECT_OBJECT);
    WORD(E2E_SCREEN_STATE) = E2E_STATE_MAIN_SELECT;
}

/* What a newly pressed button does on the screen that shows. */
static void press(u32 pressed) {
    const u32 state = WORD(E2E_SCREEN_STATE);
    if (state == E2E_STATE_OPTIONS) {
        if ((pressed & BUTTON_A) != 0) CALL0(E2E_OPTIONS_SELECT);
        if ((pressed & BUTTON_START) != 0) show_controller();
    } else if (state == E2E_STATE_CONTROLLER) {
        if ((pressed & BUTTON_RIGHT) != 0) CALL0(E2E_CONTROLLER_NEXT);
        if ((pressed & BUTTON_LEFT) != 0) CALL0(E2E_CONTROLLER_PREVIOUS);
        if ((pressed & BUTTON_A) != 0) CALL0(E2E_CONTROLLER_CONFIRM);
        if ((pressed & BUTTON_START) != 0) show_main_select();
    }
}

/* Port 0's buttons, read through the serial interface. */
static u32 read_buttons(void) {
    CALL1(E2E_osContStartReadData, E2E_SI_QUEUE);
    CALL3(E2E_osRecvMesg, E2E_SI_QUEUE, E2E_MESSAGE, OS_MESG_BLOCK);
    CALL1(E2E_osContGetReadData, E2E_CONT_PADS);
    return HALF(E2E_CONT_PADS);
}

void idle_main(u32 arg) {
    (void)arg;
    for (;;) {
    }
}

void game_main(u32 arg) {
    (void)arg;
    CALL1(E2E_osStartThread, E2E_IDLE_THREAD);
    CALL3(E2E_osCreateMesgQueue, E2E_DP_QUEUE, E2E_DP_QUEUE + E2E_QUEUE_SLOTS, 1);
    CALL3(E2E_osCreateMesgQueue, E2E_VI_QUEUE, E2E_VI_QUEUE + E2E_QUEUE_SLOTS, 8);
    CALL3(E2E_osCreateMesgQueue, E2E_SI_QUEUE, E2E_SI_QUEUE + E2E_QUEUE_SLOTS, 1);
    CALL3(E2E_osCreateMesgQueue, E2E_DMA_QUEUE, E2E_DMA_QUEUE + E2E_QUEUE_SLOTS, 1);
    CALL3(E2E_osSetEventMesg, OS_EVENT_DP, E2E_DP_QUEUE, E2E_DP_MESSAGE);
    CALL3(E2E_osSetEventMesg, OS_EVENT_SI, E2E_SI_QUEUE, E2E_SI_MESSAGE);
    CALL3(E2E_osViSetEvent, E2E_VI_QUEUE, E2E_VI_MESSAGE, 1);
    CALL4(E2E_osContInit, E2E_SI_QUEUE, E2E_CONT_BITS, E2E_CONT_STATUS, 0);
    write_pal_mode(E2E_MODE);
    CALL1(E2E_osViSetMode, E2E_MODE);
    show_options();

    u32 held = 0;
    for (;;) {
        const u32 buttons = read_buttons();
        press(buttons & ~held);
        held = buttons;
        if (WORD(E2E_SCREEN_STATE) == E2E_STATE_CONTROLLER) CALL0(E2E_CONTROLLER_UPDATE);

        WORD(E2E_LIST_BUFFER_WORD) = E2E_LIST_BUFFER;
        WORD(E2E_LIST_HEAD) = E2E_LIST;
        CALL0(E2E_PER_FRAME);
        put_command(0xE9000000u, 0); /* full sync */
        put_command(0xDF000000u, 0); /* end of list */
        write_task(WORD(E2E_LIST_HEAD));
        CALL1(E2E_osSpTaskLoad, E2E_TASK);
        CALL1(E2E_osSpTaskStartGo, E2E_TASK);
        CALL3(E2E_osRecvMesg, E2E_DP_QUEUE, E2E_MESSAGE, OS_MESG_BLOCK);
        CALL1(E2E_osViSwapBuffer, 0x80000000u | frame_buffer());
        WORD(E2E_FRAMES) = WORD(E2E_FRAMES) + 1;
        CALL3(E2E_osRecvMesg, E2E_VI_QUEUE, E2E_MESSAGE, OS_MESG_BLOCK);
    }
}

/* The boot: the two threads created, the main one started, the boot thread gone. */
void boot(void) {
    CALL6(E2E_osCreateThread, E2E_MAIN_THREAD, 1, (u32)game_main, 0, E2E_MAIN_STACK, 10);
    CALL6(E2E_osCreateThread, E2E_IDLE_THREAD, 2, (u32)idle_main, 0, E2E_IDLE_STACK, 0);
    CALL1(E2E_osStartThread, E2E_MAIN_THREAD);
    CALL1(E2E_osDestroyThread, 0);
}

#define STR2(x) #x
#define STR(x) STR2(x)
__asm__(".section .text.start,\"ax\",@progbits\n"
        ".globl _start\n"
        ".type _start, @function\n"
        ".set noreorder\n"
        "_start:\n"
        "    lui $sp, " STR(E2E_BOOT_STACK_HIGH) "\n"
        "    j boot\n"
        "    nop\n"
        ".set reorder\n"
        ".size _start, . - _start\n"
        ".previous\n");
