// The game window and one turn of the event pump: fullscreen follow-up, SDL
// events, keyboard shortcuts, port sampling and the hand-over to the menus.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "audio_output_internal.hpp"
#include "event_pump_internal.hpp"
#include "input_ports_internal.hpp"
#include "kesvara/pak_services.hpp"
#include "oslayer/run_state.hpp"

namespace kesvara::platform {
namespace {

using namespace input_detail;
using namespace pump_detail;

// What follow_fullscreen last asked of the window. `known` is false until the first turn, and
// `pending` means that a request was made and the window has not yet been seen in the wanted
// state.
struct WindowMode {
    bool known = false;
    bool wanted = false;
    std::uint64_t last_attempt = 0;
    bool pending = false;
};

SDL_Window* game_window = nullptr;
WindowMode window_mode;
// Keeps a request that fails again and again to one message; cleared once the window reaches the
// wanted state.
bool fullscreen_error_reported = false;
// Index 0 is Return and 1 is keypad Enter. An entry is true while that key is held down as part of
// the Alt shortcut.
std::array<bool, 2> fullscreen_shortcut{};

MenuHooks menu_hooks;
// For these three, null selects the default: SDL's ticks, SDL's fullscreen call and the runtime's
// quit.
std::atomic<TickSource> tick_source{nullptr};
std::atomic<FullscreenRequest> fullscreen_request{nullptr};
std::atomic<void (*)()> quit_action{nullptr};

// Each turn starts from a copy of this frame, so the default preferences are built only once.
const MenuInputFrame default_frame = [] {
    MenuInputFrame frame;
    for (MenuPad& pad : frame.pads) pad.preferences = default_port_preferences();
    return frame;
}();

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text + ": " + SDL_GetError()); }

// A hook that is not set answers no, and the port query below answers 0, so the pump also runs
// without menus.
bool ask(bool (*query)()) { return query != nullptr && query(); }
std::uint32_t ask_port(std::uint32_t (*query)()) { return query != nullptr ? query() : 0; }

std::uint64_t now_ms() {
    // Loaded once, so the null test and the call see the same pointer even if it is replaced in
    // between.
    const TickSource source = tick_source.load();
    return source != nullptr ? source() : SDL_GetTicks64();
}

void quit_program() {
    if (auto* action = quit_action.load()) {
        action();
    } else {
        oslayer::quit();
    }
}

// Hold input_mutex().
void stop_rumble() {
    for (Port& port : ports()) {
        // The flag is cleared for every port, but SDL is called only for an open controller that
        // can rumble.
        port.rumble_on = false;
        if (port.controller != nullptr && port.rumble_capable) SDL_GameControllerRumble(port.controller, 0, 0, 0);
    }
}

