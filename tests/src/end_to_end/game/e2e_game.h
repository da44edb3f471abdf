/* What the end-to-end game's parts share: the layout and the guest programs'
 * access to memory and to routines outside the program, and the display list's
 * writer. */
#ifndef E2E_GAME_H
#define E2E_GAME_H

#include "e2e_layout.h"
#include "support/guest/guest_access.h"

/* Two words at the display list's write position. */
static inline __attribute__((always_inline)) void put_command(u32 w0, u32 w1) {
    const u32 at = WORD(E2E_LIST_HEAD);
    WORD(at) = w0;
    WORD(at + 4) = w1;
    WORD(E2E_LIST_HEAD) = at + 8;
}

#endif
