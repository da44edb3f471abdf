#include <map>
#include <mutex>

#include "oslayer/error_handling.hpp"
#include "runtime/game.hpp"

namespace runtime {
namespace {
std::mutex game_roms_mutex;
std::map<std::string, GameEntry> game_roms;
std::mutex current_game_mutex;
std::optional<std::string> current_game_value;
}  // namespace

void register_game(const GameEntry& entry) {
    if (entry.display_name.empty()) {
        oslayer::error_handling::message_box("Game display name was not set.");
        oslayer::error_handling::quick_exit(__FILE__, __LINE__, "register_game", 1);
    }
    std::lock_guard lock(game_roms_mutex);
    game_roms.emplace(entry.game_id, entry);
}

const GameEntry* find_game(const std::string& game_id) {
    // Registration is finished before any reader runs, so lookups take no lock.
    auto it = game_roms.find(game_id);
    return it == game_roms.end() ? nullptr : &it->second;
}

std::string current_game_id() {
    std::lock_guard lock(current_game_mutex);
    return current_game_value.value();
}

const GameEntry* current_game() {
    std::optional<std::string> id;
    {
        std::lock_guard lock(current_game_mutex);
        id = current_game_value;
    }
    return id ? find_game(*id) : nullptr;
}

namespace detail {
void set_current_game(std::optional<std::string> game_id) {
    std::lock_guard lock(current_game_mutex);
    current_game_value = std::move(game_id);
}
}  // namespace detail

}  // namespace runtime
