/* Where the first-light scene and its game live in the console's RAM, shared
 * by the tests and the game program (C, built for the VR4300). Physical
 * addresses unless named otherwise. */
#ifndef FIRST_LIGHT_LAYOUT_H
#define FIRST_LIGHT_LAYOUT_H

/* The scene: framebuffer, display list, its matrices, viewport, vertices and
 * texels, and the microcode's text and data. */
#define FL_FRAMEBUFFER 0x100000u
#define FL_LIST 0x200000u
#define FL_LIST_SIZE 0x400u
#define FL_PROJECTION 0x210000u
#define FL_MODEL_VIEW 0x210040u
#define FL_VIEWPORT 0x210080u
#define FL_VERTICES 0x210100u
#define FL_TEXELS 0x211000u
#define FL_UCODE_TEXT 0x300000u
#define FL_UCODE_DATA 0x301000u
#define FL_UCODE_SIZE 0x400u
#define FL_FB_WIDTH 320u
#define FL_FB_HEIGHT 240u

/* The game's own records (KSEG0): thread records, stacks, message queues and
 * their slots, the received message, the VI mode and the graphics task. */
#define FL_MAIN_THREAD 0x80380000u
#define FL_IDLE_THREAD 0x80380100u
#define FL_DP_QUEUE 0x80381000u
#define FL_VI_QUEUE 0x80381200u
#define FL_QUEUE_SLOTS 0x100u /* a queue's slots follow it at this distance */
#define FL_MESSAGE 0x80381400u
#define FL_MODE 0x80381800u
#define FL_TASK 0x80381900u
#define FL_BOOT_STACK_HIGH 0x8039 /* the boot stack's top, 0x80390000, as lui takes it */
#define FL_MAIN_STACK 0x803A0000u
#define FL_IDLE_STACK 0x803B0000u

/* The messages the game asks for. */
#define FL_DP_MESSAGE 0xDu
#define FL_VI_MESSAGE 0x77u

/* The game's console-library routines at the addresses where the supported
 * game has them; the port binds each to the runtime's service. */
#define FL_osCreateMesgQueue 0x8005D900u
#define FL_osRecvMesg 0x8005DA70u
#define FL_osSetEventMesg 0x8005DCD0u
#define FL_osSpTaskLoad 0x8005DE30u
#define FL_osSpTaskStartGo 0x8005E03Cu
#define FL_osCreateThread 0x8005E280u
#define FL_osStartThread 0x8005E440u
#define FL_osViSetEvent 0x8005EE60u
#define FL_osViSetMode 0x8005EEC0u
#define FL_osViSwapBuffer 0x8005F1A0u
#define FL_osDestroyThread 0x80067AF0u

#endif
