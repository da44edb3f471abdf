// The four controller ports: pad assignment, the per-turn sampling of pads and
// keyboard, and the reads, rumble requests and preferences of the ports.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "input_ports_internal.hpp"

namespace kesvara::platform {
namespace input_detail {

// Turns SDL pads and the keyboard into the state of four controller ports and answers the game's
// reads from it. sample_ports_locked() rewrites each port's buttons, stick and physical input once
// a turn; get_input() hands out the stored values. rumble() likewise only records a request, which
// sampling sends to the motors. The ports live in one State behind one non-recursive mutex, so
// callers that already hold it need the _locked variants. Menus reach in through the gates,
// installed function pointers that make reads return neutral input.
const std::array<SDL_Scancode, action_count> keys = {
    SDL_SCANCODE_Z, SDL_SCANCODE_X, SDL_SCANCODE_RETURN, SDL_SCANCODE_LSHIFT, SDL_SCANCODE_Q,
    SDL_SCANCODE_E, SDL_SCANCODE_I, SDL_SCANCODE_K,      SDL_SCANCODE_J,      SDL_SCANCODE_L,
    SDL_SCANCODE_T, SDL_SCANCODE_G, SDL_SCANCODE_F,      SDL_SCANCODE_H};

// Parallel to keys and Port::bindings, so one loop index gives the key, the SDL button and the
// console bit. Reordering one table alone would send presses to the wrong action.
const std::array<std::uint16_t, action_count> action_bits = {
    buttons::a,      buttons::b,      buttons::start,   buttons::z,    buttons::l,      buttons::r,
    buttons::c_up,   buttons::c_down, buttons::c_left,  buttons::c_right,
    buttons::d_up,   buttons::d_down, buttons::d_left,  buttons::d_right};

namespace {

// SDL button per action, -1 for none. With these defaults z comes from the left trigger and c_left
// and c_right from the right stick, because sample_controller() reads those axes for unbound
// actions.
constexpr std::array<std::int32_t, action_count> default_bindings = {0, 1, 6, -1, 9, 10, 3, 2, -1, -1, 11, 12, 13, 14};
constexpr std::array<PhysicalControl, football_action_count> default_free_bindings = {
    PhysicalControl::west, PhysicalControl::north, PhysicalControl::south, PhysicalControl::east,
    PhysicalControl::r1,   PhysicalControl::l1,    PhysicalControl::l2,    PhysicalControl::r2};

constexpr int trigger_threshold = 10000;
// The raw-unit match of dead_zone (0.15 * 32767 = 4915.05), so slight stick drift does not mark a
// menu pad as active.
constexpr int menu_axis_threshold = 4915;
constexpr float dead_zone = 0.15f;
constexpr float c_threshold = 0.4f;
constexpr std::uint16_t rumble_strength = 40960;
// Three refresh intervals long, so vibration carries over from one refresh to the next, yet ends
// by itself once sampling stops renewing it.
constexpr std::uint32_t rumble_length_ms = 150;
constexpr std::uint64_t rumble_refresh_ms = 50;
constexpr int route_line_limit = 12;

// Port leaves its binding arrays zeroed, and a zeroed bindings array would put every action on SDL
// button 0.
Port default_port() {
    Port port;
    port.bindings = default_bindings;
    port.free_football_bindings = default_free_bindings;
    return port;
}

struct State {
    std::mutex mutex;
    std::array<Port, 4> ports{default_port(), default_port(), default_port(), default_port()};
    std::uint32_t active_prompt_port = 0;
    // Route number last logged per port; -1 matches no real route, so a port's first read is
    // logged.
    std::array<std::int32_t, 4> previous_route{-1, -1, -1, -1};
    std::array<std::int32_t, 4> route_lines{};
};

State& state() {
    static State instance;
    return instance;
}

struct Gates {
    std::atomic<bool (*)()> remap_menu_open{nullptr};
    std::atomic<bool (*)()> settings_menu_open{nullptr};
    std::atomic<bool (*)()> exit_prompt_asking{nullptr};
    std::atomic<bool (*)()> input_release{nullptr};
    std::atomic<void (*)()> set_input_release{nullptr};
};
Gates gates;

// Loads the pointer once, so the null test and the call use the same function even if the gate is
// replaced in between.
bool ask(const std::atomic<bool (*)()>& gate) {
    auto* function = gate.load();
    return function != nullptr && function();
}

// get_input() calls this both without and with the input mutex held, so a gate function must not
// lock that mutex.
bool menu_blocks_reads() {
    return ask(gates.remap_menu_open) || ask(gates.settings_menu_open) || ask(gates.exit_prompt_asking);
}

bool pressed(const SampleTurn& turn, SDL_Scancode key) {
    return turn.keyboard != nullptr && key >= 0 && key < turn.keyboard_size && turn.keyboard[key] != 0;
}

// One pad's buttons and axes, read once a sampling turn: the pad's state only
// moves when SDL pumps its events, so every use in the turn sees the same values
// a read of its own would.
struct PadReading {
    std::uint32_t buttons = 0;  // bit b: SDL controller button b held
    std::array<std::int16_t, SDL_CONTROLLER_AXIS_MAX> axes{};

