// The handlers of the storage, rumble, formation and stage hook rows, one
// group per function; install_port_hooks installs every group.
#pragma once

#include <span>

#include "kesvara/game_profile.hpp"

namespace kesvara {

// The storage screen's entry, update, layer drawing, scheduling and pak write.
std::span<const HookHandler> storage_screen_handlers();
// The expansion notice's skip and the rumble skips built in.
std::span<const HookHandler> rumble_screen_handlers();
// The formation screen's save step.
std::span<const HookHandler> formation_save_handlers();
// The stage setters, replay, placement, ball and PC Settings hooks.
std::span<const HookHandler> stage_hook_handlers();

}  // namespace kesvara
