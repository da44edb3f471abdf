/* The save step of the formation screen (0x802A3464 in the overlay loaded
 * from ROM 0x3E83D0): the game's routine step by step, except that the save
 * choice also opens for the selectors 0 and 1 whatever their flag says. */
#include <stdint.h>

#include "pal_guest.h"

#define SAVE_STATE BYTE(0x8012DE51u)
#define SELECTOR (*(volatile int8_t*)0x8012DE7Eu)
#define SAVE_FLAG(p) BYTE(0x8012E62Bu + (p))
#define SAVE_LOCKED BYTE(0x802AA049u)
#define SAVE_CHOICE BYTE(0x8012E668u)
#define SAVE_SECOND BYTE(0x802AA04Fu)
#define SAVE_RETURN BYTE(0x8012E67Eu)

/* Carries out at most one state per call and relies on being called again. The state is read once,
   after the first game routine has run. */
void kesvara_pal_formation_save(void) {
    GAME_CALL0(void, 0x801B7D90u);
    const uint8_t state = SAVE_STATE;
    /* States 5, 7 and 8, which this routine sets itself, are left alone here; only 9 leads back to
       1. */
    if (state > 4) {
        if (state == 9) {
            SAVE_STATE = 1;
            SAVE_RETURN = 0;
        }
        return;
    }
    if (state == 3 || state == 4) {
        const int32_t p = SELECTOR;
        if (SAVE_FLAG(p) == 1 || p == 0 || p == 1) {
            /* State 1 sets this byte before it moves on to 3 or 4. While it is still set, the step
               falls back to 1 and asks again. */
            if (SAVE_LOCKED != 0) {
                SAVE_STATE = 1;
                return;
            }
            const uint16_t r = GAME_CALL0(uint32_t, 0x803C949Cu);
            if (r == 0 || r == 5) {
                SAVE_STATE = 5;
                GAME_CALL0(void, 0x802A6C6Cu);
                GAME_CALL2(void, 0x801B3E84u, 0x802A3720u, 32);
                return;
            }
            /* Results 1 to 4 and 7 keep this step and their own number, and 6 changes only the
               step. Anything above 7 becomes choice 8, so 300 is stored as 8 and not as its low
               byte 44. */
            uint32_t step = 0x802A3820u;
            uint8_t choice = (uint8_t)r;
            if (r == 6) {
                step = 0x802A38E8u;
            } else if (r > 7) {
                choice = 8;
            }
            SAVE_CHOICE = choice;
            GAME_CALL0(void, 0x802A6C58u);
            SAVE_STATE = 7;
            GAME_CALL2(void, 0x801B3E84u, step, 32);
            return;
        }
        if (SAVE_LOCKED != 0) {
            SAVE_STATE = 1;
            return;
        }
        GAME_CALL0(void, 0x802A6CD4u);
        SAVE_STATE = 8;
        BYTE(0x802A9FC0u) = BYTE(0x802A9FC1u);
        GAME_CALL0(void, 0x802A6E04u);
        GAME_CALL1(void, 0x801ADA4Cu, 1028);
        GAME_CALL2(void, 0x801B3E84u, 0x802A37ACu, 16);
        return;
    }
    if (state == 1) {
        SAVE_LOCKED = 1;
        /* Only the low byte of the result counts, so 0x100 is taken as zero and leads to state 3. */
        if ((GAME_CALL0(uint32_t, 0x802A6C00u) & 0xFFu) != 0) {
            SAVE_STATE = 4;
            SAVE_SECOND = 1;
        } else {
            SAVE_STATE = 3;
            SAVE_SECOND = 0;
        }
    }
}
