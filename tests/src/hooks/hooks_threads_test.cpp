// The timing, detail and tracking hooks driven from two guest threads of the
// console's scheduler that take turns: the match-clock adjuster, which keeps
// no lock, sees every tick of both threads in order, and the hooks share the
// process's adjuster, dispatcher and trackers without a data race.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "guest/guest.h"
#include "guest/guest_memory.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/match_clock.hpp"
#include "kesvara/port_hooks.hpp"
#include "oslayer/callbacks.hpp"
#include "oslayer/message_queues.hpp"
#include "oslayer/threads.hpp"
#include "support/fake_game_routines.hpp"
#include "support/guest_memory.hpp"
#include "support/process.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace {

// The clock is two pairs of adjacent halfwords, each a unit count followed by the ticks left in
// that unit.
constexpr std::uint32_t first_units = 0x8012DDD6u;
constexpr std::uint32_t first_ticks = 0x8012DDD8u;
constexpr std::uint32_t second_units = 0x8012DDDAu;
constexpr std::uint32_t second_ticks = 0x8012DDDCu;
constexpr std::uint32_t clock_init = 0x801DB94Cu;
constexpr std::uint32_t clock_tick = 0x801DC14Cu;

// Guest addresses of the scenario: the two threads' entries and the idle
// loop's, their records and stacks, and one queue per turn-taking thread.
constexpr std::uint32_t entry_a = 0x80001000u;
constexpr std::uint32_t entry_b = 0x80001100u;
constexpr std::uint32_t entry_idle = 0x80001200u;
// Signed, so that widening to a 64-bit guest address extends the sign bit.
constexpr std::int32_t record_a = 0x80200000;
constexpr std::int32_t record_b = 0x80200200;
constexpr std::int32_t record_idle = 0x80200400;
constexpr std::int32_t queue_a = 0x80200600;
constexpr std::int32_t queue_b = 0x80200700;
constexpr std::int32_t message = 0x80200800;

// Turns per thread; with two threads the clock gets 400 ticks in all.
constexpr int turns = 200;

// The hooks each turn runs, beside one clock tick.
constexpr std::uint32_t turn_hooks[] = {0x8002AC08u, 0x80025958u, 0x80025D70u, 0x80025910u, 0x8002AD28u,
                                        0x8001D480u, 0x80041B50u, 0x80048660u};

// Set by guest thread A and polled by the host thread; the release and acquire pair makes the
// guest's last memory writes visible to the host's checks.
std::atomic<bool> finished{false};

std::uint16_t half(std::uint8_t* rdram, std::uint32_t address) { return runtime::read_u16(rdram, address); }

// The game's clock: both pairs count down 25 to 0, then the next unit.
void count_down(std::uint8_t* rdram, std::uint32_t units, std::uint32_t ticks) {
    // A unit lasts 26 calls: 25 take the ticks from 25 to 0, and the next lowers the unit and
    // reloads 25. When the last unit is used up the ticks stay at 0.
    const std::uint16_t t = half(rdram, ticks);
    if (t > 0) {
        runtime::write_u16(rdram, ticks, static_cast<std::uint16_t>(t - 1));
        return;
    }
    const auto u = static_cast<std::uint16_t>(half(rdram, units) - 1);
    runtime::write_u16(rdram, units, u);
    if (u > 0) runtime::write_u16(rdram, ticks, 25);
}
void game_clock_init(std::uint8_t* rdram, guest_context*) {
    for (std::uint32_t units : {first_units, second_units}) runtime::write_u16(rdram, units, 40);
    for (std::uint32_t ticks : {first_ticks, second_ticks}) runtime::write_u16(rdram, ticks, 25);
}
void game_clock_tick(std::uint8_t* rdram, guest_context*) {
    count_down(rdram, first_units, first_ticks);
    count_down(rdram, second_units, second_ticks);
}
void game_routine(std::uint8_t*, guest_context*) {}

// Calls a routine through the lookup, so an installed hook runs, on the calling thread's own
// context. The stack pointer is put back afterwards, so nothing a routine does to it carries over
// into the next call.
void call(std::uint32_t address, std::uint8_t* rdram, guest_context* ctx) {
    const gpr sp = ctx->r29;
    ctx->r4 = static_cast<gpr>(static_cast<std::int32_t>(0x80150000u));
    get_function(address)(rdram, ctx);
    ctx->r29 = sp;
}

// One tick and then the other hooks, so every turn moves the clock by exactly one tick whichever
// thread takes it.
void turn(std::uint8_t* rdram, guest_context* ctx) {
    call(clock_tick, rdram, ctx);
    for (std::uint32_t address : turn_hooks) call(address, rdram, ctx);
}

// Takes the first turn and then alternates with the other thread. The clock is initialised before
// the first send, and thread B ticks only after receiving, so no tick can come before the
// initialisation.
void thread_a(std::uint8_t* rdram, guest_context* ctx) {
    osStartThread(rdram, record_idle);
    osStartThread(rdram, record_b);
    call(clock_init, rdram, ctx);
    for (int i = 0; i < turns; ++i) {
        turn(rdram, ctx);
        // The last argument makes both calls block. Sending hands over the turn, and the receive
        // holds this thread until B has finished its own.
        osSendMesg(rdram, queue_b, 1, 1);
        osRecvMesg(rdram, queue_a, message, 1);
    }
    // Reached after B's answer to the last turn, so all 400 ticks are done and B is waiting on its
    // queue again.
    finished.store(true, std::memory_order_release);
    // Nobody sends again, so the thread parks here instead of returning from its entry.
    osRecvMesg(rdram, queue_a, message, 1);
}

