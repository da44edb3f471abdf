// The Remap Gamepad menu: one port's 14 console controls bound to physical
// buttons of its game controller, its controller family, defaults and save.
#pragma once

#include <cstddef>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kesvara/engine_text_line.hpp"
#include "kesvara/game_settings_menu.hpp"
#include "kesvara/pal_options_skin.hpp"
#include "kesvara/port_preferences.hpp"

namespace kesvara {

// The platform's default preferences of a port.
constexpr platform::PortPreferences builtin_port_preferences() {
    platform::PortPreferences p;
    p.vibration = true;
    p.manual_family = platform::Family::automatic;
    p.buttons = {0, 1, 6, -1, 9, 10, 3, 2, -1, -1, 11, 12, 13, 14};
    p.football_scheme = ControllerScheme::type1;
    p.free_football_bindings = FootballPortConfig{}.free_bindings;
    return p;
}

// A copy of the menu's state, taken under its mutex.
struct GameControlsSnapshot {
    bool keyboard = false;
    platform::Family pad_family = platform::Family::xbox;
    platform::PortPreferences edited;
    platform::PortPreferences saved;
    std::uint32_t port = 0;
    std::uint32_t cell = 0;
    bool open = false;
    bool capturing = false;
    bool released = false;
    bool busy = false;
    bool failed = false;
    bool duplicate = false;

    friend bool operator==(const GameControlsSnapshot&, const GameControlsSnapshot&) = default;
};

class GameControlsMenu {
public:
    using Save = std::function<bool(std::uint32_t port, const platform::PortPreferences& preferences)>;

    constexpr GameControlsMenu() = default;

    // False, changing nothing, for a port above 3, while open, or for a family
    // above 3 or a binding outside -1..20.
    bool open(std::uint32_t port, const platform::PortPreferences& preferences);
    bool active() const { return active_.load(); }
    bool capturing() const;
    std::uint32_t port() const;
    // One turn: `buttons` has bit n set while SDL game-controller button n is
    // held; `family` is the port's (1-3), or 4 for the keyboard.
    void update(ControlsMenuCommand command, std::uint32_t buttons, platform::Family family, const Save& save);

    std::vector<EngineTextLine> lines(platform::Family family) const;
    PalOptionsSkinView view(platform::Family family) const;

    GameControlsSnapshot snapshot() const;

private:
    void restore_defaults();

    mutable std::mutex mutex_;
    std::atomic<bool> active_{false};
    bool keyboard_ = false;
    platform::Family pad_family_ = platform::Family::xbox;
    platform::PortPreferences edited_ = builtin_port_preferences();
    platform::PortPreferences saved_ = builtin_port_preferences();
    std::uint32_t port_ = 0;
    std::uint32_t cell_ = 0;
    bool open_ = false;
    bool capturing_ = false;
    bool released_ = false;
    bool busy_ = false;
    bool failed_ = false;
    bool duplicate_ = false;
};

// The process-wide Remap Gamepad menu.
GameControlsMenu& game_controls_menu();

// "Auto", "PlayStation", "Nintendo", "Keyboard" for 0, 2, 3, 4; "Xbox" otherwise.
std::string family_name(platform::Family family);
// The printed name of SDL game-controller button 0 to 20 in one family's
// words: column 0 Xbox, 1 PlayStation, 2 Nintendo.
const char* controller_button_name(std::size_t button, std::size_t column);
// The name of the control that drives `action` for a family, as the menu shows it.
std::string binding_name(const platform::PortPreferences& preferences, std::uint32_t action, platform::Family family);

}  // namespace kesvara
