// The menu input routing turn by turn: the exit prompt's state machine, the
// PC-menu router, and the routing inside real event-pump turns with virtual
// pads (input release, quit, delivery to scripted menus, the save callbacks).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "event_pump_internal.hpp"
#include "kesvara/game_controls_menu.hpp"
#include "kesvara/input_preferences.hpp"
#include "kesvara/platform/menu_routing.hpp"
#include "menu_routing_internal.hpp"
#include "pump_test_environment.hpp"
#include "runtime/config_path.hpp"
#include "support/temp_dir.hpp"
#include "virtual_pads.hpp"

namespace kesvara::platform {
namespace {

using namespace routing_detail;

// ---------------------------------------------------------------- exit prompt

struct PromptTurn {
    bool any_input = false;
    bool open = false, accept = false, dismiss = false, left = false, right = false, escape = false;
    bool focused = true;
    std::uint64_t owner = 1;
};

class ExitPrompt : public ::testing::Test {
protected:
    void SetUp() override { reset_routing(); }
    void TearDown() override { reset_routing(); }
    static void set_available(bool available) {
        std::lock_guard lock(main_exit_menu().mutex);
        main_exit_menu().available = available;
    }
    static ExitStep step(const PromptTurn& t) {
        ExitInput input;
        input.focused = t.focused;
        input.owner = t.owner;
        input.any_input = t.any_input;
        input.open = t.open;
        input.accept = t.accept;
        input.dismiss = t.dismiss;
        input.left = t.left;
        input.right = t.right;
        input.escape = t.escape;
        return exit_prompt_step(main_exit_menu(), input);
    }
    static bool asking() {
        std::lock_guard lock(main_exit_menu().mutex);
        return main_exit_menu().asking;
    }
    static std::uint8_t selection() {
        std::lock_guard lock(main_exit_menu().mutex);
        return main_exit_menu().selection;
    }
    // The menu shows and the owner has let go of everything once.
    static void settle() {
        set_available(true);
        step({});
    }
};

TEST_F(ExitPrompt, EscapeOpensAndASecondEscapeCloses) {
    settle();
    // Escape pressed and let go within the turn: no key is down at sampling.
    ExitStep s = step({.escape = true});
    EXPECT_TRUE(asking());
    EXPECT_TRUE(s.busy);
    EXPECT_FALSE(s.quit);
    s = step({});  // nothing held: armed again, still asking
    EXPECT_TRUE(s.busy);
    s = step({.escape = true});
    EXPECT_FALSE(asking());
    EXPECT_TRUE(s.busy) << "the closing turn keeps the game's input released";
    EXPECT_FALSE(s.quit);
    EXPECT_FALSE(step({}).busy);
}

TEST_F(ExitPrompt, YHeldWhileTheMenuComesUpOpensOnlyAfterAFreshPress) {
    step({.any_input = true, .open = true});  // Y held before the menu shows
    set_available(true);
    for (int i = 0; i < 3; ++i) step({.any_input = true, .open = true});
    EXPECT_FALSE(asking()) << "disarmed since the owner changed";
    step({});  // let go
    EXPECT_FALSE(asking());
    step({.any_input = true, .open = true});
    EXPECT_TRUE(asking());
}

TEST_F(ExitPrompt, ClosingWithBHoldsTheGamesInputUntilEverythingIsLetGo) {
    settle();
    step({.any_input = true, .open = true});
    ASSERT_TRUE(asking());
    step({});
    ExitStep s = step({.any_input = true, .dismiss = true});
    EXPECT_FALSE(asking());
    EXPECT_TRUE(s.busy);
    s = step({.any_input = true, .dismiss = true});  // B still held
    EXPECT_TRUE(s.busy);
    s = step({.any_input = true, .left = true});  // another control while B is let go
    EXPECT_TRUE(s.busy);
    s = step({});
    EXPECT_FALSE(s.busy);
    EXPECT_FALSE(step({.any_input = true, .accept = true}).busy) << "the game has its input back";
    EXPECT_FALSE(asking()) << "accept alone does not open";
}

TEST_F(ExitPrompt, RightThenAcceptQuitsLeftThenAcceptOnlyCloses) {
    struct Case {
        bool right_first;
        bool quits;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        reset_routing();
        settle();
        step({.any_input = true, .open = true});
        step({});
        step({.any_input = true, .right = true});
        step({.any_input = true});  // edges only: holding right changes nothing more
        EXPECT_EQ(selection(), 1);
        if (!c.right_first) {
            step({.any_input = true, .left = true});
            EXPECT_EQ(selection(), 0);
        }
        const ExitStep s = step({.any_input = true, .accept = true});
        EXPECT_EQ(s.quit, c.quits);
        EXPECT_FALSE(asking());
        EXPECT_EQ(selection(), 0);
    }
}

TEST_F(ExitPrompt, DismissWinsOverTheOtherBitsOfOneTurn) {
    settle();
    step({.any_input = true, .open = true});
    step({});
    step({.any_input = true, .right = true});
    step({});
    const ExitStep s = step({.any_input = true, .accept = true, .dismiss = true});
    EXPECT_FALSE(s.quit);
    EXPECT_FALSE(asking());
}

TEST_F(ExitPrompt, FocusLossAndOwnerChangeDisarm) {
    settle();
    step({.any_input = true, .open = true});
    step({});
    step({.any_input = true, .right = true});
    EXPECT_EQ(selection(), 1);
    // Unfocused: the selection goes back to 0 and the prompt stays busy.
    EXPECT_TRUE(step({.any_input = true, .accept = true, .focused = false}).busy);
    EXPECT_EQ(selection(), 0);
    EXPECT_TRUE(asking());
    // Focused again with a button held: disarmed, nothing happens.
    EXPECT_FALSE(step({.any_input = true, .accept = true}).quit);
    EXPECT_TRUE(asking());
    // Another owner's first press is ignored too.
    step({});
    step({.any_input = true, .right = true, .owner = 7});
    EXPECT_EQ(selection(), 0);
}

TEST_F(ExitPrompt, UnavailablePromptNeverOpens) {
    step({});
    step({.escape = true});
    step({.any_input = true, .open = true});
    EXPECT_FALSE(asking());
}

// ---------------------------------------------------------------- router

MenuInputFrame menu_frame(std::uint32_t mode = 1, bool apply = false) {
    MenuInputFrame frame;
    for (MenuPad& pad : frame.pads) pad.preferences = default_port_preferences();
    frame.menu_active = true;
    frame.mode = mode;
    frame.apply_allowed = apply;
    return frame;
}

MenuInputFrame with_pad(MenuInputFrame frame, std::uint32_t buttons, float x = 0.0f, float y = 0.0f) {
    frame.pads[frame.port].buttons = buttons;
    frame.pads[frame.port].x = x;
    frame.pads[frame.port].y = y;
    frame.pads[frame.port].active = buttons != 0 || x != 0.0f || y != 0.0f;
    frame.any_input = frame.pads[frame.port].active;
    return frame;
}

TEST(MenuRouter, PadMaskFollowsTheApplyPermissionAndTheBindings) {
    MenuPad pad;
    pad.preferences = default_port_preferences();
    // Swap the console A and B onto the pad's X and Y.
    pad.preferences.buttons[static_cast<std::size_t>(Action::a)] = 2;
    pad.preferences.buttons[static_cast<std::size_t>(Action::b)] = 3;
    struct Case {
        std::uint32_t buttons;
        float x, y;
        bool apply;
        std::uint32_t mask;
    };
    const Case cases[] = {
        {1u << 0, 0, 0, true, 0x01},   // A selects on the apply page
        {1u << 1, 0, 0, true, 0x02},   // B goes back
        {1u << 2, 0, 0, true, 0x40},   // X applies
        {1u << 0, 0, 0, false, 0x00},  // elsewhere A is not bound to the console A
        {1u << 2, 0, 0, false, 0x01},  // the pad's X is
        {1u << 3, 0, 0, false, 0x02},
        {1u << 11, 0, 0, false, 0x04},  // D up
        {1u << 12, 0, 0, false, 0x08},
        {1u << 9, 0, 0, false, 0x10},   // the button bound to L
        {1u << 14, 0, 0, false, 0x20},  // D right
        {0, 0, 0.6f, false, 0x04},
        {0, 0, -0.6f, false, 0x08},
        {0, -0.6f, 0, false, 0x10},
        {0, 0.6f, 0, false, 0x20},
        {0, 0.5f, 0.5f, false, 0x00},  // exactly half way is not past it
    };
    for (const Case& c : cases) {
        pad.buttons = c.buttons;
        pad.x = c.x;
        pad.y = c.y;
        EXPECT_EQ(pad_command_mask(pad, c.apply), c.mask) << c.buttons << " " << c.x << " " << c.y << " " << c.apply;
    }
}

TEST(MenuRouter, OpeningStartsDisarmedAndHoldingDownMovesOnce) {
    RouterState r;
    const MenuInputFrame idle = menu_frame();
    RouterStep s = router_step(r, with_pad(idle, 1u << 12));  // Down already held as the menu opens
    EXPECT_TRUE(s.blocked);
    EXPECT_FALSE(s.deliver);
    s = router_step(r, with_pad(idle, 1u << 12));
    EXPECT_FALSE(s.deliver) << "not armed while held";
    s = router_step(r, idle);
    EXPECT_FALSE(s.deliver) << "the arming turn delivers nothing";
    std::vector<std::uint32_t> commands;
    for (int i = 0; i < 5; ++i) {
        s = router_step(r, with_pad(idle, 1u << 12));
        ASSERT_TRUE(s.deliver);
        commands.push_back(s.command);
    }
    EXPECT_EQ(commands, (std::vector<std::uint32_t>{2, 0, 0, 0, 0}));
    EXPECT_FALSE(r.keyboard);
}

TEST(MenuRouter, NewBitsDeliverInPriorityOrder) {
    struct Case {
        std::uint32_t buttons;
        bool apply;
        std::uint32_t command;
    };
    const Case cases[] = {
        {(1u << 1) | (1u << 2) | (1u << 0), true, 6},  // back first
        {(1u << 2) | (1u << 0), true, 8},              // then apply
        {(1u << 0) | (1u << 11), false, 5},            // then select
        {(1u << 11) | (1u << 12), false, 1},
        {(1u << 12) | (1u << 13), false, 2},
        {(1u << 13) | (1u << 14), false, 3},
        {1u << 14, false, 4},
    };
    for (const Case& c : cases) {
        RouterState r;
        const MenuInputFrame idle = menu_frame(1, c.apply);
        router_step(r, idle);
        router_step(r, idle);
        const RouterStep s = router_step(r, with_pad(idle, c.buttons));
        EXPECT_TRUE(s.deliver);
        EXPECT_EQ(s.command, c.command) << c.buttons;
    }
}

// The pad's north face button (Y) is the settings menu's `reset`, after
// every menu control; the remap menu gets nothing from it.
TEST(MenuRouter, ThePadsNorthButtonResetsInTheSettingsMenuOnly) {
    struct Case {
        const char* name;
        std::uint32_t mode;
        std::uint32_t a_button;  // the pad button bound to the console A
        std::uint32_t buttons;
        std::uint32_t command;
    };
    const Case cases[] = {
        {"settings", 1, 0, 1u << 3, 7},
        {"with Down", 1, 0, (1u << 3) | (1u << 12), 2},
        {"bound to the console A", 1, 3, 1u << 3, 5},
        {"remap menu", 2, 0, 1u << 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RouterState r;
        MenuInputFrame idle = menu_frame(c.mode);
        idle.pads[0].preferences.buttons[static_cast<std::size_t>(Action::a)] = static_cast<std::int32_t>(c.a_button);
        router_step(r, idle);
        router_step(r, idle);
        RouterStep s = router_step(r, with_pad(idle, c.buttons));
        EXPECT_TRUE(s.deliver);
        EXPECT_EQ(s.command, c.command);
        s = router_step(r, with_pad(idle, c.buttons));
        EXPECT_EQ(s.command, 0u) << "held: once";
    }
}

TEST(MenuRouter, KeyCommandsAndEscapeComeFromTheKeyboard) {
    RouterState r;
    MenuInputFrame frame = menu_frame();
    frame.back_requested = true;
    frame.command = 6;
    frame.keys_down = frame.any_input = true;
    RouterStep s = router_step(r, frame);
    EXPECT_TRUE(s.deliver) << "Escape goes through even before the menu is armed";
    EXPECT_EQ(s.command, 6u);
    EXPECT_TRUE(r.keyboard);

    r = {};
    const MenuInputFrame idle = menu_frame();
    router_step(r, idle);
    router_step(r, idle);
    // A key's command wins over a pad edge of the same turn; the pad's mask
    // is still remembered, so it gives no edge next turn.
    MenuInputFrame keyed = with_pad(idle, 1u << 12);
    keyed.command = 1;
    s = router_step(r, keyed);
    EXPECT_EQ(s.command, 1u);
    EXPECT_TRUE(r.keyboard);
    s = router_step(r, with_pad(idle, 1u << 12));
    EXPECT_EQ(s.command, 0u);
    EXPECT_TRUE(r.keyboard) << "no new bit: the prompts stay on the keyboard";
}

TEST(MenuRouter, ChangedModePortOrPermissionRestartsTheRun) {
    RouterState r;
    const MenuInputFrame idle = menu_frame(1, false);
    router_step(r, idle);
    router_step(r, idle);
    ASSERT_TRUE(r.armed);
    EXPECT_TRUE(router_step(r, with_pad(idle, 1u << 12)).deliver);
    const MenuInputFrame apply_page = menu_frame(1, true);
    const RouterStep s = router_step(r, with_pad(apply_page, 1u << 12));
    EXPECT_FALSE(s.deliver);
    EXPECT_FALSE(r.armed);
    EXPECT_TRUE(r.apply_allowed);
}

TEST(MenuRouter, CaptureDeliversTheButtonsAndItsEndDisarms) {
    RouterState r;
    MenuInputFrame capture = menu_frame(2);
    capture.capturing = true;
    router_step(r, capture);
    router_step(r, capture);
    RouterStep s = router_step(r, with_pad(capture, 1u << 4));
    EXPECT_TRUE(s.deliver);
    EXPECT_EQ(s.command, 0u);
    EXPECT_FALSE(r.keyboard);
    // The capture ends while the button is still held: nothing until let go.
    const MenuInputFrame after = menu_frame(2);
    s = router_step(r, with_pad(after, 1u << 4));
    EXPECT_FALSE(s.deliver);
    EXPECT_FALSE(r.armed);
    router_step(r, after);
    EXPECT_TRUE(r.armed);
}

TEST(MenuRouter, ClosedMenuKeepsTheReleaseUntilAFocusedTurnWithoutInput) {
    RouterState r;
    const MenuInputFrame open = menu_frame();
    router_step(r, open);
    MenuInputFrame closed;
    closed.keys_down = closed.any_input = true;
    EXPECT_TRUE(router_step(r, closed).blocked);
    EXPECT_TRUE(router_step(r, closed).blocked);
    closed.keys_down = closed.any_input = false;
    closed.focused = false;
    EXPECT_TRUE(router_step(r, closed).blocked) << "unfocused turns do not count";
    closed.focused = true;
    EXPECT_FALSE(router_step(r, closed).blocked);
    EXPECT_FALSE(router_step(r, closed).deliver);
}

// What holds the router is input from the keyboard or the menu's own port:
// another port's pad showing input all the time neither keeps the menu
// disarmed nor the game's input released after the menu closes.
TEST(MenuRouter, OnlyTheKeyboardAndTheMenusOwnPortHoldIt) {
    constexpr std::uint32_t keyboard = 4;
    struct Case {
        std::uint32_t menu_port;
        std::uint32_t busy;  // the port whose pad shows input every turn, or the keyboard
        bool holds;
    };
    const Case cases[] = {
        {0, 1, false}, {0, 3, false}, {2, 0, false}, {0, 0, true}, {2, 2, true}, {1, keyboard, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "menu port " << c.menu_port << " busy " << c.busy);
        const auto busy = [&](MenuInputFrame frame) {
            if (c.busy == keyboard) {
                frame.keys_down = true;
            } else {
                frame.pads[c.busy].active = true;
            }
            frame.any_input = true;
            return frame;
        };
        RouterState r;
        MenuInputFrame open = menu_frame();
        open.port = c.menu_port;
        router_step(r, busy(open));
        router_step(r, busy(open));
        EXPECT_EQ(r.armed, !c.holds);
        const MenuInputFrame closed = busy(MenuInputFrame{});
        EXPECT_EQ(router_step(r, closed).blocked, c.holds);
        EXPECT_EQ(router_step(r, closed).blocked, c.holds);
    }
}

TEST(MenuRouter, UnfocusedOrOutOfRangePortsDeliverNothing) {
    RouterState r;
    MenuInputFrame frame = menu_frame();
    router_step(r, frame);
    router_step(r, frame);
    frame.focused = false;
    EXPECT_FALSE(router_step(r, with_pad(frame, 1u << 12)).deliver);
    EXPECT_FALSE(r.armed);
    MenuInputFrame far = menu_frame();
    far.port = 4;
    EXPECT_TRUE(router_step(r, far).blocked);
    EXPECT_FALSE(router_step(r, far).deliver);
}

// ---------------------------------------------------------------- in the pump

struct Menus {
    bool settings = false;
    bool remap = false;
    bool capturing = false;
    bool apply = false;
    std::uint32_t port = 0;
    std::vector<std::uint32_t> settings_commands;
    std::vector<std::array<std::uint32_t, 3>> remap_updates;  // command, buttons, family
    std::vector<std::pair<std::uint32_t, PortPreferences>> opened;
    bool invoke_save = false;
    bool invoke_opener = false;
    std::uint32_t opener_port = 0;
    GameSettingsDraft draft;
    std::vector<std::filesystem::path> saved_to;
};
Menus menus;
int quits = 0;
std::uint64_t clock_ms = 0;

ControlsMenus scripted_menus() {
    ControlsMenus m;
    m.remap_active = [] { return menus.remap; };
    m.remap_port = [] { return menus.port; };
    m.remap_capturing = [] { return menus.capturing; };
    m.remap_open = [](std::uint32_t port, const PortPreferences& preferences) {
        menus.opened.emplace_back(port, preferences);
        return true;
    };
    m.remap_update = [](std::uint32_t command, std::uint32_t buttons, std::uint32_t family, const RemapSave& save) {
        menus.remap_updates.push_back({command, buttons, family});
        if (menus.invoke_save) {
            PortPreferences edited = default_port_preferences();
            edited.buttons[0] = 5;
            save(menus.port, edited);
        }
    };
    m.settings_active = [] { return menus.settings; };
    m.settings_port = [] { return menus.port; };
    m.can_apply_shortcut = [] { return menus.apply; };
    m.settings_command = [](std::uint32_t command, const SettingsSave& save, const RemapOpener& opener) {
        menus.settings_commands.push_back(command);
        if (menus.invoke_save) save(menus.draft);
        if (menus.invoke_opener) opener(menus.opener_port);
    };
    m.save_game_preferences = [](const std::filesystem::path& folder, const GraphicsSettings& graphics,
                                 const InputPreferences& input) {
        menus.saved_to.push_back(folder);
        save_graphics_settings(folder, graphics);
        save_input_preferences(folder, input);
    };
    return m;
}

class RoutingInThePump : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pump_test::prepare_environment();
    }
    void SetUp() override {
        menus = {};
        quits = 0;
        clock_ms = 0;
        reset_routing();
        set_render_settings({});
        install_port_preference_access();
        install_menu_routing(scripted_menus());
        pump_detail::set_tick_source([] { return clock_ms; });
        pump_detail::set_quit_action([] { ++quits; });
        initialize();
        pad = std::make_unique<testing::VirtualPad>(0x045e, 0x028e);
        turn();  // the pad joins port 0
        turn();
    }
    void TearDown() override {
        pad.reset();
        shutdown();
        install_menu_routing({});
        pump_detail::set_menu_hooks({});
        pump_detail::set_tick_source(nullptr);
        pump_detail::set_quit_action(nullptr);
        reset_routing();
    }
    static void turn() {
        clock_ms += 1;
        update(nullptr);
    }
    static std::uint16_t game_buttons(int port = 0) {
        std::uint16_t buttons = 0xFFFF;
        float x = 1.0f, y = 1.0f;
        EXPECT_TRUE(get_input(port, &buttons, &x, &y));
        return buttons;
    }
    static void hold(SDL_GameControllerButton button, bool down) {
        pad->button(button, down);
        turn();
    }
    static void set_available(bool available) {
        std::lock_guard lock(main_exit_menu().mutex);
        main_exit_menu().available = available;
    }
    static inline std::unique_ptr<testing::VirtualPad> pad;
};

TEST_F(RoutingInThePump, OpenMenuReleasesTheGamesInputAndMovesOncePerPress) {
    hold(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(game_buttons(), buttons::a) << "no menu: the game reads A";
    hold(SDL_CONTROLLER_BUTTON_A, false);

    menus.settings = true;
    turn();  // opens the run and arms it, nothing held: no delivery
    EXPECT_EQ(game_buttons(), 0);
    EXPECT_TRUE(menus.settings_commands.empty());
    turn();
    hold(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    EXPECT_EQ(game_buttons(), 0) << "the menu owns the pad";
    turn();
    hold(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
    EXPECT_EQ(menus.settings_commands, (std::vector<std::uint32_t>{0, 2, 0, 0}));

    // The menu closes while A is held: the game waits until it is let go.
    hold(SDL_CONTROLLER_BUTTON_A, true);
    menus.settings = false;
    turn();
    EXPECT_EQ(game_buttons(), 0);
    turn();
    EXPECT_EQ(game_buttons(), 0);
    hold(SDL_CONTROLLER_BUTTON_A, false);
    hold(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(game_buttons(), buttons::a);
}

TEST_F(RoutingInThePump, ExitPromptTakesThePadAndConfirmsQuit) {
    set_available(true);
    turn();
    hold(SDL_CONTROLLER_BUTTON_Y, true);
    {
        std::lock_guard lock(main_exit_menu().mutex);
        EXPECT_TRUE(main_exit_menu().asking);
    }
    EXPECT_EQ(game_buttons(), 0);
    hold(SDL_CONTROLLER_BUTTON_Y, false);
    hold(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    hold(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
    EXPECT_EQ(quits, 0);
    hold(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(game_buttons(), 0) << "the accepting press never reaches the game";
}

TEST_F(RoutingInThePump, RemapMenuGetsTheButtonsAndTheFamily) {
    menus.remap = true;
    menus.capturing = true;
    turn();
    turn();
    hold(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    ASSERT_FALSE(menus.remap_updates.empty());
    const auto last = menus.remap_updates.back();
    EXPECT_EQ(last[0], 0u);
    EXPECT_EQ(last[1], 1u << SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    EXPECT_EQ(last[2], static_cast<std::uint32_t>(Family::xbox));
    EXPECT_TRUE(menus.settings_commands.empty());
}

TEST_F(RoutingInThePump, SaveCallbacksWriteTheConfigurationRootAndInstall) {
    test_support::TempDir folder;
    runtime::register_config_path(folder.path());
    menus.settings = true;
    menus.draft.graphics.fullscreen = false;
    menus.draft.graphics.filter_2d = 1;
    menus.draft.vibration = {true, false, true, true};
    menus.draft.family = {Family::playstation, Family::automatic, Family::automatic, Family::nintendo_switch};
    turn();
    turn();
    menus.invoke_save = true;
    hold(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    menus.invoke_save = false;
    ASSERT_EQ(menus.saved_to.size(), 1u);
    EXPECT_EQ(menus.saved_to[0], folder.path());
    EXPECT_EQ(render_settings().filter_2d, 1u);
    const auto installed = port_preferences();
    EXPECT_FALSE(installed[1].vibration);
    EXPECT_EQ(installed[0].manual_family, Family::playstation);
    EXPECT_EQ(installed[3].manual_family, Family::nintendo_switch);
    EXPECT_EQ(load_input_preferences(folder.path()).ports, installed);

    // The remap save replaces one port's entry; the opener hands the menu the port's entry.
    EXPECT_TRUE(save_remap(2, default_port_preferences()));
    EXPECT_EQ(port_preferences()[2], default_port_preferences());
    EXPECT_THROW(save_remap(4, default_port_preferences()), std::out_of_range);
    EXPECT_TRUE(open_remap(1));
    ASSERT_EQ(menus.opened.size(), 1u);
    EXPECT_EQ(menus.opened[0].first, 1u);
    EXPECT_FALSE(menus.opened[0].second.vibration);
    EXPECT_THROW(open_remap(4), std::out_of_range);
}

// The program's record: the router's turns reach the process's own menus.
class RealMenusInThePump : public RoutingInThePump {
protected:
    void SetUp() override {
        RoutingInThePump::SetUp();
        install_menu_routing(pc_menus());
    }
    void TearDown() override {
        // Leave the process-wide menus closed for the next test.
        for (int i = 0; i < 8 && (game_controls_menu().active() || game_settings_menu().active()); ++i) {
            game_controls_menu().update(ControlsMenuCommand::back, 0, Family::xbox, {});
            game_settings_menu().command(ControlsMenuCommand::back, {}, {});
        }
        RoutingInThePump::TearDown();
    }
    static void press(SDL_GameControllerButton button) {
        hold(button, true);
        hold(button, false);
    }
    static void push_key(SDL_Scancode code, bool down) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = code;
        event.key.windowID = SDL_GetWindowID(window());
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
    static void press_key(SDL_Scancode code) {
        for (const bool down : {true, false}) {
            push_key(code, down);
            turn();
        }
    }
};

TEST_F(RealMenusInThePump, APadSavesPcSettingsIntoBothFiles) {
    test_support::TempDir folder;
    runtime::register_config_path(folder.path());
    GameSettingsDraft draft;
    draft.graphics = render_settings();
    ASSERT_TRUE(game_settings_menu().open(0, draft));
    turn();
    turn();
    EXPECT_EQ(game_buttons(), 0) << "the menu holds the input";
    press(SDL_CONTROLLER_BUTTON_A);           // Graphics
    EXPECT_TRUE(game_settings_menu().can_apply_shortcut());
    press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);  // the other aspect ratio
    press(SDL_CONTROLLER_BUTTON_B);           // back to the main page
    press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    const std::uint32_t aspect = 1 - draft.graphics.aspect_ratio;
    EXPECT_EQ(game_settings_menu().snapshot().edited_draft.graphics.aspect_ratio, aspect);
    press(SDL_CONTROLLER_BUTTON_A);           // Save options
    EXPECT_FALSE(game_settings_menu().active());
    EXPECT_EQ(game_settings_menu().snapshot().status, SettingsStatus::saved);
    EXPECT_EQ(load_graphics_settings(folder.path()).aspect_ratio, aspect);
    EXPECT_EQ(load_input_preferences(folder.path()).ports, port_preferences());
    EXPECT_EQ(render_settings().aspect_ratio, aspect) << "installed after the save";
}

TEST_F(RealMenusInThePump, APlayerPageOpensTheRemapMenuForItsPort) {
    test_support::TempDir folder;
    runtime::register_config_path(folder.path());
    ASSERT_TRUE(game_settings_menu().open(0, {}));
    turn();
    turn();
    press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    press(SDL_CONTROLLER_BUTTON_A);           // Controls
    press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    press(SDL_CONTROLLER_BUTTON_A);           // Player 2
    ASSERT_EQ(game_settings_menu().snapshot().page, SettingsPage::player);
    press_key(SDL_SCANCODE_BACKSPACE);
    ASSERT_TRUE(game_controls_menu().active());
    EXPECT_EQ(game_controls_menu().port(), 1u);
    EXPECT_EQ(game_controls_menu().snapshot().edited, port_preferences()[1]);
    // The remap menu now gets the turns (port 2 has no pad here: the
    // keyboard drives it); its Save writes the input file.
    turn();
    for (int i = 0; i < 16; ++i) press_key(SDL_SCANCODE_DOWN);
    EXPECT_EQ(game_controls_menu().snapshot().cell, 16u);
    press_key(SDL_SCANCODE_Z);
    EXPECT_FALSE(game_controls_menu().active());
    EXPECT_EQ(load_input_preferences(folder.path()).ports, port_preferences());
    EXPECT_TRUE(game_settings_menu().active()) << "PC Settings is still open beneath";
}

// A pad alone reaches Remap Gamepad: its Y on a Player page.
TEST_F(RealMenusInThePump, APadsNorthButtonOpensTheRemapMenuFromAPlayerPage) {
    test_support::TempDir folder;
    runtime::register_config_path(folder.path());
    ASSERT_TRUE(game_settings_menu().open(0, {}));
    turn();
    turn();
    press(SDL_CONTROLLER_BUTTON_Y);  // the main page: nothing
    EXPECT_FALSE(game_controls_menu().active());
    press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    press(SDL_CONTROLLER_BUTTON_A);  // Controls
    press(SDL_CONTROLLER_BUTTON_Y);
    EXPECT_FALSE(game_controls_menu().active());
    press(SDL_CONTROLLER_BUTTON_A);  // Player 1
    press(SDL_CONTROLLER_BUTTON_Y);
    ASSERT_TRUE(game_controls_menu().active());
    EXPECT_EQ(game_controls_menu().port(), 0u);
    // In the remap menu Y is no command: the menu stays on its first cell.
    turn();
    press(SDL_CONTROLLER_BUTTON_Y);
    EXPECT_TRUE(game_controls_menu().active());
    EXPECT_EQ(game_controls_menu().snapshot().cell, 0u);
    EXPECT_EQ(game_controls_menu().snapshot().edited, port_preferences()[0]);
}

// Both menus over the stored preferences file: the family Remap Gamepad
// saves is what PC Settings then shows and saves, and what PC Settings
// saves stays through a later remap save.
TEST_F(RealMenusInThePump, NeitherMenusSaveRevertsTheOthersChoice) {
    test_support::TempDir folder;
    runtime::register_config_path(folder.path());
    const auto stored = [&] { return load_input_preferences(folder.path()).ports[0]; };
    const auto open_player_one = [] {
        GameSettingsDraft draft;
        draft.graphics = render_settings();
        const auto installed = port_preferences();
        for (std::size_t i = 0; i < 4; ++i) {
            draft.vibration[i] = installed[i].vibration;
            draft.family[i] = installed[i].manual_family;
        }
        ASSERT_TRUE(game_settings_menu().open(0, draft));
        turn();
        turn();
        press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        press(SDL_CONTROLLER_BUTTON_A);  // Controls
        press(SDL_CONTROLLER_BUTTON_A);  // Player 1
        ASSERT_EQ(game_settings_menu().snapshot().page, SettingsPage::player);
    };
    const auto save_and_close = [] {
        press(SDL_CONTROLLER_BUTTON_B);  // Controls
        press(SDL_CONTROLLER_BUTTON_B);  // the main page, on Controls
        press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        press(SDL_CONTROLLER_BUTTON_A);  // Save options
        ASSERT_FALSE(game_settings_menu().active());
        ASSERT_EQ(game_settings_menu().snapshot().status, SettingsStatus::saved);
    };
    // Remap Gamepad's Change family (cell 14), then Save (cell 16).
    const auto remap_next_family = [] {
        press_key(SDL_SCANCODE_BACKSPACE);
        ASSERT_TRUE(game_controls_menu().active());
        turn();
        press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        press(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
        ASSERT_EQ(game_controls_menu().snapshot().cell, 14u);
        press(SDL_CONTROLLER_BUTTON_A);
        press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        press(SDL_CONTROLLER_BUTTON_A);
        ASSERT_FALSE(game_controls_menu().active());
    };

    open_player_one();
    remap_next_family();
    ASSERT_EQ(stored().manual_family, Family::xbox);
    const GameSettingsSnapshot after_remap = game_settings_menu().snapshot();
    EXPECT_EQ(after_remap.edited_draft.family[0], Family::xbox) << "the Player page shows what Remap stored";
    EXPECT_EQ(after_remap.saved_draft.family[0], Family::xbox);
    // PC Settings' own choice on the same page, then its save.
    press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    press(SDL_CONTROLLER_BUTTON_A);  // Vibration Off
    save_and_close();
    EXPECT_EQ(stored().manual_family, Family::xbox) << "the PC Settings save keeps the Remap choice";
    EXPECT_FALSE(stored().vibration);

    // The other way: a remap save keeps what PC Settings saved.
    open_player_one();
    remap_next_family();
    EXPECT_EQ(stored().manual_family, Family::playstation);
    EXPECT_FALSE(stored().vibration) << "the remap save keeps the PC Settings choice";
    save_and_close();
    EXPECT_EQ(stored().manual_family, Family::playstation);
    EXPECT_FALSE(stored().vibration);
    EXPECT_EQ(load_input_preferences(folder.path()).ports, port_preferences());
}

// A second pad whose stick rests off centre, past the activity threshold,
// drives no menu: PC Settings opened for port 0 takes port 0's commands, the
// game reads port 0 again once its menu or the exit prompt has closed, and
// Escape with nothing open still ends the run.
TEST_F(RealMenusInThePump, ASecondPadRestingOffCentreFreezesNothing) {
    struct Case {
        const char* name;
        SDL_GameControllerAxis axis;
        std::int16_t value;
    };
    const Case cases[] = {
        {"left stick 20 % right", SDL_CONTROLLER_AXIS_LEFTX, 6554},
        {"left stick 60 % down", SDL_CONTROLLER_AXIS_LEFTY, 19661},
        {"right stick fully left", SDL_CONTROLLER_AXIS_RIGHTX, -32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quits = 0;
        testing::VirtualPad spare(0x054c, 0x05c4, "Spare");
        turn();  // the spare pad joins port 1
        spare.axis(c.axis, c.value);
        turn();
        press(SDL_CONTROLLER_BUTTON_DPAD_UP);  // port 0's pad was used last
        ASSERT_EQ(active_input_port(), 0u);

        ASSERT_TRUE(game_settings_menu().open(0, {}));
        turn();
        turn();
        press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        EXPECT_EQ(game_settings_menu().snapshot().row, 1u) << "the menu takes port 0's commands";
        press(SDL_CONTROLLER_BUTTON_B);
        ASSERT_FALSE(game_settings_menu().active());
        hold(SDL_CONTROLLER_BUTTON_A, true);
        EXPECT_EQ(game_buttons(0), buttons::a) << "the game reads port 0 again";
        hold(SDL_CONTROLLER_BUTTON_A, false);

        set_available(true);
        turn();
        press(SDL_CONTROLLER_BUTTON_Y);
        {
            std::lock_guard lock(main_exit_menu().mutex);
            EXPECT_TRUE(main_exit_menu().asking) << "the prompt arms on its owner's input";
        }
        press(SDL_CONTROLLER_BUTTON_B);
        hold(SDL_CONTROLLER_BUTTON_A, true);
        EXPECT_EQ(game_buttons(0), buttons::a) << "the closed prompt hands port 0 back";
        hold(SDL_CONTROLLER_BUTTON_A, false);
        set_available(false);
        turn();

        press_key(SDL_SCANCODE_ESCAPE);
        EXPECT_EQ(quits, 1) << "Escape with nothing open ends the run";
        press(SDL_CONTROLLER_BUTTON_DPAD_UP);  // the pad takes port 0 back from the keyboard
    }
}

// The game opens PC Settings in the same turn in which Escape is pressed:
// after the turn took its view of the menus and before the key comes out of
// the event queue (here at the test device's pump, the moment between the
// two). The key handler sees the menu open, so the press is the menu's
// Back, which closes it from its main page; it does not end the run.
TEST_F(RealMenusInThePump, EscapeInTheTurnPcSettingsOpensIsItsBack) {
    static bool open_in_turn = false;
    static const test_controller::Hooks opening{
        [] {},
        [] {
            if (!open_in_turn) return;
            open_in_turn = false;
            EXPECT_TRUE(game_settings_menu().open(0, {}));
        },
        [] {},
        [] { return -1; },
    };
    const test_controller::Hooks* const before = test_controller::set_hooks(&opening);
    for (const bool down : {true, false}) {
        push_key(SDL_SCANCODE_ESCAPE, down);
        open_in_turn = down;
        turn();
    }
    test_controller::set_hooks(before);
    EXPECT_EQ(quits, 0) << "the press went to the open menu";
    EXPECT_FALSE(game_settings_menu().active()) << "as its Back";
}

// Remap Gamepad edits one port with that port's pad. A pad alone opens it
// only from the Player page of its own port (the settings menu's port); on
// another player's page its north button opens nothing and the pad goes on
// driving PC Settings.
TEST_F(RealMenusInThePump, APadOpensRemapGamepadOnlyForItsOwnPort) {
    testing::VirtualPad second(0x054c, 0x05c4, "Second");
    turn();  // the second pad joins port 1
    struct Case {
        std::uint32_t menu_port;  // the port whose pad opened PC Settings and presses
        std::uint32_t player;     // the page, 0 for Player 1
    };
    std::vector<Case> cases;
    for (std::uint32_t menu_port : {0u, 1u})
        for (std::uint32_t player = 0; player < 4; ++player) cases.push_back({menu_port, player});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pad of port " << c.menu_port << " on Player " << c.player + 1);
        testing::VirtualPad& pressing = c.menu_port == 0 ? *pad : second;
        const auto tap = [&](SDL_GameControllerButton button) {
            for (const bool down : {true, false}) {
                pressing.button(button, down);
                turn();
            }
        };
        ASSERT_TRUE(game_settings_menu().open(c.menu_port, {}));
        turn();
        turn();
        tap(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        tap(SDL_CONTROLLER_BUTTON_A);  // Controls
        for (std::uint32_t i = 0; i < c.player; ++i) tap(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        tap(SDL_CONTROLLER_BUTTON_A);
        ASSERT_EQ(game_settings_menu().snapshot().page, SettingsPage::player);
        ASSERT_EQ(game_settings_menu().snapshot().player, c.player);
        tap(SDL_CONTROLLER_BUTTON_Y);
        if (c.player == c.menu_port) {
            ASSERT_TRUE(game_controls_menu().active());
            EXPECT_EQ(game_controls_menu().port(), c.player);
            turn();
            tap(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
            EXPECT_EQ(game_controls_menu().snapshot().cell, 1u) << "the pad drives the menu it opened";
            tap(SDL_CONTROLLER_BUTTON_B);
            EXPECT_FALSE(game_controls_menu().active()) << "and leaves it";
        } else {
            EXPECT_FALSE(game_controls_menu().active());
            tap(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
            EXPECT_EQ(game_settings_menu().snapshot().row, 1u) << "the pad still drives PC Settings";
        }
        // Back out: Player page, Controls, then PC Settings closes.
        for (int i = 0; i < 3 && game_settings_menu().active(); ++i) tap(SDL_CONTROLLER_BUTTON_B);
        ASSERT_FALSE(game_settings_menu().active());
        turn();
    }
}

}  // namespace
}  // namespace kesvara::platform