void thread_b(std::uint8_t* rdram, guest_context* ctx) {
    for (;;) {
        osRecvMesg(rdram, queue_b, message, 1);
        turn(rdram, ctx);
        osSendMesg(rdram, queue_a, 1, 1);
    }
}

// Has the lowest priority, so it runs only while both turn-taking threads are blocked.
void idle(std::uint8_t* rdram, guest_context*) { pause_self(rdram); }

// Starts each guest thread on a fresh context holding its stack pointer and argument. The entry is
// found through the dispatch, which is why the three entries are registered as routines below.
void run_entry(std::uint8_t* rdram, std::uint64_t entry, std::uint64_t sp, std::uint64_t arg) {
    guest_context ctx;
    runtime::reset_context(&ctx);
    ctx.r29 = sp;
    ctx.r4 = arg;
    get_function(static_cast<std::uint32_t>(entry))(rdram, &ctx);
}

TEST(HooksThreads, TwoGuestThreadsTakingTurnsShareTheClockAdjuster) {
    // A child process keeps the installed hooks and entry runner out of other tests, and its end
    // disposes of the guest threads, which never return.
    const test_support::ChildResult result = test_support::run_in_child([] {
        test_support::GuestMemory memory;
        std::uint8_t* const rdram = memory.rdram();
        std::vector<test_support::FakeRoutine> routines{
            {entry_a, thread_a}, {entry_b, thread_b}, {entry_idle, idle}};
        for (std::uint32_t address : turn_hooks) routines.push_back({address, game_routine});
        const auto resident = test_support::fake_resident_section(0x50000u, routines);
        const auto clock = test_support::fake_overlay_section(
            0x287AB0u, 0x801DB100u, 0x2000u, {{clock_init, game_clock_init}, {clock_tick, game_clock_tick}});
        for (const test_support::FakeSection* section : {&resident, &clock}) {
            test_support::register_fake_section(kesvara::section_registry(), *section);
            test_support::load_fake_section(kesvara::section_registry(), *section);
        }
        kesvara::install_port_hooks();
        oslayer::threads::set_entry_runner(&run_entry);
        // Each queue holds one message, stored 0x20 bytes past its record. That is enough, since
        // only one turn is ever being handed over.
        osCreateMesgQueue(rdram, queue_a, queue_a + 0x20, 1);
        osCreateMesgQueue(rdram, queue_b, queue_b + 0x20, 1);
        osCreateThread(rdram, record_a, 1, static_cast<std::int32_t>(entry_a), 0, 0x80211000, 10);
        osCreateThread(rdram, record_b, 2, static_cast<std::int32_t>(entry_b), 0, 0x80221000, 10);
        osCreateThread(rdram, record_idle, 3, static_cast<std::int32_t>(entry_idle), 0, 0x80231000, 0);
        // Only A is started from the host; it starts the other two from guest code.
        osStartThread(rdram, record_a);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!finished.load(std::memory_order_acquire)) {
            // A lost turn would leave both threads blocked for good, so the deadline turns a hang
            // into a failure.
            CHILD_CHECK(std::chrono::steady_clock::now() < deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The same ticks on one thread, with an adjuster of its own.
        test_support::SyntheticGuestRam model;
        kesvara::NtscMatchClock adjuster;
        game_clock_init(model.rdram(), nullptr);
        CHILD_CHECK(adjuster.reset_after_init(model.span()));
        for (int i = 0; i < 2 * turns; ++i) {
            // The snapshot must be taken before the game's tick, since the adjuster compares the
            // clock on either side of it.
            const auto snapshot = adjuster.before_tick(model.span());
            game_clock_tick(model.rdram(), nullptr);
            CHILD_CHECK(adjuster.after_tick(model.span(), snapshot));
        }
        // A tick that was missed, repeated or overlapped by another would leave the threads' clock
        // different from the replay.
        for (std::uint32_t address : {first_units, first_ticks, second_units, second_ticks})
            CHILD_CHECK_EQ(half(rdram, address), model.half(address));
        // Some units were shortened on the way: the game's own count is behind.
        test_support::SyntheticGuestRam plain;
        // Unadjusted, 400 ticks are 15 whole units of 26 and 10 more, which leaves 25 units and 15
        // ticks. A different tick count shows that the hooks really adjusted the clock.
        game_clock_init(plain.rdram(), nullptr);
        for (int i = 0; i < 2 * turns; ++i) game_clock_tick(plain.rdram(), nullptr);
        CHILD_CHECK(half(rdram, first_ticks) != plain.half(first_ticks));
    });
    test_support::expect_no_sanitizer_report(result);
    EXPECT_EQ(result.exit_status, 0) << result.stdout_text << result.stderr_text;
    EXPECT_EQ(result.stderr_text.find("[Timing]"), std::string::npos);
}

}  // namespace
