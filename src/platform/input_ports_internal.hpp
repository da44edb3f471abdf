// The ports themselves and what the event pump and the menu routing use of
// them. Private to the platform library.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <mutex>

#include "kesvara/platform/button_labels.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/input_ports.hpp"

namespace kesvara::platform {

struct Port {
    SDL_GameController* controller = nullptr;
    Family detected_family = Family::xbox;
    Family manual_family = Family::automatic;
    bool keyboard_active = false;
    bool connected = false;
    bool rumble_capable = false;
    bool rumble_on = false;
    bool vibration = true;
    std::uint64_t next_rumble_refresh = 0;
    std::uint16_t buttons = 0;
    float stick_x = 0.0f;
    float stick_y = 0.0f;
    std::array<std::int32_t, action_count> bindings{};
    ControllerScheme football_scheme = ControllerScheme::type1;
    std::array<PhysicalControl, football_action_count> free_football_bindings{};
    PhysicalControlInput physical_input;
    FootballSiInput football_si_input;
};

namespace input_detail {

// Guards every port, the active prompt port and the route log state.
std::mutex& input_mutex();
// The four ports; hold input_mutex().
std::array<Port, 4>& ports();
// The port whose device was used last; hold input_mutex().
std::uint32_t& active_prompt_port();

// SDL scancodes of the port-0 keyboard keys, in Action order.
extern const std::array<SDL_Scancode, action_count> keys;
// The console button of each Action, in Action order.
extern const std::array<std::uint16_t, action_count> action_bits;

// The menu and exit-prompt state the reads and rumble requests consult. The
// menu routing installs it; every missing function counts as false.
struct InputGates {
    bool (*remap_menu_open)() = nullptr;
    bool (*settings_menu_open)() = nullptr;
    bool (*exit_prompt_asking)() = nullptr;
    bool (*input_release)() = nullptr;
    void (*set_input_release)() = nullptr;
};
void set_input_gates(const InputGates& gates);

// What one turn of the event pump hands the sampling.
struct SampleTurn {
    bool focused = true;               // the window has the input focus
    bool pc_menu_open = false;         // any PC menu is open
    bool input_release = false;        // the menus' input release is in force
    std::uint64_t now_ms = 0;          // SDL tick count of this turn
    const std::uint8_t* keyboard = nullptr;  // SDL keyboard state, indexed by scancode
    int keyboard_size = 0;
    // When set, each port's pad entry and the any-input flag are filled in.
    MenuInputFrame* frame = nullptr;
};

// Back to the start values: default preferences, port 0 keyboard active and
// connected, no pads, cleared inputs and route log.
void reset_ports();
// Assigns every recognised game controller not yet held to the first free port.
void add_controllers();
// Closes the pad with this joystick instance id (its motors stopped first) and
// leaves its port empty; when it was the active prompt port, port 0 becomes it.
void remove_controller(SDL_JoystickID instance);
// The same three with input_mutex() already held (the event pump's turn).
void add_controllers_locked();
void remove_controller_locked(SDL_JoystickID instance);
void sample_ports_locked(const SampleTurn& turn);
// Closes every pad.
void close_controllers();
// One sampling step of an event-pump turn: all four ports.
void sample_ports(const SampleTurn& turn);
// Family from SDL's controller type.
Family family_of_type(SDL_GameControllerType type);
// The dead-zone and response curve of the left stick, from raw axis values.
void stick_curve(std::int16_t axis_x, std::int16_t axis_y, float& x, float& y);

// Prompt of an action for a port; hold input_mutex().
Prompt prompt_locked(const Port& port, Action action);

}  // namespace input_detail
}  // namespace kesvara::platform
