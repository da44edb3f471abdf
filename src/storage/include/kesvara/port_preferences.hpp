// The per-port controller preferences that the platform keeps live and the
// input preferences file stores, with the football control names they use.
#pragma once

#include <array>
#include <cstdint>

#include "kesvara/controller_schemes.hpp"

namespace kesvara {

namespace platform {

// Controller family whose button prompts a port shows.
enum class Family : std::uint32_t { automatic = 0, xbox = 1, playstation = 2, nintendo_switch = 3 };

// The 14 bindable console controls, the index of PortPreferences::buttons.
enum class Action : std::uint32_t {
    a, b, start, z, l, r, c_up, c_down, c_left, c_right, d_up, d_down, d_left, d_right, count
};

constexpr std::size_t action_count = static_cast<std::size_t>(Action::count);
constexpr std::size_t football_action_count = 8;

struct PortPreferences {
    bool vibration = false;
    Family manual_family = Family::automatic;
    std::array<std::int32_t, action_count> buttons{};  // SDL game-controller buttons, -1 unbound
    ControllerScheme football_scheme = ControllerScheme::type1;
    std::array<PhysicalControl, football_action_count> free_football_bindings{};

    friend bool operator==(const PortPreferences&, const PortPreferences&) = default;
};

// The platform's live port state: a snapshot of the four ports, and the
// installation of four ports (all or none). The platform sits above storage,
// so it installs its two functions here at start; tests install their own.
struct PortPreferenceAccess {
    std::array<PortPreferences, 4> (*snapshot)() = nullptr;
    void (*apply)(const std::array<PortPreferences, 4>& ports) = nullptr;
};
void set_port_preference_access(const PortPreferenceAccess& access);

// Through the installed access; std::logic_error when the platform installed none.
std::array<PortPreferences, 4> port_preferences();
void apply_port_preferences(const std::array<PortPreferences, 4>& ports);

}  // namespace platform
}  // namespace kesvara
