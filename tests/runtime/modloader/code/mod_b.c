/* Mod B: depends on A, imports its functions (one of them from A's native
 * library), runs when A's event fires, hooks add_one at entry and at return
 * and calls the game's own caller. */
#include "game_symbols.h"
#include "kesvara_mod.h"

KMOD_IMPORT("mod_a", int, a_times_three, (int));
KMOD_IMPORT("mod_a", void, a_log, (int));
KMOD_IMPORT("mod_a", int, extras_add_ten, (int));

int caller(int x);

void b_on_ready(void) { a_log(10); }

void b_on_add_one(void) { a_log(2); }

void b_after_add_one(void) { a_log(4); }

int b_nine(void) { return a_times_three(3); }

int b_plus_ten(int x) { return extras_add_ten(x); }

int b_calls_game(int x) { return caller(x); }

KMOD_CALLBACK("mod_a", "a_ready", b_on_ready);
KMOD_HOOK(GAME_SECTION_ROM, GAME_add_one, b_on_add_one);
KMOD_HOOK_RETURN(GAME_SECTION_ROM, GAME_add_one, b_after_add_one);