    // The range test makes an unbound action (-1) read as not held and keeps the shift within the
    // mask.
    bool held(int button) const {
        return button >= 0 && button < SDL_CONTROLLER_BUTTON_MAX && (buttons & (1u << button)) != 0;
    }
    std::int16_t axis(SDL_GameControllerAxis which) const { return axes[static_cast<std::size_t>(which)]; }
};

static_assert(SDL_CONTROLLER_BUTTON_MAX <= 32);

PadReading read_pad(SDL_GameController* controller) {
    PadReading reading;
    for (int button = 0; button < SDL_CONTROLLER_BUTTON_MAX; ++button) {
        if (SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(button)) != 0) {
            reading.buttons |= 1u << button;
        }
    }
    for (int axis = 0; axis < SDL_CONTROLLER_AXIS_MAX; ++axis) {
        reading.axes[static_cast<std::size_t>(axis)] =
            SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(axis));
    }
    return reading;
}

// A raw -32768 gives about -1.00003, slightly outside the range, so sample_controller() clamps the
// result.
float axis_value(const PadReading& pad, SDL_GameControllerAxis axis) {
    return static_cast<float>(pad.axis(axis)) / 32767.0f;
}

void apply_preferences(Port& port, const PortPreferences& preferences) {
    port.manual_family = preferences.manual_family;
    port.bindings = preferences.buttons;
    port.vibration = preferences.vibration;
    port.football_scheme = preferences.football_scheme;
    port.free_football_bindings = preferences.free_football_bindings;
}


// Builds a fresh sample and replaces the old one whole, so nothing held last turn lingers, not
// even when focus is lost. The control mask is filled only from an attached pad on a port that is
// not keyboard-driven; otherwise just the four navigation flags are read, from the keyboard.
// from_pad tells get_input() which case applied.
void sample_physical(Port& port, const SampleTurn& turn, const PadReading* pad) {
    PhysicalControlInput input;
    if (!turn.focused) {
        port.physical_input = input;
        return;
    }
    if (pad != nullptr && !port.keyboard_active && SDL_GameControllerGetAttached(port.controller) == SDL_TRUE) {
        constexpr std::array<SDL_GameControllerButton, 6> faces = {
            SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X,
            SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER};
        // Bits 0 to 3 are A, B, X and Y, 4 and 5 the shoulders, 6 and 7 the triggers. A held with
        // the left trigger at 12000 gives 0x01 | 0x40 = 0x41.
        for (std::size_t bit = 0; bit < faces.size(); ++bit) {
            if (pad->held(faces[bit])) input.mask |= static_cast<std::uint16_t>(1u << bit);
        }
        if (pad->axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT) > trigger_threshold) input.mask |= 1u << 6;
        if (pad->axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > trigger_threshold) input.mask |= 1u << 7;
        input.finish = pad->held(SDL_CONTROLLER_BUTTON_START) || pressed(turn, SDL_SCANCODE_RETURN);
        input.cancel = pressed(turn, SDL_SCANCODE_ESCAPE);
        input.previous = pad->held(SDL_CONTROLLER_BUTTON_DPAD_UP) || pressed(turn, SDL_SCANCODE_UP);
        input.next = pad->held(SDL_CONTROLLER_BUTTON_DPAD_DOWN) || pressed(turn, SDL_SCANCODE_DOWN);
        input.from_pad = true;
    } else {
        input.finish = pressed(turn, SDL_SCANCODE_RETURN);
        input.cancel = pressed(turn, SDL_SCANCODE_ESCAPE);
        input.previous = pressed(turn, SDL_SCANCODE_UP);
        input.next = pressed(turn, SDL_SCANCODE_DOWN);
    }
    port.physical_input = input;
}

