// The overlay pass's order and choices over pieces of the test's own: every
// piece writes a line when called, the semantic scopes too, so a frame is the
// list of its lines. The menus are the real ones, opened by the test.
#include "overlay_pass_internal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kesvara/overlay_pass.hpp"
#include "kesvara/section_registry.hpp"
#include "kesvara/tracking_hooks.hpp"
#include "support/fake_game_routines.hpp"
#include "support/guest_memory.hpp"

namespace {

using kesvara::PalOptionsShortcut;
using kesvara::PalOptionsSkinView;
using kesvara::overlay_pass::page_id;

std::vector<std::string> log;
bool options = false;
bool screen = false;
bool sound_routine_there = true;
std::deque<int> sound_results;  // one per call; 0 when empty
std::vector<kesvara::PalMenuSound> played;
kesvara::platform::ControlsHelp help;
std::vector<kesvara::PalOptionsSkinView> drawn;
bool wide = true;
std::vector<bool> drawn_wide;

void sound_routine(std::uint8_t*, guest_context*) {}
void image_routine(std::uint8_t*, guest_context*) {}

std::string hex(std::uint64_t id) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
    return text;
}

struct RecordingScope {
    explicit RecordingScope(std::uint64_t id) { log.push_back("scope " + hex(id)); }
    ~RecordingScope() { log.push_back("close"); }
};

const kesvara::overlay_pass::Steps steps{
    [](std::span<const std::uint8_t>) { log.push_back("begin"); },
    [](std::uint8_t*, guest_context*) { log.push_back("game"); },
    [](std::uint8_t*, guest_context*) { log.push_back("title"); },
    [](std::uint8_t*, guest_context*) { log.push_back("loading"); },
    [](std::uint8_t*, guest_context*) { log.push_back("exit"); },
    [](std::span<const std::uint8_t>) { return options; },
    [](std::uint8_t*, bool lead_in) {
        log.push_back(lead_in ? "screen?" : "screen? without lead-in");
        return screen;
    },
    [](std::uint8_t*, guest_context*) { log.push_back("controller"); },
    [] { log.push_back("end editor"); },
    []() -> guest_function* { return sound_routine_there ? sound_routine : nullptr; },
    [](std::span<std::uint8_t>, const guest_context&, kesvara::PalMenuSound sound, guest_function* routine) {
        EXPECT_EQ(routine, &sound_routine);
        log.push_back("sound");
        played.push_back(sound);
        if (sound_results.empty()) return 0;
        const int result = sound_results.front();
        sound_results.pop_front();
        return result;
    },
    [](std::uint32_t port) {
        log.push_back("help " + std::to_string(port));
        return help;
    },
    [](std::uint32_t port) {
        log.push_back("family " + std::to_string(port));
        return kesvara::platform::Family::playstation;
    },
    [] { return wide; },
    [](std::span<std::uint8_t>, const guest_context&, const kesvara::PalOptionsSkinView& view,
       kesvara::PalOptionsSkinOwner owner, bool widescreen, const kesvara::PalOptionsSkinFunctions& functions) {
        EXPECT_EQ(owner, kesvara::PalOptionsSkinOwner::options_screen);
        EXPECT_EQ(functions.attach_texture, &image_routine);
        log.push_back("skin " + view.title);
        drawn.push_back(view);
        drawn_wide.push_back(widescreen);
        return true;
    },
    [] { return kesvara::PalOptionsSkinFunctions{nullptr, image_routine, nullptr, nullptr}; },
};

kesvara::platform::Prompt prompt(std::string label, std::string symbol, std::uint32_t family) {
    return {std::move(label), std::move(symbol), family};
}

