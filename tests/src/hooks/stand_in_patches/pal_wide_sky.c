/* A stand-in for the sky patch, for tests only: the real patch carries out the
 * game's sky routine and comes with the game profile. This one draws one row
 * of eight tiles from the horizontal scroll through the port's helpers, inside
 * the aspect bracket, as the real one brackets its sky. */
#include <stdint.h>

#include "kesvara_mod.h"

KMOD_IMPORT("*", uint32_t, kesvara_pal_sky_emit_guest, (uint32_t head, int32_t x, int32_t y, uint32_t flags,
                                                        uint32_t high_resolution));
KMOD_IMPORT("*", void, kesvara_pal_sky_aspect_guest, (uint32_t begin));

#define GFX_POINTER ((volatile uint32_t*)0x8009E0C8)
#define SKY_SCROLL ((volatile int32_t*)0x800BC1C0)
#define HIGH_RESOLUTION ((volatile uint8_t*)0x8013B42A)

void kesvara_pal_wide_sky(void) {
    kesvara_pal_sky_aspect_guest(1);
    uint32_t head = *GFX_POINTER;
    const int32_t scroll = *SKY_SCROLL & 63;
    const uint32_t high = *HIGH_RESOLUTION;
    for (int32_t k = 0; k < 8; ++k) head = kesvara_pal_sky_emit_guest(head, -scroll - 64 + 64 * k, 0, k & 1, high);
    *GFX_POINTER = head;
    kesvara_pal_sky_aspect_guest(0);
}
