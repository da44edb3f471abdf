// The game routines the Options-screen skin draws through, as the per-frame
// overlay pass hands them over: the translated game functions or the port's
// hooks around them.
#pragma once

#include "guest/guest.h"

namespace kesvara {

struct PalOptionsSkinFunctions {
    guest_function* initialize_sprite = nullptr;  // the game's sprite initialisation, 0x80008A54
    guest_function* attach_texture = nullptr;     // attaches a texture to a sprite record, 0x80007C2C
    guest_function* draw_sprite = nullptr;        // the game's sprite routine, 0x80041B50
    guest_function* draw_text = nullptr;          // the game's text routine, 0x80048660
};

}  // namespace kesvara