class OverlayPass : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::reset_call_context(ctx);
        log.clear();
        options = screen = false;
        sound_routine_there = true;
        sound_results.clear();
        played.clear();
        help = {prompt("Cross", "X", 2), prompt("Circle", "O", 2), prompt("Start", "ST", 2), 0};
        drawn.clear();
        drawn_wide.clear();
        wide = true;
    }

    // A frame; the lines after the five that every frame starts with.
    std::vector<std::string> frame() {
        log.clear();
        kesvara::overlay_pass::run<RecordingScope>(steps, *controls_, *settings_, memory.rdram(), &ctx);
        const std::vector<std::string> head{"begin", "game", "title", "loading", "exit"};
        EXPECT_TRUE(log.size() >= head.size() && std::equal(head.begin(), head.end(), log.begin())) << joined();
        return {log.begin() + static_cast<std::ptrdiff_t>(std::min(log.size(), head.size())), log.end()};
    }
    std::string joined() const {
        std::string all;
        for (const std::string& line : log) all += line + "; ";
        return all;
    }
    void open_settings(std::uint32_t port = 0) { ASSERT_TRUE(settings_->open(port, kesvara::GameSettingsDraft{})); }
    void open_controls(std::uint32_t port = 0) {
        ASSERT_TRUE(controls_->open(port, kesvara::builtin_port_preferences()));
    }
    void command(kesvara::ControlsMenuCommand c, const kesvara::GameSettingsMenu::Save& save = {}) {
        settings_->command(c, save, {});
    }
    // The page one frame on the Options screen draws for prompts of `family`
    // (their symbols "aS", "bS" and "sS").
    PalOptionsSkinView page_for(std::uint32_t family) {
        help = {prompt("Enter", "aS", family), prompt("Backspace", "bS", family), prompt("Space", "sS", family), 0};
        drawn.clear();
        options = true;
        frame();
        EXPECT_EQ(drawn.size(), 1u);
        return drawn.empty() ? PalOptionsSkinView{} : drawn[0];
    }
    // Both menus closed, as new.
    void reset_menus() {
        controls_ = std::make_unique<kesvara::GameControlsMenu>();
        settings_ = std::make_unique<kesvara::GameSettingsMenu>();
    }

    test_support::GuestMemory memory;
    guest_context ctx;
    std::unique_ptr<kesvara::GameControlsMenu> controls_ = std::make_unique<kesvara::GameControlsMenu>();
    std::unique_ptr<kesvara::GameSettingsMenu> settings_ = std::make_unique<kesvara::GameSettingsMenu>();
};

