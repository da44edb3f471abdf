/* The resident part of the synthetic game: its entry, the game code that
 * drives the overlays and the port's services, and the console-library and
 * game routines the port answers, each at the address the port knows it by. */
#include <stdint.h>

#include "logic.h"

#include "support/guest/guest_access.h"

typedef struct {
    uint32_t words[6];
} OSMesgQueue; /* 24 bytes */

typedef struct {
    uint32_t hdr;
    OSMesgQueue* reply;
    uint32_t dram;
    uint32_t device;
    uint32_t size;
    uint32_t pad;
} OSIoMesg; /* 24 bytes */

typedef struct {
    int32_t status;
    OSMesgQueue* queue;
    int32_t channel;
    uint32_t reserved[5];
    uint8_t block[32];
    uint8_t rest[40];
} OSPfs; /* 104 bytes */

/* Console-library and game routines (their bodies stand for the game's). */
AT(80003B88) void* os_debug_write(void* argument, const char* text, uint32_t length) {
    (void)text;
    (void)length;
    return argument;
}
AT(80058860) int32_t osEPiStartDma(void* handle, OSIoMesg* message, int32_t direction) {
    (void)handle;
    (void)message;
    return direction - 1;
}
AT(80058900) void* osCartRomInit(void) { return (void*)0x80800000u; }
AT(8005CD50) void game_bzero(void* start, int32_t count) {
    uint8_t* p = (uint8_t*)start;
    for (int32_t i = 0; i < count; ++i) p[i] = 0;
}
AT(8005D900) void osCreateMesgQueue(OSMesgQueue* queue, void* messages, int32_t count) {
    queue->words[4] = (uint32_t)count;
    queue->words[5] = (uint32_t)messages;
}
AT(8005DA70) int32_t osRecvMesg(OSMesgQueue* queue, void* message, int32_t flags) {
    (void)message;
    return (int32_t)queue->words[2] - flags;
}
AT(8005E280) void osCreateThread(void* thread, int32_t id, void (*entry)(void*), void* argument, void* stack,
                                 int32_t priority) {
    uint32_t* t = (uint32_t*)thread;
    t[0] = (uint32_t)id;
    t[1] = (uint32_t)entry;
    t[2] = (uint32_t)argument;
    t[3] = (uint32_t)stack;
    t[4] = (uint32_t)priority;
}
AT(8005E440) void osStartThread(void* thread) { ((uint32_t*)thread)[5] = 1; }
/* The controller-pak routines the port's pak services stand in for. */
AT(800608E0) int32_t pak_plug(OSMesgQueue* queue, uint8_t* pattern) {
    (void)queue;
    *pattern = 0;
    return 4;
}
int32_t pak_status(OSMesgQueue* queue, int32_t channel);
int32_t pak_read(OSMesgQueue* queue, int32_t channel, uint16_t block, uint8_t* buffer);
/* osPfsInitPak as the game has it: the pak's status, then its identity block. */
AT(80060DD0) int32_t osPfsInitPak(OSMesgQueue* queue, OSPfs* pfs, int32_t channel) {
    int32_t result = pak_status(queue, channel);
    if (result != 0 && result != 2) return result;
    pfs->status = result;
    pfs->queue = queue;
    pfs->channel = channel;
    result = pak_read(queue, channel, 1, pfs->block);
    if (result != 0) return result;
    uint32_t sum = 0;
    for (int i = 0; i < 32; ++i) sum = sum * 31 + pfs->block[i];
    pfs->reserved[0] = sum;
    return 0;
}
AT(80061100) int32_t pak_status(OSMesgQueue* queue, int32_t channel) {
    (void)queue;
    return channel + 1;
}
AT(80061E10) int32_t pak_read(OSMesgQueue* queue, int32_t channel, uint16_t block, uint8_t* buffer) {
    (void)queue;
    buffer[0] = (uint8_t)block;
    return channel + 2;
}
AT(80062000) int32_t pak_write(OSMesgQueue* queue, int32_t channel, uint16_t block, uint8_t* buffer) {
    (void)queue;
    (void)buffer;
    return channel + block;
}
AT(80067AF0) void osDestroyThread(void* thread) {
    if (thread) ((uint32_t*)thread)[5] = 0;
}

/* The image ranges of the overlays, from the link. */
extern char __ovla_rom[], __ovla_size[], __ovlb_rom[], __ovlb_size[], __overlay_ram[];

