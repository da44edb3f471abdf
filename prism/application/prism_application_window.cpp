/*
 * Wraps an SDL window for the renderer: a setup call supplies the handle, and the sizing,
 * refresh-rate and position calls work through it. Event filtering is a separate step that needs a
 * listener and a window first. Installation saves the filter SDL already has and registers the
 * static callback with the wrapper as userdata; the callback offers an event to the listener, then
 * to the saved filter. The destructor uses the same saved pair to undo the installation.
 */
#include "prism/prism_application_window.hpp"

#include <SDL.h>

#include <cstdio>

namespace Prism {

void ApplicationWindow::adoptFallbackWindow() {
    // Without a window of its own the filter still needs one to serve: the
    // first window SDL made.
    if (listener != nullptr && listener->usesWindowMessageFilter() && sdlWindow == nullptr &&
        SDL_WasInit(SDL_INIT_VIDEO) != 0) {
        // Only sdlWindow is filled in, windowHandle keeps its value. A null result leaves the
        // filter uninstalled, because installation requires sdlWindow.
        sdlWindow = SDL_GetWindowFromID(1);
    }
}

void ApplicationWindow::setup(SDL_Window* window, Listener* windowListener, std::uint32_t threadId) {
    (void)threadId;
    listener = windowListener;
    windowHandle = window;
    sdlWindow = window;
    // Runs after the assignments because it tests both listener and sdlWindow.
    adoptFallbackWindow();
}

void ApplicationWindow::setup(const char* title, Listener* windowListener) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stdout, "Failed to init SDL2 video: %s\n", SDL_GetError());
        std::fflush(stdout);
        return;
    }
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) {
        std::fprintf(stdout, "Failed to get SDL2 desktop display mode: %s\n", SDL_GetError());
        std::fflush(stdout);
        return;
    }
    const int width = 1280;
    const int height = 720;
    // On a 1920×1080 desktop this places the window at (320, 180).
    SDL_Window* window = SDL_CreateWindow(title, (mode.w - width) / 2, (mode.h - height) / 2, width, height,
                                          SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
    windowHandle = window;
    sdlWindow = window;
    listener = windowListener;
    adoptFallbackWindow();
}

void ApplicationWindow::setFullScreen(bool on) {
    if (on == fullScreen) {
        return;
    }
    // The desktop flavour of fullscreen keeps the display's current mode; flags of 0 return to a
    // window.
    SDL_SetWindowFullscreen(windowHandle, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    fullScreen = on;
}

void ApplicationWindow::makeResizable() {}

void ApplicationWindow::detectRefreshRate() {
    const int display = SDL_GetWindowDisplayIndex(windowHandle);
    if (display < 0) {
        std::fprintf(stderr, "SDL_GetWindowDisplayIndex failed. Error: %s.\n", SDL_GetError());
        return;
    }
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(display, &mode) != 0) {
        std::fprintf(stderr, "SDL_GetCurrentDisplayMode failed. Error: %s.\n", SDL_GetError());
        return;
    }
    // SDL reports 0 for an unspecified rate, so 0 means unknown here, as it does before any
    // detection. Relaxed order is enough because no other data is published with the number.
    detectedRefreshRate.store(mode.refresh_rate > 0 ? std::uint32_t(mode.refresh_rate) : 0u,
                              std::memory_order_relaxed);
}

std::uint32_t ApplicationWindow::getRefreshRate() const { return detectedRefreshRate.load(std::memory_order_relaxed); }

bool ApplicationWindow::detectWindowMoved() {
    int x = 2147483647;
    int y = 2147483647;
    SDL_GetWindowPosition(windowHandle, &x, &y);
    // The stored position starts at an out-of-range value, so the first real position counts as a
    // move. Storing the new one makes each change report once.
    if (x != lastWindowX || y != lastWindowY) {
        lastWindowX = x;
        lastWindowY = y;
        return true;
    }
    return false;
}

ApplicationWindow::~ApplicationWindow() {
    if (!eventFilterInstalled) {
        return;
    }
    SDL_EventFilter current = nullptr;
    void* currentUserdata = nullptr;
    // A filter installed later by other code, or by another wrapper, must stay, hence the check of
    // both callback and userdata.
    if (SDL_GetEventFilter(&current, &currentUserdata) == SDL_TRUE && current == &ApplicationWindow::sdlEventFilter &&
        currentUserdata == this) {
        SDL_SetEventFilter(previousEventFilter, previousEventFilterUserdata);
    }
}

void ApplicationWindow::sdlCheckFilterInstallation() {
    // The installed flag also stops the callback from being saved as its own predecessor, which
    // would make it call itself without end.
    if (listener == nullptr || eventFilterInstalled || sdlWindow == nullptr || !listener->usesWindowMessageFilter()) {
        return;
    }
    SDL_EventFilter previous = nullptr;
    void* previousUserdata = nullptr;
    if (SDL_GetEventFilter(&previous, &previousUserdata) == SDL_FALSE) {
        previous = nullptr;
        previousUserdata = nullptr;
    }
    // Saved before the callback goes live, since SDL may run it from another thread.
    previousEventFilter = previous;
    previousEventFilterUserdata = previousUserdata;
    SDL_SetEventFilter(&ApplicationWindow::sdlEventFilter, this);
    eventFilterInstalled = true;
}

int ApplicationWindow::sdlEventFilter(void* userdata, SDL_Event* event) {
    auto* self = static_cast<ApplicationWindow*>(userdata);
    if (self->listener != nullptr && self->listener->sdlEventFilter(event)) {
        // Zero drops the event, and the earlier filter is not consulted.
        return 0;
    }
    if (self->previousEventFilter != nullptr) {
        return self->previousEventFilter(self->previousEventFilterUserdata, event);
    }
    return 1;
}

}  // namespace Prism
