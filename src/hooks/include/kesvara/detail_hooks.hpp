// Detail levels and the game's high-resolution mode on the PC: the rows of
// the patches that keep models and shadows at their most detailed, project
// the ball's shadow, correct the seams of high-resolution sprites, keep the
// game's high mode byte and never hand out the framebuffer on screen.
#pragma once

#include <cstdint>
#include <span>

#include "guest/guest.h"
#include "kesvara/game_profile.hpp"

namespace kesvara {

// Around the game's ball draw at 0x802A472C (overlay 376010 at 0x802A4380):
// puts the game's own shadow list back on the ball's shadow, runs the draw,
// then projects the ball's shadow and reports its vertices.
void draw_ball_with_projected_shadow(std::uint8_t* rdram, guest_context* ctx);
// For the game's player shadows at 0x80037498: runs the maximum-detail shadow
// patch, then projects the shadow and reports its vertices.
void draw_max_detail_shadows(std::uint8_t* rdram, guest_context* ctx);

// The handlers of the detail rows: the patches this build carries and the
// hooks that go with them.
std::span<const HookHandler> detail_hook_handlers();

}  // namespace kesvara
