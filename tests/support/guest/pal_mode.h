/* The PAL video mode the tests' guest programs set: 16-bit pixels,
 * resampling, 320 pixels wide, one field; its 20 words written at `mode`. */
#ifndef SUPPORT_GUEST_PAL_MODE_H
#define SUPPORT_GUEST_PAL_MODE_H

#include "support/guest/guest_access.h"

static inline __attribute__((always_inline)) void write_pal_mode(u32 mode) {
    static const u32 words[20] = {
        0,          0x3202, 320,        0x0404233A, 625,        0x00170C69, 0x0C6F0C6D,
        0x006C02EC, 0x200,  0,          320 * 2,    0x400,      0x002501FF, 0x0009026B,
        2,          0,      0,          0,          0,          0,
    };
    for (u32 i = 0; i < 20; ++i) WORD(mode + 4 * i) = words[i];
}

#endif
