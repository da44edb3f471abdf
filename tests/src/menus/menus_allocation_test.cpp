// Steady turns of the menus and the editor allocate nothing. Every operator
// new of this binary is counted while counting is on, so this runs as a binary
// of its own.
#include <gtest/gtest.h>

#include "kesvara/football_controller_editor.hpp"
#include "kesvara/game_controls_menu.hpp"
#include "kesvara/game_settings_menu.hpp"
#include "support/allocation_counter.hpp"

using test_support::allocation_counter::allocations;
using test_support::allocation_counter::counting;

namespace {

using C = kesvara::ControlsMenuCommand;

// Opening the menus and the editor may allocate, so all of it happens before counting starts. Only
// repeated turns on already open objects are measured.
TEST(MenusAllocation, SteadyTurnsAllocateNothing) {
    kesvara::GameSettingsMenu settings;
    ASSERT_TRUE(settings.open(0, {}));
    settings.command(C::select, {}, {});  // the Graphics page
    kesvara::GameControlsMenu remap;
    ASSERT_TRUE(remap.open(1, kesvara::builtin_port_preferences()));
    kesvara::FootballControllerEditor editor;
    std::array<kesvara::FootballPortConfig, 4> configs{};
    configs[0].scheme = kesvara::ControllerScheme::free;
    ASSERT_TRUE(editor.begin(configs, 0));
    ASSERT_TRUE(editor.open_free());
    const kesvara::GameSettingsMenu::Save save;
    const kesvara::GameSettingsMenu::OpenRemap opener;
    const kesvara::GameControlsMenu::Save remap_save;
    std::uint64_t heard = 0;

    counting = true;
    for (int turn = 0; turn < 1000; ++turn) {
        // The cycle is down, right, none. Over turns 0 to 999 that gives 334 downs, 333 rights and
        // 333 idle turns.
        const C command = turn % 3 == 0 ? C::down : turn % 3 == 1 ? C::right : C::none;
        settings.command(command, save, opener);
        while (const auto sound = settings.pending_sound()) {
            settings.acknowledge_sound(sound->sequence);
            ++heard;
        }
        remap.update(turn % 2 == 0 ? C::down : C::up, 0, kesvara::platform::Family::xbox, remap_save);
        // An empty input between presses releases the previous button, so the single bit sent
        // next, from 1 to 128, arrives as a new press.
        editor.input({});
        editor.input({static_cast<std::uint16_t>(1u << (turn % 8))});
        (void)editor.snapshot();
    }
    // Counting stops before the expectations, because the test library may allocate for its own
    // use.
    counting = false;
    EXPECT_EQ(allocations.load(), 0u);
    // Guards against a loop that allocates nothing because it does nothing: 667 turns carry a real
    // command, and more than 600 sounds must have been drained.
    EXPECT_GT(heard, 600u);
    EXPECT_TRUE(kesvara::valid_football_bindings(editor.snapshot().ports[0].free_bindings));
}

}  // namespace
