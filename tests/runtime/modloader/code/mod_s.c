/* Mod S: one function replaces get_value, add_one and caller. */
#include "game_symbols.h"
#include "kesvara_mod.h"

int s_shared(int x) { return x * 2 + 1000; }

KMOD_REPLACE(GAME_SECTION_ROM, GAME_get_value, s_shared);
KMOD_REPLACE(GAME_SECTION_ROM, GAME_add_one, s_shared);
KMOD_REPLACE(GAME_SECTION_ROM, GAME_caller, s_shared);
