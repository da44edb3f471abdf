// The runtime command line: which game to start and, optionally, which game
// mode offered by a mod. Refusals and choice lists go to standard error.
#pragma once

#include <vector>

#include "runtime/mods/mod_context.hpp"

namespace runtime {

// Scans the arguments (argv[0] is never read) and starts at most one game
// through start_game. Never ends the process and never throws.
void parse_cli(int argc, const char* const* argv);

// One line per registered game: "\"<mod game id>\" (<display name>)", then
// " (No ROM)" when its stored image is not valid.
void print_cli_game_options();

// One line per mod in the list that declares a custom game mode:
// "\"<mod id>\" (<display name>)", then " (Disabled)" when it is neither
// enabled nor auto-enabled.
void print_cli_game_mode_options(const std::vector<mods::ModDetails>& mod_details);

}  // namespace runtime
