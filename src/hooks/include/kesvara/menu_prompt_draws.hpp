// The game's menu sprite and menu text draws as the menu hooks run them: in
// place of the game's routines at 0x80041B50 and 0x80048660, where the
// controller-screen integration substitutes the player's button prompts.
// Until it does, each runs the game's own routine.
#pragma once

#include <cstdint>

#include "guest/guest.h"

namespace kesvara {

void draw_physical_prompt(std::uint8_t* rdram, guest_context* ctx);
void draw_encoded_physical_prompt(std::uint8_t* rdram, guest_context* ctx);

}  // namespace kesvara