// Family and bindings are copied even without a pad, since the early return comes after them.
// any_input is raised but not cleared here, so it accumulates over the four ports.
void sample_menu_pad(const Port& port, const PadReading* reading, MenuPad& pad, bool& any_input) {
    pad.preferences.manual_family = port.manual_family;
    pad.preferences.buttons = port.bindings;
    if (reading == nullptr) return;
    constexpr std::uint32_t menu_buttons = (1u << 21) - 1;  // SDL buttons 0 to 20
    pad.buttons |= reading->buttons & menu_buttons;
    pad.x = static_cast<float>(reading->axis(SDL_CONTROLLER_AXIS_LEFTX)) / 32767.0f;
    pad.y = -static_cast<float>(reading->axis(SDL_CONTROLLER_AXIS_LEFTY)) / 32767.0f;
    if (pad.buttons != 0) pad.active = true;
    // Covers both sticks, though only the left one is passed on as x and y: a deflected right
    // stick also keeps the pad from counting as idle.
    for (int axis = SDL_CONTROLLER_AXIS_LEFTX; axis <= SDL_CONTROLLER_AXIS_RIGHTY; ++axis) {
        if (std::abs(reading->axis(static_cast<SDL_GameControllerAxis>(axis))) > menu_axis_threshold) {
            pad.active = true;
        }
    }
    if (reading->axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT) > trigger_threshold ||
        reading->axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > trigger_threshold) {
        pad.active = true;
    }
    if (pad.active) any_input = true;
}

// Letter and arrow share one term per direction, so D and Right together still give 1, and
// opposite directions cancel to 0. A diagonal gives full deflection on both axes.
void sample_keyboard(Port& port, const SampleTurn& turn) {
    for (std::size_t action = 0; action < action_count; ++action) {
        if (pressed(turn, keys[action])) port.buttons |= action_bits[action];
    }
    const auto term = [&](SDL_Scancode letter, SDL_Scancode arrow) {
        return (pressed(turn, letter) || pressed(turn, arrow)) ? 1.0f : 0.0f;
    };
    port.stick_x = term(SDL_SCANCODE_D, SDL_SCANCODE_RIGHT) - term(SDL_SCANCODE_A, SDL_SCANCODE_LEFT);
    port.stick_y = term(SDL_SCANCODE_W, SDL_SCANCODE_UP) - term(SDL_SCANCODE_S, SDL_SCANCODE_DOWN);
}

std::int32_t binding(const Port& port, Action action) { return port.bindings[static_cast<std::size_t>(action)]; }

