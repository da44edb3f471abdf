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

// The handlers of the detail rows: the patches this build carries and the
// hooks that go with them.
std::span<const HookHandler> detail_hook_handlers();

}  // namespace kesvara
