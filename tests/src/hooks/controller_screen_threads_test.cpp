// The controller-screen hooks on the game's thread against the main thread's
// use of the same state: the main thread takes the editor's snapshots as the
// platform's update does, feeds the free-binding sample, reads the live port
// preferences and installs a changed vibration as the Remap Gamepad save does,
// while the game's thread steps, confirms, saves and edits through the hooks.
// The platform's own port access and locks are used throughout.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "controller_game/controller_game.hpp"
#include "guest/guest.h"
#include "input_ports_internal.hpp"
#include "kesvara/controller_screen_editor.hpp"
#include "kesvara/football_controller_editor.hpp"
#include "kesvara/input_preferences.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "kesvara/port_hooks.hpp"
#include "kesvara/port_preferences.hpp"
#include "runtime/config_path.hpp"
#include "support/synthetic_guest_ram.hpp"
#include "support/temp_dir.hpp"

// The controller game carries no osPfsInitPak of its own; the pak hook, which
// alone calls it, is not used here.
extern "C" void kesvara_original_80060DD0(std::uint8_t*, guest_context*) { std::abort(); }

namespace {

using namespace controller_game;
using kesvara::ControllerScheme;

void call(test_support::SyntheticGuestRam& ram, std::uint32_t address) {
    guest_context ctx{};
    ctx.r29 = static_cast<gpr>(static_cast<std::int32_t>(0x80400000u));
    get_function(address)(ram.rdram(), &ctx);
}

TEST(ControllerScreenThreads, TheMainThreadUsesTheEditorAndPortsWhileTheGameThreadRunsTheHooks) {
    const test_support::TempDir root;
    runtime::register_config_path(root.path());
    kesvara::register_generated_sections(kesvara::section_registry());
    kesvara::install_port_hooks();
    kesvara::platform::install_port_preference_access();
    {
        kesvara::InputPreferences start = kesvara::capture_input_preferences();
        start.ports[3].football_scheme = ControllerScheme::free;
        kesvara::apply_input_preferences(start);
    }
    load(screen_rom);
    test_support::SyntheticGuestRam ram;
    show_screen(ram);

    constexpr std::uint32_t rounds = 48;
    std::atomic<bool> finished{false};
    std::array<std::uint8_t, 4> confirmed{};
    std::thread game([&] {
        for (std::uint32_t round = 0; round < rounds; ++round) {
            const std::uint32_t port = round % 4;
            select(ram, port, 1);
            call(ram, round % 3 == 0 ? previous : next);
            call(ram, confirm);  // the type choice: opens the free-binding editor on a free scheme
            call(ram, update);   // with the editor open, the pad's sample goes to the editor
            call(ram, update);
            // Closes the free-binding editor if it is open: a sample with nothing
            // held arms it, then finish.
            (void)kesvara::football_controller_editor().input({});
            (void)kesvara::football_controller_editor().input({0, true});
            if (round >= rounds - 4) {
                select(ram, port, 0);
                call(ram, confirm);
                confirmed[port] = ram.byte(ready(port));
            }
            if (round % 12 == 11) (void)kesvara::football_controller_editor().end();  // the screen left
        }
        finished.store(true);
    });

    std::uint64_t turns = 0;
    while (!finished.load() || turns < 200) {
        const kesvara::FootballEditorSnapshot snapshot = kesvara::football_controller_editor().snapshot();
        EXPECT_LE(snapshot.port, 3u);
        EXPECT_TRUE(snapshot.active || !snapshot.free_mode);
        for (const kesvara::FootballPortConfig& config : snapshot.ports)
            EXPECT_LE(static_cast<unsigned>(config.scheme), 5u);
        {
            std::lock_guard lock(kesvara::platform::input_detail::input_mutex());
            auto& sample = kesvara::platform::input_detail::ports()[snapshot.port].physical_input;
            sample = {};
            sample.next = turns % 2 == 1;
        }
        if (turns % 16 == 0) {
            kesvara::InputPreferences preferences = kesvara::capture_input_preferences();
            preferences.ports[1].vibration = !preferences.ports[1].vibration;
            kesvara::apply_input_preferences(preferences);
        }
        ++turns;
    }
    game.join();

    // The last four rounds confirmed each port on the game's thread, and the file holds a
    // valid setting for each.
    for (std::uint32_t port = 0; port < 4; ++port) EXPECT_EQ(confirmed[port], 1) << port;
    const kesvara::InputPreferences saved = kesvara::load_input_preferences(root.path());
    for (const auto& port : saved.ports) EXPECT_TRUE(kesvara::valid_football_bindings(port.free_football_bindings));
    EXPECT_FALSE(kesvara::controller_save_failed);
}

}  // namespace
