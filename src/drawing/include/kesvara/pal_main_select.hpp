// The game's main menu (the main-select screen): its proof from guest memory,
// the lift of its textured rectangles that makes room for the exit row (and
// in 16:9 places them for the wide picture), and its ball drawn in 16:9
// inside the renderer's extended commands.
#pragma once

#include <cstdint>
#include <span>

#include "guest/guest.h"
#include "kesvara/profile_entry.hpp"

namespace kesvara {

// The main-select screen runs; with include_transition its transition form
// counts too. Reads guest memory only.
bool pal_main_select_active(std::span<const std::uint8_t> rdram, bool include_transition);

// Lifts the screen's rectangles in the display list being built. True when
// the screen is proven and the list scanned cleanly, whether or not a
// rectangle changed; false with nothing changed otherwise.
bool lift_pal_main_select(std::span<std::uint8_t> rdram, bool wide);

// Draws the screen's ball through `sprite_routine` (the game's own) between
// a widened scissor and alignment origin 0; ctx is the context of the game's
// call of its sprite routine. True when it drew; false when it did nothing.
bool draw_pal_main_ball(std::span<std::uint8_t> rdram, guest_context& ctx, bool wide, guest_function* sprite_routine);

struct PalMainSelectProfile {
    ProfileDigest screen_a;  // 120 bytes at 0x803C2C74
    ProfileDigest screen_b;  // 96 bytes at 0x803C29FC
    ProfileDigest screen_c;  // 48 bytes at 0x803D75D4
    ProfileDigest images;    // 8,192 bytes at 0x803D7D00 (lift and ball)
    ProfileDigest ball;      // 1,696 bytes at 0x803D6EE0 (ball)
};

// The entries in use: the build's own, or those a test put in place.
const PalMainSelectProfile& pal_main_select_profile();

namespace profile_detail {
// The seam through which tests prove against a synthetic profile; null puts
// the build's own back. Not for use while the screen is proven on another thread.
void use_pal_main_select_profile(const PalMainSelectProfile* profile);
}  // namespace profile_detail

}  // namespace kesvara
