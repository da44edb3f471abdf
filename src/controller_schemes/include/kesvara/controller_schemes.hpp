// Football control schemes: which physical control of a modern pad performs
// each of the game's eight football actions, and the pure rules over them.
// Nothing here holds state; every function may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kesvara {

// Physical pad positions of the football controls. A set of them travels as a
// 16-bit mask, bit n for control n; a mask of 256 or more is invalid.
enum class PhysicalControl : std::uint8_t { south = 0, east = 1, west = 2, north = 3, l1 = 4, r1 = 5, l2 = 6, r2 = 7 };

// Football control schemes: the five fixed ones, then the player's own.
enum class ControllerScheme : std::uint8_t { type1 = 0, type2 = 1, type3 = 2, type4 = 3, type5 = 4, free = 5 };

// The game's football actions, the index into a binding.
enum class FootballAction : std::uint8_t {
    pass = 0, shoot = 1, dash = 2, lob = 3, through = 4, one_two = 5, curve = 6, cursor = 7
};

// Entry a names the physical control that performs action a.
using FootballBindings = std::array<PhysicalControl, 8>;

// One port's football setting. The free binding survives while a preset is
// chosen, so switching back to free restores it.
struct FootballPortConfig {
    ControllerScheme scheme = ControllerScheme::type1;
    FootballBindings free_bindings{PhysicalControl::west, PhysicalControl::north, PhysicalControl::south,
                                   PhysicalControl::east, PhysicalControl::r1,    PhysicalControl::l1,
                                   PhysicalControl::l2,   PhysicalControl::r2};

    friend bool operator==(const FootballPortConfig&, const FootballPortConfig&) = default;
};

// The preset of type1 to type5; nothing for free and for any larger value.
std::optional<FootballBindings> scheme_bindings(ControllerScheme scheme);

// True when the binding is a permutation of the eight controls.
bool valid_football_bindings(const FootballBindings& bindings);

// Makes `control` perform `action` by swapping it with the action's present
// control. False, with the binding untouched, for an action or control above 7
// or an invalid binding.
bool assign_free(FootballBindings& bindings, FootballAction action, PhysicalControl control);

// The N64 button that makes the game perform `action` under one of its three
// controller types (0 to 2). Nothing for a type above 2 or an action above 7.
std::optional<std::uint16_t> football_action_button(std::uint32_t profile, FootballAction action);

// The N64 button word that makes the game perform the actions whose controls
// are pressed, under one of the game's three controller types (0 to 2).
// Nothing for a profile above 2, a mask of 256 or more, or an invalid binding.
std::optional<std::uint16_t> football_guest_pad(const FootballBindings& bindings, std::uint16_t pressed,
                                                std::uint32_t profile);

}  // namespace kesvara
