/*
 * Drives the event pump from the main thread while a second thread keeps reading ports, requesting
 * rumble and reading settings. Each turn queues one Alt+Enter press and calls update, which flips
 * the fullscreen setting; the stubbed request returns 0 and leaves the window alone. The guest is
 * stopped and joined before shutdown, so its reads never overlap the teardown.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "event_pump_internal.hpp"
#include "input_ports_internal.hpp"
#include "support/virtual_display.hpp"

namespace kesvara::platform {
namespace {

void push_alt_enter() {
    // The release follows each press, so the next turn's key down is a new press and not a held
    // key.
    for (const Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
        SDL_Event event{};
        event.type = type;
        event.key.keysym.scancode = SDL_SCANCODE_RETURN;
        event.key.keysym.mod = KMOD_LALT;
        event.key.windowID = SDL_GetWindowID(window());
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
}

// Guest threads read the ports and the settings while the main thread turns
// the pump and flips the fullscreen setting.
TEST(EventPumpThreads, GuestReadsAndSettingsReadersRunBesideTheTurns) {
    test_support::VirtualDisplay::shared();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    pump_detail::set_quit_action([] {});
    pump_detail::set_fullscreen_request([](SDL_Window*, bool) { return 0; });
    set_render_settings({});
    initialize();

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread guest([&] {
        while (!stop.load()) {
            std::uint16_t buttons = 0;
            float x = 0.0f, y = 0.0f;
            for (int port = 0; port < 4; ++port) get_input(port, &buttons, &x, &y);
            rumble(0, true);
            (void)device(1);
            (void)kesvara_filter_2d_enabled();
            (void)render_settings();
            reads.fetch_add(1);
        }
    });

    constexpr int presses = 41;
    // Turn 0 waits for one full guest round, so the other 40 turns have a running reader beside
    // them. Starting from off, 41 flips end on.
    for (int turn = 0; turn < presses; ++turn) {
        push_alt_enter();
        update(nullptr);
        while (turn == 0 && reads.load() == 0) std::this_thread::yield();
    }
    stop.store(true);
    guest.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_TRUE(render_settings().fullscreen) << "an odd number of presses";

    shutdown();
    pump_detail::set_quit_action(nullptr);
    pump_detail::set_fullscreen_request(nullptr);
    set_render_settings({});
}

}  // namespace
}  // namespace kesvara::platform
