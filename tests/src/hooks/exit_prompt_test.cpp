// The main menu's exit prompt from the overlay pass's per-frame step: the
// game's routines registered where the tracking hooks find them, the main
// menu proven, the record driven as the input step drives it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kesvara/options_overlay.hpp"
#include "kesvara/platform/button_labels.hpp"
#include "kesvara/platform/menu_routing.hpp"
#include "support/recording_drawing_routines.hpp"
#include "support/synthetic_main_select.hpp"
#include "resident_routines.hpp"

namespace {

// The translated sprite initialisation and image routines of the fakes.
guest_function* const initialize_sprite = test_support::translated<test_support::DrawingRoutines::initialize_sprite>;
guest_function* const attach_texture = test_support::translated<test_support::DrawingRoutines::attach_texture>;

using test_support::DrawingGuest;
using test_support::seen;

// The resident section with the game's sprite initialisation, image, sprite
// and text routines, loaded.
void register_game() {
    hooks_test::register_resident_routines({nullptr, attach_texture, initialize_sprite, test_support::recording_sprite,
                                            test_support::recording_text});
}

struct MainMenu : test_support::ProvenMainSelect {
    MainMenu() : ProvenMainSelect(register_game) {
        set_record(false, false, 0);
        seen.clear();
    }
    static void set_record(bool available, bool asking, std::uint8_t selection) {
        kesvara::MainExitMenu& menu = kesvara::main_exit_menu();
        const std::lock_guard lock(menu.mutex);
        menu.available = available;
        menu.asking = asking;
        menu.selection = selection;
        menu.holding = false;
    }
    void frame() {
        guest.head(DrawingGuest::buffer + 8);
        kesvara::draw_main_select_exit(guest.rdram(), &ctx);
    }
};

bool available() {
    kesvara::MainExitMenu& menu = kesvara::main_exit_menu();
    const std::lock_guard lock(menu.mutex);
    return menu.available;
}

TEST(MainSelectExit, DrawsTheRowThenTheDialogTheRecordAsksFor) {
    MainMenu m;
    m.frame();
    EXPECT_TRUE(available());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], "line 246,213 size 12 Exit Game");

    for (const std::uint8_t selection : {0, 1}) {
        MainMenu::set_record(true, true, selection);
        seen.clear();
        m.frame();
        EXPECT_TRUE(available());
        EXPECT_EQ(m.guest.word(DrawingGuest::buffer + 8 + 56), selection == 0 ? 0xF6230228u : 0xF6370228u);
        ASSERT_EQ(seen.size(), 7u);
        EXPECT_EQ(seen[2], "line 188,123 size 12 Yes");
    }
    // The transition form: lifted but not drawn, and the open dialog closes.
    m.guest.set_word(test_support::options_object(9) + 0x0C, 0x8000C96Cu);
    m.guest.set_word(test_support::options_object(9) + 0x10, 0x803C297Cu);
    seen.clear();
    m.frame();
    EXPECT_TRUE(seen.empty());
    kesvara::MainExitMenu& menu = kesvara::main_exit_menu();
    const std::lock_guard lock(menu.mutex);
    EXPECT_FALSE(menu.available);
    EXPECT_FALSE(menu.asking);
    EXPECT_TRUE(menu.holding);
}

// The input step changes the record on the main thread while frames draw:
// each frame shows one whole view, the row or the dialog with one highlight.
TEST(MainSelectExit, EachFrameShowsOneWholeViewWhileTheRecordChanges) {
    MainMenu m;
    std::atomic<bool> done{false};
    std::thread input([&] {
        for (std::uint32_t turn = 0; !done.load(); ++turn) {
            kesvara::MainExitMenu& menu = kesvara::main_exit_menu();
            const std::lock_guard lock(menu.mutex);
            menu.asking = turn % 3 != 0;
            menu.selection = static_cast<std::uint8_t>(turn % 3 == 2);
        }
    });
    for (int frame = 0; frame < 60; ++frame) {
        seen.clear();
        m.frame();
        if (seen.size() == 3) {
            EXPECT_EQ(seen[1], "line 246,213 size 12 Exit Game");
            continue;
        }
        ASSERT_EQ(seen.size(), 7u);
        const std::uint32_t highlight = m.guest.word(DrawingGuest::buffer + 8 + 56);
        EXPECT_TRUE(highlight == 0xF6230228u || highlight == 0xF6370228u);
    }
    done = true;
    input.join();
}

}  // namespace
