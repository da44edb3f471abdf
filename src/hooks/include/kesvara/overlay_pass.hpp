// The per-frame overlay pass: the game's per-frame routine at 0x80000BB8,
// then everything the port draws over the game's screens that frame, in a
// fixed order, through the game's own sprite and text routines.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "guest/guest.h"
#include "kesvara/controller_schemes.hpp"
#include "kesvara/game_profile_rows.hpp"
#include "kesvara/port_preferences.hpp"

namespace kesvara {

// The hook of 0x80000BB8: the begin of the menu-sprite frame, the game's
// routine, the title prompt, the loading text, the exit prompt, then the
// menu sounds and at most one of the controller screen and the PC menus.
void draw_original_controller_menu(std::uint8_t* rdram, guest_context* ctx);

// The handler of the pass's row, installed for every section.
std::span<const HookHandler> overlay_pass_handlers();

// The football controller screen as the pass and the physical prompts reach
// it: whether the game's controller screen is showing, the port's drawing
// over it, and the name of a physical control in a controller family's
// words. Installed at start-up; until then the screen never shows and no
// control has a name.
struct ControllerScreenParts {
    bool (*showing)(std::uint8_t* rdram, bool include_lead_in) = nullptr;
    void (*draw)(std::uint8_t* rdram, guest_context* ctx) = nullptr;
    std::string (*control_label)(platform::Family family, PhysicalControl control) = nullptr;
};
void install_controller_screen_parts(const ControllerScreenParts& parts);
ControllerScreenParts controller_screen_parts();

}  // namespace kesvara
