// Bringing this layer's own threads up on the "Game Start Thread".
#pragma once

#include <cstdint>

struct SDL_Window;

namespace oslayer {

// Marks the calling thread as the game's entry thread, then starts the event
// threads, the timer thread, audio and the thread cleaner, in that order. An
// exception from the event threads' start leaves the later steps undone.
void preinit(std::uint8_t* rdram, SDL_Window* window);

}  // namespace oslayer