void request_fullscreen(bool wanted, std::uint64_t now) {
    // The attempt is recorded before its result is known, so a failed request also waits before it
    // is repeated.
    window_mode.pending = true;
    window_mode.last_attempt = now;
    const FullscreenRequest request = fullscreen_request.load();
    const int result = request != nullptr
                           ? request(game_window, wanted)
                           : SDL_SetWindowFullscreen(game_window, wanted ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    if (result != 0 && !fullscreen_error_reported) {
        std::fprintf(stderr, "[Window] Fullscreen request failed: %s\n", SDL_GetError());
        fullscreen_error_reported = true;
    }
}

// The setting is the wish and the window's flags are the fact. A changed wish is requested at
// once, while an unmet one is repeated after a pause.
void follow_fullscreen() {
    const bool wanted = render_settings().fullscreen;
    const bool current = (SDL_GetWindowFlags(game_window) & SDL_WINDOW_FULLSCREEN) != 0;
    const std::uint64_t now = now_ms();
    const bool reached = current == wanted;
    if (!window_mode.known || window_mode.wanted != wanted) {
        window_mode.known = true;
        window_mode.wanted = wanted;
        if (reached) {
            window_mode.pending = false;
            fullscreen_error_reported = false;
        } else {
            request_fullscreen(wanted, now);
        }
    } else if (reached) {
        window_mode.pending = false;
        fullscreen_error_reported = false;
    } else if (!window_mode.pending || now - window_mode.last_attempt > 999) {
        // At least 1000 ms lie between repeats: after an attempt at 5000, a turn at 5999 does
        // nothing and one at 6000 asks again.
        request_fullscreen(wanted, now);
    }
}

// The state of one turn that the event handlers share.
struct Turn {
    MenuInputFrame frame = default_frame;
    bool menu_turn = false;  // a PC menu is open this turn: the routing serves it and delivers to it
    bool free_binding_editing = false;
    // Counts shortcut presses in the turn; two of them cancel out.
    int toggles = 0;
    // Escape was claimed by the exit prompt; the flag is handed to the routing separately from the
    // frame.
    bool exit_prompt_escape = false;
};

// The PC menus as the turn sees them.
void snapshot_menus(Turn& turn) {
    MenuInputFrame& frame = turn.frame;
    // Remapping takes precedence over the settings menu. Mode is 1 even with no menu open, so
    // menu_active must be checked before mode means anything.
    if (ask(menu_hooks.remap_active)) {
        frame.menu_active = true;
        frame.mode = 2;
        frame.port = ask_port(menu_hooks.remap_port);
        frame.capturing = ask(menu_hooks.remap_capturing);
        // With this off, the X key means Back while remapping.
        frame.apply_allowed = false;
    } else {
        frame.mode = 1;
        if (ask(menu_hooks.settings_active)) {
            frame.menu_active = true;
            frame.port = ask_port(menu_hooks.settings_port);
        }
        frame.apply_allowed = ask(menu_hooks.can_apply_shortcut);
    }
    turn.menu_turn = frame.menu_active;
}

// True when a PC menu is open for the keys. The game may open PC Settings
// after the turn took its view of the menus; the turn then takes it again, so
// that a key is routed to the menu the handler sees (Escape as its Back)
// instead of acting as if nothing were open, which would end the run.
bool menu_keys_active(Turn& turn) {
    if (turn.frame.menu_active) return true;
    if (!ask(menu_hooks.remap_active) && !ask(menu_hooks.settings_active)) return false;
    snapshot_menus(turn);
    return turn.frame.menu_active;
}

bool is_activity_key(SDL_Scancode code) {
    // The keys bound to actions count first, then a fixed set that counts whatever the bindings
    // are.
    if (std::find(keys.begin(), keys.end(), code) != keys.end()) return true;
    switch (code) {
    case SDL_SCANCODE_W: case SDL_SCANCODE_A: case SDL_SCANCODE_S: case SDL_SCANCODE_D:
    case SDL_SCANCODE_Y: case SDL_SCANCODE_ESCAPE: case SDL_SCANCODE_UP: case SDL_SCANCODE_DOWN:
    case SDL_SCANCODE_LEFT: case SDL_SCANCODE_RIGHT:
        return true;
    default:
        return false;
    }
}

// The order decides who gets Escape: the exit prompt, the binding editor, an open menu, then a
// game whose input is still held back. Only when none of them claims it does the program quit.
void handle_escape(Turn& turn) {
    if (ask(menu_hooks.exit_prompt_available) || ask(menu_hooks.exit_prompt_asking)) {
        turn.exit_prompt_escape = true;
    } else if (turn.free_binding_editing) {
        // The football controller editor reads Escape as its cancel input.
    } else if (turn.frame.menu_active) {
        // Sets both the explicit request and command 6, the value X also uses for Back.
        turn.frame.back_requested = true;
        turn.frame.command = 6;
    } else if (ask(menu_hooks.input_release)) {
        // The game's input is still held back after a menu closed.
    } else {
        stop_rumble();
        quit_program();
    }
}

void handle_key(const SDL_KeyboardEvent& key, Turn& turn) {
    const SDL_Scancode code = key.keysym.scancode;
    const bool down = key.type == SDL_KEYDOWN;
    const int shortcut = code == SDL_SCANCODE_RETURN ? 0 : code == SDL_SCANCODE_KP_ENTER ? 1 : -1;
    if (shortcut >= 0) {
        bool& latch = fullscreen_shortcut[static_cast<std::size_t>(shortcut)];
        // Once latched, the key stays with the shortcut even if Alt is let go first. Alt+Enter
        // counts one toggle and sets the latch, repeats are swallowed, and the release of Enter
        // clears it without reaching a menu.
        if ((key.keysym.mod & KMOD_ALT) != 0 || latch) {
            if (down && key.repeat == 0 && !latch) ++turn.toggles;
            latch = down;
            return;
        }
    }
    // From here on only the first press matters, not repeats or releases.
    if (!down || key.repeat != 0) return;
    if (is_activity_key(code)) {
        // The keyboard belongs to the first port, so its prompts switch to key names.
        ports()[0].keyboard_active = true;
        active_prompt_port() = 0;
    }
    // Without a menu only Escape acts here; the game's keys reach it through the keyboard state
    // sampled later in the turn.
    if (!menu_keys_active(turn)) {
        if (code == SDL_SCANCODE_ESCAPE) handle_escape(turn);
        return;
    }
    // The frame holds one command, so a later key press in the same turn replaces an earlier one.
    switch (code) {
    case SDL_SCANCODE_UP: turn.frame.command = 1; break;
    case SDL_SCANCODE_DOWN: turn.frame.command = 2; break;
    case SDL_SCANCODE_LEFT: case SDL_SCANCODE_PAGEUP: turn.frame.command = 3; break;
    case SDL_SCANCODE_RIGHT: case SDL_SCANCODE_PAGEDOWN: turn.frame.command = 4; break;
    case SDL_SCANCODE_Z: turn.frame.command = 5; break;
    // Applies the settings where the menu allows it, and otherwise goes back.
    case SDL_SCANCODE_X: turn.frame.command = turn.frame.apply_allowed ? 8 : 6; break;
    case SDL_SCANCODE_BACKSPACE: case SDL_SCANCODE_DELETE: turn.frame.command = 7; break;
    // Goes through the shared handler, because an exit prompt may claim the key even with a menu
    // open.
    case SDL_SCANCODE_ESCAPE: handle_escape(turn); break;
    default: break;
    }
}

// The event carries SDL's instance id, not a port number, so the port is found by comparing ids.
// An unknown id changes nothing.
void controller_activity(SDL_JoystickID instance) {
    for (std::uint32_t index = 0; index < 4; ++index) {
        Port& port = ports()[index];
        if (port.controller != nullptr &&
            SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(port.controller)) == instance) {
            port.keyboard_active = false;
            active_prompt_port() = index;
        }
    }
}

