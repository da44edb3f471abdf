// The menu input routing: the exit prompt, the PC-menu router, the release of
// the game's input and the delivery of commands to the open menu.
#include <algorithm>
#include <stdexcept>

#include "event_pump_internal.hpp"
#include "input_ports_internal.hpp"
#include "menu_routing_internal.hpp"
#include "kesvara/football_controller_editor.hpp"
#include "kesvara/game_controls_menu.hpp"
#include "kesvara/settings_persistence.hpp"
#include "runtime/config_path.hpp"

namespace kesvara {

// Decides each turn whether input belongs to the game, the exit prompt or an open PC menu. route()
// feeds one frame to exit_prompt_step(), then to router_step(), and from their results silences
// the ports or frees them; deliver() afterwards passes the chosen command to the open menu. Both
// steps act on presses rather than held states and disarm when the owner, menu or focus changes,
// so a press meant for one screen does not act on the next. The menus are reached through a table
// of function pointers, and the save callbacks write settings before applying them.
MainExitMenu& main_exit_menu() {
    static MainExitMenu menu;
    return menu;
}

namespace platform {
namespace routing_detail {
namespace {

RouterState router;
// Atomic because the gates let get_input() and rumble() reach it without the input mutex.
std::atomic<bool> release{false};

// Follows the port's own binding, not a fixed button; an unbound action (-1) counts as not held.
bool held(const MenuPad& pad, Action action) {
    const std::int32_t button = pad.preferences.buttons[static_cast<std::size_t>(action)];
    return button >= 0 && button <= 20 && (pad.buttons & (1u << button)) != 0;
}

// holding keeps the prompt busy and the cleared armed keeps it deaf until all input is let go, so
// the closing press neither reaches the game nor opens the prompt again. The caller holds
// menu.mutex.
void close_prompt(MainExitMenu& menu) {
    menu.asking = false;
    menu.selection = 0;
    menu.armed = false;
    menu.holding = true;
}

}  // namespace

RouterState& router_state() { return router; }
std::atomic<bool>& controls_menu_release() { return release; }

void reset_routing() {
    router = {};
    release.store(false);
    MainExitMenu& menu = main_exit_menu();
    std::lock_guard lock(menu.mutex);
    menu.available = false;
    menu.asking = false;
    menu.selection = 0;
    menu.armed = false;
    menu.holding = false;
    menu.owner = 0;
    menu.previous = 0;
}

// Advances the prompt by one turn. While input is held it acts only on fresh presses and only once
// armed, which takes a focused turn without input. busy tells route() to keep input from the game,
// both while the prompt asks and until the closing press is released.
ExitStep exit_prompt_step(MainExitMenu& menu, const ExitInput& input) {
    std::lock_guard lock(menu.mutex);
    ExitStep step;
    // asking survives a loss of focus, but selection and arming do not, so the prompt comes back
    // on its first choice and waits for a release.
    if (!input.focused) {
        menu.owner = input.owner;
        menu.previous = 0;
        menu.selection = 0;
        menu.armed = false;
        step.busy = menu.asking || menu.holding;
        return step;
    }
    // Buttons already held on the new device would look like fresh presses against the old mask,
    // so a change of owner starts over.
    if (input.owner != menu.owner) {
        menu.owner = input.owner;
        menu.previous = 0;
        menu.selection = 0;
        menu.armed = false;
    }
    std::uint8_t mask = 0;
    // Escape opens a closed prompt and dismisses an open one, never both in one turn.
    if (input.open || (input.escape && !menu.asking)) mask |= prompt_open;
    if (input.accept) mask |= prompt_accept;
    if (input.dismiss || (input.escape && menu.asking)) mask |= prompt_dismiss;
    if (input.left) mask |= prompt_left;
    if (input.right) mask |= prompt_right;

    bool acting = false;
    std::uint8_t bits = 0;
    if (!input.any_input) {
        menu.previous = 0;
        menu.armed = true;
        menu.holding = false;
        step.busy = menu.asking;
        acting = menu.available;
        bits = mask;
    } else {
        step.busy = menu.asking || menu.holding;
        acting = menu.available && menu.armed;
        bits = static_cast<std::uint8_t>(mask & ~menu.previous);
    }
    if (!acting) return step;
    menu.previous = mask;
    if (!menu.asking) {
        if ((bits & prompt_open) != 0) {
            // Disarming below makes the opening press count once: it must be released before the
            // prompt takes an answer.
            menu.asking = true;
            menu.selection = 0;
            menu.armed = false;
            step.busy = true;
        }
    } else if ((bits & prompt_dismiss) != 0) {
        close_prompt(menu);
    } else if ((bits & prompt_left) != 0) {
        menu.selection = 0;
    } else if ((bits & prompt_right) != 0) {
        menu.selection = 1;
    } else if ((bits & prompt_accept) != 0) {
        // Read before close_prompt() resets the selection. Selection 1, reached with right, quits;
        // accepting selection 0 merely closes the prompt.
        step.quit = menu.selection == 1;
        close_prompt(menu);
    }
    return step;
}

// Where applying is allowed, accept, back and apply sit on the fixed SDL buttons 0, 1 and 2;
// elsewhere accept and back follow the port's bindings. Directions also come from the stick beyond
// half deflection, with y positive for up.
std::uint32_t pad_command_mask(const MenuPad& pad, bool apply_allowed) {
    std::uint32_t mask = 0;
    const auto sdl = [&](int button) { return (pad.buttons & (1u << button)) != 0; };
    if (apply_allowed ? sdl(0) : held(pad, Action::a)) mask |= 0x01;
    if (apply_allowed ? sdl(1) : held(pad, Action::b)) mask |= 0x02;
    if (held(pad, Action::d_up) || pad.y > 0.5f) mask |= 0x04;
    if (held(pad, Action::d_down) || pad.y < -0.5f) mask |= 0x08;
    if (held(pad, Action::l) || held(pad, Action::d_left) || pad.x < -0.5f) mask |= 0x10;
    if (held(pad, Action::r) || held(pad, Action::d_right) || pad.x > 0.5f) mask |= 0x20;
    if (apply_allowed && sdl(2)) mask |= 0x40;
    return mask;
}

// Held keys count for every port, since the keyboard drives every menu; a port above 3 has no pad
// entry to consult.
bool input_on(const MenuInputFrame& frame, std::uint32_t port) {
    return frame.keys_down || (port <= 3 && frame.pads[port].active);
}

// Gives at most one menu command a turn. The game stays blocked while a menu is open and, after it
// closes, until its port is idle. A menu needs one idle turn before ordinary commands reach it, so
// the press that opened it does nothing inside.
RouterStep router_step(RouterState& r, const MenuInputFrame& frame) {
    RouterStep step;
    if (!frame.menu_active) {
        if (r.active) r.release_pending = true;
        r.capturing = false;
        r.active = false;
        r.armed = false;
        r.previous = 0;
        // `port` still names the menu that closed.
        if (frame.focused && !input_on(frame, r.port)) r.release_pending = false;
        step.blocked = r.release_pending;
        return step;
    }
    if (r.active && r.mode == frame.mode && r.port == frame.port && r.apply_allowed == frame.apply_allowed) {
        // The button just captured may still be down when capturing ends; disarming stops it from
        // being taken as a command.
        if (r.capturing && !frame.capturing) {
            r.armed = false;
            r.previous = 0;
        }
    } else {
        r.release_pending = true;
        r.active = true;
        r.armed = false;
        r.previous = 0;
        r.keyboard = frame.keyboard;
        r.apply_allowed = frame.apply_allowed;
        r.mode = frame.mode;
        r.port = frame.port;
    }
    r.capturing = frame.capturing;
    step.blocked = true;
    // Also guards the frame.pads[frame.port] access below.
    if (frame.port > 3) return step;
    if (!frame.focused) {
        r.armed = false;
        r.previous = 0;
        return step;
    }
    // Command 0 is delivered too, so an open menu is updated on turns without a press.
    const auto deliver = [&](std::uint32_t command) {
        step.deliver = true;
        step.command = command;
        return step;
    };
    // Comes before the arming check, so a menu can be left even while other input is still held.
    if (frame.back_requested) {
        r.keyboard = true;
        return deliver(6);
    }
    if (!r.armed) {
        if (!input_on(frame, frame.port)) r.armed = true;
        return step;
    }
    const MenuPad& pad = frame.pads[frame.port];
    // No press becomes a command here; in mode 2 deliver() hands the remap menu the raw buttons to
    // capture.
    if (frame.capturing) {
        if (pad.buttons != 0) r.keyboard = false;
        return deliver(0);
    }
    std::uint32_t mask = pad_command_mask(pad, frame.apply_allowed);
    // The pad's north face button is the settings menu's `reset`, which opens
    // Remap Gamepad from a Player page, as Backspace does on the keyboard. It
    // comes last, so a button bound to a menu control keeps that control.
    if (frame.mode == 1 && (pad.buttons & (1u << SDL_CONTROLLER_BUTTON_Y)) != 0) mask |= pad_remap_bit;
    const std::uint32_t old = r.previous;
    // Stored before the frame's own command is handled, so a pad press made in the same turn does
    // not count as new in the next one.
    r.previous = mask;
    if (frame.command != 0) {
        r.keyboard = true;
        return deliver(frame.command);
    }
    // With old 0x04 and mask 0x06 this leaves 0x02, which becomes command 6.
    const std::uint32_t fresh = mask & ~old;
    if (fresh != 0) {
        static constexpr std::pair<std::uint32_t, std::uint32_t> order[] = {
            {0x02, 6}, {0x40, 8}, {0x01, 5}, {0x04, 1}, {0x08, 2}, {0x10, 3}, {0x20, 4}, {pad_remap_bit, 7}};
        r.keyboard = false;
        // The first match wins, back ahead of apply and accept. Other presses of the same turn are
        // dropped, because r.previous already holds them.
        for (const auto& [bit, command] : order) {
            if ((fresh & bit) != 0) return deliver(command);
        }
    }
    return deliver(0);
}

}  // namespace routing_detail

namespace {

using namespace input_detail;
using namespace routing_detail;

ControlsMenus menus;

bool ask(bool (*query)()) { return query != nullptr && query(); }
bool remap_open() { return ask(menus.remap_active); }
bool settings_open() { return ask(menus.settings_active); }
std::uint32_t remap_port() { return menus.remap_port != nullptr ? menus.remap_port() : 0; }
std::uint32_t settings_port() { return menus.settings_port != nullptr ? menus.settings_port() : 0; }
bool remap_capturing() { return ask(menus.remap_capturing); }
bool can_apply_shortcut() { return ask(menus.can_apply_shortcut); }
bool free_binding_editing() { return ask(menus.free_binding_editing); }
void sync_fullscreen(bool fullscreen) {
    if (menus.sync_fullscreen != nullptr) menus.sync_fullscreen(fullscreen);
}

bool prompt_available() {
    MainExitMenu& menu = main_exit_menu();
    std::lock_guard lock(menu.mutex);
    return menu.available;
}
bool prompt_asking() {
    MainExitMenu& menu = main_exit_menu();
    std::lock_guard lock(menu.mutex);
    return menu.asking;
}
bool input_released() { return release.load(); }
void set_input_released() { release.store(true); }

// Steps 1 to 5 of a turn; the pump holds the input mutex.
pump_detail::RouteOutcome route(const MenuInputFrame& frame, bool exit_prompt_escape) {
    auto& all = ports();
    const std::uint32_t k = std::min<std::uint32_t>(active_prompt_port(), 3);
    const Port& owner_port = all[k];
    // The same test by which sample_ports_locked() picks the keyboard for port 0.
    const bool keyboard_owner = k == 0 && (owner_port.keyboard_active || owner_port.controller == nullptr);
    std::uint64_t instance = 0;
    if (owner_port.controller != nullptr) {
        const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(owner_port.controller));
        if (id >= 0) instance = static_cast<std::uint64_t>(id);
    }
    ExitInput exit;
    exit.focused = frame.focused;
    // One number for device, port and keyboard use. The low part is at most 7, so it stays clear
    // of the instance part: instance 5 on port 1 gives 5 * 256 + 2 = 1282.
    exit.owner = instance * 256 + 2 * k + (keyboard_owner ? 1 : 0);
    exit.any_input = input_on(frame, k);
    if (keyboard_owner) {
        int count = 0;
        const std::uint8_t* keys = SDL_GetKeyboardState(&count);
        exit.open = keys != nullptr && SDL_SCANCODE_Y < count && keys[SDL_SCANCODE_Y] != 0;
    } else {
        exit.open = (frame.pads[k].buttons & (1u << SDL_CONTROLLER_BUTTON_Y)) != 0;
    }
    // Reads this turn's sampled port state, so it must come before the loop below clears the
    // ports.
    exit.accept = (owner_port.buttons & buttons::a) != 0;
    exit.dismiss = (owner_port.buttons & buttons::b) != 0;
    exit.left = owner_port.stick_x < -0.5f || (owner_port.buttons & buttons::d_left) != 0;
    exit.right = owner_port.stick_x > 0.5f || (owner_port.buttons & buttons::d_right) != 0;
    exit.escape = exit_prompt_escape;
    const ExitStep prompt = exit_prompt_step(main_exit_menu(), exit);

