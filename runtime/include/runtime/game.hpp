// Registered games and the game that is running.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "guest/guest.h"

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

// Told of every registered game and of every game start. The runtime's start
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

// The configuration root: stored images, saves, mods and mod settings live below it.
void register_config_path(std::filesystem::path path);
std::filesystem::path get_config_path();

// Checks every registered game's stored image once; a copy that does not
// hash to its entry is deleted. Games that pass become valid.
void check_all_stored_roms();
bool is_rom_valid(const std::string& game_id);
// Reads, checks and hands the stored image of a game to the cartridge store.
bool load_stored_rom(const std::string& game_id);

// The running game's save medium.
SaveType get_save_type();
void set_save_type(SaveType type);
bool sram_allowed();
bool eeprom_allowed();
bool flashram_allowed();

// Whole-file helpers: read_file gives an empty vector when the file cannot be opened;
// write_file is false only when the file could not be opened.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Byte order of an image from its first word: 0 big-endian (.z64), 1 little-endian
// words (.n64), 2 byte-swapped halfwords (.v64), 3 not an image.
int check_rom_start(std::span<const std::uint8_t> bytes);
// Moves the byte at position k of every 4-byte group to position k XOR index_xor.
void byteswap_data(std::vector<std::uint8_t>& bytes, std::size_t index_xor);
bool check_hash(std::span<const std::uint8_t> bytes, std::uint64_t expected);

// Imports a user's image file for a registered game as its stored image.
// 0 stored; 1 empty or unreadable; 2 unknown byte order; 3 another game;
// 5 wrong image of this game; 6 unknown game id.
int select_rom(const std::filesystem::path& path, const std::string& game_id);

}  // namespace runtime
