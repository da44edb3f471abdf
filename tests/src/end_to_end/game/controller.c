/* The controller screen's functions at the supported game's addresses,
 * acting on the screen's record as the game's do: confirm marks a port on the
 * confirm position ready and moves the type choice's cursor to the confirm
 * position; the type steps cycle the port's game type 0 to 2. */
#include "e2e_game.h"

static inline __attribute__((always_inline)) u32 selected_port(void) { return WORD(E2E_CONTROLLER_SELECTED) & 0xFFu; }

AT(802C48C0) void controller_object(void) {}

AT(802C48F4) void controller_update(void) {}

AT(802C49B8) void controller_confirm(void) {
    const u32 port = selected_port();
    if (port > 3u) return;
    if (BYTE(E2E_CONTROLLER_CURSOR(port)) == 0u) {
        BYTE(E2E_CONTROLLER_READY(port)) = 1u;
    } else if (BYTE(E2E_CONTROLLER_CURSOR(port)) == 1u) {
        BYTE(E2E_CONTROLLER_CURSOR(port)) = 0u;
    }
}

AT(802C4C40) void controller_previous(void) {
    const u32 port = selected_port();
    if (port > 3u) return;
    const u32 type = BYTE(E2E_CONTROLLER_TYPE(port));
    BYTE(E2E_CONTROLLER_TYPE(port)) = type == 0u ? 2u : type - 1u;
}

AT(802C4D88) void controller_next(void) {
    const u32 port = selected_port();
    if (port > 3u) return;
    const u32 type = BYTE(E2E_CONTROLLER_TYPE(port));
    BYTE(E2E_CONTROLLER_TYPE(port)) = type >= 2u ? 0u : type + 1u;
}

AT(802C53A4) u32 controller_all_ready(void) { return 0; }
