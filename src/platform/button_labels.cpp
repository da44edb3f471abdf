// Names of a port's buttons for its controller family or the keyboard.
#include <algorithm>
#include <stdexcept>

#include "input_ports_internal.hpp"
#include "kesvara/game_controls_menu.hpp"

namespace kesvara::platform {
namespace input_detail {
namespace {

constexpr const char* unbound = "Unbound";


// Indexed by SDL button numbers 0 to 3, which are A, B, X and Y.
constexpr std::array<const char*, 4> playstation_face_symbols = {"×", "○", "□", "△"};
// Indexed by the SDL button number minus 11, in SDL's order up, down, left, right.
constexpr std::array<const char*, 4> dpad_symbols = {"D↑", "D↓", "D←", "D→"};

// A family chosen by hand wins over the detected one.
std::uint32_t family_of(const Port& port) {
    return static_cast<std::uint32_t>(port.manual_family == Family::automatic ? port.detected_family
                                                                              : port.manual_family);
}

// Picks the column of the button name table; a family other than these two uses column 0.
std::size_t column(std::uint32_t family) {
    if (family == static_cast<std::uint32_t>(Family::playstation)) return 1;
    if (family == static_cast<std::uint32_t>(Family::nintendo_switch)) return 2;
    return 0;
}

// The caller holds input_mutex(). Numbers outside 0 to 20, including -1 for no button, give
// "Unbound".
std::string label_locked(const Port& port, std::int32_t button) {
    if (button < 0 || button > 20) return unbound;
    const std::size_t family_column = column(family_of(port));
    // Asks SDL for the actual pad, because the family alone does not tell a PS3 controller from
    // later ones. With another family chosen by hand the exception does not apply.
    if (button == SDL_CONTROLLER_BUTTON_START && family_column == 1 && port.controller != nullptr &&
        SDL_GameControllerGetType(port.controller) == SDL_CONTROLLER_TYPE_PS3) {
        return "Start";
    }
    return controller_button_name(static_cast<std::size_t>(button), family_column);
}

// Five actions are named after a trigger or a right stick direction when no button is bound to
// them; the others read "Unbound".
Prompt unbound_prompt(Action action, std::uint32_t family) {
    switch (action) {
    case Action::z:
        switch (column(family)) {
        case 1:
            return {"L2", "L2", family};
        case 2:
            return {"ZL", "ZL", family};
        default:
            return {"Left trigger", "LT", family};
        }
    case Action::c_up:
        return {"Right stick up", "R↑", family};
    case Action::c_down:
        return {"Right stick down", "R↓", family};
    case Action::c_left:
        return {"Right stick left", "R←", family};
    case Action::c_right:
        return {"Right stick right", "R→", family};
    default:
        return {unbound, unbound, family};
    }
}

}  // namespace

// The caller holds input_mutex() and passes an action from 0 to 13, since it indexes the tables
// unchecked.
Prompt prompt_locked(const Port& port, Action action) {
    const std::uint32_t family = family_of(port);
    // Without a controller, or after keyboard activity, the prompt names the key and reports the
    // keyboard family, whatever family the port is set to.
    if (port.keyboard_active || port.controller == nullptr || family == keyboard_family) {
        const std::string name = SDL_GetScancodeName(keys[static_cast<std::size_t>(action)]);
        return {name, name, keyboard_family};
    }
    const std::int32_t button = port.bindings[static_cast<std::size_t>(action)];
    // Only -1 leads to the trigger and stick names; other values out of range read "Unbound" for
    // every action.
    if (button == -1) return unbound_prompt(action, family);
    if (button < 0 || button > 20) return {unbound, unbound, family};
    Prompt result;
    result.label = label_locked(port, button);
    result.symbol = result.label;
    result.family = family;
    // The symbol differs from the label only here and on the D-pad: button 3 gets "△" in the
    // PlayStation column, and button 13 gets "D←" in every column.
    if (button <= 3 && column(family) == 1) result.symbol = playstation_face_symbols[static_cast<std::size_t>(button)];
    if (button >= 11 && button <= 14) result.symbol = dpad_symbols[static_cast<std::size_t>(button - 11)];
    return result;
}

}  // namespace input_detail

using namespace input_detail;

std::string physical_button_label(std::uint32_t port, std::int32_t button) {
    // -1 is accepted and yields "Unbound"; other values outside 0 to 20 throw before the lock is
    // taken.
    if (port > 3 || button < -1 || button > 20) throw std::out_of_range("Controller button");
    std::lock_guard lock(input_mutex());
    return label_locked(ports()[port], button);
}

Prompt prompt(std::uint32_t port, Action action) {
    if (port > 3 || static_cast<std::uint32_t>(action) > 13) throw std::out_of_range("Controller prompt");
    std::lock_guard lock(input_mutex());
    return prompt_locked(ports()[port], action);
}

void prompts(std::uint32_t port, std::span<const Action> actions, std::span<Prompt> out) {
    if (port > 3) throw std::out_of_range("Controller prompt");
    // All actions are checked before the first prompt is written, so a bad one leaves `out`
    // untouched.
    for (const Action action : actions)
        if (static_cast<std::uint32_t>(action) > 13) throw std::out_of_range("Controller prompt");
    // `out` may be longer than `actions`; the entries past the end keep their values.
    if (out.size() < actions.size()) throw std::invalid_argument("Too few prompts for the actions");
    // One lock covers the whole list, so all its prompts show the same state of the port.
    std::lock_guard lock(input_mutex());
    const Port& p = ports()[port];
    for (std::size_t i = 0; i < actions.size(); ++i) out[i] = prompt_locked(p, actions[i]);
}

std::string keyboard_key_label(std::uint16_t console_button) {
    // The bits must match exactly, so a combination of buttons finds nothing and gives an empty
    // string. The first matching action wins.
    for (std::size_t action = 0; action < action_count; ++action) {
        if (action_bits[action] == console_button) return SDL_GetScancodeName(keys[action]);
    }
    return {};
}

const char* north_button_name(std::uint32_t family) {
    if (family == static_cast<std::uint32_t>(Family::playstation)) return "Triangle";
    if (family == static_cast<std::uint32_t>(Family::nintendo_switch)) return "X";
    return "Y";
}

ExitPrompts main_exit_prompts() {
    std::lock_guard lock(input_mutex());
    // The clamp keeps the index inside the four ports.
    const std::uint32_t port = std::min<std::uint32_t>(active_prompt_port(), 3);
    Prompt a = prompt_locked(ports()[port], Action::a);
    Prompt b = prompt_locked(ports()[port], Action::b);
    // Takes the family from the finished prompt, not from the port, so keyboard activity is
    // reflected here too.
    const char* open = north_button_name(a.family);
    Prompt open_prompt{open, open, a.family};
    return {{std::move(open_prompt), std::move(a), std::move(b)}, port};
}

ControlsHelp controls_help(std::uint32_t port) {
    if (port > 3) throw std::out_of_range("Controller port");
    std::lock_guard lock(input_mutex());
    const Port& p = ports()[port];
    // The family returned is the player's setting, so `automatic` stays `automatic` and is not
    // replaced by the detected family.
    return {prompt_locked(p, Action::a), prompt_locked(p, Action::b), prompt_locked(p, Action::start),
            static_cast<std::uint32_t>(p.manual_family)};
}

}  // namespace kesvara::platform
