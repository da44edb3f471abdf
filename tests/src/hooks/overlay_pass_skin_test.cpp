// The overlay pass's hook over the synthetic Options screen, with the skin's
// artwork configured and the game's routines registered: with PC Settings
// open the pass draws the page the menu shows, with the shortcut bar and
// only the status line, through the tracking hooks and the sprite wrapper;
// with the Remap Gamepad menu open too, that menu's page instead; closed, the
// game's routine alone. Each drawing is compared with the skin drawing the
// expected page itself on a copy of the same guest.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/game_controls_menu.hpp"
#include "kesvara/game_settings_menu.hpp"
#include "kesvara/options_overlay.hpp"
#include "kesvara/menu_prompt_draws.hpp"
#include "kesvara/overlay_pass.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_options_artwork.hpp"
#include "kesvara/pal_options_skin_draw.hpp"
#include "kesvara/platform/button_labels.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "kesvara/widescreen_profile.hpp"
#include "support/fake_game_routines.hpp"
#include "support/drawing_guest.hpp"
#include "support/pal_artwork_image.hpp"
#include "support/recording_drawing_routines.hpp"
#include "support/synthetic_options_skin.hpp"
#include "resident_routines.hpp"

namespace {

guest_function* const initialize_sprite = test_support::translated<test_support::DrawingRoutines::initialize_sprite>;
guest_function* const attach_texture = test_support::translated<test_support::DrawingRoutines::attach_texture>;

using test_support::DrawingGuest;
using test_support::seen;

constexpr std::uint32_t caller_sp = 0x800A3000u;

void per_frame_routine(std::uint8_t*, guest_context*) { seen.push_back("game"); }

void register_game() {
    hooks_test::register_resident_routines({per_frame_routine, attach_texture, initialize_sprite,
                                            test_support::recording_sprite, test_support::recording_text});
}

test_support::ConfiguredOptionsSkin* configured_skin = nullptr;

// The game on its Options screen, as the skin's own tests build it.
std::unique_ptr<DrawingGuest> options_screen() {
    auto guest = std::make_unique<DrawingGuest>();
    DrawingGuest& g = *guest;
    test_support::ConfiguredOptionsSkin& s = *configured_skin;
    test_support::put_options_skin_screen(g, s.drawing, s.options, s.widescreen, s.artwork.font_asset, 2);
    g.head(DrawingGuest::buffer + 8);
    return guest;
}

class OverlayPassSkin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        register_game();
        configured_skin = new test_support::ConfiguredOptionsSkin;
        ASSERT_TRUE(configured_skin->configured);
    }
    static void TearDownTestSuite() {
        delete configured_skin;
        configured_skin = nullptr;
    }

    // The pass's frame: its lines and the bytes of guest memory after it.
    std::vector<std::string> frame(std::vector<std::uint8_t>* memory = nullptr) {
        auto guest = options_screen();
        guest_context ctx;
        test_support::hooked_context(ctx, caller_sp);
        seen.clear();
        kesvara::draw_original_controller_menu(guest->rdram(), &ctx);
        if (memory != nullptr) *memory = guest->bytes(DrawingGuest::buffer, 0x10000);
        return seen;
    }
    // The skin drawing `view` itself over the same game, after the game's routine.
    std::vector<std::string> drawn(const kesvara::PalOptionsSkinView& view, std::vector<std::uint8_t>* memory) {
        auto guest = options_screen();
        guest_context ctx;
        test_support::hooked_context(ctx, caller_sp);
        seen.clear();
        seen.push_back("game");
        EXPECT_TRUE(kesvara::draw_pal_options_skin(guest->ram(), ctx, view,
                                                   kesvara::PalOptionsSkinOwner::options_screen, true,
                                                   kesvara::native_options_skin_functions()));
        *memory = guest->bytes(DrawingGuest::buffer, 0x10000);
        return seen;
    }
};

TEST_F(OverlayPassSkin, DrawsTheOpenMenusPageOverTheOptionsScreen) {
    kesvara::GameSettingsMenu& settings = kesvara::game_settings_menu();
    kesvara::GameControlsMenu& controls = kesvara::game_controls_menu();
    EXPECT_EQ(frame(), std::vector<std::string>{"game"});

    ASSERT_TRUE(settings.open(0, kesvara::GameSettingsDraft{}));
    const kesvara::platform::ControlsHelp help = kesvara::platform::controls_help(0);
    ASSERT_EQ(help.a.family, kesvara::platform::keyboard_family);  // no pad attached
    kesvara::PalOptionsSkinView page = settings.view(help.a.label, help.b.label);
    ASSERT_EQ(page.title, "PC Settings");
    page.hints.clear();  // no status yet: the menu's help lines give way to the bar
    page.shortcuts = {{4, help.a.symbol, "Select"}, {4, help.b.symbol, "Back"}};
    std::vector<std::uint8_t> by_pass, by_skin;
    const std::vector<std::string> lines = frame(&by_pass);
    EXPECT_GT(lines.size(), 1u);
    EXPECT_EQ(lines, drawn(page, &by_skin));
    EXPECT_EQ(by_pass, by_skin);

    // A Player page: the keyboard's way into Remap Gamepad in the line over the bar.
    settings.command(kesvara::ControlsMenuCommand::down, {}, {});
    settings.command(kesvara::ControlsMenuCommand::select, {}, {});
    settings.command(kesvara::ControlsMenuCommand::select, {}, {});
    page = settings.view(help.a.label, help.b.label);
    ASSERT_EQ(page.title, "Player 1");
    page.hints = {"Backspace remaps buttons"};
    page.shortcuts = {{4, help.a.symbol, "Select"}, {4, help.b.symbol, "Back"}};
    EXPECT_EQ(frame(&by_pass), drawn(page, &by_skin));
    EXPECT_EQ(by_pass, by_skin);

    ASSERT_TRUE(controls.open(0, kesvara::builtin_port_preferences()));
    const kesvara::PalOptionsSkinView remap = controls.view(kesvara::platform::controller_family(0));
    EXPECT_EQ(frame(&by_pass), drawn(remap, &by_skin));
    EXPECT_EQ(by_pass, by_skin);
}