void handle_event(const SDL_Event& event, Turn& turn) {
    // About 37 percent of an axis's full range of 32767, so a slightly drifting stick does not
    // take the prompts from the keyboard.
    constexpr int activity = 12000;
    switch (event.type) {
    case SDL_QUIT:
        stop_rumble();
        quit_program();
        break;
    case SDL_WINDOWEVENT:
        // Motors would otherwise keep running while the player is in another window.
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) stop_rumble();
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        if (event.cbutton.button <= 20) controller_activity(event.cbutton.which);
        break;
    case SDL_CONTROLLERAXISMOTION: {
        const int axis = event.caxis.axis;
        const int value = event.caxis.value;
        // Sticks count in both directions; triggers count only when pulled, since they move from
        // zero upwards.
        if ((axis <= SDL_CONTROLLER_AXIS_RIGHTY && (value > activity || value < -activity)) ||
            ((axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) &&
             value > activity)) {
            controller_activity(event.caxis.which);
        }
        break;
    }
    case SDL_CONTROLLERDEVICEADDED:
        // The locked variants are used because update() already holds input_mutex() while it
        // handles events.
        add_controllers_locked();
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        // For a removal SDL passes the instance id here, while for an addition the same field is a
        // device index.
        remove_controller_locked(event.cdevice.which);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        handle_key(event.key, turn);
        break;
    default:
        break;
    }
}

// Forgetting the known state makes the next turn compare the window with the setting afresh.
void clear_window_state() {
    window_mode = {};
    fullscreen_shortcut = {};
    fullscreen_error_reported = false;
}

}  // namespace

namespace pump_detail {
void set_menu_hooks(const MenuHooks& hooks) { menu_hooks = hooks; }
void set_tick_source(TickSource source) { tick_source.store(source); }
void set_fullscreen_request(FullscreenRequest request) { fullscreen_request.store(request); }
void set_quit_action(void (*quit)()) { quit_action.store(quit); }
}  // namespace pump_detail

// Brings up SDL, the hidden window, sound and controllers in that order and shows the window last.
// Each SDL failure that is checked throws with SDL's message.
void initialize() {
    // Tells SDL that the program has its own main function; it must come before SDL_Init.
    SDL_SetMainReady();
    // With "0" SDL reports face buttons by position and not by printed letter, so a button number
    // means the same place on every pad.
    SDL_SetHint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0");
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER) != 0) {
        fail("Initialize SDL");
    }
    game_window = SDL_CreateWindow("KESVARA | brevanko", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                                   SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                                       SDL_WINDOW_HIDDEN);
    if (game_window == nullptr) fail("Create game window");
    clear_window_state();
    SDL_AudioSpec wanted{};
    wanted.freq = 48000;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = 1024;
    // A null callback selects SDL's queue mode, which the SDL_QueueAudio calls of the audio output
    // need.
    wanted.callback = nullptr;
    // The last argument allows no changes, so SDL converts if the hardware differs and the device
    // keeps the 48000 Hz stereo format the converter produces.
    const SDL_AudioDeviceID audio_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (audio_device == 0) fail("Open audio output");
    attach_audio_device(audio_device);
    // The ports are reset before controllers are added, or the reset would undo their assignment.
    reset_ports();
    test_controller::initialize();
    add_controllers();
    SDL_ShowWindow(game_window);
    SDL_RaiseWindow(game_window);
}

