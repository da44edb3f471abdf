// The overlay pass's hook over the synthetic main menu: the game's per-frame
// routine and its sprite and text routines registered where the dispatch
// finds them, so that what the pass draws reaches the game's routines through
// the tracking hooks and the physical-prompt wrappers.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "kesvara/game_settings_menu.hpp"
#include "kesvara/options_overlay.hpp"
#include "kesvara/overlay_pass.hpp"
#include "kesvara/platform/menu_routing.hpp"
#include "support/recording_drawing_routines.hpp"
#include "support/synthetic_main_select.hpp"
#include "resident_routines.hpp"

namespace {

guest_function* const initialize_sprite = test_support::translated<test_support::DrawingRoutines::initialize_sprite>;
guest_function* const attach_texture = test_support::translated<test_support::DrawingRoutines::attach_texture>;

using test_support::DrawingGuest;
using test_support::seen;

void per_frame_routine(std::uint8_t*, guest_context*) { seen.push_back("game"); }

void register_game() {
    hooks_test::register_resident_routines({per_frame_routine, attach_texture, initialize_sprite,
                                            test_support::recording_sprite, test_support::recording_text});
}

struct MainMenu : test_support::ProvenMainSelect {
    MainMenu() : ProvenMainSelect(register_game) {
        seen.clear();
    }
    std::vector<std::string> frame() {
        seen.clear();
        guest.head(DrawingGuest::buffer + 8);
        kesvara::draw_original_controller_menu(guest.rdram(), &ctx);
        return seen;
    }
};

// The game's routine comes first; the exit row follows through the game's
// own sprite and text routines, the text as the game's font draws it. An open
// PC Settings menu is not drawn off the Options screen.
TEST(OverlayPassGame, TheGameDrawsFirstThenTheExitRow) {
    MainMenu m;
    for (const bool settings_open : {false, true}) {
        SCOPED_TRACE(settings_open);
        if (settings_open) ASSERT_TRUE(kesvara::game_settings_menu().open(0, kesvara::GameSettingsDraft{}));
        const std::vector<std::string> lines = m.frame();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "game");
        EXPECT_EQ(lines[2], "line 246,213 size 12 Exit Game");
        kesvara::MainExitMenu& menu = kesvara::main_exit_menu();
        const std::lock_guard lock(menu.mutex);
        EXPECT_TRUE(menu.available);
    }
    // Its sounds stay queued until the Options screen shows.
    EXPECT_TRUE(kesvara::game_settings_menu().pending_sound());
}

// Off every overlay's screen only the game's routine runs.
TEST(OverlayPassGame, APlainFrameIsTheGamesAlone) {
    MainMenu m;
    m.guest.set_word(test_support::options_object(9) + 0x0C, 0);  // the main menu's object gone
    EXPECT_EQ(m.frame(), std::vector<std::string>{"game"});
}

}  // namespace
