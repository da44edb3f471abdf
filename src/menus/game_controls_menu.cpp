/*
 * Runs the remapping screen for one controller port, with 14 action cells followed by four command
 * cells, six to a page. open copies the preferences into an edited and a saved set, update applies
 * commands and captured buttons to the edited set, and lines turns the state into text. While a
 * cell is capturing, buttons are read and commands other than back do nothing. Saving hands a copy
 * to a callback with the mutex released, and busy_ turns away further updates meanwhile.
 */
#include "kesvara/game_controls_menu.hpp"

#include <array>

namespace kesvara {
namespace {

using platform::Family;
using platform::PortPreferences;

// Initialised at compile time, so it is ready before any dynamic initialiser runs.
constinit GameControlsMenu instance;

// Indexed by cell number, which is also the index into the preferences' buttons.
constexpr std::array<const char*, 14> action_names = {"N64 A",  "N64 B",  "Start",  "Z",      "L",
                                                      "R",      "C up",   "C down", "C left", "C right",
                                                      "D up",   "D down", "D left", "D right"};
constexpr std::array<const char*, 4> command_cells = {"Change family", "Restore defaults", "Save", "Cancel"};

// Names of SDL game-controller buttons 0 to 20: Xbox, PlayStation, Nintendo.
constexpr const char* button_names[21][3] = {
    {"A", "Cross", "B"},
    {"B", "Circle", "A"},
    {"X", "Square", "Y"},
    {"Y", "Triangle", "X"},
    {"View", "Share", "-"},
    {"Xbox", "PS", "Home"},
    {"Menu", "Options", "+"},
    {"LS", "L3", "Left stick"},
    {"RS", "R3", "Right stick"},
    {"LB", "L1", "L"},
    {"RB", "R1", "R"},
    {"D-pad up", "D-pad up", "D-pad up"},
    {"D-pad down", "D-pad down", "D-pad down"},
    {"D-pad left", "D-pad left", "D-pad left"},
    {"D-pad right", "D-pad right", "D-pad right"},
    {"Share", "Microphone", "Capture"},
    {"Paddle 1", "Paddle 1", "Paddle 1"},
    {"Paddle 3", "Paddle 2", "Paddle 2"},
    {"Paddle 2", "Paddle 3", "Paddle 3"},
    {"Paddle 4", "Paddle 4", "Paddle 4"},
    {"Touchpad", "Touchpad", "Touchpad"},
};

// Accepts families 0 to 3, so the keyboard (4) cannot be a manual choice, and buttons -1 to 20,
// where -1 means unbound.
bool valid_preferences(const PortPreferences& preferences) {
    if (static_cast<std::uint32_t>(preferences.manual_family) > 3) return false;
    for (const std::int32_t button : preferences.buttons) {
        if (button < -1 || button > 20) return false;
    }
    return true;
}

}  // namespace

GameControlsMenu& game_controls_menu() { return instance; }

std::string family_name(Family family) {
    switch (static_cast<std::uint32_t>(family)) {
    case 0:
        return "Auto";
    case 2:
        return "PlayStation";
    case 3:
        return "Nintendo";
    case 4:
        return "Keyboard";
    default:
        return "Xbox";
    }
}

// Does no range check: the caller must keep button within 0 to 20 and column within 0 to 2.
const char* controller_button_name(std::size_t button, std::size_t column) { return button_names[button][column]; }

std::string binding_name(const PortPreferences& preferences, std::uint32_t action, Family family) {
    const std::int32_t b = action < platform::action_count ? preferences.buttons[action] : -1;
    const auto f = static_cast<std::uint32_t>(family);
    std::string name = "Unbound";
    if (b >= 0 && b <= 20) {
        // Families other than PlayStation and Nintendo use the Xbox column, so button 1 reads "A"
        // for Nintendo and "B" for the keyboard.
        std::size_t column = f == 2 ? 1 : f == 3 ? 2 : 0;
        // The paddles carry the Xbox words only for an Xbox pad.
        if ((b == 17 || b == 18) && f != 1 && f != 2 && f != 3) column = 1;
        name = controller_button_name(std::size_t(b), column);
    }
    using A = platform::Action;
    const auto which = static_cast<A>(action);
    // An unbound Z or C action is named after an analogue control instead of "Unbound".
    if (b == -1 || b < -1 || b > 20) {
        if (which == A::z) return "Left trigger";
        if (which == A::c_up || which == A::c_down || which == A::c_left || which == A::c_right) return "Right stick";
    }
    // For example, C up on button 3 of an Xbox pad reads "Y or stick".
    if ((which == A::c_up && b == 3) || (which == A::c_down && b == 2)) name += " or stick";
    // A lone sign has to be spelled out before the loop below, which would turn "-" into a blank.
    // Inside a longer name the hyphen becomes a space, as in "D pad up".
    if (name == "+") return "Plus";
    if (name == "-") return "Minus";
    for (char& c : name) {
        if (c == '-') c = ' ';
    }
    return name;
}

bool GameControlsMenu::open(std::uint32_t port, const PortPreferences& preferences) {
    std::lock_guard lock(mutex_);
    if (port > 3 || open_ || !valid_preferences(preferences)) return false;
    edited_ = preferences;
    saved_ = preferences;
    open_ = true;
    // Atomic copy of open_; the two must change together wherever the menu opens or closes.
    active_.store(true);
    keyboard_ = false;
    port_ = port;
    cell_ = 0;
    capturing_ = released_ = busy_ = failed_ = duplicate_ = false;
    return true;
}

bool GameControlsMenu::capturing() const {
    std::lock_guard lock(mutex_);
    return open_ && capturing_;
}

std::uint32_t GameControlsMenu::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

// Takes no lock, because update calls it with the mutex already held. Vibration is carried over,
// since no cell on this screen edits it.
void GameControlsMenu::restore_defaults() {
    const PortPreferences defaults = builtin_port_preferences();
    const bool vibration = edited_.vibration;
    edited_ = defaults;
    edited_.vibration = vibration;
    failed_ = false;
    duplicate_ = false;
}

void GameControlsMenu::update(ControlsMenuCommand command, std::uint32_t buttons, Family family, const Save& save) {
    using C = ControlsMenuCommand;
    std::unique_lock lock(mutex_);
    if (!open_ || busy_) return;
    const auto f = static_cast<std::uint32_t>(family);
    keyboard_ = f == 4;
    // Remembers the last real pad family, so that labels still have one to use when input comes
    // from the keyboard.
    if (f != 0 && f != 4) pad_family_ = family;

    // A button counts only after a moment with none held; otherwise the press that selected the
    // cell would be bound at once. The test buttons & (buttons - 1) is zero only for a single bit:
    // 0x0c & 0x0b leaves 8, so that pair is refused.
    if (capturing_) {
        if (command == C::back) {
            capturing_ = false;
        } else if (buttons == 0) {
            released_ = true;
        } else if (released_ && buttons < (1u << 21) && (buttons & (buttons - 1)) == 0) {
            std::int32_t bit = 0;
            while ((buttons >> bit) != 1) ++bit;
            // The bit's position is the button number, so a mask of 0x400 stores 10.
            edited_.buttons[cell_] = bit;
            capturing_ = false;
            failed_ = false;
            duplicate_ = false;
        } else {
            // After a chord or an out-of-range button everything must be released again, so
            // letting go of one button of a pair does not bind the other.
            released_ = false;
        }
        return;
    }

    switch (command) {
    case C::up:
        // Adding 17 is one step back modulo 18, so cell 0 wraps to 17.
        cell_ = (cell_ + 17) % 18;
        break;
    case C::down:
        cell_ = (cell_ + 1) % 18;
        break;
    case C::left:
        // Left and right keep the row and change the page: from cell 2, left gives (2 + 12) % 18 =
        // 14 and right gives 8.
        cell_ = (cell_ + 12) % 18;
        break;
    case C::right:
        cell_ = (cell_ + 6) % 18;
        break;
    case C::select:
        if (cell_ < 14) {
            capturing_ = true;
            released_ = false;
        } else if (cell_ == 14) {
            edited_.manual_family =
                static_cast<Family>((static_cast<std::uint32_t>(edited_.manual_family) + 1) % 4);
        } else if (cell_ == 15) {
            restore_defaults();
        } else if (cell_ == 16) {
            duplicate_ = false;
            // One bit per button already met. Unbound actions are skipped, as several may be
            // unbound at once. A duplicate returns before busy_ is set and keeps the menu open for
            // correction.
            std::uint32_t seen = 0;
            for (const std::int32_t button : edited_.buttons) {
                if (button < 0 || button > 20) continue;
                if ((seen & (1u << button)) != 0) {
                    duplicate_ = true;
                    failed_ = false;
                    return;
                }
                seen |= 1u << button;
            }
            // Set before the mutex is released, so no other update can alter or close the menu
            // while the callback runs. The callback itself may call methods that lock this mutex.
            busy_ = true;
            const PortPreferences copy = edited_;
            const std::uint32_t port = port_;
            lock.unlock();
            bool saved = false;
            if (save) {
                try {
                    saved = save(port, copy);
                } catch (...) {
                    // An exception counts as a failed save; if it escaped, busy_ would stay set
                    // and later updates would be ignored.
                    saved = false;
                }
            }
            lock.lock();
            busy_ = false;
            failed_ = !saved;
            // A failed save keeps the menu open with the edits intact, so the user can try again.
            if (saved) {
                open_ = false;
                active_.store(false);
            }
        } else {
            open_ = false;
            active_.store(false);
        }
        break;
    case C::back:
        open_ = false;
        active_.store(false);
        break;
    case C::reset:
        if (cell_ < 14) {
            // On an action cell only that binding goes back to its default; on a command cell the
            // whole set does.
            edited_.buttons[cell_] = builtin_port_preferences().buttons[cell_];
            failed_ = false;
            duplicate_ = false;
        } else {
            restore_defaults();
        }
        break;
    default:
        break;
    }
}

std::vector<EngineTextLine> GameControlsMenu::lines(Family family) const {
    std::lock_guard lock(mutex_);
    std::vector<EngineTextLine> out;
    if (!open_) return out;
    const auto add = [&out](int y, std::string text) {
        out.push_back(EngineTextLine{24, static_cast<std::int16_t>(y), std::move(text), 12, 0});
    };
    const auto given = static_cast<std::uint32_t>(family);
    Family display = edited_.manual_family;
    // With a manual family of Auto the labels follow the given family, or the last pad seen when
    // that is automatic or the keyboard.
    if (display == Family::automatic) display = given == 0 || given == 4 ? pad_family_ : family;

    add(20, "Remap Gamepad P" + std::to_string(port_ + 1));
    std::string family_line = "Family " + family_name(edited_.manual_family);
    if (edited_.manual_family == Family::automatic) family_line += " " + family_name(display);
    add(36, std::move(family_line));
    // First cell of the current page: cell 8 gives 6, so cells 6 to 11 are listed.
    const std::uint32_t first = 6 * (cell_ / 6);
    for (std::uint32_t i = 0; i < 6; ++i) {
        const std::uint32_t c = first + i;
        std::string text = c == cell_ ? "SELECT " : "       ";
        if (c < 14) {
            text += action_names[c];
            text += "   ";
            text += binding_name(edited_, c, display);
        } else {
            text += command_cells[c - 14];
        }
        add(58 + 18 * static_cast<int>(i), std::move(text));
    }
    std::string hint;
    if (capturing_) {
        hint = released_ ? "Press one physical button" : "Release all buttons";
    } else if (busy_) {
        hint = "Saving";
    } else if (duplicate_) {
        hint = "Resolve duplicate bindings";
    } else if (failed_) {
        hint = "Save failed. Try again";
    } else if (given == 4 || keyboard_) {
        hint = "Z edit. X cancel";
    } else {
        // Uses the saved bindings of actions 0 and 1, so the hint does not change while those
        // actions are being remapped.
        hint = binding_name(saved_, 0, display) + " edit. " + binding_name(saved_, 1, display) + " cancel";
    }
    add(178, std::move(hint));
    add(196, capturing_ ? "Escape cancels capture" : "Page " + std::to_string(cell_ / 6 + 1) + " of 3");
    return out;
}

PalOptionsSkinView GameControlsMenu::view(Family family) const { return pal_menu_view(lines(family), true); }

GameControlsSnapshot GameControlsMenu::snapshot() const {
    std::lock_guard lock(mutex_);
    return {keyboard_, pad_family_, edited_,   saved_,  port_,   cell_,
            open_,     capturing_,  released_, busy_,   failed_, duplicate_};
}

}  // namespace kesvara
