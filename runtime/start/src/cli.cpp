/*
 * Turns the command line into at most one start_game call. parse_cli first scans the arguments,
 * then matches the game against the registry, and last matches the mode against that game's mods.
 * The order matters because the mods are looked up by the game's mod id. A refused game or mode
 * prints the reason and the possible choices, and nothing is started.
 */
#include "runtime/cli.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include "runtime/game_registry.hpp"
#include "runtime/stored_rom.hpp"
#include "oslayer/run_state.hpp"

namespace runtime {

void print_cli_game_options() {
    for (const GameEntry* entry : registered_games()) {
        std::fprintf(stderr, "\"%s\" (%s)%s\n", entry->mod_game_id.c_str(), entry->display_name.c_str(),
                     is_rom_valid(entry->game_id) ? "" : " (No ROM)");
    }
}

namespace {

bool mod_enabled_or_auto_enabled(const std::string& mod_id) {
    return mods::is_mod_enabled(mod_id) || mods::is_mod_auto_enabled(mod_id);
}

}  // namespace

void print_cli_game_mode_options(const std::vector<mods::ModDetails>& mod_details) {
    for (const mods::ModDetails& details : mod_details) {
        if (!details.custom_gamemode) continue;
        std::fprintf(stderr, "\"%s\" (%s)%s\n", details.mod_id.c_str(), details.display_name.c_str(),
                     mod_enabled_or_auto_enabled(details.mod_id) ? "" : " (Disabled)");
    }
}

void parse_cli(int argc, const char* const* argv) {
    std::string game_arg;
    std::string game_mode_arg;
    bool have_game = false;
    bool have_game_mode = false;
    bool list_game_modes = false;

    int i = 1;
    while (i < argc) {
        // A null entry reads as empty text, since a string_view must not be built from a null
        // pointer.
        const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
        if (arg == "--game") {
            if (i + 1 < argc) {
                game_arg = argv[i + 1] != nullptr ? argv[i + 1] : "";
                have_game = true;
                // Steps over the option and its value, so the value is taken as it stands: "--game
                // --game-mode" asks for a game called "--game-mode". A repeated option replaces
                // the earlier value.
                i += 2;
                continue;
            }
            std::fprintf(stderr, "No argument was specified for the game. Possible options are:\n");
            print_cli_game_options();
            break;
        }
        if (arg == "--game-mode") {
            if (i + 1 < argc) {
                game_mode_arg = argv[i + 1] != nullptr ? argv[i + 1] : "";
                have_game_mode = true;
                i += 2;
                continue;
            }
            // Here the option is the last argument, so a game not seen by now cannot follow.
            if (have_game) {
                list_game_modes = true;
                break;
            }
            std::fprintf(stderr,
                         "No argument was specified for the game mode. The game must be specified first to show "
                         "the options.\n");
            return;
        }
        ++i;
    }

    // Without a game, a mode that was given is dropped without a message.
    if (!have_game) return;

    // The game: matched by mod game id, started by game id.
    const GameEntry* found = nullptr;
    for (const GameEntry* entry : registered_games()) {
        if (entry->mod_game_id == game_arg) {
            found = entry;
            break;
        }
    }
    if (found != nullptr && !is_rom_valid(found->game_id)) {
        std::fprintf(stderr, "Game \"%s\" does not have a valid ROM. Please select a ROM on the launcher first.\n",
                     game_arg.c_str());
        // Sends the refusal on into the next branch, so the list of games is printed as well.
        found = nullptr;
    }
    if (found == nullptr) {
        std::fprintf(stderr, "Game \"%s\" is not available. Possible options are:\n", game_arg.c_str());
        print_cli_game_options();
        return;
    }
    const std::string target = found->game_id;

    // The game mode.
    if (!have_game_mode && !list_game_modes) {
        start_game(target, "");
        return;
    }
    const std::vector<mods::ModDetails> all_details = mods::get_all_mod_details(game_arg);
    // A named mode wins over a later bare option: "--game x --game-mode m --game-mode" still
    // starts x with m.
    if (have_game_mode) {
        const mods::ModDetails* mode = nullptr;
        for (const mods::ModDetails& details : all_details) {
            // A mod with the right id but no custom game mode counts as not found.
            if (details.mod_id == game_mode_arg && details.custom_gamemode) {
                mode = &details;
                break;
            }
        }
        if (mode != nullptr && !mod_enabled_or_auto_enabled(mode->mod_id)) {
            std::fprintf(stderr, "Game mode \"%s\" is disabled. Please enable it on the mods menu first.\n",
                         game_mode_arg.c_str());
            mode = nullptr;
        }
        if (mode == nullptr) {
            std::fprintf(stderr, "Game mode \"%s\" is not available. Possible options are:\n", game_mode_arg.c_str());
            print_cli_game_mode_options(all_details);
            return;
        }
        start_game(target, mode->mod_id);
        return;
    }
    // Reached only when --game-mode came last without a value: the modes are listed and the game
    // is not started.
    std::fprintf(stderr, "No argument was specified for the game mode. Possible options are:\n");
    print_cli_game_mode_options(all_details);
}

}  // namespace runtime
