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

#ifdef __cplusplus
}
#endif

#endif
