/* Mod F: linked at a fixed address inside the console's RAM and packed with
 * the packer's default options, so its one section keeps that address, where
 * every call reaches the game's code: the loader refuses it. It hooks add_one
 * at entry and at return and counts the calls in its own data. */
#include "game_symbols.h"
#include "kesvara_mod.h"

static int entries;
static int returns;

void f_reset(void) {
    entries = 0;
    returns = 0;
}

void f_on_add_one(void) { entries++; }

void f_after_add_one(void) { returns++; }

int f_counts(void) { return entries * 100 + returns; }

int f_times_five(int x) { return 5 * x; }

KMOD_HOOK(GAME_SECTION_ROM, GAME_add_one, f_on_add_one);
KMOD_HOOK_RETURN(GAME_SECTION_ROM, GAME_add_one, f_after_add_one);
