/*
 * Drives the event pump turn by turn under a virtual display, with scripted menu hooks and a test
 * clock in place of the real ones. A test pushes SDL events or moves a virtual pad, changes what
 * the hooks answer, runs one turn, and then reads what the hooks recorded and what the ports hold.
 * The hooks, the clock, the render settings and the render context factory are process-wide, so
 * the fixture installs its own before initialize and puts the defaults back after shutdown, and
 * the plain tests clean up after themselves.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "event_pump_internal.hpp"
#include "input_ports_internal.hpp"
#include "oslayer/renderer_context.hpp"
#include "pump_test_environment.hpp"
#include "support/virtual_display.hpp"
#include "virtual_pads.hpp"

namespace kesvara::platform {
namespace {

using pump_detail::MenuHooks;
using pump_detail::RouteOutcome;
using testing::VirtualPad;

// What the installed menu and routing hooks answer and what they saw.
struct MenuScript {
    // The fields down to outcome are answers. The hooks read them at each call, so a test can
    // change them between turns without installing the hooks again.
    bool remap = false;
    std::uint32_t remap_port = 0;
    bool capturing = false;
    bool settings = false;
    std::uint32_t settings_port = 0;
    bool apply = false;
    bool free_binding = false;
    bool prompt_available = false;
    bool prompt_asking = false;
    bool release = false;
    RouteOutcome outcome;

    // One entry for each call of the route hook, in step with escapes: escapes[i] belongs to
    // routed[i].
    std::vector<MenuInputFrame> routed;
    std::vector<bool> escapes;
    // One entry for each time the pump reports a new fullscreen state.
    std::vector<bool> synced;
    std::vector<std::uint32_t> delivered;
    int quits = 0;
};
// Kept outside the fixture because the hooks are lambdas without captures. SetUp replaces it with
// a fresh one for each test.
MenuScript script;

// Stands still unless a test sets it, so timed behaviour depends on the numbers in the test and
// not on the speed of the machine.
std::uint64_t clock_ms = 0;
std::uint64_t test_clock() { return clock_ms; }

int refused_requests = 0;
int refuse_fullscreen(SDL_Window*, bool) {
    ++refused_requests;
    // SDL_SetError stores the text and returns -1, so the caller sees a failed SDL call whose
    // reason SDL_GetError can report.
    return SDL_SetError("no display mode");
}

MenuHooks scripted_hooks() {
    MenuHooks hooks;
    hooks.remap_active = [] { return script.remap; };
    hooks.remap_port = [] { return script.remap_port; };
    hooks.remap_capturing = [] { return script.capturing; };
    hooks.settings_active = [] { return script.settings; };
    hooks.settings_port = [] { return script.settings_port; };
    hooks.can_apply_shortcut = [] { return script.apply; };
    hooks.sync_fullscreen = [](bool on) { script.synced.push_back(on); };
    hooks.free_binding_editing = [] { return script.free_binding; };
    hooks.exit_prompt_available = [] { return script.prompt_available; };
    hooks.exit_prompt_asking = [] { return script.prompt_asking; };
    hooks.input_release = [] { return script.release; };
    // Records what the pump gathered in this turn and then answers with the scripted outcome,
    // which decides whether the pump quits or delivers a command.
    hooks.route = [](const MenuInputFrame& frame, bool escape) {
        script.routed.push_back(frame);
        script.escapes.push_back(escape);
        return script.outcome;
    };
    hooks.deliver = [](const MenuInputFrame&, const RouteOutcome& outcome) {
        script.delivered.push_back(outcome.command);
    };
    return hooks;
}

class EventPumpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pump_test::prepare_environment();
    }
    // The order matters: script and clock are reset and the hooks installed before initialize, so
    // that the first turn already runs against them.
    void SetUp() override {
        script = {};
        clock_ms = 0;
        refused_requests = 0;
        set_render_settings({});
        pump_detail::set_menu_hooks(scripted_hooks());
        pump_detail::set_tick_source(&test_clock);
        // Quitting is only counted, so a test can go on after it and check how often it was asked
        // for.
        pump_detail::set_quit_action([] { ++script.quits; });
        initialize();
        turn();  // settle the start-up events
        // The settling turn has called the route hook too. Without this, tests that expect exactly
        // one routed frame would find an extra one.
        script.routed.clear();
        script.escapes.clear();
    }
    // Shuts down while the scripted hooks are still in place and only then restores the defaults,
    // so nothing of this test reaches the next one.
    void TearDown() override {
        shutdown();
        pump_detail::set_menu_hooks({});
        pump_detail::set_tick_source(nullptr);
        pump_detail::set_fullscreen_request(nullptr);
        pump_detail::set_quit_action(nullptr);
        set_render_settings({});
    }

    static void turn() { update(nullptr); }

    // Only queues an event, which the next turn picks up. SDL does not change its own keyboard
    // state for pushed events, so the key does not count as held.
    static void push_key(SDL_Scancode code, bool down, Uint16 mod = KMOD_NONE, Uint8 repeat = 0) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.repeat = repeat;
        event.key.keysym.scancode = code;
        event.key.keysym.mod = mod;
        event.key.windowID = SDL_GetWindowID(window());
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
    static void press(SDL_Scancode code) {
        push_key(code, true);
        push_key(code, false);
    }
    // Takes the SDL instance id of the pad, not a port number; the pump has to find the port that
    // holds the pad.
    static void push_button(SDL_JoystickID which) {
        SDL_Event event{};
        event.type = SDL_CONTROLLERBUTTONDOWN;
        event.cbutton.which = which;
        event.cbutton.button = SDL_CONTROLLER_BUTTON_A;
        event.cbutton.state = SDL_PRESSED;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    static void push_axis(SDL_JoystickID which, Uint8 axis, Sint16 value) {
        SDL_Event event{};
        event.type = SDL_CONTROLLERAXISMOTION;
        event.caxis.which = which;
        event.caxis.axis = axis;
        event.caxis.value = value;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    static void push_type(Uint32 type) {
        SDL_Event event{};
        event.type = type;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    static std::uint32_t prompt_port() {
        std::lock_guard lock(input_detail::input_mutex());
        return input_detail::active_prompt_port();
    }
    // Returns a copy made under the lock. It does not follow later turns, so call it again after
    // each turn.
    static Port port(std::size_t index) {
        std::lock_guard lock(input_detail::input_mutex());
        return input_detail::ports()[index];
    }
};

TEST(RenderSettings, HolderKeepsTheLastSettingsAndTheFilterFollowsThem) {
    EXPECT_EQ(render_settings(), GraphicsSettings{});
    const GraphicsSettings initial = render_settings();
    EXPECT_EQ(initial.aspect_ratio, 1u);
    EXPECT_EQ(initial.resolution, 1u);
    EXPECT_EQ(initial.refresh_rate, 1u);
    EXPECT_FALSE(initial.fullscreen);
    EXPECT_EQ(initial.filter_2d, 0u);

    const GraphicsSettings stored{0, 4, 2, true, 1};
    set_render_settings(stored);
    EXPECT_EQ(render_settings(), stored);
    // Only filter 1 switches the filter on; 2 is stored like the others but leaves it off.
    for (const auto& [filter, enabled] : {std::pair{0u, false}, {1u, true}, {2u, false}}) {
        GraphicsSettings settings = stored;
        settings.filter_2d = filter;
        set_render_settings(settings);
        EXPECT_EQ(kesvara_filter_2d_enabled(), enabled) << "filter " << filter;
    }
    // The settings outlive the test, and the checks at its top rely on finding the defaults.
    set_render_settings({});
}

// A context that does nothing but report unusual numbers. A frame rate of 77 tells it apart from
// the blank context, which reports 0. The static fields hold the arguments the factory was given.
struct RecordingContext final : oslayer::renderer::RendererContext {
    static inline std::uint8_t* rdram = nullptr;
    static inline SDL_Window* window = nullptr;
    static inline bool developer = false;
    bool valid() override { return true; }
    bool update_config(const oslayer::renderer::GraphicsConfig&, const oslayer::renderer::GraphicsConfig&) override {
        return false;
    }
    void enable_instant_present() override {}
    void send_dl(const OSTask*) override {}
    void send_dummy_workload(std::uint32_t) override {}
    void update_screen() override {}
    void shutdown() override {}
    std::uint32_t get_display_framerate() const override { return 77; }
    float get_resolution_scale() const override { return 3.0f; }
};

TEST(RendererSeam, BlankContextTakesTasksUntilAFactoryIsInstalled) {
    const oslayer::renderer::callbacks_t callbacks = renderer_callbacks();
    ASSERT_NE(callbacks.create_render_context, nullptr);
    EXPECT_EQ(callbacks.graphics_api_name, nullptr);

    auto blank = callbacks.create_render_context(nullptr, nullptr, false);
    ASSERT_NE(blank, nullptr);
    EXPECT_TRUE(blank->valid());
    EXPECT_EQ(blank->get_setup_result(), oslayer::renderer::SetupResult::Success);
    blank->send_dl(nullptr);
    blank->send_dummy_workload(0x80700000u);
    blank->update_screen();
    EXPECT_EQ(blank->get_display_framerate(), 0u);
    EXPECT_EQ(blank->get_resolution_scale(), 1.0f);
    oslayer::renderer::GraphicsConfig a, b;
    // Equal configurations mean there is nothing to update; a single differing member, here the
    // antialiasing, makes the answer true.
    EXPECT_FALSE(blank->update_config(a, b));
    b.antialiasing = 2;
    EXPECT_TRUE(blank->update_config(a, b));
    blank->shutdown();

    // The callbacks were fetched before this factory is set and are not fetched again, so the
    // factory must be looked up each time a context is created.
    set_render_context_factory([](std::uint8_t* rdram, SDL_Window* window, bool developer)
                                   -> std::unique_ptr<oslayer::renderer::RendererContext> {
        RecordingContext::rdram = rdram;
        RecordingContext::window = window;
        RecordingContext::developer = developer;
        return std::make_unique<RecordingContext>();
    });
    std::uint8_t memory[16];
    // Only an address to compare. No window lives there, so it must never be passed to SDL.
    auto* fake_window = reinterpret_cast<SDL_Window*>(&memory[8]);
    auto recording = callbacks.create_render_context(memory, fake_window, true);
    EXPECT_EQ(recording->get_display_framerate(), 77u);
    EXPECT_EQ(RecordingContext::rdram, memory);
    EXPECT_EQ(RecordingContext::window, fake_window);
    EXPECT_TRUE(RecordingContext::developer);
    // Taking the factory away brings the blank context back, as the frame rate of 0 on the next
    // line shows.
    set_render_context_factory(nullptr);
    EXPECT_EQ(callbacks.create_render_context(nullptr, nullptr, false)->get_display_framerate(), 0u);
}

// Depends on no window being open, which holds between tests because the fixture shuts down after
// each one.
TEST(GameWindow, AbsentBeforeInitializeAndAfterShutdown) {
    EXPECT_EQ(window(), nullptr);
    try {
        render_window();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Game window is not initialized");
    }
    const oslayer::gfx_callbacks_t callbacks = gfx_callbacks();
    EXPECT_EQ(callbacks.create_gfx_data, nullptr);
    EXPECT_EQ(callbacks.create_window, nullptr);
    EXPECT_EQ(callbacks.update_gfx_data, &update);
    EXPECT_EQ(test_controller::device_instance(), -1);
}

TEST(GameWindow, StartUpFailureNamesTheStepAndSdlsText) {
    // The display is set up first, so that the unknown audio driver is the one thing that keeps
    // SDL from starting.
    test_support::VirtualDisplay::shared();
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    try {
        initialize();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        EXPECT_EQ(text.rfind("Initialize SDL: ", 0), 0u) << text;
        // The message has to be longer than its prefix: the text that SDL gives for the failure
        // follows the name of the step.
        EXPECT_GT(text.size(), std::string("Initialize SDL: ").size()) << text;
    }
    // Shutting down after a failed start must work as well and leaves no window behind.
    shutdown();
    EXPECT_EQ(window(), nullptr);
    // The environment belongs to the whole process, so later tests need a driver name that works.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

TEST_F(EventPumpTest, WindowIsShownWithItsTitleSizeAndFlags) {
    SDL_Window* game = render_window();
    ASSERT_EQ(game, window());
    EXPECT_STREQ(SDL_GetWindowTitle(game), "KESVARA | brevanko");
    int width = 0, height = 0;
    SDL_GetWindowSize(game, &width, &height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    const Uint32 flags = SDL_GetWindowFlags(game);
    EXPECT_NE(flags & SDL_WINDOW_VULKAN, 0u);
    EXPECT_NE(flags & SDL_WINDOW_RESIZABLE, 0u);
    EXPECT_NE(flags & SDL_WINDOW_ALLOW_HIGHDPI, 0u);
    EXPECT_NE(flags & SDL_WINDOW_SHOWN, 0u);
    // With no pad connected, port 0 is played from the keyboard and counts as connected.
    EXPECT_EQ(port(0).keyboard_active, true);
    EXPECT_EQ(port(0).connected, true);

    shutdown();
    EXPECT_EQ(window(), nullptr);
    shutdown();  // a second shutdown finds nothing left to close
    // Starting again after a shutdown gives a new window, which TearDown then closes.
    initialize();
    EXPECT_NE(window(), nullptr);
}

TEST_F(EventPumpTest, RefusedFullscreenIsRetriedOnceASecondWithOneLine) {
    pump_detail::set_fullscreen_request(&refuse_fullscreen);
    GraphicsSettings settings;
    settings.fullscreen = true;
    set_render_settings(settings);

    ::testing::internal::CaptureStderr();
    struct Step {
        std::uint64_t now;
        int requests;
    };
    // The first turn that sees the wish asks at once; then no sooner than
    // 1000 ms after the last attempt.
    for (const Step step : {Step{5000, 1}, Step{5001, 1}, Step{5999, 1}, Step{6000, 2}, Step{6500, 2},
                            Step{7000, 3}, Step{9000, 4}}) {
        // The attempts fall at 5000, 6000, 7000 and 9000. At 5999 only 999 ms have passed, and the
        // gap from 7000 to 9000 gives one attempt, not two to catch up.
        clock_ms = step.now;
        turn();
        EXPECT_EQ(refused_requests, step.requests) << "at " << step.now;
    }
    // Four attempts failed, but the line was printed once.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[Window] Fullscreen request failed: no display mode\n");

    // A change of the wish asks at once, even within the second.
    settings.fullscreen = false;
    set_render_settings(settings);
    clock_ms = 9001;
    // The refused window never left windowed mode, so the new wish is already met and no request
    // is made.
    turn();
    EXPECT_EQ(refused_requests, 4) << "the window is already windowed";
    settings.fullscreen = true;
    set_render_settings(settings);
    // Just 2 ms after the last turn and far less than a second after the attempt at 9000, so only
    // the changed wish can explain the fifth request.
    clock_ms = 9002;
    ::testing::internal::CaptureStderr();
    turn();
    EXPECT_EQ(refused_requests, 5);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Window] Fullscreen request failed: no display mode\n")
        << "reaching the wanted state re-enables the line";
}

TEST_F(EventPumpTest, WindowFollowsTheFullscreenSetting) {
    GraphicsSettings settings;
    settings.fullscreen = true;
    set_render_settings(settings);
    turn();
    EXPECT_NE(SDL_GetWindowFlags(window()) & SDL_WINDOW_FULLSCREEN, 0u);
    settings.fullscreen = false;
    set_render_settings(settings);
    turn();
    EXPECT_EQ(SDL_GetWindowFlags(window()) & SDL_WINDOW_FULLSCREEN, 0u);
}

TEST_F(EventPumpTest, AltEnterTogglesOncePerPress) {
    // Press with Alt, a key repeat, and the release: one toggle.
    push_key(SDL_SCANCODE_RETURN, true, KMOD_LALT);
    push_key(SDL_SCANCODE_RETURN, true, KMOD_LALT, 1);
    turn();
    EXPECT_TRUE(render_settings().fullscreen);
    // The menu is told the new state once, not once for the press and again for the repeat.
    EXPECT_EQ(script.synced, std::vector<bool>{true});
    // Alt let go first: the held key's events still belong to the shortcut.
    push_key(SDL_SCANCODE_RETURN, true, KMOD_NONE, 1);
    push_key(SDL_SCANCODE_RETURN, false);
    turn();
    EXPECT_TRUE(render_settings().fullscreen);
    EXPECT_EQ(script.synced.size(), 1u);

    // Two presses in one turn cancel out; keypad Enter has its own latch.
    push_key(SDL_SCANCODE_KP_ENTER, true, KMOD_RALT);
    push_key(SDL_SCANCODE_KP_ENTER, false, KMOD_RALT);
    push_key(SDL_SCANCODE_RETURN, true, KMOD_LALT);
    push_key(SDL_SCANCODE_RETURN, false, KMOD_LALT);
    turn();
    EXPECT_TRUE(render_settings().fullscreen);
    // The setting went off and on again within the turn. Since it ended where it began, the menu
    // hears nothing of it.
    EXPECT_EQ(script.synced.size(), 1u);

    // Return alone is an ordinary key.
    script.settings = true;
    turn();
    press(SDL_SCANCODE_RETURN);
    turn();
    EXPECT_TRUE(render_settings().fullscreen);
    EXPECT_EQ(script.synced.size(), 1u);
    EXPECT_TRUE(port(0).keyboard_active);

    // A press is enough to toggle; the release is not needed.
    push_key(SDL_SCANCODE_KP_ENTER, true, KMOD_LALT);
    turn();
    EXPECT_FALSE(render_settings().fullscreen);
    EXPECT_EQ(script.synced, (std::vector<bool>{true, false}));
}

TEST_F(EventPumpTest, TheShortcutsReturnReachesNeitherMenusNorPorts) {
    VirtualPad pad(0x045e, 0x028e);
    turn();
    // The pad has taken port 0 from the keyboard. A Return that leaked through to the port would
    // switch it back, which is what the checks below look for.
    ASSERT_FALSE(port(0).keyboard_active);
    script.settings = true;
    turn();
    script.routed.clear();
    push_key(SDL_SCANCODE_RETURN, true, KMOD_LALT);
    push_key(SDL_SCANCODE_RETURN, false, KMOD_LALT);
    turn();
    EXPECT_FALSE(port(0).keyboard_active) << "Return is one of port 0's keys, but this one was the shortcut's";
    ASSERT_EQ(script.routed.size(), 1u);
    // The open menu still gets its frame for the turn, but with command 0, since the key was used
    // up by the shortcut.
    EXPECT_EQ(script.routed[0].command, 0u);
    EXPECT_TRUE(render_settings().fullscreen);

    press(SDL_SCANCODE_RETURN);
    turn();
    EXPECT_TRUE(port(0).keyboard_active) << "without Alt it is an ordinary key";
}

TEST_F(EventPumpTest, MenuKeysBecomeCommands) {
    struct Case {
        SDL_Scancode key;
        bool apply;
        std::uint32_t command;
    };
    const Case cases[] = {
        {SDL_SCANCODE_UP, false, 1},       {SDL_SCANCODE_DOWN, false, 2},    {SDL_SCANCODE_LEFT, false, 3},
        {SDL_SCANCODE_PAGEUP, false, 3},   {SDL_SCANCODE_RIGHT, false, 4},   {SDL_SCANCODE_PAGEDOWN, false, 4},
        {SDL_SCANCODE_Z, false, 5},        {SDL_SCANCODE_X, false, 6},       {SDL_SCANCODE_X, true, 8},
        {SDL_SCANCODE_BACKSPACE, false, 7}, {SDL_SCANCODE_DELETE, false, 7}, {SDL_SCANCODE_Q, false, 0},
    };
    script.settings = true;
    script.settings_port = 0;
    for (const Case& c : cases) {
        // Changes the meaning of X alone: command 6 without the shortcut, 8 with it.
        script.apply = c.apply;
        script.routed.clear();
        press(c.key);
        push_key(c.key, true, KMOD_NONE, 1);  // repeats are ignored
        turn();
        ASSERT_EQ(script.routed.size(), 1u);
        // Refers into script.routed, so it holds only until the next round clears the list.
        const MenuInputFrame& frame = script.routed[0];
        EXPECT_EQ(frame.command, c.command) << SDL_GetScancodeName(c.key) << " apply " << c.apply;
        EXPECT_TRUE(frame.menu_active);
        // Mode 1 stands for the settings menu, as mode 2 does for the remap menu below.
        EXPECT_EQ(frame.mode, 1u);
        EXPECT_EQ(frame.apply_allowed, c.apply);
        EXPECT_FALSE(frame.back_requested);
    }

    // The last key of a turn wins.
    script.routed.clear();
    press(SDL_SCANCODE_UP);
    press(SDL_SCANCODE_Z);
    turn();
    EXPECT_EQ(script.routed.at(0).command, 5u);

    // The remap menu: mode 2, its port and capture state, never the apply shortcut.
    script.settings = false;
    script.remap = true;
    script.remap_port = 2;
    script.capturing = true;
    script.apply = true;
    script.routed.clear();
    press(SDL_SCANCODE_X);
    turn();
    const MenuInputFrame& remap = script.routed.at(0);
    EXPECT_EQ(remap.mode, 2u);
    EXPECT_EQ(remap.port, 2u);
    EXPECT_TRUE(remap.capturing);
    // The hook answers yes, yet the frame says no and X stays command 6: the apply shortcut
    // belongs to the settings menu.
    EXPECT_FALSE(remap.apply_allowed);
    EXPECT_FALSE(remap.keyboard) << "the menu's port is not port 0";
    EXPECT_EQ(remap.command, 6u);

    // No menu: the arrows give no command.
    script.remap = false;
    script.routed.clear();
    press(SDL_SCANCODE_UP);
    turn();
    EXPECT_EQ(script.routed.at(0).command, 0u);
    EXPECT_FALSE(script.routed.at(0).menu_active);
    // With no menu open the flag goes by port 0, which the keyboard plays here.
    EXPECT_TRUE(script.routed.at(0).keyboard);
    EXPECT_EQ(script.quits, 0);
}

TEST_F(EventPumpTest, EscapeGoesToTheFirstTakerInOrder) {
    struct Case {
        const char* name;
        bool available, asking, free_binding, settings, release;
        bool escape_to_prompt, back, quit;
    };
    const Case cases[] = {
        {"nothing open", false, false, false, false, false, false, false, true},
        {"main menu shows", true, false, false, true, false, true, false, false},
        {"prompt asking", false, true, true, false, false, true, false, false},
        {"free binding editing", false, false, true, true, false, false, false, false},
        {"settings menu", false, false, false, true, true, false, true, false},
        {"input release", false, false, false, false, true, false, false, false},
    };
    // Most rows also switch on a taker of lower rank to prove the order. The settings menu is open
    // while the main menu shows and during free binding editing, and input release is set together
    // with the settings menu; each time the earlier taker wins. Only when nobody takes Escape does
    // the program quit.
    for (const Case& c : cases) {
        script.prompt_available = c.available;
        script.prompt_asking = c.asking;
        script.free_binding = c.free_binding;
        script.settings = c.settings;
        script.release = c.release;
        script.quits = 0;
        script.routed.clear();
        script.escapes.clear();
        press(SDL_SCANCODE_ESCAPE);
        turn();
        ASSERT_EQ(script.routed.size(), 1u) << c.name;
        // Escape goes to the exit prompt both while it is available and while it is asking. The
        // flag travels beside the frame, not in it.
        EXPECT_EQ(script.escapes[0], c.escape_to_prompt) << c.name;
        EXPECT_EQ(script.routed[0].back_requested, c.back) << c.name;
        // Going back is given twice, as a flag and as command 6, the same command that X gives.
        EXPECT_EQ(script.routed[0].command, c.back ? 6u : 0u) << c.name;
        EXPECT_EQ(script.quits, c.quit ? 1 : 0) << c.name;
        // The next turn starts clean.
        script.routed.clear();
        script.escapes.clear();
        turn();
        EXPECT_FALSE(script.escapes.at(0)) << c.name;
        EXPECT_FALSE(script.routed.at(0).back_requested) << c.name;
    }
}

TEST_F(EventPumpTest, ClosingTheWindowQuitsWhateverIsOpen) {
    script.settings = true;
    // With the prompt asking, Escape would have gone to it. Closing the window skips that order
    // and quits directly.
    script.prompt_asking = true;
    push_type(SDL_QUIT);
    turn();
    EXPECT_EQ(script.quits, 1);
}

TEST_F(EventPumpTest, ConfirmedExitPromptQuitsAndDeliveryFollowsTheRouting) {
    // This is the answer of the route hook; the pump itself has to turn it into the quit action.
    script.outcome.quit = true;
    turn();
    EXPECT_EQ(script.quits, 1);
    EXPECT_TRUE(script.delivered.empty()) << "no menu was open";

    script.outcome = {};
    // Delivery needs both this flag and an open menu. The turns below try the flag without a menu,
    // both together, and then the menu without the flag.
    script.outcome.deliver = true;
    script.outcome.command = 4;
    turn();
    EXPECT_TRUE(script.delivered.empty()) << "still no menu open";
    script.settings = true;
    turn();
    EXPECT_EQ(script.delivered, std::vector<std::uint32_t>{4});
    // The command is still 4, so the flag alone holds the delivery back.
    script.outcome.deliver = false;
    turn();
    EXPECT_EQ(script.delivered.size(), 1u);
}

TEST_F(EventPumpTest, ControllerActivityAndHotPlugMoveThePromptPort) {
    VirtualPad first(0x045e, 0x028e, "First");
    VirtualPad second(0x054c, 0x05c4, "Second");
    turn();  // the added events assign both pads
    ASSERT_NE(port(0).controller, nullptr);
    ASSERT_NE(port(1).controller, nullptr);
    // Ports are filled in the order the pads were added, so the second pad is on port 1.
    EXPECT_EQ(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(port(1).controller)), second.instance());
    EXPECT_FALSE(port(0).keyboard_active);

    struct Case {
        Uint8 axis;
        Sint16 value;
        bool activity;
    };
    // A stick counts as activity only beyond 12000 in either direction: 12000 and -12000 do
    // nothing, 12001 and -12001 do. A trigger counts only on the positive side, so -20000 is
    // ignored.
    const Case axes[] = {
        {SDL_CONTROLLER_AXIS_LEFTX, 12000, false},        {SDL_CONTROLLER_AXIS_LEFTX, 12001, true},
        {SDL_CONTROLLER_AXIS_RIGHTY, -12001, true},        {SDL_CONTROLLER_AXIS_LEFTY, -12000, false},
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 12001, true},    {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -20000, false},
        {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 12000, false},
    };
    for (const Case& c : axes) {
        // Any key moves the prompt to port 0, so each case starts from there and a move to port 1
        // can come only from the axis event.
        press(SDL_SCANCODE_W);  // the keyboard takes the prompt back to port 0
        turn();
        ASSERT_EQ(prompt_port(), 0u);
        push_axis(second.instance(), c.axis, c.value);
        turn();
        EXPECT_EQ(prompt_port(), c.activity ? 1u : 0u) << "axis " << int(c.axis) << " value " << c.value;
    }

    push_button(first.instance());
    turn();
    EXPECT_EQ(prompt_port(), 0u);
    // W moved the prompt but is not one of port 0's keys, so the pad still plays the port.
    EXPECT_FALSE(port(0).keyboard_active);
    press(SDL_SCANCODE_F);  // one of port 0's keys
    turn();
    EXPECT_TRUE(port(0).keyboard_active);
    press(SDL_SCANCODE_P);  // not a port key
    // Comes after the key in the same turn, so the prompt ends on port 1: the last activity wins.
    push_button(second.instance());
    turn();
    EXPECT_EQ(prompt_port(), 1u);

    // Unplugging the active prompt port's pad hands the prompt to port 0.
    second.detach();
    turn();
    EXPECT_EQ(port(1).controller, nullptr);
    EXPECT_EQ(prompt_port(), 0u);
    // Only the port of the unplugged pad is emptied; the first pad keeps its own.
    EXPECT_NE(port(0).controller, nullptr);
}

TEST_F(EventPumpTest, FocusLossStopsEveryMotorAtOnce) {
    VirtualPad pad(0x045e, 0x028e);
    turn();
    ASSERT_TRUE(port(0).rumble_capable);
    rumble(0, true);
    ASSERT_TRUE(port(0).rumble_on);
    {
        // Run the motors: the refresh is due at 50 ms.
        std::lock_guard lock(input_detail::input_mutex());
        input_detail::ports()[0].next_rumble_refresh = 0;
        // Starts the motors directly on the controller, so that something is running when the
        // focus goes.
        SDL_GameControllerRumble(input_detail::ports()[0].controller, 40960, 40960, 150);
    }
    // Forgets the start above, so the first record left is whatever the pump sends in response to
    // the event.
    pad.rumbles.clear();
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    event.window.windowID = SDL_GetWindowID(window());
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    {
        std::lock_guard lock(input_detail::input_mutex());
        input_detail::ports()[0].next_rumble_refresh = 1000;  // no refresh is due this turn
    }
    turn();
    EXPECT_FALSE(port(0).rumble_on);
    // The stop has to reach the pad itself as a rumble of strength 0 on both motors. Clearing
    // rumble_on alone would leave them running until their time is up.
    ASSERT_FALSE(pad.rumbles.empty());
    EXPECT_EQ(pad.rumbles.front(), (testing::RumbleRecord{0, 0}));
}

TEST_F(EventPumpTest, FrameCarriesEachPadsEntry) {
    VirtualPad pad(0x054c, 0x05c4);
    // Family and binding are set before the turn that assigns the pad. They belong to the port, so
    // they have to survive the assignment.
    set_family(0, Family::nintendo_switch);
    bind_button(0, Action::a, 3);
    turn();
    pad.button(SDL_CONTROLLER_BUTTON_B, true);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 16384);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -8192);
    script.routed.clear();
    turn();
    ASSERT_EQ(script.routed.size(), 1u);
    const MenuInputFrame& frame = script.routed[0];
    const MenuPad& entry = frame.pads[0];
    // Bit n stands for SDL button n, whatever console button it is bound to.
    EXPECT_EQ(entry.buttons, (1u << SDL_CONTROLLER_BUTTON_B) | (1u << SDL_CONTROLLER_BUTTON_DPAD_RIGHT));
    EXPECT_FLOAT_EQ(entry.x, 16384.0f / 32767.0f);
    // The vertical axis is turned round: SDL reports up as negative, so -8192 becomes about +0.25.
    // The horizontal axis keeps its sign, and 16384 becomes about 0.5.
    EXPECT_FLOAT_EQ(entry.y, 8192.0f / 32767.0f);
    EXPECT_EQ(entry.preferences.manual_family, Family::nintendo_switch);
    EXPECT_EQ(entry.preferences.buttons[static_cast<std::size_t>(Action::a)], 3);
    EXPECT_TRUE(entry.preferences.vibration) << "the other members keep their defaults";
    EXPECT_EQ(entry.preferences.free_football_bindings, default_port_preferences().free_football_bindings);
    EXPECT_TRUE(frame.any_input);
    EXPECT_TRUE(entry.active);
    EXPECT_FALSE(frame.keys_down);
    EXPECT_FALSE(frame.keyboard) << "port 0 plays with a pad";
    // Port 1 has no pad, so its entry stays empty.
    EXPECT_EQ(frame.pads[1].buttons, 0u);
    EXPECT_FALSE(frame.pads[1].active);

    // Below every activity threshold: no input.
    pad.button(SDL_CONTROLLER_BUTTON_B, false);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
    // 4915 / 32767 is just under 0.15 and 4916 / 32767 just over it. The first is still rest and
    // the second, used below, is input. This limit is much lower than the 12000 that moves the
    // prompt port.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 4915);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -4915);
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 10000);
    script.routed.clear();
    turn();
    EXPECT_FALSE(script.routed.at(0).any_input);
    EXPECT_FALSE(script.routed.at(0).pads[0].active);
    // The other stick and the negative direction count too. The left stick still stands at its old
    // values, so this step alone makes the difference.
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, -4916);
    script.routed.clear();
    turn();
    EXPECT_TRUE(script.routed.at(0).any_input);
    EXPECT_TRUE(script.routed.at(0).pads[0].active);
}

}  // namespace
}  // namespace kesvara::platform