// Several actions may share a button; one press then sets the bit of each. The trigger and right
// stick are fallbacks that depend on the bindings, so putting z on a button takes the left trigger
// out of use.
void sample_controller(Port& port, const PadReading& pad) {
    for (std::size_t action = 0; action < action_count; ++action) {
        if (pad.held(port.bindings[action])) port.buttons |= action_bits[action];
    }
    stick_curve(pad.axis(SDL_CONTROLLER_AXIS_LEFTX), pad.axis(SDL_CONTROLLER_AXIS_LEFTY), port.stick_x, port.stick_y);
    if (binding(port, Action::z) == -1 && pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT) > trigger_threshold) {
        port.buttons |= buttons::z;
    }
    const auto right = [&](SDL_GameControllerAxis axis) {
        const float value = axis_value(pad, axis);
        return std::fabs(value) < dead_zone ? 0.0f : std::clamp(value, -1.0f, 1.0f);
    };
    const float rx = right(SDL_CONTROLLER_AXIS_RIGHTX);
    const float ry = right(SDL_CONTROLLER_AXIS_RIGHTY);
    // Left and right exclude each other, as do up and down below, but the pairs are tested apart,
    // so a diagonal can set two C buttons.
    if (binding(port, Action::c_left) == -1 && rx < -c_threshold) {
        port.buttons |= buttons::c_left;
    } else if (binding(port, Action::c_right) == -1 && rx > c_threshold) {
        port.buttons |= buttons::c_right;
    }
    const std::int32_t up = binding(port, Action::c_up);
    const std::int32_t down = binding(port, Action::c_down);
    // The stick also serves c_up and c_down while they sit on their default buttons 3 and 2;
    // another button takes it away. SDL's axis is not flipped here, so below -0.4 means up.
    if ((up == -1 || up == 3) && ry < -c_threshold) {
        port.buttons |= buttons::c_up;
    } else if ((down == -1 || down == 2) && ry > c_threshold) {
        port.buttons |= buttons::c_down;
    }
}

// Needs the controller handle still open, so callers run it before closing the pad.
void stop_motors(Port& port) {
    if (port.controller != nullptr && port.rumble_capable) SDL_GameControllerRumble(port.controller, 0, 0, 0);
}

const char* scheme_name(ControllerScheme scheme) {
    static constexpr std::array<const char*, 6> names = {"Type1", "Type2", "Type3", "Type4", "Type5", "Free"};
    const auto index = static_cast<std::size_t>(scheme);
    return index < names.size() ? names[index] : "Invalid";
}

// Called on each read of a valid port, but prints only when the route differs from the last one
// printed, up to the line limit. The route packs connected as 1, keyboard 2, physical pad 4,
// suppressed 8 and the scheme in steps of 16: a connected pad with scheme value 2 gives 1 + 4 + 32
// = 37. A swapped pad alone leaves it unchanged.
void log_route(State& s, int index, bool suppressed) {
    const Port& port = s.ports[static_cast<std::size_t>(index)];
    const std::int32_t route = (suppressed ? 8 : 0) + (port.connected ? 1 : 0) + 2 * (port.keyboard_active ? 1 : 0) +
                               4 * (port.physical_input.from_pad ? 1 : 0) +
                               16 * static_cast<std::int32_t>(port.football_scheme);
    auto& previous = s.previous_route[static_cast<std::size_t>(index)];
    auto& lines = s.route_lines[static_cast<std::size_t>(index)];
    if (route == previous || lines >= route_line_limit) return;
    previous = route;
    ++lines;
    const char* device = "Keyboard";
    if (port.controller != nullptr) {
        device = SDL_GameControllerName(port.controller);
        if (device == nullptr) device = "Unknown";
    }
    std::fprintf(stderr,
                 "[Controls] SI port=%d scheme=%s device=%s connected=%u keyboard=%u physical_gamepad=%u "
                 "suppressed=%u gamepad=%u sequence=%llu\n",
                 index + 1, scheme_name(port.football_scheme), device, port.connected ? 1u : 0u,
                 port.keyboard_active ? 1u : 0u, port.physical_input.from_pad ? 1u : 0u, suppressed ? 1u : 0u,
                 port.football_si_input.gamepad ? 1u : 0u,
                 static_cast<unsigned long long>(port.football_si_input.sequence));
    std::fflush(stderr);
}

