// The program's start-up on the main thread: its command line, the platform,
// the data folder, the game image, the settings and paks, and the hand-over
// to the runtime.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "guest/guest.h"

namespace kesvara::launcher {

// The launcher's command line.
struct Options {
    std::string image;     // --rom or --validate-rom, whichever came last
    std::string data_dir;  // --data-dir
    bool validate = false;  // the last image option was --validate-rom
};
// Reads the options in pairs; std::runtime_error("Unknown option or missing
// argument: " + the argument) for anything else.
Options parse_options(int argc, const char* const* argv);

// One proof of the port's game-specific data against the image.
struct ContentCheck {
    bool (*check)(std::span<const std::uint8_t> image) = nullptr;
    const char* message = nullptr;  // the failure's text
};

// What the start-up knows of the game it starts. The program uses
// supported_game(); test programs start a synthetic game the same way.
struct Game {
    std::vector<std::uint8_t> (*read_image)(const std::filesystem::path& path) = nullptr;
    void (*store_image)(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes) = nullptr;
    std::span<const ContentCheck> checks;
    void (*initialize_native_game)() = nullptr;
    guest_function* entrypoint = nullptr;
    void (*on_init)(std::uint8_t* rdram, guest_context* ctx) = nullptr;
};
// The supported release: its image checks, the roster check, the translated game.
const Game& supported_game();

// Shows a message box over the game window (SDL's box kind flags); the
// program shows SDL's box, test programs install their own. Null restores SDL's.
using MessageBoxFunction = void (*)(std::uint32_t kind, const char* title, const char* text);
void set_message_box(MessageBoxFunction show);

// The whole program; returns the exit status.
int run(int argc, const char* const* argv, const Game& game);

}  // namespace kesvara::launcher