// The football controller screen wins over the open menus, on the Options
// screen or off it; when it is gone too, only the game draws.
TEST_F(OverlayPassSkin, TheControllerScreenWinsOverTheMenus) {
    static bool showing = true;
    kesvara::install_controller_screen_parts(
        {[](std::uint8_t*, bool lead_in) { return lead_in && showing; },
         [](std::uint8_t*, guest_context*) { seen.push_back("controller"); }, nullptr});
    kesvara::GameSettingsMenu& settings = kesvara::game_settings_menu();
    if (!settings.active()) ASSERT_TRUE(settings.open(1, kesvara::GameSettingsDraft{}));
    EXPECT_EQ(frame(), (std::vector<std::string>{"game", "controller"}));

    // Off the Options screen, the controller screen alone.
    auto guest = options_screen();
    guest->set_byte(0x8012DE74u, 0);
    guest_context ctx;
    test_support::hooked_context(ctx, caller_sp);
    seen.clear();
    kesvara::draw_original_controller_menu(guest->rdram(), &ctx);
    EXPECT_EQ(seen, (std::vector<std::string>{"game", "controller"}));

    showing = false;
    seen.clear();
    kesvara::draw_original_controller_menu(guest->rdram(), &ctx);
    EXPECT_EQ(seen, std::vector<std::string>{"game"});
    kesvara::install_controller_screen_parts({});
}

// The seventh entry's label sprite of the Options screen, as the game draws
// it, and the data its proof reads.
constexpr std::uint32_t label_sprite = test_support::options_label_sprite;

void put_label(DrawingGuest& g) {
    test_support::put_options_label(g);
    test_support::prove_options_label(g, configured_skin->options);
}

void options_entry(std::uint8_t*, guest_context*) {}
void other_entry(std::uint8_t*, guest_context*) {}

// The sprite wrapper puts "PC Settings" in place of the seventh entry's
// label while the Options screen's overlay is loaded and no PC menu is open;
// otherwise the game draws its own label.
TEST_F(OverlayPassSkin, TheSeventhEntryReadsPcSettings) {
    kesvara::GameSettingsMenu& settings = kesvara::game_settings_menu();
    kesvara::GameControlsMenu& controls = kesvara::game_controls_menu();
    // Close both menus.
    while (settings.active()) settings.command(kesvara::ControlsMenuCommand::back, {}, {});
    while (controls.active())
        controls.update(kesvara::ControlsMenuCommand::back, 0, kesvara::platform::Family::xbox, {});
    ASSERT_FALSE(settings.active() || controls.active());

    const auto draw = [] {
        auto guest = options_screen();
        put_label(*guest);
        guest_context ctx;
        test_support::hooked_context(ctx, caller_sp);
        ctx.r4 = static_cast<gpr>(static_cast<std::int32_t>(label_sprite));
        seen.clear();
        kesvara::draw_physical_prompt(guest->rdram(), &ctx);
        return seen;
    };
    const std::string game_label = test_support::format("game sprite %08x", label_sprite);
    const std::vector<std::string> unloaded = draw();
    ASSERT_EQ(unloaded.size(), 1u);
    EXPECT_EQ(unloaded[0].substr(0, game_label.size()), game_label);

    // Another overlay's routine at the same address is not the Options screen's.
    const test_support::FakeSection other_overlay =
        test_support::fake_overlay_section(0x3C0000u, 0x8029EEA0u, 0x1000, {{0x8029F2D8u, other_entry, 60}});
    test_support::register_fake_section(kesvara::section_registry(), other_overlay);
    test_support::load_fake_section(kesvara::section_registry(), other_overlay);
    ASSERT_EQ(kesvara::section_registry().find(0x8029F2D8u), &other_entry);
    EXPECT_EQ(draw(), unloaded);
    kesvara::section_registry().invalidate(0x8029EEA0u, 0x1000);

    // The Options screen's overlay, registered after the wrapper has asked
    // about that address, is told as the game's own once loaded.
    const test_support::FakeSection options_overlay =
        test_support::fake_overlay_section(0x3B47E0u, 0x8029EEA0u, 0x1000, {{0x8029F2D8u, options_entry, 60}});
    test_support::register_fake_section(kesvara::section_registry(), options_overlay);
    test_support::load_fake_section(kesvara::section_registry(), options_overlay);
    const std::vector<std::string> relabelled = draw();
    ASSERT_EQ(relabelled.size(), 1u);
    EXPECT_EQ(relabelled[0].substr(0, 7), "sprite ");
    EXPECT_NE(relabelled[0].find("128x16"), std::string::npos) << relabelled[0];

    ASSERT_TRUE(settings.open(0, kesvara::GameSettingsDraft{}));
    EXPECT_EQ(draw(), unloaded);
    settings.command(kesvara::ControlsMenuCommand::back, {}, {});
    ASSERT_TRUE(controls.open(0, kesvara::builtin_port_preferences()));
    EXPECT_EQ(draw(), unloaded);
    kesvara::section_registry().invalidate(0x8029F2D8u, 4);
}

}  // namespace