std::array<PortPreferences, 4> snapshot_preferences() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::array<PortPreferences, 4> result;
    for (std::size_t i = 0; i < 4; ++i) {
        const Port& port = s.ports[i];
        result[i].vibration = port.vibration;
        result[i].manual_family = port.manual_family;
        result[i].buttons = port.bindings;
        result[i].football_scheme = port.football_scheme;
        result[i].free_football_bindings = port.free_football_bindings;
    }
    return result;
}

// Checks all four entries before changing the first port, so a bad one throws with the ports still
// as they were.
void install_preferences(const std::array<PortPreferences, 4>& preferences) {
    for (const PortPreferences& port : preferences) {
        if (static_cast<std::uint32_t>(port.manual_family) > 3) throw std::invalid_argument("Invalid controller family");
        if (static_cast<std::uint8_t>(port.football_scheme) > 5 || !valid_football_bindings(port.free_football_bindings)) {
            throw std::invalid_argument("Invalid football controller preferences");
        }
        for (const std::int32_t button : port.buttons) {
            if (button < -1 || button > 20) throw std::invalid_argument("Invalid controller button");
        }
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (std::size_t i = 0; i < 4; ++i) {
        Port& port = s.ports[i];
        apply_preferences(port, preferences[i]);
        // Stops a running motor at once rather than at the next sampling turn.
        if (!port.vibration && port.controller != nullptr && port.rumble_capable) {
            port.rumble_on = false;
            stop_motors(port);
        }
    }
}

bool get_input_callback(int port, std::uint16_t* buttons_out, float* x, float* y) {
    return get_input(port, buttons_out, x, y);
}

// Device in the low 32 bits, pak in the high 32: a connected port whose pad can rumble gives
// 0x100000001.
std::uint64_t device_callback(int port) {
    const DeviceInfo info = device(port);
    return static_cast<std::uint64_t>(info.device) | (static_cast<std::uint64_t>(info.pak) << 32);
}

}  // namespace

std::mutex& input_mutex() { return state().mutex; }
std::array<Port, 4>& ports() { return state().ports; }
std::uint32_t& active_prompt_port() { return state().active_prompt_port; }

void set_input_gates(const InputGates& installed) {
    gates.remap_menu_open.store(installed.remap_menu_open);
    gates.settings_menu_open.store(installed.settings_menu_open);
    gates.exit_prompt_asking.store(installed.exit_prompt_asking);
    gates.input_release.store(installed.input_release);
    gates.set_input_release.store(installed.set_input_release);
}

// Closes each pad before overwriting its port, because the handle is lost with it. Preferences
// fall back to the defaults too, unlike in close_controllers().
void reset_ports() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (Port& port : s.ports) {
        if (port.controller != nullptr) SDL_GameControllerClose(port.controller);
        port = default_port();
    }
    s.ports[0].keyboard_active = true;
    s.ports[0].connected = true;
    s.active_prompt_port = 0;
    s.previous_route = {-1, -1, -1, -1};
    s.route_lines = {};
}

Family family_of_type(SDL_GameControllerType type) {
    switch (type) {
    case SDL_CONTROLLER_TYPE_PS3:
    case SDL_CONTROLLER_TYPE_PS4:
    case SDL_CONTROLLER_TYPE_PS5:
        return Family::playstation;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR:
        return Family::nintendo_switch;
    default:
        return Family::xbox;
    }
}

