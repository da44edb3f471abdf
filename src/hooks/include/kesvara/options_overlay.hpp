// The per-frame overlay pass of the port's additions to the game's menus: the
// game routines the Options-screen skin draws through, and the main menu's
// exit row and dialog.
#pragma once

#include <cstdint>

#include "guest/guest.h"
#include "kesvara/pal_skin_functions.hpp"

namespace kesvara {

// The sprite initialisation, sprite and text routines through the port's
// tracking hooks; the image routine at 0x80007C2C as the section registry
// resolves it now (null when no loaded section holds it).
PalOptionsSkinFunctions native_options_skin_functions();

// Once a frame after the game's per-frame routine: lifts the main menu and
// draws its exit row or dialog from the exit record, then records in it
// whether anything was drawn (leaving the screen closes the dialog).
void draw_main_select_exit(std::uint8_t* rdram, guest_context* ctx);

}  // namespace kesvara
