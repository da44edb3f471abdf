/* Mod H: hooks get_value at entry and add_one at entry and at return, each
 * hook logging its own tag; caller is not hooked. */
#include "game_symbols.h"
#include "kesvara_mod.h"

static int log_buf[16];
static int log_len;

void h_log(int tag) {
    if (log_len < 16) log_buf[log_len++] = tag;
}

int h_log_at(int i) { return i < log_len ? log_buf[i] : -1; }

int h_log_length(void) { return log_len; }

void h_clear(void) { log_len = 0; }

void h_on_get_value(void) { h_log(1); }

void h_on_add_one(void) { h_log(2); }

void h_after_add_one(void) { h_log(3); }

KMOD_HOOK(GAME_SECTION_ROM, GAME_get_value, h_on_get_value);
KMOD_HOOK(GAME_SECTION_ROM, GAME_add_one, h_on_add_one);
KMOD_HOOK_RETURN(GAME_SECTION_ROM, GAME_add_one, h_after_add_one);