// Shapes the length of the stick vector, so its direction is kept. The part beyond the dead zone
// is stretched to t from 0 to 1, then scaled by t * (0.5t + 0.5), which softens small movements
// and still ends at 1. Raw (16384, 0) has length 0.5 and t of about 0.41, giving x of about 0.29.
void stick_curve(std::int16_t axis_x, std::int16_t axis_y, float& x, float& y) {
    const float raw_x = std::clamp(static_cast<float>(axis_x) / 32767.0f, -1.0f, 1.0f);
    const float raw_y = std::clamp(-static_cast<float>(axis_y) / 32767.0f, -1.0f, 1.0f);
    const float m = std::sqrt(raw_x * raw_x + raw_y * raw_y);
    // Also keeps a centred stick from dividing by m = 0 below.
    if (m <= dead_zone) {
        x = 0.0f;
        y = 0.0f;
        return;
    }
    // A corner can be longer than 1: (1, 1) has m of about 1.41. The cap makes t 1, and each axis
    // ends at about 0.71.
    const float t = (std::min(m, 1.0f) - dead_zone) / (1.0f - dead_zone);
    const float scale = t * (0.5f * t + 0.5f);
    x = raw_x / m * scale;
    y = raw_y / m * scale;
}

void add_controllers() {
    std::lock_guard lock(state().mutex);
    add_controllers_locked();
}

// Can be repeated after any device change: pads already open are skipped, and the rest go to ports
// without a controller, lowest first. With all four ports taken, further pads stay unopened.
void add_controllers_locked() {
    State& s = state();
    const int count = SDL_NumJoysticks();
    std::vector<int> indices(static_cast<std::size_t>(std::max(count, 0)));
    std::iota(indices.begin(), indices.end(), 0);
    // A test device goes first, so that port 0 takes it.
    if (const int test_device = test_controller::device_instance(); test_device >= 0) {
        std::stable_partition(indices.begin(), indices.end(),
                              [&](int index) { return SDL_JoystickGetDeviceInstanceID(index) == test_device; });
    }
    for (const int index : indices) {
        if (SDL_IsGameController(index) != SDL_TRUE) continue;
        // Device indices shift as pads come and go, so open pads are matched by instance id.
        const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
        const bool held = std::any_of(s.ports.begin(), s.ports.end(), [&](const Port& port) {
            return port.controller != nullptr &&
                   SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(port.controller)) == instance;
        });
        if (held) continue;
        const auto free_port =
            std::find_if(s.ports.begin(), s.ports.end(), [](const Port& port) { return port.controller == nullptr; });
        if (free_port == s.ports.end()) continue;
        SDL_GameController* pad = SDL_GameControllerOpen(index);
        if (pad == nullptr) continue;
        free_port->controller = pad;
        free_port->detected_family = family_of_type(SDL_GameControllerGetType(pad));
        free_port->keyboard_active = false;
        free_port->connected = true;
        free_port->rumble_capable = SDL_GameControllerHasRumble(pad) == SDL_TRUE;
    }
}

void remove_controller(SDL_JoystickID instance) {
    std::lock_guard lock(state().mutex);
    remove_controller_locked(instance);
}

// connected is left alone because the next sampling turn works it out anew; port 0 then stays
// connected through the keyboard.
void remove_controller_locked(SDL_JoystickID instance) {
    State& s = state();
    for (std::uint32_t index = 0; index < s.ports.size(); ++index) {
        Port& port = s.ports[index];
        if (port.controller != nullptr &&
            SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(port.controller)) == instance) {
            if (s.active_prompt_port == index) s.active_prompt_port = 0;
            stop_motors(port);
            SDL_GameControllerClose(port.controller);
            port.controller = nullptr;
            port.rumble_capable = false;
            port.rumble_on = false;
        }
    }
}

void close_controllers() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (Port& port : s.ports) {
        if (port.controller != nullptr) SDL_GameControllerClose(port.controller);
        port.controller = nullptr;
        port.rumble_capable = false;
        port.rumble_on = false;
    }
}

void sample_ports(const SampleTurn& turn) {
    std::lock_guard lock(state().mutex);
    sample_ports_locked(turn);
}

