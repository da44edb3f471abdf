// While a save callback runs on one thread, the menus ignore every other
// thread's commands and show that they are saving.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "kesvara/game_controls_menu.hpp"
#include "kesvara/game_settings_menu.hpp"

namespace {

using kesvara::ControlsMenuCommand;
using C = ControlsMenuCommand;
using kesvara::platform::Family;

// Two latches hold the save open: the saver thread signals entered from inside its callback and
// then blocks on release, so the checks between the two run while the save is known to be in
// progress.
TEST(MenuBusyWindow, SettingsMenuWhileTheSaveCallbackRuns) {
    kesvara::GameSettingsMenu menu;
    ASSERT_TRUE(menu.open(0, {}));
    menu.command(C::select, {}, {});  // Graphics
    menu.command(C::right, {}, {});   // 4:3
    std::latch entered(1);
    std::latch release(1);
    // Lives outside the thread so it outlasts the callback. The saver thread writes it before
    // signalling entered, and the main thread reads it after the join.
    kesvara::GameSettingsDraft handed;
    std::thread saver([&] {
        menu.command(C::apply,
                     [&](const kesvara::GameSettingsDraft& draft) {
                         handed = draft;
                         entered.count_down();
                         release.wait();
                         return true;
                     },
                     {});
    });
    entered.wait();
    // Another thread, inside the window.
    const auto before = menu.snapshot();
    EXPECT_TRUE(before.busy);
    EXPECT_EQ(before.status, kesvara::SettingsStatus::saving);
    // Each of these commands carries a save callback that fails the test if it is called, so a
    // second apply during the save cannot pass unnoticed.
    for (const C c : {C::down, C::right, C::back, C::apply, C::select}) {
        menu.command(c, [](const kesvara::GameSettingsDraft&) -> bool { ADD_FAILURE(); return true; }, {});
    }
    EXPECT_EQ(menu.snapshot(), before) << "commands are ignored";
    EXPECT_FALSE(menu.open(1, {}));
    const auto lines = menu.lines("A", "B");
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[8].text, "Saving");
    EXPECT_EQ(menu.view("A", "B").hints.front(), "Saving");
    // Not a command, so the busy menu still takes it. The draft was handed over before this call,
    // which is why handed ends with fullscreen false while the saved draft ends with true.
    menu.sync_fullscreen(true);
    release.count_down();
    saver.join();

    const auto after = menu.snapshot();
    EXPECT_FALSE(after.busy);
    EXPECT_EQ(after.status, kesvara::SettingsStatus::saved);
    EXPECT_FALSE(handed.graphics.fullscreen) << "the callback got the draft as it was";
    EXPECT_TRUE(after.saved_draft.graphics.fullscreen) << "the synced value is the one kept";
    EXPECT_EQ(after.saved_draft.graphics.aspect_ratio, 0u);
}

// The same two-latch arrangement for the remap menu, with one different outcome: a callback that
// returns true leaves this menu inactive, whereas the settings menu reports a saved status.
TEST(MenuBusyWindow, RemapMenuWhileTheSaveCallbackRuns) {
    kesvara::GameControlsMenu menu;
    ASSERT_TRUE(menu.open(2, kesvara::builtin_port_preferences()));
    menu.update(C::up, 0, Family::xbox, {});
    menu.update(C::up, 0, Family::xbox, {});  // Save
    std::latch entered(1);
    std::latch release(1);
    std::thread saver([&] {
        menu.update(C::select, 0, Family::xbox, [&](std::uint32_t, const kesvara::platform::PortPreferences&) {
            entered.count_down();
            release.wait();
            return true;
        });
    });
    entered.wait();
    const auto before = menu.snapshot();
    EXPECT_TRUE(before.busy);
    // The second argument and the family differ from those used so far, so the snapshot comparison
    // also covers what travels with an ignored command.
    for (const C c : {C::down, C::back, C::select, C::reset}) menu.update(c, 1, Family::playstation, {});
    EXPECT_EQ(menu.snapshot(), before);
    EXPECT_TRUE(menu.active());
    EXPECT_FALSE(menu.open(1, kesvara::builtin_port_preferences()));
    EXPECT_EQ(menu.lines(Family::xbox)[8].text, "Saving");
    release.count_down();
    saver.join();
    EXPECT_FALSE(menu.active());
    EXPECT_FALSE(menu.snapshot().busy);
}

// The drawing side reads while the main side sends commands.
TEST(MenuBusyWindow, ReadersAndCommandsInterleave) {
    kesvara::GameSettingsMenu menu;
    ASSERT_TRUE(menu.open(0, {}));
    // Both threads count down and wait on this latch, so neither loop starts before the other
    // thread is ready and the two overlap as far as possible.
    std::latch start(2);
    std::thread reader([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 2000; ++i) {
            const auto lines = menu.lines("A", "B");
            if (!lines.empty()) {
                EXPECT_EQ(lines.front().y, 20);
            }
            if (const auto sound = menu.pending_sound()) menu.acknowledge_sound(sound->sequence);
        }
    });
    start.arrive_and_wait();
    // Even turns go down and odd turns go up, so 1000 of each cancel out and the row must finish
    // at 0. The reader acknowledges sounds meanwhile, which must not move it.
    for (int i = 0; i < 2000; ++i) menu.command(i % 2 == 0 ? C::down : C::up, {}, {});
    reader.join();
    EXPECT_EQ(menu.snapshot().row, 0u);
}

}  // namespace