OSMesgQueue dma_queue;
uint32_t dma_messages[2];
OSMesgQueue idle_queue;
uint32_t idle_messages[1];
OSIoMesg dma_message;
OSPfs pak_record;
OSMesgQueue pak_queue;
/* Thread records of the console library's size (0x1B0 bytes). */
uint64_t game_thread[0x1B0 / 8];
uint64_t idle_thread[0x1B0 / 8];
/* What the game leaves for the test: results, a scratch area, the done mark. */
int32_t results[16];
uint8_t scratch[64];
uint32_t done_mark;
static const char done_text[] = "synthetic game: overlays called, memory cleared\n";

__attribute__((noipa)) int32_t game_print(const char* text, uint32_t length) {
    return os_debug_write((void*)text, text, length) != 0;
}

__attribute__((noipa)) void game_clear(void* start, int32_t count) { game_bzero(start, count); }

__attribute__((noipa)) int32_t game_init_pak(int32_t channel) {
    osCreateMesgQueue(&pak_queue, dma_messages, 1);
    return osPfsInitPak(&pak_queue, &pak_record, channel);
}

/* Copies image bytes to RAM through the cartridge DMA and waits for it. */
__attribute__((noipa)) int32_t game_load(void* cart, uint32_t rom, uint32_t ram, uint32_t size) {
    dma_message.reply = &dma_queue;
    dma_message.dram = ram;
    dma_message.device = rom;
    dma_message.size = size;
    const int32_t result = osEPiStartDma(cart, &dma_message, 0);
    osRecvMesg(&dma_queue, 0, 1);
    return result;
}

__attribute__((noipa)) int32_t game_run_overlay_a(int32_t first, int32_t count) {
    return syn_mix(syn_sum_classes(first, count), syn_classify(first));
}

__attribute__((noipa)) int32_t game_run_overlay_b(int32_t value) { return syn_scramble_twice(value) ^ syn_scramble(value); }

/* The idle thread: hands the processor on whenever nothing else runs. */
__attribute__((noipa)) void game_idle(void* argument) {
    (void)argument;
    for (;;) {
    }
}

/* The game thread: loads each overlay and calls into it, copies part of the
 * player table, clears memory, writes its debug text and initialises the pak
 * of port 0, then marks itself done, asks for the pak of port 3 and waits for
 * nothing. */
__attribute__((noipa)) void game_main(void* argument) {
    (void)argument;
    osStartThread(idle_thread);
    osCreateMesgQueue(&dma_queue, dma_messages, 2);
    osCreateMesgQueue(&idle_queue, idle_messages, 1);
    void* cart = osCartRomInit();
    results[0] = game_load(cart, (uint32_t)__ovla_rom, (uint32_t)__overlay_ram, (uint32_t)__ovla_size);
    results[1] = game_run_overlay_a(-2, 14);
    results[2] = game_load(cart, (uint32_t)__ovlb_rom, (uint32_t)__overlay_ram, (uint32_t)__ovlb_size);
    results[3] = game_run_overlay_b(12345);
    results[4] = game_load(cart, (uint32_t)__ovla_rom, (uint32_t)__overlay_ram, (uint32_t)__ovla_size);
    results[5] = game_run_overlay_a(3, 5);
    /* The first 4 KiB of the player table, where the game keeps it. */
    results[6] = game_load(cart, 0x2F1290u, 0x801BFC40u, 0x1000u);
    for (int i = 0; i < 64; ++i) scratch[i] = (uint8_t)(i + 1);
    game_clear(scratch + 8, 40);
    results[7] = game_print(done_text, sizeof done_text - 1);
    results[8] = game_init_pak(0);
    results[9] = (int32_t)pak_record.reserved[0];
    done_mark = 0x600DF00Du;
    /* Port 3 has no controller: the port answers from the platform's device
     * callback, on this thread. */
    osPfsInitPak(&pak_queue, &pak_record, 3);
    osRecvMesg(&idle_queue, 0, 1);
}

/* The boot: a stack, the game thread created and started, the boot thread gone. */
__attribute__((noipa)) void game_boot(void) {
    osCreateThread(idle_thread, 0, game_idle, 0, (void*)0x801E0000u, 0);
    osCreateThread(game_thread, 1, game_main, 0, (void*)0x801F0000u, 10);
    osStartThread(game_thread);
    osDestroyThread(0);
}

__asm__(".section .text.start,\"ax\",@progbits\n"
        ".globl _start\n"
        ".type _start, @function\n"
        ".set noreorder\n"
        "_start:\n"
        "    lui $sp, 0x801F\n"
        "    j game_boot\n"
        "    ori $sp, $sp, 0xFF00\n"
        ".set reorder\n"
        ".size _start, . - _start\n"
        ".previous\n");
