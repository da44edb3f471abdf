// The routing state under ThreadSanitizer: guest threads read the ports and
// ask for rumble while the main thread's turns open and close the menus and
// the exit prompt.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "event_pump_internal.hpp"
#include "kesvara/platform/menu_routing.hpp"
#include "menu_routing_internal.hpp"
#include "support/virtual_display.hpp"
#include "virtual_pads.hpp"

namespace kesvara::platform {
namespace {

// Odd while the settings menu is open; each open or close adds one.
std::atomic<int> generation{0};
std::uint64_t clock_ms = 0;

TEST(MenuRoutingThreads, GuestReadsWhileMenusOpenAndCloseSeeReleasedInput) {
    test_support::VirtualDisplay::shared();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    routing_detail::reset_routing();
    ControlsMenus menus;
    menus.settings_active = [] { return generation.load() % 2 == 1; };
    install_menu_routing(menus);
    pump_detail::set_tick_source([] { return clock_ms; });
    pump_detail::set_quit_action([] {});
    initialize();
    {
        testing::VirtualPad pad(0x045e, 0x028e);
        update(nullptr);
        pad.button(SDL_CONTROLLER_BUTTON_A, true);

        std::atomic<bool> stop{false};
        std::atomic<int> pressed_in_menu{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 2; ++t) {
            readers.emplace_back([&, t] {
                while (!stop.load()) {
                    std::uint16_t buttons = 0;
                    float x = 0, y = 0;
                    const int before = generation.load();
                    const bool read = get_input(t, &buttons, &x, &y);
                    // Only reads that began and ended inside one open menu count.
                    if (read && before % 2 == 1 && generation.load() == before && buttons != 0) {
                        pressed_in_menu.fetch_add(1);
                    }
                    rumble(t, true);
                    (void)device(t);
                }
            });
        }
        for (int i = 0; i < 2000; ++i) {
            ++clock_ms;
            if (i % 100 == 0) generation.fetch_add(1);
            if (i % 250 == 0) {
                std::lock_guard lock(main_exit_menu().mutex);
                main_exit_menu().available = !main_exit_menu().available;
            }
            update(nullptr);
        }
        stop.store(true);
        for (std::thread& reader : readers) reader.join();
        EXPECT_EQ(pressed_in_menu.load(), 0) << "a read during an open menu saw a button";
    }
    shutdown();
    install_menu_routing({});
    pump_detail::set_menu_hooks({});
    pump_detail::set_tick_source(nullptr);
    pump_detail::set_quit_action(nullptr);
    routing_detail::reset_routing();
}

}  // namespace
}  // namespace kesvara::platform
