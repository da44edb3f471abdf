// A steady turn of the event pump allocates nothing. Every
// operator new of this binary is counted while counting is on, so this runs
// as a binary of its own.
#include <atomic>
#include <cstdlib>

#include "event_pump_internal.hpp"
#include "kesvara/platform/menu_routing.hpp"
#include "menu_routing_internal.hpp"
#include "pump_test_environment.hpp"
#include "support/allocation_counter.hpp"
#include "virtual_pads.hpp"

using test_support::allocation_counter::allocations;
using test_support::allocation_counter::counting;

namespace kesvara::platform {
namespace {

using testing::VirtualPad;

std::uint64_t clock_ms = 0;

TEST(EventPumpAllocation, SteadyTurnsWithFourPadsAllocateNothing) {
    pump_test::prepare_environment();
    pump_detail::set_tick_source([] { return clock_ms; });
    initialize();
    std::vector<std::unique_ptr<VirtualPad>> pads;
    for (int i = 0; i < 4; ++i) pads.push_back(std::make_unique<VirtualPad>(0x045e, 0x028e));
    for (auto& pad : pads) pad->rumbles.reserve(1024);  // the recording is the test's, not the pump's
    update(nullptr);  // the added events assign the pads
    pads[1]->button(SDL_CONTROLLER_BUTTON_A, true);
    pads[2]->axis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
    rumble(3, true);
    update(nullptr);

    counting = true;
    for (clock_ms = 1; clock_ms <= 10000; ++clock_ms) update(nullptr);
    counting = false;
    EXPECT_EQ(allocations.load(), 0u);
    std::uint32_t held = 0;
    for (std::uint32_t port = 0; port < 4; ++port) {
        std::lock_guard lock(input_detail::input_mutex());
        if (input_detail::ports()[port].controller != nullptr) ++held;
    }
    EXPECT_EQ(held, 4u);

    pads.clear();
    shutdown();
    pump_detail::set_tick_source(nullptr);
}

std::uint64_t deliveries = 0;
bool settings_open = false;

// The program's turns: the routing installed, the game's main menu showing
// (so the exit prompt is fed every turn), and PC Settings open with commands
// delivered to it every turn.
TEST(EventPumpAllocation, SteadyTurnsWithTheRoutingAndAnOpenMenuAllocateNothing) {
    pump_test::prepare_environment();
    routing_detail::reset_routing();
    ControlsMenus menus;
    menus.settings_active = [] { return settings_open; };
    menus.settings_command = [](std::uint32_t, const SettingsSave&, const RemapOpener&) { ++deliveries; };
    install_menu_routing(menus);
    pump_detail::set_tick_source([] { return clock_ms; });
    clock_ms = 0;
    initialize();
    {
        std::vector<std::unique_ptr<VirtualPad>> pads;
        for (int i = 0; i < 4; ++i) pads.push_back(std::make_unique<VirtualPad>(0x045e, 0x028e));
        for (auto& pad : pads) pad->rumbles.reserve(1024);
        update(nullptr);
        {
            std::lock_guard lock(main_exit_menu().mutex);
            main_exit_menu().available = true;
        }
        for (int i = 0; i < 3; ++i) update(nullptr);  // no menu yet: the prompt arms
        settings_open = true;
        update(nullptr);  // nothing held: the menu's routing arms
        pads[0]->button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
        update(nullptr);

        counting = true;
        for (clock_ms = 1; clock_ms <= 10000; ++clock_ms) update(nullptr);
        counting = false;
        EXPECT_EQ(allocations.load(), 0u);
        EXPECT_GE(deliveries, 10000u) << "the open menu got a command every turn";
    }
    shutdown();
    settings_open = false;
    install_menu_routing({});
    pump_detail::set_menu_hooks({});
    pump_detail::set_tick_source(nullptr);
    routing_detail::reset_routing();
}

}  // namespace
}  // namespace kesvara::platform
