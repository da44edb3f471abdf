// The game's menu sprite and menu text draws as the menu hooks run them: in
// place of the game's routines at 0x80041B50 and 0x80048660, with the
// player's own buttons in the game's prompts.
#pragma once

#include <cstdint>

#include "guest/guest.h"

namespace kesvara {

// a0 is the sprite record. Exactly one of: the saved-data label, the "PC
// Settings" row label, the prepared prompt (which must draw, or the program
// ends), the main-select ball, or the game's routine inside the HUD scopes.
void draw_physical_prompt(std::uint8_t* rdram, guest_context* ctx);
// a0 is the text record: the storage texts and the encoded prompt rewritten,
// then the game's routine inside the HUD scope.
void draw_encoded_physical_prompt(std::uint8_t* rdram, guest_context* ctx);

}  // namespace kesvara
