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
#include "kesvara/section_registry.hpp"
#include "support/recording_drawing_routines.hpp"
#include "support/synthetic_main_select.hpp"

namespace {

guest_function* const initialize_sprite = test_support::translated<test_support::DrawingRoutines::initialize_sprite>;
guest_function* const attach_texture = test_support::translated<test_support::DrawingRoutines::attach_texture>;

using test_support::DrawingGuest;
using test_support::seen;

void per_frame_routine(std::uint8_t*, guest_context*) { seen.push_back("game"); }

void register_game() {
    static std::once_flag once;
    std::call_once(once, [] {
        kesvara::SectionRegistry<guest_function>& registry = kesvara::section_registry();
        registry.add({"resident", 0x1000, 0x80000400u, 0x50000, 0x50000,
                      {{0x0BB8u - 0x400u, per_frame_routine, 64, {}},
                       {0x7C2Cu - 0x400u, attach_texture, 100, {}},
                       {0x8A54u - 0x400u, initialize_sprite, 96, {}},
                       {0x41B50u - 0x400u, test_support::recording_sprite, 2220, {}},
                       {0x48660u - 0x400u, test_support::recording_text, 764, {}}}});
        registry.apply_dma(0x1000, 0x80000400u, 0x50000);
    });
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
