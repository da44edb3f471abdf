/* The first-light game: the boot sets a stack and starts the main and idle
 * threads; the main thread sets a 320 x 240 16-bit PAL mode, starts the
 * graphics task whose display list the boot left in RAM, waits for the
 * display processor to finish it, shows the framebuffer and then waits for
 * each retrace. Every console-library routine is called at its address in
 * the supported game, as the game's own code calls it. */
#include "src/first_light/first_light_layout.h"
#include "support/guest/guest_access.h"
#include "support/guest/pal_mode.h"

#define OS_EVENT_DP 9u
#define OS_MESG_BLOCK 1u

/* The graphics task over the display list and the microcode. */
static inline __attribute__((always_inline)) void write_task(void) {
    for (u32 i = 0; i < 16; ++i) WORD(FL_TASK + 4 * i) = 0;
    WORD(FL_TASK + 0x00) = 1;                           /* graphics */
    WORD(FL_TASK + 0x10) = 0x80000000u | FL_UCODE_TEXT; /* microcode text */
    WORD(FL_TASK + 0x14) = FL_UCODE_SIZE;
    WORD(FL_TASK + 0x18) = 0x80000000u | FL_UCODE_DATA; /* microcode data */
    WORD(FL_TASK + 0x1C) = FL_UCODE_SIZE;
    WORD(FL_TASK + 0x30) = 0x80000000u | FL_LIST; /* the display list */
    WORD(FL_TASK + 0x34) = FL_LIST_SIZE;
}

void idle_main(u32 arg) {
    (void)arg;
    for (;;) {
    }
}

void game_main(u32 arg) {
    (void)arg;
    CALL1(FL_osStartThread, FL_IDLE_THREAD);
    CALL3(FL_osCreateMesgQueue, FL_DP_QUEUE, FL_DP_QUEUE + FL_QUEUE_SLOTS, 1);
    CALL3(FL_osCreateMesgQueue, FL_VI_QUEUE, FL_VI_QUEUE + FL_QUEUE_SLOTS, 8);
    CALL3(FL_osSetEventMesg, OS_EVENT_DP, FL_DP_QUEUE, FL_DP_MESSAGE);
    CALL3(FL_osViSetEvent, FL_VI_QUEUE, FL_VI_MESSAGE, 1);
    write_pal_mode(FL_MODE);
    CALL1(FL_osViSetMode, FL_MODE);

    /* osSpTaskStart: load, then go. */
    write_task();
    CALL1(FL_osSpTaskLoad, FL_TASK);
    CALL1(FL_osSpTaskStartGo, FL_TASK);
    CALL3(FL_osRecvMesg, FL_DP_QUEUE, FL_MESSAGE, OS_MESG_BLOCK);

    CALL1(FL_osViSwapBuffer, 0x80000000u | FL_FRAMEBUFFER);
    for (;;) CALL3(FL_osRecvMesg, FL_VI_QUEUE, FL_MESSAGE, OS_MESG_BLOCK);
}

void boot(void) {
    CALL6(FL_osCreateThread, FL_IDLE_THREAD, 1, (u32)idle_main, 0, FL_IDLE_STACK, 0);
    CALL6(FL_osCreateThread, FL_MAIN_THREAD, 2, (u32)game_main, 0, FL_MAIN_STACK, 10);
    CALL1(FL_osStartThread, FL_MAIN_THREAD);
    CALL1(FL_osDestroyThread, 0);
    /* Never reached: the boot thread is gone. */
    for (;;) {
    }
}

/* The entry: the boot's stack, then the boot. */
#define FL_STRING(x) #x
#define FL_TEXT(x) FL_STRING(x)
__asm__(".text\n"
        ".globl _start\n"
        ".type _start, @function\n"
        ".set noreorder\n"
        "_start:\n"
        "    lui $29, " FL_TEXT(FL_BOOT_STACK_HIGH) "\n"
        "    j boot\n"
        "    nop\n"
        ".set reorder\n"
        ".size _start, . - _start\n");