// Each port starts from neutral input, then goes through physical controls, menu frame, game input
// and rumble in that order. The first two also run without focus; the rest is skipped then, so the
// game reads idle ports.
void sample_ports_locked(const SampleTurn& turn) {
    State& s = state();
    for (std::size_t i = 0; i < s.ports.size(); ++i) {
        Port& port = s.ports[i];
        port.buttons = 0;
        port.stick_x = 0.0f;
        port.stick_y = 0.0f;
        port.connected = port.controller != nullptr || i == 0;
        PadReading reading;
        if (port.controller != nullptr) reading = read_pad(port.controller);
        const PadReading* pad = port.controller != nullptr ? &reading : nullptr;
        sample_physical(port, turn, pad);
        if (turn.frame != nullptr) sample_menu_pad(port, pad, turn.frame->pads[i], turn.frame->any_input);
        if (!turn.focused) {
            // The refresh below is skipped too, so a motor still running stops when its last 150
            // ms command runs out.
            port.rumble_on = false;
            continue;
        }
        // Keyboard and pad are alternatives, not merged: while port 0 is keyboard-driven, its
        // pad's buttons do not reach the game.
        if (i == 0 && (port.keyboard_active || port.controller == nullptr)) {
            sample_keyboard(port, turn);
        } else if (pad != nullptr) {
            sample_controller(port, *pad);
        }
        // Clears the request itself, so vibration does not resume after the menu closes until
        // rumble() asks again.
        if (!port.vibration || turn.pc_menu_open || turn.input_release) port.rumble_on = false;
        // Limits motor updates to one per 50 ms and port. The off state is sent as well, which
        // ends a vibration before its 150 ms are over.
        if (port.controller != nullptr && port.rumble_capable && turn.now_ms >= port.next_rumble_refresh) {
            if (port.rumble_on) {
                SDL_GameControllerRumble(port.controller, rumble_strength, rumble_strength, rumble_length_ms);
            } else {
                SDL_GameControllerRumble(port.controller, 0, 0, 0);
            }
            port.next_rumble_refresh = turn.now_ms + rumble_refresh_ms;
        }
    }
}

}  // namespace input_detail

using namespace input_detail;

// Empty because reads return what the last sampling turn stored.
void poll() {}

// Besides returning the stored sample, each read of a valid port advances the football edge state,
// connected or not. newly_pressed is therefore relative to the previous read, not to the previous
// sampling turn.
bool get_input(int index, std::uint16_t* buttons_out, float* x, float* y) {
    bool suppressed = menu_blocks_reads();
    if (suppressed) {
        // Puts the input release in force while a menu is open; it then outlasts the menu until
        // route() drops it.
        if (auto* release = gates.set_input_release.load()) release();
    }
    if (index < 0 || index > 3) return false;
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Asked again under the lock, for a menu that opened while this call waited. The release is
    // added because it can hold input back after the menu has closed.
    if (!suppressed) suppressed = menu_blocks_reads() || ask(gates.input_release);
    Port& port = s.ports[static_cast<std::size_t>(index)];

    FootballSiInput& si = port.football_si_input;
    const bool gamepad = port.connected && !port.keyboard_active && port.physical_input.from_pad && !suppressed;
    const std::uint16_t mask = gamepad ? port.physical_input.mask : 0;
    // Bits set now but not at the last read: going from 0x01 to 0x03 gives 0x02. Suppressed and
    // keyboard-driven reads feed in 0.
    si.newly_pressed = static_cast<std::uint16_t>(mask & ~si.mask);
    si.mask = mask;
    si.gamepad = gamepad;
    ++si.sequence;

    log_route(s, index, suppressed);

    if (!port.connected) return false;
    // Suppression reports a connected port at rest and still returns true, so the game does not
    // see the pad unplugged.
    if (suppressed) {
        *buttons_out = 0;
        *x = 0.0f;
        *y = 0.0f;
    } else {
        *buttons_out = port.buttons;
        *x = port.stick_x;
        *y = port.stick_y;
    }
    return true;
}

// Records the request only; sample_ports_locked() drives the motors. A blocked request is dropped
// rather than kept, so it does not start later.
void rumble(int index, bool on) {
    const bool blocked = ask(gates.remap_menu_open) || ask(gates.settings_menu_open) || ask(gates.input_release);
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (index < 0 || index > 3) return;
    Port& port = s.ports[static_cast<std::size_t>(index)];
    port.rumble_on = on && port.vibration && !blocked;
}

