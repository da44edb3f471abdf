/* The main-select screen's overlay: its object routine and the two other
 * routines its proofs read, at the supported game's addresses; the rest of
 * its proven extent is padding. */
#include "e2e_game.h"

AT(803C29FC) void main_select_object(void) {}

AT(803C2C74) void main_select_update(void) {}

AT(803D75D4) void main_select_record(void) {}
