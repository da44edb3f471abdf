/* The game's framebuffer allocator (0x8001D480), which never hands out the
 * framebuffer the video interface shows: returns the address of the first
 * free slot whose framebuffer is not on screen, or 0. With three slots, a
 * shown framebuffer that belongs to none of them (the screen is between
 * buffers) and two or more slots in use, it returns 0 at once. */
#include <stdint.h>

#define SLOT_COUNT (*(volatile int32_t*)0x8009DEA0)
#define SLOTS ((volatile uint32_t*)0x801A07B4)
#define SHOWN (*(volatile uint32_t*)0x80077630)

uint32_t kesvara_pal_framebuffer_allocator(void) {
    const int32_t count = SLOT_COUNT;
    const uint32_t shown = SHOWN;
    if (count == 3) {
        int32_t in_use = 0;
        int32_t outside = 1;
        for (int32_t i = 0; i < 3; ++i) {
            if (SLOTS[2 * i] != 0) ++in_use;
            if (SLOTS[2 * i + 1] == shown) outside = 0;
        }
        if (outside && in_use >= 2) return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (SLOTS[2 * i] == 0 && SLOTS[2 * i + 1] != shown) return (uint32_t)&SLOTS[2 * i];
    }
    return 0;
}
