// Registered games and the game that is running.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/guest.h"

namespace runtime {

enum class SaveType : std::int32_t {
    None = 0,
    Eep4k = 1,
    Eep16k = 2,
    Sram = 3,
    Flashram = 4,
    AllowAll = 5,
};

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

// The registered entry for a game id, or null.
const GameEntry* find_game(const std::string& game_id);

// The id of the game that was started; throws std::bad_optional_access before.
std::string current_game_id();

// The registry entry of the running game, or null before a game was started.
const GameEntry* current_game();

namespace detail {
// Records the started game; the runtime's game start sets it.
void set_current_game(std::optional<std::string> game_id);
}

}  // namespace runtime
