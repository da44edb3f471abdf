// Process-wide run state shared by the runtime's start, the console-OS layer
// and the platform: the game-status machine, the game that was started and
// the exit flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace oslayer {

// Game status: 0 no game started, 1 a game is running, 2 quit before any game started.
enum class GameStatus : std::int32_t { None = 0, Running = 1, Quit = 2 };

// The exit flag; every runtime loop ends once it is set.
bool exited();

GameStatus game_status();
// Blocks until the game status differs from the given value.
void wait_game_status_change(GameStatus from);
// Stores a status without waking waiters (the boot after a mod loading error).
// After a quit, storing 0 leaves 2 instead (and wakes waiters): a quit wins.
void set_game_status_silently(GameStatus status);

// Records the started game and its mode, stores Running and wakes every waiter.
void start_game(const std::string& game_id, const std::string& game_mode_id);
// The id of the started game; nothing before a start and after a quit.
std::optional<std::string> started_game_id();
// The game-mode id of the started game; empty for the normal game.
std::string current_game_mode_id();

// True once a game was started or a quit was requested.
bool is_game_started();
// Sets the exit flag, moves the status from 0 to 2, wakes waiters and forgets the started game.
void quit();

namespace detail {
// Replaces the started game's record without touching the status (tests and
// the runtime's own bookkeeping).
void set_started_game(std::optional<std::string> game_id);
}  // namespace detail

}  // namespace oslayer
