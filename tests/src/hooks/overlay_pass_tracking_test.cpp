// The overlay pass's drawings as the menu-sprite tracking names them: the
// hooks report to a runtime of the test's own, whose snapshot gives each
// rectangle the frame's draws appended an element id. The pass's drawing of
// a menu or the controller screen must get the ids of the same drawing made
// directly under the name the pass is to give it, and other ids under any
// other name: PC Settings by its page title's FNV-1a, the Remap Gamepad menu
// PCLEGACY, the controller screen PCONTROL.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kesvara/game_controls_menu.hpp"
#include "kesvara/game_settings_menu.hpp"
#include "kesvara/options_overlay.hpp"
#include "kesvara/overlay_pass.hpp"
#include "kesvara/pal_drawing_profile.hpp"
#include "kesvara/pal_options_artwork.hpp"
#include "kesvara/pal_options_skin_draw.hpp"
#include "kesvara/platform/button_labels.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "kesvara/widescreen_profile.hpp"
#include "support/drawing_guest.hpp"
#include "support/pal_artwork_image.hpp"
#include "support/recording_drawing_routines.hpp"
#include "support/synthetic_options_skin.hpp"
#include "resident_routines.hpp"
#include "tracked_menu_sprites.hpp"

namespace {

using hooks_test::rectangles;
using hooks_test::tracked;
using test_support::DrawingGuest;
using Commands = std::unordered_map<std::uint32_t, std::uint32_t>;

constexpr std::uint32_t caller_sp = 0x800A3000u;
// Eight ASCII characters fill the 64 bits with the first letter in the top byte: 0x50 is P and the
// last byte, 0x4C, is L.
constexpr std::uint64_t controller_id = 0x50434F4E54524F4Cull;  // "PCONTROL"
constexpr std::uint64_t remap_id = 0x50434C4547414359ull;       // "PCLEGACY"

constexpr std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    // The cast keeps a negative char from being sign-extended over the upper bits of the hash. The
    // product wraps modulo 2^64, and an empty text gives the starting value unchanged.
    for (const char c : text) hash = (hash ^ static_cast<std::uint8_t>(c)) * 0x100000001B3ull;
    return hash;
}

void per_frame_routine(std::uint8_t*, guest_context*) {}
guest_function* const initialize_sprite = test_support::translated<test_support::DrawingRoutines::initialize_sprite>;

void register_game() {
    hooks_test::register_resident_routines({per_frame_routine, hooks_test::linking_attach_routine, initialize_sprite,
                                            hooks_test::rectangle_sprite_routine, hooks_test::rectangle_text_routine});
}

// Owned by the test suite and null outside it; Game's constructor dereferences it without a check.
test_support::ConfiguredOptionsSkin* configured_skin = nullptr;

// The page the controller screen's stand-in draws.
kesvara::PalOptionsSkinView controller_page() {
    kesvara::PalOptionsSkinView view;
    view.title = "Controls";
    view.rows = {{"Player", "1"}, {"Back", ""}};
    return view;
}

struct Game {
    DrawingGuest guest;
    guest_context ctx;

    Game() {
        DrawingGuest& g = guest;
        test_support::ConfiguredOptionsSkin& s = *configured_skin;
        test_support::put_options_skin_screen(g, s.drawing, s.options, s.widescreen, s.artwork.font_asset, 2);
        // Clears 0x800A0000 up to 0x800A4400, the range that holds the caller's stack pointer,
        // 0x800A3000.
        g.put(0x800A0000u, std::vector<std::uint8_t>(0x4400, 0));
        test_support::hooked_context(ctx, caller_sp);
    }
    void start() {
        // Both drawings must begin at the same place in the command buffer, or their maps would
        // have different keys and could not be compared.
        guest.head(DrawingGuest::buffer + 8);
        rectangles.clear();
    }
    Commands pass() {
        start();
        kesvara::draw_original_controller_menu(guest.rdram(), &ctx);
        return commands();
    }
    // `draw` made directly under `id`.
    template <class Draw>
    Commands under(std::uint64_t id, Draw draw) {
        start();
        tracked->begin_frame(guest.ram());
        {
            // The inner block ends the scope before commands() submits the frame, so the id is in
            // force for the draw alone.
            const kesvara::MenuSpriteSemanticScope scope(id);
            draw(*this);
        }
        return commands();
    }
    Commands commands() {
        const kesvara::TransformTaskFingerprint task{DrawingGuest::buffer + 8, 0x80069AD0u, 0x80099EF0u, 0x100};
        tracked->submit(1, task, guest.ram());
        const auto snapshot = tracked->consume(task, guest.ram());
        // An EXPECT, because ASSERT macros need a function returning void. A missing snapshot
        // yields an empty map, which then fails the size checks in the test.
        EXPECT_NE(snapshot, nullptr);
        return snapshot ? snapshot->commands : Commands{};
    }
    void skin(const kesvara::PalOptionsSkinView& view) {
        EXPECT_TRUE(kesvara::draw_pal_options_skin(guest.ram(), ctx, view, kesvara::PalOptionsSkinOwner::options_screen,
                                                   true, kesvara::native_options_skin_functions()));
    }
};
Game* game = nullptr;  // the one the controller screen's stand-in draws over

