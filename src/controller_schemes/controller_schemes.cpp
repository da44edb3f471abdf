/*
 * Turns pressed pad controls into the N64 buttons that make the game perform its football actions.
 * A binding names the control of each action and a profile row names the button of the same
 * action, so the action index joins the two. The free swap and the pad conversion both rely on a
 * binding holding each of the eight controls exactly once, and refuse one that does not.
 */
#include "kesvara/controller_schemes.hpp"

namespace kesvara {
namespace {

using P = PhysicalControl;

// Rows follow type1 to type5, columns follow FootballAction from pass to cursor.
constexpr std::array<FootballBindings, 5> presets = {{
    {P::west, P::north, P::south, P::east, P::r1, P::l1, P::l2, P::r2},
    {P::south, P::west, P::east, P::north, P::r2, P::l2, P::l1, P::r1},
    {P::south, P::north, P::west, P::east, P::r2, P::l2, P::l1, P::r1},
    {P::south, P::west, P::r1, P::east, P::north, P::r2, P::l2, P::l1},
    {P::south, P::west, P::r2, P::east, P::north, P::r1, P::l2, P::l1},
}};

// N64 buttons.
constexpr std::uint16_t a = 0x8000, b = 0x4000, z = 0x2000, r = 0x0010;
constexpr std::uint16_t c_up = 0x0008, c_down = 0x0004, c_left = 0x0002, c_right = 0x0001;

// Per controller type of the game, the button of each action.
constexpr std::uint16_t profile_masks[3][8] = {
    {a, b, c_down, c_left, c_up, c_right, z, r},
    {a, c_left, b, c_down, c_up, c_right, z, r},
    {c_down, c_up, c_left, c_right, b, a, z, r},
};

}  // namespace

std::optional<FootballBindings> scheme_bindings(ControllerScheme scheme) {
    const auto index = static_cast<std::size_t>(scheme);
    if (index >= presets.size()) return std::nullopt;
    return presets[index];
}

bool valid_football_bindings(const FootballBindings& bindings) {
    unsigned seen = 0;
    for (const PhysicalControl control : bindings) {
        const auto value = static_cast<unsigned>(control);
        // The range test comes first, which keeps the shift within the width of seen.
        if (value > 7 || (seen & (1u << value)) != 0) return false;
        seen |= 1u << value;
    }
    return seen == 0xFF;
}

bool assign_free(FootballBindings& bindings, FootballAction action, PhysicalControl control) {
    const auto a_index = static_cast<std::size_t>(action);
    if (a_index > 7 || static_cast<unsigned>(control) > 7 || !valid_football_bindings(bindings)) return false;
    // The binding was just checked to hold every control, so the search ends before index 8.
    std::size_t j = 0;
    while (bindings[j] != control) ++j;
    // The action that held the control receives this action's old one, which keeps the binding a
    // permutation. Giving south to pass in type1 moves west to dash.
    bindings[j] = bindings[a_index];
    bindings[a_index] = control;
    return true;
}

std::optional<std::uint16_t> football_action_button(std::uint32_t profile, FootballAction action) {
    const auto index = static_cast<std::size_t>(action);
    if (profile > 2 || index > 7) return std::nullopt;
    return profile_masks[profile][index];
}

std::optional<std::uint16_t> football_guest_pad(const FootballBindings& bindings, std::uint16_t pressed,
                                                std::uint32_t profile) {
    if (profile > 2 || pressed >= 256 || !valid_football_bindings(bindings)) return std::nullopt;
    std::uint16_t word = 0;
    for (std::size_t action = 0; action < 8; ++action) {
        // With type1, profile 0 and only west pressed (mask 0x04), pass matches and the word is
        // 0x8000.
        if ((pressed & (1u << static_cast<unsigned>(bindings[action]))) != 0) word |= profile_masks[profile][action];
    }
    return word;
}

}  // namespace kesvara
