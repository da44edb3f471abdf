#include "oslayer/run_state.hpp"

#include <mutex>

namespace oslayer {
namespace {
std::atomic<std::int32_t> game_status_value{0};
std::atomic<bool> exited_flag{false};

std::mutex started_game_mutex;
std::optional<std::string> started_game_value;
std::string started_game_mode;
}  // namespace

bool exited() { return exited_flag.load(std::memory_order_acquire); }

GameStatus game_status() { return static_cast<GameStatus>(game_status_value.load()); }

void wait_game_status_change(GameStatus from) { game_status_value.wait(static_cast<std::int32_t>(from)); }

void set_game_status_silently(GameStatus status) {
    game_status_value.store(static_cast<std::int32_t>(status));
    // A quit wins over every later change: a quit that came before this store
    // found another status and could not move it from 0 to 2, so do it here.
    if (exited_flag.load()) {
        std::int32_t expected = static_cast<std::int32_t>(GameStatus::None);
        if (game_status_value.compare_exchange_strong(expected, static_cast<std::int32_t>(GameStatus::Quit))) {
            game_status_value.notify_all();
        }
    }
}

void start_game(const std::string& game_id, const std::string& game_mode_id) {
    std::lock_guard lock(started_game_mutex);
    started_game_mode = game_mode_id;
    started_game_value = game_id;
    game_status_value.store(static_cast<std::int32_t>(GameStatus::Running));
    game_status_value.notify_all();
}

std::optional<std::string> started_game_id() {
    std::lock_guard lock(started_game_mutex);
    return started_game_value;
}

std::string current_game_mode_id() {
    std::lock_guard lock(started_game_mutex);
    return started_game_mode;
}

bool is_game_started() { return game_status_value.load() != 0; }

void quit() {
    // Sequentially consistent, as the status setter's check of the flag: one
    // of the two always sees the other's store.
    exited_flag.store(true);
    std::int32_t expected = 0;
    game_status_value.compare_exchange_strong(expected, static_cast<std::int32_t>(GameStatus::Quit));
    game_status_value.notify_all();
    std::lock_guard lock(started_game_mutex);
    started_game_value.reset();
}

namespace detail {
void set_started_game(std::optional<std::string> game_id) {
    std::lock_guard lock(started_game_mutex);
    started_game_value = std::move(game_id);
}
}  // namespace detail

}  // namespace oslayer
