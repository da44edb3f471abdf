// The SDL window the renderer draws into. The wrapper never owns a window:
// the platform shell hands over its own, and one the wrapper creates itself
// stays open after it. It measures the display's refresh rate when asked,
// notices when the window has moved, and can install a process-wide SDL event
// filter through which the listener sees, and may swallow, every event before
// the application's own event loop does.
#pragma once

#include <atomic>
#include <cstdint>

struct SDL_Window;
union SDL_Event;

namespace Prism {

class ApplicationWindow {
public:
    class Listener {
    public:
        virtual bool usesWindowMessageFilter() = 0;
        // True when the listener consumed the event.
        virtual bool sdlEventFilter(SDL_Event* event) = 0;
        virtual ~Listener() = default;
    };

    using EventFilter = int (*)(void* userdata, SDL_Event* event);

    SDL_Window* windowHandle = nullptr;
    Listener* listener = nullptr;
    // Written by whichever thread detects it (the present thread among them).
    std::atomic<std::uint32_t> detectedRefreshRate{0};
    bool fullScreen = false;
    std::int32_t lastWindowX = 2147483647;
    std::int32_t lastWindowY = 2147483647;
    SDL_Window* sdlWindow = nullptr;
    EventFilter previousEventFilter = nullptr;
    void* previousEventFilterUserdata = nullptr;
    bool eventFilterInstalled = false;

    ApplicationWindow() = default;
    // Hands SDL's event filter back to the one this wrapper chained to, when
    // the wrapper's own is still installed: no event reaches a gone wrapper.
    ~ApplicationWindow();
    ApplicationWindow(const ApplicationWindow&) = delete;
    ApplicationWindow& operator=(const ApplicationWindow&) = delete;

    // Adopts an existing window; the thread id means nothing on this platform.
    void setup(SDL_Window* window, Listener* listener, std::uint32_t threadId);
    // Creates a 1280×720 resizable Vulkan window centred on the first display.
    void setup(const char* title, Listener* listener);
    void setFullScreen(bool on);
    // Nothing to do here: a created window is already resizable.
    void makeResizable();
    void detectRefreshRate();
    std::uint32_t getRefreshRate() const;
    bool detectWindowMoved();
    // Installs the event filter once, as soon as the listener wants it.
    void sdlCheckFilterInstallation();
    static int sdlEventFilter(void* userdata, SDL_Event* event);

private:
    void adoptFallbackWindow();
};

}  // namespace Prism
