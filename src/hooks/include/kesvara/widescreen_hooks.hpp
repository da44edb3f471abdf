// Hooks that widen the game's culling for a 16:9 picture, and the aspect the
// translated game's projection routines use in place of the stored 4:3 one.
// Each hook reads the aspect setting afresh on every call; with 4:3 it only
// runs the game's routine.
#pragma once

#include <cstdint>

#include "guest/guest.h"

namespace kesvara {

// Before the game's far-plane test at 0x80022D90: widens the far extent unless
// it already is.
void test_wide_far_visibility(std::uint8_t* rdram, guest_context* ctx);
// After the game's visibility update at 0x80023488: widens the camera bounds
// and the far extent.
void update_wide_visibility(std::uint8_t* rdram, guest_context* ctx);
// After the game's corner-ray update at 0x80024A10: spreads the corner rays.
void update_wide_world_corners(std::uint8_t* rdram, guest_context* ctx);

// Around the game's score flags at 0x8023A510: re-places them on the wide
// screen, and reports the drawing to the menu tracker in every setting.
void draw_widescreen_score_flags(std::uint8_t* rdram, guest_context* ctx);
// After the game's training and projected radar markers at 0x802A4DC0 and
// 0x802A4F78: moves the marker the routine wrote by the radar's offset.
void align_training_radar_marker(std::uint8_t* rdram, guest_context* ctx);
void align_projected_radar_marker(std::uint8_t* rdram, guest_context* ctx);

// In place of the game's sky at 0x80035CC0: at 16:9, with the display list and
// the tile map proven and the patch built in, the sky patch; otherwise the
// game's routine.
void draw_widescreen_sky(std::uint8_t* rdram, guest_context* ctx);

// After the game's intro routine at 0x801ADD44: the side strips of a
// recognised intro picture, and the report of its drawing to the menu tracker
// in every setting.
void draw_widescreen_intro_canvas(std::uint8_t* rdram, guest_context* ctx);

// Around the game's full-screen fill at 0x800019FC: the fill covers the wide
// screen.
void draw_widescreen_screen_fill(std::uint8_t* rdram, guest_context* ctx);

}  // namespace kesvara

// 16/9 for the game's 4:3 projection aspect while the setting is 16:9;
// otherwise the argument unchanged. Called by the translated game code where
// three projection routines load the stored aspect.
extern "C" float kesvara_marker_aspect(float aspect);
