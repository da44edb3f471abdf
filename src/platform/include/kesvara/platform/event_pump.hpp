// The platform shell's window and its turn-by-turn event pump on the main
// thread, the graphics settings the rest of the port reads and writes, and
// the seam through which the runtime creates its renderer context.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "kesvara/graphics_settings.hpp"
#include "kesvara/port_preferences.hpp"
#include "oslayer/callbacks.hpp"

struct SDL_Window;

namespace oslayer::renderer {
class RendererContext;
}

namespace kesvara::platform {

// One port's entry of the menu input frame.
struct MenuPad {
    std::uint32_t buttons = 0;  // bit n = SDL game-controller button n (0 to 20)
    float x = 0.0f;             // left stick, axis / 32767, no dead zone
    float y = 0.0f;             // up is positive
    PortPreferences preferences;  // family and bindings copied from the port each turn
    // The pad shows activity: a button held, a stick axis past 15 % or a
    // trigger past 10000.
    bool active = false;
};

// What one turn of the pump hands the menu routing and the menus.
struct MenuInputFrame {
    bool apply_allowed = false;
    bool menu_active = false;
    bool capturing = false;
    bool focused = true;
    bool any_input = false;  // a key is down or any pad is active
    bool keys_down = false;  // a key is down
    bool back_requested = false;
    bool keyboard = false;
    std::uint32_t port = 0;
    std::uint32_t mode = 1;
    std::uint32_t command = 0;  // ControlsMenuCommand from keys this turn, 0 when none
    std::array<MenuPad, 4> pads{};
};

// Opens SDL, the window, the audio output and the controllers. Throws
// std::runtime_error ("Initialize SDL", "Create game window" or
// "Open audio output", then ": " and SDL's error text).
void initialize();
// One turn of the pump; the argument is ignored.
void update(void* gfx_data);
// Closes everything; safe to call again.
void shutdown();
// {no gfx data, no window creation, update}.
oslayer::gfx_callbacks_t gfx_callbacks();
// The window, or null when there is none.
SDL_Window* window();
// The window; std::runtime_error("Game window is not initialized") when there is none.
SDL_Window* render_window();

// The active graphics settings, guarded by their own mutex.
void set_render_settings(const GraphicsSettings& settings);
GraphicsSettings render_settings();
// render_settings().aspect_ratio without the mutex, for callers on every sprite.
std::uint32_t render_aspect_ratio();

// The runtime's renderer record: its factory makes the installed context.
oslayer::renderer::callbacks_t renderer_callbacks();
using RenderContextFactory = std::unique_ptr<oslayer::renderer::RendererContext>(std::uint8_t* rdram,
                                                                                 SDL_Window* window,
                                                                                 bool developer_mode);
// Replaces the context the factory makes; null restores the blank context,
// which takes every task and draws nothing.
void set_render_context_factory(RenderContextFactory* factory);
// What renderer_callbacks() hands the runtime.
std::unique_ptr<oslayer::renderer::RendererContext> create(std::uint8_t* rdram, SDL_Window* window,
                                                           bool developer_mode);

}  // namespace kesvara::platform

namespace kesvara::test_controller {
// Hooks for a test input device. The platform's initialize calls
// initialize once SDL runs, before the pads are assigned; every turn of
// update calls pump first, under the input mutex; shutdown runs before SDL
// quits; device_instance is the joystick instance id of the test device, or
// -1. The functions below call the hooks in place; with none (in this
// program) they do nothing and name no device. A test program with a test
// device puts its hooks in place before the platform starts; the record must
// outlive its use.
struct Hooks {
    void (*initialize)();
    void (*pump)();
    void (*shutdown)();
    int (*device_instance)();
};
// Puts `hooks` in place (null: none) and returns the record before.
const Hooks* set_hooks(const Hooks* hooks);

void initialize();
void pump();
void shutdown();
int device_instance();
}  // namespace kesvara::test_controller

// True when the 2D filter setting is bilinear.
extern "C" bool kesvara_filter_2d_enabled();
