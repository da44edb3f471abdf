/* What the end-to-end game's parts share: the layout and the guest programs'
 * access to memory and to routines outside the program. */
#ifndef E2E_GAME_H
#define E2E_GAME_H

#include "e2e_layout.h"
#include "support/guest/guest_access.h"

#endif
