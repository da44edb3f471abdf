// The runtime's entry point: installs the platform's callbacks, prepares the
// mods, reserves guest memory, starts the "Game Start Thread", parses the
// command line and runs the main loop until quit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "oslayer/callbacks.hpp"
#include "oslayer/error_handling.hpp"
#include "oslayer/message_queues.hpp"
#include "runtime/mods/mod_context.hpp"
#include "runtime/rsp.hpp"
#include "runtime/version.hpp"

struct SDL_Window;

namespace runtime {

struct Configuration {
    int argc = 0;
    const char* const* argv = nullptr;  // argv[0] is never read
    Version project_version;
    SDL_Window* window = nullptr;  // null: the gfx callbacks may create one
    rsp::callbacks_t rsp_callbacks;
    oslayer::renderer::callbacks_t renderer_callbacks;
    oslayer::audio_callbacks_t audio_callbacks;
    oslayer::input::callbacks_t input_callbacks;
    oslayer::gfx_callbacks_t gfx_callbacks;
    oslayer::events::callbacks_t events_callbacks;
    oslayer::error_handling::callbacks_t error_handling_callbacks;
    oslayer::threads::callbacks_t threads_callbacks;
    oslayer::MessageQueueControl message_queue_control;
};

// Runs the program; returns when it is about to end. Call once per process.
// False when it could not start or boot the game (guest memory could not be
// reserved, the stored image could not be opened at boot): the message has
// been shown, and the program ends as after any start-up error.
bool start(const Configuration& configuration);

// Connects the game registry to the mod context: every registered game with a
// mod game id is registered there, and each start records its game mode. The
// start does this first; callers that use the registry and the mod context
// without a start (the command line alone) call it themselves. Idempotent.
void connect_mod_context();

// The mod game id of the started game's registry entry; throws
// std::bad_optional_access when no game was started.
std::string current_mod_game_id();

namespace detail {
// The reservation of guest memory the start makes (runtime::reserve_guest_memory);
// tests put one that fails in its place. Null puts the real one back.
using GuestMemoryReserver = std::uint8_t*();
void set_guest_memory_reserver(GuestMemoryReserver* reserve);

// The message shown when mods fail to load: a heading, an empty line, then
// one line per error with the mod's display name (or its id when the mod is
// unknown), the error's text and, when present, its parameter in parentheses.
std::string mod_load_error_message(const std::vector<mods::ModLoadErrorDetails>& errors);
}  // namespace detail

}  // namespace runtime
