// The game's controller screen as the port shows it: each port's football
// scheme and the selected port's actions with their buttons, drawn over the
// game's own picture every frame the screen shows.
#pragma once

#include <cstdint>

#include "guest/guest.h"
#include "kesvara/pal_controller_screen.hpp"

namespace kesvara {

// The content's sources: the controller-screen hooks' editing pass and save
// failure, the last used port, the Start and A prompts of a port and its
// pad's name of the Start button.
PalControllerScreenSources native_controller_screen_sources();

// Once a frame while the controller screen shows: gathers the view from the
// football controller editor and the platform and draws it through the
// tracking hooks and the game's image routine.
void draw_native_football_controller(std::uint8_t* rdram, guest_context* ctx);

// Hands the overlay pass and the physical prompts the screen's parts (the
// screen test, this drawing, the names of the pad controls) and the drawing
// its screen test; once at start.
void install_football_controller_screen();

}  // namespace kesvara
