/*
 * Runs the layer's start-up steps in a fixed order, with set_entrypoint_thread first and events
 * set up before timers.
 */
#include "oslayer/preinit.hpp"

#include "oslayer/audio.hpp"
#include "oslayer/events.hpp"
#include "oslayer/threads.hpp"
#include "oslayer/timers.hpp"

namespace oslayer {

void preinit(std::uint8_t* rdram, SDL_Window* window) {
    set_entrypoint_thread();
    init_events(rdram, window);
    init_timers(rdram);
    init_audio();
    init_thread_cleanup();
}

}  // namespace oslayer