// Runs one turn. Events, sampling and routing happen under input_mutex(); changing the settings,
// reporting the paks and delivering to the menus follow after it is released.
void update(void*) {
    follow_fullscreen();

    Turn turn;
    MenuInputFrame& frame = turn.frame;
    // Taken before the events, because the key handlers decide by this view of the menus.
    snapshot_menus(turn);
    turn.free_binding_editing = ask(menu_hooks.free_binding_editing);

    RouteOutcome outcome;
    std::array<bool, 4> connected{};
    {
        std::lock_guard lock(input_mutex());
        test_controller::pump();
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) handle_event(event, turn);

        int count = 0;
        const std::uint8_t* state = SDL_GetKeyboardState(&count);
        // A private copy, so that shortcut keys can be blanked without writing to SDL's own array.
        // The clamp keeps the copy inside its 512 entries.
        std::array<std::uint8_t, 512> keyboard{};
        count = std::clamp(count, 0, static_cast<int>(keyboard.size()));
        std::memcpy(keyboard.data(), state, static_cast<std::size_t>(count));
        constexpr std::array<SDL_Scancode, 2> shortcut_keys = {SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER};
        for (std::size_t i = 0; i < shortcut_keys.size(); ++i) {
            // A held shortcut key is hidden from game and menus. If it is already up, the latch is
            // dropped here, which covers a release whose event never arrived.
            if (!fullscreen_shortcut[i]) continue;
            if (keyboard[shortcut_keys[i]] == 0) {
                fullscreen_shortcut[i] = false;
            } else {
                keyboard[shortcut_keys[i]] = 0;
            }
        }
        // Every key is looked at (no early exit), which the compiler turns into
        // a few wide ORs rather than a byte-by-byte search.
        std::uint8_t keys_down = 0;
        for (int key = 0; key < count; ++key) keys_down |= keyboard[static_cast<std::size_t>(key)];
        frame.keys_down = keys_down != 0;
        frame.any_input = frame.keys_down;

        frame.focused = (SDL_GetWindowFlags(game_window) & SDL_WINDOW_INPUT_FOCUS) != 0;
        const Port& first = ports()[0];
        // Only port 0 can be driven by keys, and it is whenever it has no controller.
        frame.keyboard = frame.port == 0 && (first.keyboard_active || first.controller == nullptr);

        SampleTurn sample;
        sample.focused = frame.focused;
        // Read after the events, so a menu first noticed by a key press already counts in this
        // sampling.
        sample.pc_menu_open = frame.menu_active;
        sample.input_release = ask(menu_hooks.input_release);
        sample.now_ms = now_ms();
        sample.keyboard = keyboard.data();
        sample.keyboard_size = count;
        sample.frame = &frame;
        sample_ports_locked(sample);

        // Without a routing hook the outcome keeps its default values.
        if (menu_hooks.route != nullptr) outcome = menu_hooks.route(frame, turn.exit_prompt_escape);
        if (outcome.quit) {
            stop_rumble();
            quit_program();
        }
        // Copied under the lock for the pak calls made after it is released.
        for (std::size_t i = 0; i < 4; ++i) connected[i] = ports()[i].connected;
    }

    // An odd number of presses flips the setting once: three act like one, and two do nothing.
    if (turn.toggles % 2 != 0) {
        GraphicsSettings settings = render_settings();
        settings.fullscreen = !settings.fullscreen;
        // The window itself changes on the next turn, since follow_fullscreen has already run in
        // this one.
        set_render_settings(settings);
        if (menu_hooks.sync_fullscreen != nullptr) menu_hooks.sync_fullscreen(settings.fullscreen);
    }
    for (unsigned port = 0; port < 4; ++port) set_pak_port_connected(port, connected[port]);
    // Delivery needs three things: a menu open in the turn's last snapshot, a routing outcome that
    // asks for it, and a hook to receive it.
    if (turn.menu_turn && outcome.deliver && menu_hooks.deliver != nullptr) menu_hooks.deliver(frame, outcome);
}

void shutdown() {
    {
        std::lock_guard lock(input_mutex());
        active_prompt_port() = 0;
        // Done while the controllers are still open, since the motors cannot be reached after they
        // are closed.
        stop_rumble();
        for (Port& port : ports()) {
            port.physical_input = {};
            port.football_si_input = {};
        }
    }
    close_controllers();
    // The converter and the device must be released before SDL_Quit ends the library.
    close_audio_output();
    test_controller::shutdown();
    if (game_window != nullptr) SDL_DestroyWindow(game_window);
    // window() then returns null and render_window() throws, so the destroyed window is not handed
    // out.
    game_window = nullptr;
    clear_window_state();
    SDL_Quit();
}

oslayer::gfx_callbacks_t gfx_callbacks() {
    oslayer::gfx_callbacks_t callbacks;
    // The callback's pointer argument is not used by update().
    callbacks.update_gfx_data = &update;
    return callbacks;
}

// May return null before initialize() and after shutdown(); render_window() is for callers that
// cannot go on without a window.
SDL_Window* window() { return game_window; }

SDL_Window* render_window() {
    if (game_window == nullptr) throw std::runtime_error("Game window is not initialized");
    return game_window;
}

}  // namespace kesvara::platform
