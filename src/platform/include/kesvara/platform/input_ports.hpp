// The four console controller ports as the platform fills them from the PC's
// keyboard and game controllers, and the operations other parts of the port
// use on them. The preferences themselves (kesvara/port_preferences.hpp) are
// read and installed through storage's access, which install_port_preference_access
// points at the live ports.
#pragma once

#include <array>
#include <cstdint>

#include "kesvara/football_controller_editor.hpp"
#include "kesvara/port_preferences.hpp"
#include "oslayer/callbacks.hpp"

namespace kesvara::platform {

// Pressed physical controls of a port for the football controller editor.
struct PhysicalControlInput {
    std::uint16_t mask = 0;  // bit n = PhysicalControl n
    bool finish = false;
    bool cancel = false;
    bool previous = false;
    bool next = false;
    bool from_pad = false;
    friend bool operator==(const PhysicalControlInput&, const PhysicalControlInput&) = default;
};

// The football controls as the game's controller reads see them.
struct FootballSiInput {
    std::uint16_t mask = 0;
    std::uint16_t newly_pressed = 0;  // mask bits not set at the previous read
    std::uint64_t sequence = 0;       // reads so far
    bool gamepad = false;
    friend bool operator==(const FootballSiInput&, const FootballSiInput&) = default;
};

// The device record the runtime's controller services ask for.
struct DeviceInfo {
    std::uint32_t device = 0;
    std::uint32_t pak = 0;
};

// Console controller button word.
namespace buttons {
constexpr std::uint16_t a = 0x8000, b = 0x4000, z = 0x2000, start = 0x1000;
constexpr std::uint16_t d_up = 0x0800, d_down = 0x0400, d_left = 0x0200, d_right = 0x0100;
constexpr std::uint16_t l = 0x0020, r = 0x0010;
constexpr std::uint16_t c_up = 0x0008, c_down = 0x0004, c_left = 0x0002, c_right = 0x0001;
}  // namespace buttons

// The input callbacks for the runtime, in record order.
oslayer::input::callbacks_t input_callbacks();
void poll();
bool get_input(int port, std::uint16_t* buttons, float* x, float* y);
void rumble(int port, bool on);
DeviceInfo device(int port);

// Points storage's port_preferences()/apply_port_preferences() at the live ports.
void install_port_preference_access();

std::uint32_t active_input_port();
Family controller_family(std::uint32_t port);  // std::out_of_range("Controller port")
// The port's latest physical sample for the football controller editor.
FootballEditorInput football_physical_input(std::uint32_t port);
FootballSiInput football_si_input(std::uint32_t port);
// One port's football sample together with its football scheme and free
// binding, read at once: what a match's controller stage needs of the port.
struct FootballStageInput {
    FootballSiInput sample;
    ControllerScheme scheme = ControllerScheme::type1;
    std::array<PhysicalControl, football_action_count> free_bindings{};
};
FootballStageInput football_stage_input(std::uint32_t port);  // default values for a port above 3
void set_family(std::uint32_t port, Family family);
void bind_button(std::uint32_t port, Action action, std::int32_t button);
std::int32_t get_binding(std::uint32_t port, Action action);

// The default preferences of a port.
PortPreferences default_port_preferences();

}  // namespace kesvara::platform
