// The hook library's part of the dispatcher's hook table: the handlers of the
// rows the dispatcher leaves to this library.
#pragma once

#include <span>

#include "kesvara/game_profile.hpp"

namespace kesvara {

// The handlers this library provides, one per row it fills.
std::span<const HookHandler> port_hook_handlers();

// Installs them into the process dispatcher; the program calls it once at
// start, before the game runs, with the title prompt's planner.
void install_port_hooks();

}  // namespace kesvara