class OverlayPassTracking : public ::testing::Test {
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
};

TEST_F(OverlayPassTracking, EachOverlayIsNamedAsItsOwn) {
    kesvara::GameSettingsMenu& settings = kesvara::game_settings_menu();
    kesvara::GameControlsMenu& controls = kesvara::game_controls_menu();
    ASSERT_TRUE(settings.open(0, kesvara::GameSettingsDraft{}));
    const kesvara::platform::ControlsHelp help = kesvara::platform::controls_help(0);
    // The page below is built from the keyboard's labels and symbols, so the comparison holds only
    // if port 0 reports the keyboard family.
    ASSERT_EQ(help.a.family, kesvara::platform::keyboard_family);
    kesvara::PalOptionsSkinView settings_page = settings.view(help.a.label, help.b.label);
    settings_page.hints.clear();
    settings_page.shortcuts = {{4, help.a.symbol, "Select"}, {4, help.b.symbol, "Back"}};

    struct Case {
        const char* name;
        std::uint64_t id;
        void (*draw)(Game&);
    };
    // Static, so that the captureless lambda in the case table can use it and still convert to a
    // plain function pointer.
    static kesvara::PalOptionsSkinView page;
    page = settings_page;
    const Case cases[] = {
        {"PC Settings", fnv1a("PC Settings"), [](Game& g) { g.skin(page); }},
        {"Remap Gamepad", remap_id,
         [](Game& g) { g.skin(kesvara::game_controls_menu().view(kesvara::platform::controller_family(0))); }},
        {"controller screen", controller_id, [](Game& g) { g.skin(controller_page()); }},
    };
    // The order of the cases matters: nothing here closes what an earlier case opened, so the
    // Remap Gamepad case runs after PC Settings was opened, and the controller screen case after
    // both.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.id == remap_id) ASSERT_TRUE(controls.open(0, kesvara::builtin_port_preferences()));
        if (c.id == controller_id)
            kesvara::install_controller_screen_parts({[](std::uint8_t*, bool) { return true; },
                                                      [](std::uint8_t*, guest_context*) {
                                                          game->skin(controller_page());
                                                      },
                                                      nullptr});
        Game g;
        game = &g;
        // A new runtime for each case, but one runtime for the four drawings within it, since ids
        // are compared between them.
        tracked = std::make_unique<kesvara::menu_detail::Runtime>(true, 1);
        const Commands by_pass = g.pass();
        ASSERT_GT(rectangles.size(), 0u);
        // Taken now because under() clears the rectangles again through start().
        const std::size_t count = rectangles.size();
        EXPECT_EQ(by_pass.size(), count);
        EXPECT_EQ(g.under(c.id, c.draw), by_pass);       // the same elements
        // Under other names the named draws are other elements; only what the
        // game's own records draw (named by their pool) stays the same.
        const Commands other = g.under(c.id + 1, c.draw);
        // Two wrong names show which rectangles ignore the name altogether; the pass's drawing may
        // share ids with a wrong name on just those.
        const Commands third = g.under(c.id + 2, c.draw);
        EXPECT_EQ(other.size(), count);
        const auto kept = [](const Commands& a, const Commands& b) {
            std::vector<std::uint32_t> same;
            for (const auto& [at, id] : a)
                if (b.contains(at) && b.at(at) == id) same.push_back(at);
            // An unordered map has no fixed iteration order, so the lists are sorted before they
            // are compared.
            std::sort(same.begin(), same.end());
            return same;
        };
        EXPECT_EQ(kept(by_pass, other), kept(other, third));
        // Fewer than half may ignore the name: of 10 rectangles, 4 pass and 5 fail.
        EXPECT_LT(kept(by_pass, other).size() * 2, count);
    }
    kesvara::install_controller_screen_parts({});
    game = nullptr;
}

}  // namespace
