#include "runtime/game_registry.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "oslayer/error_handling.hpp"
#include "oslayer/run_state.hpp"

namespace runtime {
namespace {
std::mutex game_roms_mutex;
std::map<std::string, GameEntry> game_roms;

std::mutex observer_mutex;
GameObserver observer;
// Every registration in order, a dropped repeat of an id too: an observer
// set later is told of each one, as one set earlier was.
std::vector<GameEntry> registrations;
}  // namespace

void register_game(const GameEntry& entry) {
    if (entry.display_name.empty()) {
        oslayer::error_handling::message_box("Game display name was not set.");
        oslayer::error_handling::quick_exit(__FILE__, __LINE__, "register_game", 1);
    }
    {
        // A repeated id keeps the first entry.
        std::lock_guard lock(game_roms_mutex);
        game_roms.emplace(entry.game_id, entry);
    }
    // The observer hears of a dropped repeat too: its mod game id still
    // names the game for the mods.
    std::lock_guard lock(observer_mutex);
    registrations.push_back(entry);
    if (observer.registered != nullptr) observer.registered(entry);
}

void set_game_observer(const GameObserver& new_observer) {
    std::lock_guard lock(observer_mutex);
    observer = new_observer;
    if (observer.registered == nullptr) return;
    for (const GameEntry& entry : registrations) observer.registered(entry);
}

const GameEntry* find_game(const std::string& game_id) {
    // Registration is finished before any reader runs, so lookups take no lock.
    auto it = game_roms.find(game_id);
    return it == game_roms.end() ? nullptr : &it->second;
}

std::vector<const GameEntry*> registered_games() {
    // Registration is finished before any reader runs.
    std::vector<const GameEntry*> entries;
    entries.reserve(game_roms.size());
    for (const auto& [id, entry] : game_roms) entries.push_back(&entry);
    return entries;
}

std::string current_game_id() { return oslayer::started_game_id().value(); }

const GameEntry* current_game() {
    const std::optional<std::string> id = oslayer::started_game_id();
    return id ? find_game(*id) : nullptr;
}

void start_game(const std::string& game_id, const std::string& game_mode_id) {
    oslayer::start_game(game_id, game_mode_id);
    std::lock_guard lock(observer_mutex);
    if (observer.started != nullptr) observer.started(game_id, game_mode_id);
}

}  // namespace runtime
