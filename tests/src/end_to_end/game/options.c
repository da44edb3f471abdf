/* The Options overlay: the screen's object routine and its selection at the
 * supported game's addresses. Selecting an entry the port does not take
 * counts the selection. */
#include "e2e_game.h"

#define SELECTIONS 0x80381D10u

AT(8029F274) void options_object(void) { WORD(SELECTIONS + 4) = WORD(SELECTIONS + 4) + 1; }

AT(8029F2D8) void options_select(void) { WORD(SELECTIONS) = WORD(SELECTIONS) + 1; }

/* The end of the overlay's code. */
AT(802B0900) void options_end(void) {}