// The pak value follows the pad's rumble support, so port 0 on the keyboard alone reports a device
// without one.
DeviceInfo device(int index) {
    if (index < 0 || index > 3) return {};
    State& s = state();
    std::lock_guard lock(s.mutex);
    const Port& port = s.ports[static_cast<std::size_t>(index)];
    if (!port.connected) return {};
    return {1, port.rumble_capable ? 1u : 0u};
}

oslayer::input::callbacks_t input_callbacks() {
    oslayer::input::callbacks_t callbacks;
    callbacks.poll_devices = &poll;
    callbacks.read_controller = &get_input_callback;
    callbacks.set_rumble_state = &rumble;
    callbacks.device_info = &device_callback;
    return callbacks;
}

void install_port_preference_access() {
    set_port_preference_access({&snapshot_preferences, &install_preferences});
}

// Has to agree with default_port(), which takes the same vibration, family and scheme from the
// Port initialisers.
PortPreferences default_port_preferences() {
    PortPreferences preferences;
    preferences.vibration = true;
    preferences.manual_family = Family::automatic;
    preferences.buttons = default_bindings;
    preferences.football_scheme = ControllerScheme::type1;
    preferences.free_football_bindings = default_free_bindings;
    return preferences;
}

// Falls back to 0 when the recorded port's pad is gone, without changing the record.
std::uint32_t active_input_port() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const std::uint32_t port = s.active_prompt_port;
    if (port >= 1 && port <= 3) {
        SDL_GameController* pad = s.ports[port].controller;
        if (pad != nullptr && SDL_GameControllerGetAttached(pad) == SDL_TRUE) return port;
    }
    return 0;
}

Family controller_family(std::uint32_t index) {
    if (index > 3) throw std::out_of_range("Controller port");
    State& s = state();
    std::lock_guard lock(s.mutex);
    const Port& port = s.ports[index];
    return port.manual_family == Family::automatic ? port.detected_family : port.manual_family;
}

FootballEditorInput football_physical_input(std::uint32_t index) {
    if (index > 3) return {};
    State& s = state();
    std::lock_guard lock(s.mutex);
    const PhysicalControlInput& sample = s.ports[index].physical_input;
    return {sample.mask, sample.finish, sample.cancel, sample.previous, sample.next};
}

// Gives what the last get_input() call for this port worked out; calling this does not advance the
// edge state.
FootballSiInput football_si_input(std::uint32_t index) {
    if (index > 3) return {};
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.ports[index].football_si_input;
}

// Takes input, scheme and free bindings under one lock, so the three belong to the same moment.
FootballStageInput football_stage_input(std::uint32_t index) {
    if (index > 3) return {};
    State& s = state();
    std::lock_guard lock(s.mutex);
    const Port& port = s.ports[index];
    return {port.football_si_input, port.football_scheme, port.free_football_bindings};
}

// Leaves detected_family untouched, so going back to automatic brings the detected family back.
void set_family(std::uint32_t index, Family family) {
    if (index > 3 || static_cast<std::uint32_t>(family) > 3) throw std::out_of_range("Controller family");
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.ports[index].manual_family = family;
}

// A button of -1 unbinds the action, which for z and the C buttons hands it to the trigger or
// right stick in sample_controller(). Other actions on the same button keep it.
void bind_button(std::uint32_t index, Action action, std::int32_t button) {
    if (index > 3 || static_cast<std::uint32_t>(action) > 13 || button < -1 || button > 20) {
        throw std::out_of_range("Controller action");
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.ports[index].bindings[static_cast<std::size_t>(action)] = button;
}

std::int32_t get_binding(std::uint32_t index, Action action) {
    if (index > 3 || static_cast<std::uint32_t>(action) > 13) throw std::out_of_range("Controller action");
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.ports[index].bindings[static_cast<std::size_t>(action)];
}

}  // namespace kesvara::platform
