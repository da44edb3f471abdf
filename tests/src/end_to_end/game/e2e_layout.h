/* Where the end-to-end game keeps its records in the console's RAM (KSEG0
 * unless named physical), shared by the game program (C for the VR4300) and
 * the test program that hosts it. The screen records sit where the supported
 * game keeps them; the rest is the game's own. */
#ifndef E2E_LAYOUT_H
#define E2E_LAYOUT_H

/* The two framebuffers (physical) the game draws and shows in turn, their
 * size and the background colour (RGBA5551). */
#define E2E_FRAMEBUFFER_0 0x100000u
#define E2E_FRAMEBUFFER_1 0x200000u
#define E2E_FB_WIDTH 320u
#define E2E_FB_HEIGHT 240u
#define E2E_BACKGROUND 0x2109u

/* The game's display list: its buffer, where the list starts in it, and the
 * word holding the write position. */
#define E2E_LIST_BUFFER 0x800D0320u
#define E2E_LIST (E2E_LIST_BUFFER + 8u)
#define E2E_LIST_BUFFER_WORD 0x800A4AA4u
#define E2E_LIST_HEAD 0x8009E0C8u

/* The Options screen: the current screen word and its record, the screen's
 * ready byte and cursor, the active object list and the object pool. */
#define E2E_SCREEN_WORD 0x8009E02Cu
#define E2E_OPTIONS_RECORD 0x8013B418u
#define E2E_OPTIONS_READY 0x8012DE74u
#define E2E_OPTIONS_CURSOR 0x802B1090u
#define E2E_OBJECT_LIST 0x80077390u
#define E2E_OBJECT_POOL 0x801E7070u
#define E2E_OBJECT_SIZE 116u

/* The Options overlay: its image offset, load address and extent. */
#define E2E_OPTIONS_ROM 0x3B47E0u
#define E2E_OPTIONS_RAM 0x8029EEA0u
#define E2E_OPTIONS_END 0x802B0910u

/* The controller screen's overlay, its object routine, its functions and its
 * record: each port's cursor and game type, the selected port's word and
 * each port's ready flag. */
#define E2E_CONTROLLER_ROM 0x40C7A0u
#define E2E_CONTROLLER_RAM 0x802C3490u
#define E2E_CONTROLLER_OBJECT 0x802C48C0u
#define E2E_CONTROLLER_UPDATE 0x802C48F4u
#define E2E_CONTROLLER_CONFIRM 0x802C49B8u
#define E2E_CONTROLLER_PREVIOUS 0x802C4C40u
#define E2E_CONTROLLER_NEXT 0x802C4D88u
#define E2E_CONTROLLER_CURSOR(p) (0x802D21E0u + (p))
#define E2E_CONTROLLER_TYPE(p) (0x802D21E4u + (p))
#define E2E_CONTROLLER_SELECTED 0x802D21ECu
#define E2E_CONTROLLER_READY(p) (0x802D21F0u + (p))

/* The main-select screen: its overlay (at an offset of the test's choosing),
 * the word naming its record, its object routine and the extent of its
 * proven code and data. */
#define E2E_MAIN_SELECT_ROM 0x500000u
#define E2E_MAIN_SELECT_RAM 0x803C2000u
#define E2E_MAIN_SELECT_WORD 0x80143D6Cu
#define E2E_MAIN_SELECT_RECORD 0x803D75D4u
#define E2E_MAIN_SELECT_OBJECT 0x803C29FCu

/* The Options screen's look: the screen record's framebuffer word, the
 * background's sprite record (the first of the game's sprite objects) and the
 * two tables it names, and the menu font's texture, which the game loads
 * from its image. */
#define E2E_OPTIONS_FRAMEBUFFER 0x802E2000u
#define E2E_BACKGROUND_RECORD 0x8013C47Cu
#define E2E_BACKGROUND_TILES 0x803D7EF8u
#define E2E_BACKGROUND_PLACES 0x803E41A0u
#define E2E_BACKGROUND_TEST 0x80076B1Cu
#define E2E_BACKGROUND_TEST_VALUE 0x803D7D00u
#define E2E_FONT_ROM 0x6F0000u
#define E2E_FONT_TEXTURE 0x8022CE40u
#define E2E_FONT_SIZE 0x2000u

