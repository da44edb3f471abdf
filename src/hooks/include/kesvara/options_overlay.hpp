// The per-frame overlay pass of the PC menus over the game's Options screen:
// the game routines the Options-screen skin draws through.
#pragma once

#include "kesvara/pal_skin_functions.hpp"

namespace kesvara {

// The sprite initialisation, sprite and text routines through the port's
// tracking hooks; the image routine at 0x80007C2C as the section registry
// resolves it now (null when no loaded section holds it).
PalOptionsSkinFunctions native_options_skin_functions();

}  // namespace kesvara
