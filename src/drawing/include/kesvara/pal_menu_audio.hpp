// Playing the PC menus' sounds through the game's own sound routine.
#pragma once

#include <cstdint>
#include <span>

#include "guest/guest.h"
#include "kesvara/pal_menu_sound.hpp"

namespace kesvara {

// Requests the sound's game sound id through `routine` (the game's sound
// routine at 0x8004C59C) on a private copy of `ctx`, after proving the routine
// and the request appender it calls. Results: 0 called, not pending before;
// 1 called, already pending; 2 called with a full table; 3 refused, nothing
// called and nothing written.
int play_pal_menu_sound(std::span<std::uint8_t> rdram, const guest_context& ctx, PalMenuSound sound,
                        guest_function* routine);

}  // namespace kesvara
