// The texts that name a port's buttons: labels of game-controller buttons for
// the port's controller family, prompts for console controls and the prompts
// of the exit prompt and the controls screens.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "kesvara/port_preferences.hpp"

namespace kesvara::platform {

// The keyboard's family in a Prompt.
constexpr std::uint32_t keyboard_family = 4;

struct Prompt {
    std::string label;   // shown in text: "Cross", "Left trigger", "Left Shift"
    std::string symbol;  // the short form drawn as a glyph: "×", "LT", "R↑"
    std::uint32_t family = 0;
    friend bool operator==(const Prompt&, const Prompt&) = default;
};

// std::out_of_range("Controller button") for a button outside -1..20 or a port above 3.
std::string physical_button_label(std::uint32_t port, std::int32_t button);
// std::out_of_range("Controller prompt") for a port above 3 or an action above 13.
Prompt prompt(std::uint32_t port, Action action);
// The prompts of several of a port's actions, read together: out[i] is
// prompt(port, actions[i]). The same std::out_of_range as prompt;
// std::invalid_argument when `out` is shorter than `actions`.
void prompts(std::uint32_t port, std::span<const Action> actions, std::span<Prompt> out);
// The name of the port-0 key that sends one console button (a single bit of
// the console button word): "Z" for A, "Left Shift" for Z, "Return" for
// Start. Empty for 0, for several bits or for a bit no key sends.
std::string keyboard_key_label(std::uint16_t console_button);
// The name of the north face button (SDL button 3) in a family's words: "Y",
// "Triangle" for PlayStation, "X" for Nintendo; "Y" for the keyboard (the Y key).
const char* north_button_name(std::uint32_t family);

// The exit prompt's buttons and the port they belong to.
struct ExitPrompts {
    std::array<Prompt, 3> prompts;  // open, then the A and B prompts
    std::uint32_t port = 0;         // the port whose device was used last, 0 to 3
};
ExitPrompts main_exit_prompts();

struct ControlsHelp {
    Prompt a, b, start;
    std::uint32_t manual_family = 0;
};
// std::out_of_range("Controller port") for a port above 3.
ControlsHelp controls_help(std::uint32_t port);

}  // namespace kesvara::platform
