/*
 * Asks SDL for the native window and formats an X11 id in hex, with an empty string for a failed
 * query.
 */
#include "window_handle.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdio>

namespace kesvara {

std::string chooser_parent(SDL_Window* window) {
    if (window == nullptr) return {};
    SDL_SysWMinfo info;
    // SDL reads this version before it fills the struct.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) return {};
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11) {
        char text[32];
        std::snprintf(text, sizeof text, "x11:%lx", static_cast<unsigned long>(info.info.x11.window));
        return text;
    }
#endif
    return {};
}

}  // namespace kesvara
