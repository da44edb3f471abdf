// The storage screens' process-wide flags driven from two guest threads of
// the console's scheduler that hand the guest over to each other through
// message queues, reaching the screen routines through the game's own
// get_function: the first visit starts the pass on one, the other sees it,
// ends it, and the first sees it ended.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "guest/guest_memory.hpp"
#include "kesvara/port_hooks.hpp"
#include "kesvara/storage_screens.hpp"
#include "screen_test_game.hpp"
#include "support/guest_thread_fixture.hpp"

namespace {

using screen_test::fakes;

constexpr std::uint32_t state = 0x802B4819u;
constexpr std::uint32_t resource = 0x802B4174u;

// Calls a routine by its guest address on the calling guest thread's stack.
void call(std::uint8_t* rdram, guest_context* ctx, std::uint32_t address, std::uint32_t a0 = 0,
          std::uint32_t a1 = 0) {
    const gpr sp = ctx->r29;
    ctx->r4 = static_cast<gpr>(static_cast<std::int32_t>(a0));
    ctx->r5 = static_cast<gpr>(static_cast<std::int32_t>(a1));
    get_function(address)(rdram, ctx);
    ctx->r29 = sp;
}

TEST(StorageThreads, TheFlagsPassBetweenGuestThreadsThatTakeTurns) {
    screen_test::add(test_support::fake_resident_section(
        0x100000u, fakes<0x8000C174u, 0x8000C474u, 0x8000C5E4u, 0x8000CC5Cu, 0x8000CD3Cu, 0x80041A44u>()));
    screen_test::add(test_support::fake_overlay_section(0x2DEE70u, 0x801AD820u, 0x20000u, fakes<0x801B3960u>()));
    screen_test::add(test_support::fake_overlay_section(0x481680u, 0x802B1070u, 0x4000u,
                                                        fakes<0x802B1CC8u, 0x802B2144u, 0x802B2868u>()));
    kesvara::install_port_hooks();
    static kesvara::PalStorageProfile profile{};
    profile.resource = {true, resource, {}};
    for (std::uint32_t i = 0; i < 11; ++i) profile.resource.words[i] = 0x01010101u * (i + 1);
    kesvara::storage_detail::use_pal_storage_profile(&profile);

    harness::GuestWorld world;
    std::uint8_t* const rdram = world.rdram();
    runtime::write_u32(rdram, 0x8009E02Cu, 0x8013B418u);
    runtime::write_u32(rdram, 0x80143D6Cu, resource);
    for (std::uint32_t i = 0; i < 11; ++i) runtime::write_u32(rdram, resource + 4 * i, 0x01010101u * (i + 1));
    runtime::write_u8(rdram, 0x8012E167u, 4);
    runtime::write_u8(rdram, state, 1);

    const std::int32_t to_first = world.queue(1);
    const std::int32_t to_second = world.queue(1);
    // What each thread saw, in its own order: 1 for a pass in progress, and on
    // the second thread whether the routine was asked for the pass's count.
    std::vector<int> first_seen, second_seen;
    auto loading = [&] { return kesvara_pal_storage_loading(rdram) ? 1 : 0; };

    world.boot(10, [&](std::uint8_t* r, guest_context* ctx) {
        const std::int32_t second = world.create(2, 10, [&](std::uint8_t* r2, guest_context* ctx2) {
            world.recv(to_second, nullptr, 1);
            second_seen.push_back(loading());
            screen_test::calls.clear();
            call(r2, ctx2, 0x801B3960u, 0x802B22F8u, 9);
            second_seen.push_back(screen_test::calls.back().a1 == 1 ? 1 : 0);
            runtime::write_u8(r2, state, 9);  // a state outside the pass ends it
            second_seen.push_back(loading());
            world.send(to_first, 0, 1);
            world.recv(to_second, nullptr, 1);
        });
        world.start(second);
        call(r, ctx, 0x802B1CC8u);  // the first visit starts the pass
        first_seen.push_back(loading());
        world.send(to_second, 0, 1);
        world.recv(to_first, nullptr, 1);
        first_seen.push_back(loading());
        call(r, ctx, 0x802B1CC8u);  // a second visit never starts it again
        runtime::write_u8(r, state, 1);
        first_seen.push_back(loading());
        world.done();
    });
    world.wait_done();
    world.shutdown();
    EXPECT_FALSE(harness::overlap_seen());
    EXPECT_EQ(first_seen, (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(second_seen, (std::vector<int>{1, 1, 0}));
}

}  // namespace
