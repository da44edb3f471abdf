#include <map>
#include <mutex>

#include "oslayer/error_handling.hpp"
#include "runtime/game.hpp"
#include "runtime/state.hpp"

namespace runtime {
namespace {
std::mutex game_roms_mutex;
std::map<std::string, GameEntry> game_roms;

std::mutex current_game_mutex;
std::optional<std::string> current_game_value;
std::string current_game_mode;

std::atomic<std::int32_t> game_status_value{0};
std::atomic<bool> exited_flag{false};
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

std::string current_game_mode_id() {
    std::lock_guard lock(current_game_mutex);
    return current_game_mode;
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

bool exited() { return exited_flag.load(std::memory_order_acquire); }

GameStatus game_status() { return static_cast<GameStatus>(game_status_value.load()); }

void wait_game_status_change(GameStatus from) { game_status_value.wait(static_cast<std::int32_t>(from)); }

void set_game_status_silently(GameStatus status) { game_status_value.store(static_cast<std::int32_t>(status)); }

void start_game(const std::string& game_id, const std::string& game_mode_id) {
    std::lock_guard lock(current_game_mutex);
    current_game_mode = game_mode_id;
    current_game_value = game_id;
    game_status_value.store(static_cast<std::int32_t>(GameStatus::Running));
    game_status_value.notify_all();
}

}  // namespace runtime

namespace oslayer {

bool is_game_started() { return runtime::game_status_value.load() != 0; }

void quit() {
    runtime::exited_flag.store(true, std::memory_order_release);
    std::int32_t expected = 0;
    runtime::game_status_value.compare_exchange_strong(expected, static_cast<std::int32_t>(runtime::GameStatus::Quit));
    runtime::game_status_value.notify_all();
    std::lock_guard lock(runtime::current_game_mutex);
    runtime::current_game_value.reset();
}

}  // namespace oslayer
