/* A stand-in for the frame-step patch, for tests only: the real patch carries
 * out the game's frame step and comes with the game profile. This one keeps
 * the frame step's calls that matter to the change: the first logic pass, the
 * middle model pass, and the closing second pass, whose mode step and model
 * pass it leaves out when the paced state held on entry and holds again. */
#include <stdint.h>

#include "kesvara_mod.h"

KMOD_IMPORT("*", uint32_t, kesvara_pal_paced_state_guest, (void));

#define STATE_RECORD (*(volatile uint32_t*)0x8009E02C)
#define HIGH_RESOLUTION (*(volatile uint8_t*)0x8013B42A)
#define HIGH_BRANCH_OFF (*(volatile uint8_t*)0x8006CE70)

typedef void (*Routine)(void);
#define CALL(address) ((Routine)(address))()

void kesvara_pal_native_frame_pace(void) {
    const uint32_t paced = kesvara_pal_paced_state_guest();
    CALL(0x8000453Cu);
    CALL(0x80002D90u);
    CALL(0x8003F470u);
    CALL(0x8003EDECu);
    CALL(0x80031E74u);
    if (*(volatile uint16_t*)(STATE_RECORD + 0x20) != 0) return;
    if (HIGH_RESOLUTION == 1 && HIGH_BRANCH_OFF == 0) {
        CALL(0x8000453Cu);
        if (!(paced && kesvara_pal_paced_state_guest())) {
            CALL(0x80002D90u);
            CALL(0x80031E74u);
        }
        CALL(0x80001128u);
    }
}
