/* The storage screen's opening decision (0x802B1FDC in the overlay loaded
 * from ROM 0x481680): the game's routine step by step, except that with the
 * memory expansion present it never shows the expansion notice: it neither
 * reads nor writes the power-on marker and goes straight on to the state
 * choice. */
#include <stdint.h>

#include "pal_guest.h"

#define STATE_FLAGS WORD(0x8013B428u)
#define EXPANSION BYTE(0x8013B429u)
#define MARKER BYTE(0x803FFFFFu)
#define RESET_TYPE WORD(0x8000030Cu)
#define PAK_CONDITION BYTE(0x8012E167u)
#define SCREEN_STATE BYTE(0x802B4819u)
#define SCREEN_CURSOR BYTE(0x802B4818u)
#define NOTICE_SEEN BYTE(0x8009DE50u)
#define NOTICE_COUNTER HALF(0x8009DE08u)
#define LAST_BRANCH 0x20000000u
#define MARKER_SHOWN 201

void kesvara_pal_skip_expansion_notice(void) {
    PAK_CONDITION = 5;
    NOTICE_COUNTER = 0;
    SCREEN_CURSOR = 0;
    if (EXPANSION == 1) {
        NOTICE_SEEN = 1;
    } else {
        NOTICE_SEEN = 1;
        const int cold = RESET_TYPE == 0;
        if (MARKER != MARKER_SHOWN || (cold && (STATE_FLAGS & LAST_BRANCH) == 0)) {
            SCREEN_STATE = 16;
            MARKER = MARKER_SHOWN;
            return;
        }
        if (cold) goto last_choice;
    }
    if ((STATE_FLAGS & LAST_BRANCH) == 0) {
        SCREEN_STATE = 15;
        return;
    }
last_choice: {
    const uint8_t mode = BYTE(0x8012E67Au);
    SCREEN_STATE = (mode == 2 || mode == 7) ? 15 : 0;
}
}