// What is drawn over which screens with which menus open: steps 3 to 5 always
// run, the controller screen wins over the PC menus, the Remap Gamepad menu
// over PC Settings, and nothing but the editor's end happens off both screens.
TEST_F(OverlayPass, DrawsAtMostOneOverlayInItsOrder) {
    const std::string pc_settings = "scope " + hex(page_id("PC Settings"));
    const std::string control = "scope 50434f4e54524f4c";
    const std::string legacy = "scope 50434c4547414359";
    struct Case {
        bool options, screen, settings, controls;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {false, false, false, false, {"screen?", "end editor"}},
        {false, false, true, true, {"screen?", "end editor"}},
        {false, true, true, false, {"screen?", control, "controller", "close"}},
        {true, false, false, false, {"screen?"}},
        {true, false, true, false, {"screen?", "sound", "help 2", pc_settings, "skin PC Settings", "close"}},
        {true, false, false, true, {"screen?", "family 1", legacy, "skin ", "close"}},
        {true, false, true, true, {"screen?", "sound", "family 1", legacy, "skin ", "close"}},
        {true, true, true, true, {"screen?", "sound", control, "controller", "close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.options << c.screen << c.settings << c.controls);
        reset_menus();
        if (c.settings) open_settings(2);
        if (c.controls) open_controls(1);
        options = c.options;
        screen = c.screen;
        const std::vector<std::string> lines = frame();
        std::vector<std::string> expected = c.expected;
        // The Remap Gamepad page's title comes from its own view.
        for (std::string& line : expected)
            if (line == "skin ") line += controls_->view(kesvara::platform::Family::playstation).title;
        EXPECT_EQ(lines, expected) << joined();
    }
}

TEST_F(OverlayPass, PlaysFourSoundsAFrame) {
    open_settings();
    for (int i = 0; i < 4; ++i) command(kesvara::ControlsMenuCommand::down);  // with the opening one, five
    options = true;
    frame();
    EXPECT_EQ(played.size(), 4u);
    ASSERT_TRUE(settings_->pending_sound());
    EXPECT_EQ(settings_->pending_sound()->sequence, 5u);
    frame();
    EXPECT_EQ(played, (std::vector{kesvara::PalMenuSound::confirm, kesvara::PalMenuSound::move,
                                   kesvara::PalMenuSound::move, kesvara::PalMenuSound::move,
                                   kesvara::PalMenuSound::move}));
    EXPECT_FALSE(settings_->pending_sound());

    // Off the Options screen, or without the game's sound routine, sounds wait.
    command(kesvara::ControlsMenuCommand::down);
    options = false;
    frame();
    sound_routine_there = false;
    options = true;
    frame();
    EXPECT_EQ(played.size(), 5u);
    ASSERT_TRUE(settings_->pending_sound());
    EXPECT_EQ(settings_->pending_sound()->sequence, 6u);
}

// Result 2 (the game's queue full) keeps the sound and stops; 3 drops it and
// stops; 0 and 1 go on.
TEST_F(OverlayPass, AFullGameQueueRetriesAndAnUnplayableSoundIsDropped) {
    struct Case {
        std::vector<int> results;
        std::size_t calls;
        std::uint64_t next;  // the sequence pending after the frame, 0 for none
    };
    for (const Case& c : {Case{{2}, 1, 1}, Case{{0, 2}, 2, 2}, Case{{3}, 1, 2}, Case{{1, 0, 3}, 3, 4},
                          Case{{1, 1, 1, 1}, 4, 5}}) {
        SCOPED_TRACE(c.calls);
        reset_menus();
        open_settings();
        for (int i = 0; i < 5; ++i) command(kesvara::ControlsMenuCommand::down);  // sequences 1 to 6
        sound_results.assign(c.results.begin(), c.results.end());
        played.clear();
        options = true;
        frame();
        EXPECT_EQ(played.size(), c.calls);
        ASSERT_TRUE(settings_->pending_sound());
        EXPECT_EQ(settings_->pending_sound()->sequence, c.next);
    }
}

// The shortcut bar of PC Settings in the A prompt's family, with the apply
// shortcut on the Graphics page only.
TEST_F(OverlayPass, ShortcutsFollowTheFamilyAndThePage) {
    using S = PalOptionsShortcut;
    struct Case {
        std::uint32_t family;
        bool graphics;
        std::vector<S> expected;
    };
    const Case cases[] = {
        {2, true, {{2, "Cross", "Change"}, {2, "Square", "Apply and save"}, {2, "Circle", "Back"}}},
        {1, true, {{1, "A", "Change"}, {1, "X", "Apply and save"}, {1, "B", "Back"}}},
        {0, true, {{0, "A", "Change"}, {0, "X", "Apply and save"}, {0, "B", "Back"}}},
        {3, true, {{3, "B", "Change"}, {3, "Y", "Apply and save"}, {3, "A", "Back"}}},
        {4, true, {{4, "aS", "Change"}, {4, "X", "Apply and save"}, {4, "Escape", "Back"}}},
        {4, false, {{4, "aS", "Select"}, {4, "bS", "Back"}}},
        {2, false, {{2, "aS", "Select"}, {2, "bS", "Back"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.family << c.graphics);
        reset_menus();
        open_settings();
        if (c.graphics) command(kesvara::ControlsMenuCommand::select);
        const PalOptionsSkinView page = page_for(c.family);
        EXPECT_EQ(page.shortcuts, c.expected);
        EXPECT_EQ(page.title, c.graphics ? "Graphics" : "PC Settings");
    }
}

// A Player page names its way into Remap Gamepad as the bar names buttons:
// a pad's north face button by its glyph in the family's words, the
// keyboard's Backspace in the line under the rows. A pad opens the menu for
// its own port only, so another player's page names no button for it; the
// keyboard, which drives every menu, keeps its line there.
TEST_F(OverlayPass, ThePlayerPageNamesItsWayIntoRemapGamepad) {
    using S = PalOptionsShortcut;
    using C = kesvara::ControlsMenuCommand;
    struct Case {
        std::uint32_t family;
        std::uint32_t menu_port;
        std::uint32_t player;  // the page, 0 for Player 1
        std::vector<S> shortcuts;
        std::vector<std::string> hints;
    };
    const Case cases[] = {
        {1, 0, 0, {{1, "aS", "Select"}, {1, "bS", "Back"}, {1, "Y", "Remap buttons"}}, {}},
        {2, 0, 0, {{2, "aS", "Select"}, {2, "bS", "Back"}, {2, "Triangle", "Remap buttons"}}, {}},
        {3, 0, 0, {{3, "aS", "Select"}, {3, "bS", "Back"}, {3, "X", "Remap buttons"}}, {}},
        {4, 0, 0, {{4, "aS", "Select"}, {4, "bS", "Back"}}, {"Backspace remaps buttons"}},
        {1, 0, 1, {{1, "aS", "Select"}, {1, "bS", "Back"}}, {}},
        {2, 2, 2, {{2, "aS", "Select"}, {2, "bS", "Back"}, {2, "Triangle", "Remap buttons"}}, {}},
        {3, 2, 3, {{3, "aS", "Select"}, {3, "bS", "Back"}}, {}},
        {4, 0, 3, {{4, "aS", "Select"}, {4, "bS", "Back"}}, {"Backspace remaps buttons"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "family " << c.family << " port " << c.menu_port << " page "
                                          << c.player + 1);
        reset_menus();
        open_settings(c.menu_port);
        command(C::down);    // Controls
        command(C::select);
        for (std::uint32_t i = 0; i < c.player; ++i) command(C::down);
        command(C::select);  // the player's page
        const PalOptionsSkinView page = page_for(c.family);
        EXPECT_EQ(page.title, "Player " + std::to_string(c.player + 1));
        EXPECT_EQ(page.shortcuts, c.shortcuts);
        EXPECT_EQ(page.hints, c.hints);
    }
}

// The menu's help lines give way to the shortcut bar; only a status line stays.
TEST_F(OverlayPass, OnlyTheStatusLineStaysUnderTheRows) {
    open_settings();
    options = true;
    EXPECT_FALSE(settings_->view("Cross", "Circle").hints.empty());  // the menu's own lines
    frame();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_TRUE(drawn[0].hints.empty());

    // Saving from the main page: the frame drawn while the save runs, then
    // after it failed.
    command(kesvara::ControlsMenuCommand::down);
    command(kesvara::ControlsMenuCommand::down);
    command(kesvara::ControlsMenuCommand::select, [this](const kesvara::GameSettingsDraft&) {
        frame();
        return false;
    });
    frame();
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[1].hints, std::vector<std::string>{"Saving"});
    EXPECT_EQ(drawn[2].hints, std::vector<std::string>{"Save failed. Try again"});

    std::vector<std::string> hints{"Left and Right change", "Saving", "Cross select", "Options saved", "Saving "};
    kesvara::overlay_pass::keep_status_hints(hints);
    EXPECT_EQ(hints, (std::vector<std::string>{"Saving", "Options saved"}));
}

// Each page of PC Settings is its own identity, named by its title's FNV-1a,
// and the wide flag is the render settings' at the time.
TEST_F(OverlayPass, EachSettingsPageHasItsOwnIdentity) {
    static_assert(page_id("") == 0xCBF29CE484222325ull);
    static_assert(page_id("a") == 0xAF63DC4C8601EC8Cull);  // the published FNV-1a value
    open_settings();
    options = true;
    frame();
    command(kesvara::ControlsMenuCommand::select);
    wide = false;
    frame();
    const std::vector<std::string> scopes = [] {
        std::vector<std::string> s;
        std::copy_if(log.begin(), log.end(), std::back_inserter(s),
                     [](const std::string& l) { return l.starts_with("scope"); });
        return s;
    }();
    EXPECT_EQ(scopes, std::vector<std::string>{"scope " + hex(page_id("Graphics"))});
    EXPECT_NE(page_id("Graphics"), page_id("PC Settings"));
    EXPECT_EQ(drawn_wide, (std::vector<bool>{true, false}));
}

// The hook's row and handler: 0x80000BB8 in every section.
TEST(OverlayPassHook, ItsRowIsAlwaysHooked) {
    const auto& rows = kesvara::PalGameProfile::hooks;
    const auto* row =
        std::find_if(rows.begin(), rows.end(), [](const kesvara::HookRow& r) { return r.address == 0x80000BB8u; });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->section, nullptr);
    EXPECT_EQ(row->handler, nullptr);
    const auto handlers = kesvara::overlay_pass_handlers();
    ASSERT_EQ(handlers.size(), 1u);
    EXPECT_EQ(handlers[0].address, 0x80000BB8u);
    EXPECT_EQ(handlers[0].handler, &kesvara::draw_original_controller_menu);
}

}  // namespace

namespace {

int game_frames = 0;
void per_frame_routine(std::uint8_t*, guest_context* ctx) {
    ++game_frames;
    ctx->r2 = 0x1234;
}

int screen_questions = 0;
bool no_screen(std::uint8_t*, bool lead_in) {
    EXPECT_TRUE(lead_in);
    ++screen_questions;
    return false;
}

// The hook itself on a frame that shows none of the overlays' screens: the
// game's routine runs once, with its result left as it made it, and the
// installed controller-screen test is asked.
TEST(OverlayPassHook, RunsTheGameRoutineOnAPlainFrame) {
    test_support::GuestMemory memory;
    guest_context ctx;
    test_support::reset_call_context(ctx);
    const test_support::FakeSection resident = test_support::fake_resident_section(0x10000, {{0x80000BB8u, per_frame_routine, 64}});
    test_support::register_fake_section(kesvara::section_registry(), resident);
    test_support::load_fake_section(kesvara::section_registry(), resident);
    kesvara::install_controller_screen_parts({no_screen, nullptr, nullptr});
    kesvara::draw_original_controller_menu(memory.rdram(), &ctx);
    kesvara::install_controller_screen_parts({});
    EXPECT_EQ(game_frames, 1);
    EXPECT_EQ(screen_questions, 1);
    EXPECT_EQ(ctx.r2, 0x1234u);
}

}  // namespace