/* How the sprite routine draws: one cycle, RGBA16 palettes, no dither; the
 * blender mixes the pixel with memory by the combined alpha (both cycles'
 * fields), forced, memory read, the alpha compare against the blend colour's
 * alpha on (other modes, high and low words); colour texel 0 x primitive,
 * alpha texel 0's x primitive's, in both cycles' fields (combiner, high and
 * low words); the primitive colour white with the record's alpha, the blend
 * colour's alpha 1. */
#define E2E_SPRITE_MODE_HIGH 0x80F0u
#define E2E_SPRITE_MODE_LOW 0x00504041u
#define E2E_SPRITE_COMBINE_HIGH 0x119623u
#define E2E_SPRITE_COMBINE_LOW 0xFF2FFFFFu

/* The drawing routines' state: the word naming the image record the image
 * routine attaches, and the image and tile records the sprite routine draws
 * next (zero: none). */
#define E2E_CURRENT_TEXTURE 0x80076CA4u
#define E2E_ATTACHED_IMAGE 0x80381E00u
#define E2E_ATTACHED_TILES 0x80381E04u

/* Which screen the game shows: the Options screen, the controller screen or
 * the main-select screen; Start moves on to the next. */
#define E2E_SCREEN_STATE 0x80381D20u
#define E2E_STATE_OPTIONS 0u
#define E2E_STATE_CONTROLLER 1u
#define E2E_STATE_MAIN_SELECT 2u

/* The game's per-frame routine and the Options screen's object routine and
 * selection. */
#define E2E_PER_FRAME 0x80000BB8u
#define E2E_OPTIONS_OBJECT 0x8029F274u
#define E2E_OPTIONS_SELECT 0x8029F2D8u

/* The game's records: threads, stacks, queues and their slots (a queue's
 * slots follow it at E2E_QUEUE_SLOTS), the received message, the VI mode, the
 * graphics task, the controller records and the frame counter. */
#define E2E_MAIN_THREAD 0x80380000u
#define E2E_IDLE_THREAD 0x80380200u
#define E2E_DP_QUEUE 0x80381000u
#define E2E_VI_QUEUE 0x80381200u
#define E2E_SI_QUEUE 0x80381400u
#define E2E_DMA_QUEUE 0x80381600u
#define E2E_QUEUE_SLOTS 0x100u
#define E2E_MESSAGE 0x80381800u
#define E2E_MODE 0x80381900u
#define E2E_TASK 0x80381A00u
#define E2E_DMA_MESSAGE 0x80381B00u
#define E2E_CONT_STATUS 0x80381C00u
#define E2E_CONT_PADS 0x80381C40u
#define E2E_CONT_BITS 0x80381C80u
#define E2E_FRAMES 0x80381D00u
#define E2E_BOOT_STACK_HIGH 0x8039 /* 0x80390000, as lui takes it */
#define E2E_MAIN_STACK 0x800A42D8u /* the top of the game thread's stack, where the game has it */
#define E2E_IDLE_STACK 0x803B0000u

/* The microcode's text and data (physical), as the test writes them. */
#define E2E_UCODE_TEXT 0x300000u
#define E2E_UCODE_DATA 0x301000u
#define E2E_UCODE_SIZE 0x400u

/* Messages the game asks for. */
#define E2E_DP_MESSAGE 0xDu
#define E2E_VI_MESSAGE 0x77u
#define E2E_SI_MESSAGE 0x55u

/* Console-library routines at the supported game's addresses. */
#define E2E_osEPiStartDma 0x80058860u
#define E2E_osCartRomInit 0x80058900u
#define E2E_osContStartReadData 0x8005A690u
#define E2E_osContGetReadData 0x8005A718u
#define E2E_osContInit 0x8005A870u
#define E2E_osCreateMesgQueue 0x8005D900u
#define E2E_osRecvMesg 0x8005DA70u
#define E2E_osSetEventMesg 0x8005DCD0u
#define E2E_osSpTaskLoad 0x8005DE30u
#define E2E_osSpTaskStartGo 0x8005E03Cu
#define E2E_osCreateThread 0x8005E280u
#define E2E_osStartThread 0x8005E440u
#define E2E_osViSetEvent 0x8005EE60u
#define E2E_osViSetMode 0x8005EEC0u
#define E2E_osViSwapBuffer 0x8005F1A0u
#define E2E_osDestroyThread 0x80067AF0u

#endif
