/* Mod A: exports functions, declares an event, replaces get_value, hooks
 * add_one at entry and at return and keeps what the return hook read in its
 * data, reached through a pointer that the loader relocates. */
#include "game_symbols.h"
#include "kesvara_mod.h"

KMOD_EVENT(a_ready);
KMOD_IMPORT("*", int, modhook_get_return_s32, (void));

static int log_buf[16];
static int log_len;
int a_last_return = -1;
int* a_last_return_slot = &a_last_return;

void a_log(int tag) {
    if (log_len < 16) log_buf[log_len++] = tag;
}

int a_log_at(int i) { return i < log_len ? log_buf[i] : -1; }

int a_log_length(void) { return log_len; }

int a_last_hook_return(void) { return *a_last_return_slot; }

int a_get_value(void) { return 42; }

int a_times_three(int x) {
    a_ready();
    return x * 3;
}

void a_on_add_one(void) { a_log(1); }

void a_after_add_one(void) {
    *a_last_return_slot = modhook_get_return_s32();
    a_log(3);
}

void a_on_own_ready(void) { a_log(9); }

KMOD_REPLACE(GAME_SECTION_ROM, GAME_get_value, a_get_value);
KMOD_HOOK(GAME_SECTION_ROM, GAME_add_one, a_on_add_one);
KMOD_HOOK_RETURN(GAME_SECTION_ROM, GAME_add_one, a_after_add_one);
KMOD_CALLBACK(".", "a_ready", a_on_own_ready);
