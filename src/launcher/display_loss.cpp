#include "display_loss.hpp"

#include <SDL.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "oslayer/run_state.hpp"
#include "runtime/save.hpp"

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#endif

namespace kesvara::launcher {
namespace {

std::atomic_flag ending = ATOMIC_FLAG_INIT;

// Nothing may return to Xlib, which would exit(); nor may the process run
// its static destructors while the runtime's threads are still joinable.
[[noreturn]] void end_after_display_loss() {
    // A second thread that noticed waits here while the first one ends the program.
    if (ending.test_and_set()) {
        for (;;) ::pause();
    }
    std::fprintf(stderr, "KESVARA ROM/runtime error: The connection to the display was lost.\n");
    std::fflush(stderr);
    // As at a quit: every runtime loop ends, and the saving thread writes the
    // changes it has before it does. The wait is bounded: the saving thread
    // itself may be held here (its write-error box needs the display too).
    oslayer::quit();
    if (!oslayer::wait_saving_thread_finished(std::chrono::seconds(5))) {
        std::fprintf(stderr,
                     "KESVARA ROM/runtime error: Saving did not finish before the end; the latest changes may be "
                     "lost.\n");
    }
    std::fflush(nullptr);
    ::_exit(1);
}

#if defined(SDL_VIDEO_DRIVER_X11)
int on_display_io_error(Display*) { end_after_display_loss(); }
#endif

}  // namespace

void install_display_loss_handler() {
#if defined(SDL_VIDEO_DRIVER_X11)
    XSetIOErrorHandler(on_display_io_error);
#endif
}

}  // namespace kesvara::launcher
