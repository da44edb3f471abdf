/* What the controller game's functions share: the screen's record at the
 * game's addresses and a log of the calls the test reads back. */
#ifndef CONTROLLER_GAME_GUEST_LOG_H
#define CONTROLLER_GAME_GUEST_LOG_H

#include "support/guest/guest_access.h"

#define CURSOR(p) (0x802D21E0u + (p))
#define TYPE(p) (0x802D21E4u + (p))
#define SELECTED 0x802D21EFu
#define READY(p) (0x802D21F0u + (p))

/* The call log: a count, then one word per call (at most 62). */
#define CALL_LOG 0x80300000u
/* The sounds the type steps played. */
#define SOUNDS 0x80300100u

static inline __attribute__((always_inline)) void log_call(u32 id) {
    const u32 count = WORD(CALL_LOG);
    if (count < 62u) WORD(CALL_LOG + 4u + 4u * count) = id;
    WORD(CALL_LOG) = count + 1u;
}

#endif
