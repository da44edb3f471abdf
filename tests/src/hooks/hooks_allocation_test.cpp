// The timing, detail and tracking hooks make no heap allocation once running:
// a second round of every hook over the game's routines, with the trackers as
// the program has them before they are configured, allocates nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "guest/guest.h"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/port_hooks.hpp"
#include "support/allocation_counter.hpp"
#include "support/fake_game_routines.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace {

namespace counter = test_support::allocation_counter;

// The body is empty, so whatever a round allocates comes from the dispatch and the hooks around
// the routine.
void game_routine(std::uint8_t*, guest_context*) {}

TEST(HookAllocations, SteadyHooksAllocateNothing) {
    const std::vector<std::uint32_t> resident_hooks = {
        0x80008A54u, 0x80008C30u, 0x8001D480u, 0x80023344u, 0x80025910u, 0x80025958u, 0x80025D70u,
        0x8002AC08u, 0x8002AD28u, 0x8002AE80u, 0x80041B50u, 0x80048528u, 0x80048660u};
    std::vector<test_support::FakeRoutine> routines;
    for (std::uint32_t address : resident_hooks) routines.push_back({address, game_routine});
    // Registered so that a lookup can find it, but left out of the addresses the rounds call.
    routines.push_back({0x80008CBCu, game_routine});
    const auto resident = test_support::fake_resident_section(0x50000u, routines);
    const auto clock = test_support::fake_overlay_section(
        0x287AB0u, 0x801DB100u, 0x2000u, {{0x801DB94Cu, game_routine}, {0x801DC14Cu, game_routine}});
    const auto ball = test_support::fake_overlay_section(0x376010u, 0x802A4380u, 0x2000u, {{0x802A472Cu, game_routine}});
    for (const test_support::FakeSection* section : {&resident, &clock, &ball}) {
        test_support::register_fake_section(kesvara::section_registry(), *section);
        test_support::load_fake_section(kesvara::section_registry(), *section);
    }
    kesvara::install_port_hooks();

    test_support::SyntheticGuestRam ram;
    // A clock the game's initialisation leaves in the verified layout.
    for (std::uint32_t address : {0x8012DDD6u, 0x8012DDDAu}) ram.set_half(address, 10);
    for (std::uint32_t address : {0x8012DDD8u, 0x8012DDDCu}) ram.set_half(address, 25);
    ram.set_word(0x8009E02Cu, 0x8013B418u);
    std::vector<std::uint32_t> hooks = resident_hooks;
    hooks.insert(hooks.end(), {0x801DB94Cu, 0x801DC14Cu, 0x802A472Cu});

    auto round = [&] {
        for (std::uint32_t address : hooks) {
            // Every call starts from a zeroed context, so no hook sees registers that another one
            // left behind.
            guest_context ctx{};
            // The cast through int32_t sign-extends the address: in a 64-bit register 0x80400000
            // becomes 0xFFFFFFFF80400000.
            ctx.r29 = static_cast<gpr>(static_cast<std::int32_t>(0x80400000u));
            ctx.r4 = static_cast<gpr>(static_cast<std::int32_t>(0x80150000u));
            get_function(address)(ram.rdram(), &ctx);
        }
    };
    // This round is not counted, which leaves room for storage that is set up on first use and
    // then kept.
    round();
    // The total is cleared before counting starts, and the address list is already built, so only
    // the second round is measured.
    counter::allocations.store(0);
    counter::counting.store(true);
    round();
    // Counting stops before the expectation, because GoogleTest may allocate for its own work.
    counter::counting.store(false);
    EXPECT_EQ(counter::allocations.load(), 0u);
}

}  // namespace
