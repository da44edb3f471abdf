// Registered games and the game that is running.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "guest/guest.h"
#include "runtime/save_type.hpp"

namespace runtime {

using rom_decompressor_t = std::vector<std::uint8_t> (*)(std::span<const std::uint8_t> rom);
using context_callback_t = void (*)(std::uint8_t* rdram, guest_context* ctx);

struct GameEntry {
    std::uint64_t rom_hash = 0;
    std::string internal_name;
    std::string display_name;
    std::string game_id;
    std::string mod_game_id;
    SaveType save_type = SaveType::None;
    std::array<std::uint8_t, 16> extra_data{};
    bool name_check_flag = false;
    rom_decompressor_t rom_decompressor = nullptr;
    bool code_is_compressed = false;
    gpr entrypoint_address = 0;
    guest_function* entrypoint = nullptr;
    context_callback_t thread_create_callback = nullptr;
    context_callback_t on_init_callback = nullptr;

    std::string stored_filename() const { return game_id + ".z64"; }
};

// Registers a game; an id already present keeps its first entry. An empty
// display name ends the program.
void register_game(const GameEntry& entry);

// Told of every registration (also one whose id was already registered, and
// so dropped from the registry) and of every game start. The runtime's start
// installs the mod context here; the registry itself knows nothing of mods.
struct GameObserver {
    void (*registered)(const GameEntry& entry) = nullptr;
    void (*started)(const std::string& game_id, const std::string& game_mode_id) = nullptr;
};
// Replaces the observer; its `registered` is called at once for every game
// registered so far, then for each one registered later.
void set_game_observer(const GameObserver& observer);

// Starts the named game: records it and its mode in the run state, stores
// Running, wakes every waiter, then tells the observer.
void start_game(const std::string& game_id, const std::string& game_mode_id);

// The registered entry for a game id, or null.
const GameEntry* find_game(const std::string& game_id);

// Every registered entry, in the registry's iteration order.
std::vector<const GameEntry*> registered_games();

// The id of the game that was started; throws std::bad_optional_access before.
std::string current_game_id();

// The registry entry of the running game, or null before a game was started.
const GameEntry* current_game();

}  // namespace runtime