    const RouterStep routed = router_step(router, frame);

    if (prompt.busy || routed.blocked || remap_open() || settings_open()) {
        // The flag suppresses later reads and rumble requests, while the loop wipes what this
        // turn's sampling stored. Motors are stopped here at once instead of at the next refresh.
        release.store(true);
        for (Port& port : all) {
            port.buttons = 0;
            port.stick_x = 0.0f;
            port.stick_y = 0.0f;
            port.rumble_on = false;
            if (port.controller != nullptr && port.rumble_capable) SDL_GameControllerRumble(port.controller, 0, 0, 0);
        }
    } else {
        release.store(false);
    }

    pump_detail::RouteOutcome outcome;
    outcome.quit = prompt.quit;
    outcome.deliver = routed.deliver;
    outcome.command = routed.command;
    outcome.keyboard = router.keyboard;
    if (frame.port <= 3) {
        const Port& menu_port = all[frame.port];
        outcome.family = static_cast<std::uint32_t>(
            menu_port.manual_family != Family::automatic ? menu_port.manual_family : menu_port.detected_family);
    }
    // 4 lies beyond the family values 0 to 3 that set_family() accepts and marks the keyboard as
    // the source.
    if (outcome.keyboard) outcome.family = 4;
    return outcome;
}

// The remap menu of a port reads that port's pad, the only pad that can bind
// the port's buttons. A pad's press opens it only for the pad's own port,
// which is the settings menu's port: from another player's page it would open
// a menu that the pressing pad cannot drive or leave. The keyboard drives
// every menu, so its press opens the menu for any page.
bool open_remap_from_pad(std::uint32_t port) {
    if (port != settings_port()) return false;
    return open_remap(port);
}

const SettingsSave settings_save_callback = save_settings;
const RemapSave remap_save_callback = save_remap;
const RemapOpener remap_opener_callback = open_remap;
const RemapOpener pad_remap_opener_callback = open_remap_from_pad;

// Step 8, with no platform mutex held.
void deliver(const MenuInputFrame& frame, const pump_detail::RouteOutcome& outcome) {
    if (frame.mode == 2) {
        if (menus.remap_update != nullptr) {
            // The & 3 keeps the index within the four pads whatever port the frame names.
            menus.remap_update(outcome.command, frame.pads[frame.port & 3].buttons, outcome.family,
                               remap_save_callback);
        }
    } else if (menus.settings_command != nullptr) {
        // The router's keyboard flag names the source of this turn's command.
        menus.settings_command(outcome.command, settings_save_callback,
                               outcome.keyboard ? remap_opener_callback : pad_remap_opener_callback);
    }
}

}  // namespace

void install_menu_routing(const ControlsMenus& installed) {
    // Stored first, because the hooks and gates installed below read this table.
    menus = installed;
    pump_detail::MenuHooks hooks;
    hooks.remap_active = remap_open;
    hooks.remap_port = remap_port;
    hooks.remap_capturing = remap_capturing;
    hooks.settings_active = settings_open;
    hooks.settings_port = settings_port;
    hooks.can_apply_shortcut = can_apply_shortcut;
    hooks.sync_fullscreen = sync_fullscreen;
    hooks.free_binding_editing = free_binding_editing;
    hooks.exit_prompt_available = prompt_available;
    hooks.exit_prompt_asking = prompt_asking;
    hooks.input_release = input_released;
    hooks.route = route;
    hooks.deliver = deliver;
    pump_detail::set_menu_hooks(hooks);
    InputGates gates;
    gates.remap_menu_open = remap_open;
    gates.settings_menu_open = settings_open;
    gates.exit_prompt_asking = prompt_asking;
    gates.input_release = input_released;
    gates.set_input_release = set_input_released;
    set_input_gates(gates);
}

ControlsMenus pc_menus() {
    ControlsMenus m;
    m.remap_active = [] { return game_controls_menu().active(); };
    m.remap_port = [] { return game_controls_menu().port(); };
    m.remap_capturing = [] { return game_controls_menu().capturing(); };
    m.remap_open = [](std::uint32_t port, const PortPreferences& preferences) {
        return game_controls_menu().open(port, preferences);
    };
    m.remap_update = [](std::uint32_t command, std::uint32_t buttons, std::uint32_t family, const RemapSave& save) {
        game_controls_menu().update(static_cast<ControlsMenuCommand>(command), buttons, static_cast<Family>(family),
                                    save);
    };
    m.settings_active = [] { return game_settings_menu().active(); };
    m.settings_port = [] { return game_settings_menu().port(); };
    m.can_apply_shortcut = [] { return game_settings_menu().can_apply_shortcut(); };
    m.settings_command = [](std::uint32_t command, const SettingsSave& save, const RemapOpener& opener) {
        game_settings_menu().command(static_cast<ControlsMenuCommand>(command), save, opener);
    };
    m.sync_fullscreen = [](bool fullscreen) { game_settings_menu().sync_fullscreen(fullscreen); };
    m.sync_family = [](std::uint32_t port, Family family) { game_settings_menu().sync_family(port, family); };
    m.free_binding_editing = [] { return football_controller_editor().snapshot().free_mode; };
    m.save_game_preferences = kesvara::save_game_preferences;
    return m;
}

// Starts from the captured preferences and replaces only vibration and family, so bindings and
// schemes are kept. Failure shows as an exception; the return value is always true.
bool save_settings(const GameSettingsDraft& draft) {
    InputPreferences preferences = capture_input_preferences();
    for (std::size_t i = 0; i < 4; ++i) {
        preferences.ports[i].vibration = draft.vibration[i];
        preferences.ports[i].manual_family = draft.family[i];
    }
    const GraphicsSettings& graphics = draft.graphics;
    if (menus.save_game_preferences == nullptr) throw std::logic_error("No settings writer is installed");
    // Written before anything is applied: if the writer throws, the running settings stay
    // unchanged.
    menus.save_game_preferences(runtime::get_config_path(), graphics, preferences);
    apply_input_preferences(preferences);
    set_render_settings(graphics);
    return true;
}

bool save_remap(std::uint32_t port, const PortPreferences& preferences) {
    InputPreferences all = capture_input_preferences();
    // at() throws for a port out of range, before anything is saved.
    all.ports.at(port) = preferences;
    save_input_preferences(runtime::get_config_path(), all);
    apply_input_preferences(all);
    // PC Settings, open beneath, would otherwise write its older family back.
    if (menus.sync_family != nullptr) menus.sync_family(port, preferences.manual_family);
    return true;
}

// Opens the menu with the port's current preferences. Returns false when no opener is installed; a
// port above 3 throws from at().
bool open_remap(std::uint32_t port) {
    const std::array<PortPreferences, 4> all = port_preferences();
    const PortPreferences& entry = all.at(port);
    return menus.remap_open != nullptr && menus.remap_open(port, entry);
}

}  // namespace platform
}  // namespace kesvara
