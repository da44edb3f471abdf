// The two state machines of the menu input routing, apart from the ports and
// the pump so that tests can drive them turn by turn. Private to the platform
// library and its tests.
#pragma once

#include <atomic>
#include <cstdint>

#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/menu_routing.hpp"

namespace kesvara::platform::routing_detail {

// Bits of the exit prompt's mask.
inline constexpr std::uint8_t prompt_open = 0x01, prompt_accept = 0x02, prompt_dismiss = 0x04, prompt_left = 0x08,
                              prompt_right = 0x10;

// What the owner of the exit prompt does this turn.
struct ExitInput {
    bool focused = true;
    std::uint64_t owner = 0;
    bool any_input = false;  // the keyboard or the owner's port shows input
    bool open = false;     // the Y key or the pad's Y button
    bool accept = false;   // console A
    bool dismiss = false;  // console B
    bool left = false;
    bool right = false;
    bool escape = false;   // Escape went to the prompt this turn
};
struct ExitStep {
    bool busy = false;  // the game's input stays released
    bool quit = false;  // the player confirmed the exit
};
// One turn of the exit prompt; takes the prompt's mutex.
ExitStep exit_prompt_step(MainExitMenu& menu, const ExitInput& input);

// The PC-menu router.
struct RouterState {
    bool active = false;
    bool armed = false;
    bool release_pending = false;
    bool keyboard = false;
    bool capturing = false;
    bool apply_allowed = false;
    std::uint32_t previous = 0;
    std::uint32_t mode = 0;
    std::uint32_t port = 0;
};
struct RouterStep {
    bool blocked = false;  // the game's input stays released
    bool deliver = false;  // the open menu gets `command` this turn
    std::uint32_t command = 0;
};
// The router's arming and the release after a menu closes wait for a turn
// without input on what drives the menu: the keyboard and the menu's own port.
// Another port's pad (a spare one left plugged in, a stick resting a little off
// centre) does not hold them.
RouterStep router_step(RouterState& state, const MenuInputFrame& frame);

// Input this turn from the keyboard or from the pad of `port`.
bool input_on(const MenuInputFrame& frame, std::uint32_t port);

// The menu command bits of a pad: 0x01 select, 0x02 back, 0x04 up, 0x08 down,
// 0x10 left, 0x20 right, 0x40 apply.
std::uint32_t pad_command_mask(const MenuPad& pad, bool apply_allowed);
// The router's bit for the pad's north face button in the settings menu: `reset`.
inline constexpr std::uint32_t pad_remap_bit = 0x80;

// The router of the process; hold the input mutex.
RouterState& router_state();
// The game's input is released.
std::atomic<bool>& controls_menu_release();
// Back to the start: router, release flag and exit prompt cleared.
void reset_routing();

}  // namespace kesvara::platform::routing_detail
