/* The controller screen's functions at the supported game's addresses, acting
 * on the screen's record as the game's do: confirm marks a port on the
 * confirm position ready and moves the type choice's cursor to the confirm
 * position; the type steps cycle the port's controller type 0 to 2 with a
 * sound; each call is logged by its address's low half. */
#include "guest_log.h"

AT(802C48F4) void screen_update(void) { log_call(0x48F4u); }

AT(802C49B8) void screen_confirm(void) {
    log_call(0x49B8u);
    const u32 port = BYTE(SELECTED);
    if (port > 3u) return;
    if (BYTE(CURSOR(port)) == 0u) {
        BYTE(READY(port)) = 1u;
    } else if (BYTE(CURSOR(port)) == 1u) {
        BYTE(CURSOR(port)) = 0u;
    }
}

AT(802C4C40) void screen_type_previous(void) {
    log_call(0x4C40u);
    const u32 port = BYTE(SELECTED);
    if (port > 3u) return;
    const u32 type = BYTE(TYPE(port));
    BYTE(TYPE(port)) = type == 0u ? 2u : type - 1u;
    WORD(SOUNDS) = WORD(SOUNDS) + 1u;
}

AT(802C4D88) void screen_type_next(void) {
    log_call(0x4D88u);
    const u32 port = BYTE(SELECTED);
    if (port > 3u) return;
    const u32 type = BYTE(TYPE(port));
    BYTE(TYPE(port)) = type >= 2u ? 0u : type + 1u;
    WORD(SOUNDS) = WORD(SOUNDS) + 1u;
}

AT(802C53A4) u32 screen_all_ready(void) {
    log_call(0x53A4u);
    return 0x5EADu;
}
