/* The port's helpers the translated patches call as imports: guest-signature
 * shims (pal_patch_shims.cpp). Included into every translated patch. */
#ifndef KESVARA_PAL_PATCH_IMPORTS_H
#define KESVARA_PAL_PATCH_IMPORTS_H

#include <stdint.h>

#include "guest/guest.h"

#ifdef __cplusplus
extern "C" {
#endif

/* (head, x, y, flags, high resolution) -> new head: kesvara_pal_sky_emit. */
void kesvara_pal_sky_emit_guest(uint8_t* rdram, guest_context* ctx);
/* (begin): kesvara_pal_sky_aspect. */
void kesvara_pal_sky_aspect_guest(uint8_t* rdram, guest_context* ctx);
/* () -> 1 in the paced state, else 0: kesvara_pal_paced_state. */
void kesvara_pal_paced_state_guest(uint8_t* rdram, guest_context* ctx);
/* (pointer cell, pointer before the sprite, sprite type) -> 1 when the strips
 * were corrected: kesvara_pal_high_sprite_strips. */
void kesvara_pal_high_sprite_strips_guest(uint8_t* rdram, guest_context* ctx);

#ifdef __cplusplus
}
#endif

#endif
