// Seams of the event pump: the menus and the routing it consults, and the
// clock and the window operations its tests replace.
// Private to the platform library.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "kesvara/platform/event_pump.hpp"

namespace kesvara::platform::pump_detail {

// What the routing decided in one turn.
struct RouteOutcome {
    bool quit = false;          // the exit prompt confirmed quit
    bool deliver = false;       // the open PC menu gets `command` this turn
    std::uint32_t command = 0;
    bool keyboard = false;      // the menus show keyboard prompts
    std::uint32_t family = 0;   // the remap menu's prompt family: 1 to 3, 4 for the keyboard
};

// The menus and the menu routing as the pump sees them. Every missing query
// answers false or 0, so with nothing installed no menu is ever open.
struct MenuHooks {
    bool (*remap_active)() = nullptr;
    std::uint32_t (*remap_port)() = nullptr;
    bool (*remap_capturing)() = nullptr;
    bool (*settings_active)() = nullptr;
    std::uint32_t (*settings_port)() = nullptr;
    bool (*can_apply_shortcut)() = nullptr;
    void (*sync_fullscreen)(bool fullscreen) = nullptr;
    bool (*free_binding_editing)() = nullptr;   // the football controller editor edits a free binding
    bool (*exit_prompt_available)() = nullptr;  // the game's main menu shows
    bool (*exit_prompt_asking)() = nullptr;
    bool (*input_release)() = nullptr;
    // Called under the input mutex after the ports are sampled.
    RouteOutcome (*route)(const MenuInputFrame& frame, bool exit_prompt_escape) = nullptr;
    // Called with no platform mutex held when a PC menu was open and the routing delivers.
    void (*deliver)(const MenuInputFrame& frame, const RouteOutcome& outcome) = nullptr;
};
void set_menu_hooks(const MenuHooks& hooks);

// The tick count in ms the fullscreen follow-up runs on; null restores SDL_GetTicks64.
using TickSource = std::uint64_t (*)();
void set_tick_source(TickSource source);
// The fullscreen switch of the window (0 on success); null restores SDL's.
using FullscreenRequest = int (*)(SDL_Window* window, bool fullscreen);
void set_fullscreen_request(FullscreenRequest request);
// What ends the program on quit; null restores oslayer::quit.
void set_quit_action(void (*quit)());

}  // namespace kesvara::platform::pump_detail
