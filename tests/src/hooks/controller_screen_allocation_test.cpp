// The controller screen's test and hooks make no heap allocation once
// running: the screen test runs in every frame of the overlay pass, also in a
// build whose game has no controller screen, and the hooks in every frame of
// the screen. Counted by a replaced global operator new, so this runs as a
// binary of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "controller_game/controller_game.hpp"
#include "guest/guest.h"
#include "kesvara/controller_screen_hooks.hpp"
#include "kesvara/football_controller_editor.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "kesvara/port_hooks.hpp"
#include "kesvara/port_preferences.hpp"
#include "support/allocation_counter.hpp"
#include "support/synthetic_guest_ram.hpp"

// The controller game carries no osPfsInitPak of its own; the pak hook, which
// alone calls it, is not used here.
extern "C" void kesvara_original_80060DD0(std::uint8_t*, guest_context*) { std::abort(); }

namespace {

using namespace controller_game;
namespace counter = test_support::allocation_counter;

std::array<kesvara::platform::PortPreferences, 4> live_ports;

std::uint64_t allocations_of(const auto& body) {
    counter::allocations = 0;
    counter::counting = true;
    body();
    counter::counting = false;
    return counter::allocations.load();
}

TEST(ControllerScreenAllocations, SteadyScreenTestsAndHooksAllocateNothing) {
    test_support::SyntheticGuestRam ram;
    show_screen(ram);
    // Before the game's sections are registered the screen test finds no
    // screen, every time without allocating.
    EXPECT_FALSE(kesvara::original_controller_screen(ram.rdram(), true));
    EXPECT_EQ(allocations_of([&] {
                  for (int frame = 0; frame < 4; ++frame) (void)kesvara::original_controller_screen(ram.rdram(), true);
              }),
              0u);

    kesvara::register_generated_sections(kesvara::section_registry());
    kesvara::install_port_hooks();
    for (auto& port : live_ports) port = kesvara::platform::default_port_preferences();
    kesvara::platform::set_port_preference_access({[] { return live_ports; }, nullptr});
    load(screen_rom);
    guest_context ctx{};
    ctx.r29 = static_cast<gpr>(static_cast<std::int32_t>(0x80400000u));
    const auto frame = [&] {
        EXPECT_TRUE(kesvara::original_controller_screen(ram.rdram(), true));
        get_function(update)(ram.rdram(), &ctx);
        select(ram, 1, 1);
        get_function(next)(ram.rdram(), &ctx);
        get_function(previous)(ram.rdram(), &ctx);
        get_function(confirm)(ram.rdram(), &ctx);
    };
    frame();  // opens the editing pass
    EXPECT_TRUE(kesvara::football_controller_editor().snapshot().active);
    EXPECT_EQ(allocations_of([&] {
                  for (int i = 0; i < 4; ++i) frame();
              }),
              0u);
}

}  // namespace
