// An applied football stage hook (the port's sample and preferences read,
// the steady trace, the sample lent on the stack and put back) against two
// uncontended mutex round trips and a 300-byte copy, timed in alternating
// blocks so both see the same load: `ratio` is the hook's time over theirs.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "input_ports_internal.hpp"
#include "kesvara/pal_football_input.hpp"
#include "support/allocation_counter.hpp"
#include "support/synthetic_football_input.hpp"

namespace {

std::atomic<std::uint64_t>& allocations = test_support::allocation_counter::allocations;
[[maybe_unused]] const bool counting_on = (test_support::allocation_counter::counting = true);

int stage_calls = 0;
void stage(std::uint8_t*, guest_context*) { ++stage_calls; }

struct Match {
    test_support::SyntheticGuestRam ram;
    Match() {
        test_support::set_football_match(ram);
        kesvara::platform::install_port_preference_access();
        {
            std::lock_guard lock(kesvara::platform::input_detail::input_mutex());
            kesvara::platform::Port& port = kesvara::platform::input_detail::ports()[0];
            port.football_si_input = {0x84, 0x80, 1, true};
            port.football_scheme = kesvara::ControllerScheme::type1;
        }
        // The entry and the applied situation are traced once, before timing.
        guest_context ctx = test_support::football_context(0);
        kesvara::run_football_controller_stage(ram.rdram(), &ctx, stage, 0x801D4880u);
        if (kesvara::pal_football_input_result() != kesvara::PalFootballInputResult::applied) std::abort();
    }
};

Match& match() {
    static Match instance;
    return instance;
}

void BM_AppliedStageHook(benchmark::State& state) {
    Match& m = match();
    std::mutex first, second;
    std::array<std::uint8_t, 300> from{}, to{};
    using Clock = std::chrono::steady_clock;
    Clock::duration hook_time{}, floor_time{};
    constexpr int block = 64;
    std::size_t calls = 0;
    // The hook puts sp back; the context is the game thread's own, not made per call.
    guest_context ctx = test_support::football_context(0);
    const std::uint64_t before = allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < block; ++i) {
            kesvara::run_football_controller_stage(m.ram.rdram(), &ctx, stage, 0x801D4880u);
            benchmark::DoNotOptimize(ctx);
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < block; ++i) {
            first.lock();
            first.unlock();
            second.lock();
            benchmark::DoNotOptimize(from);
            std::memcpy(to.data(), from.data(), to.size());
            benchmark::DoNotOptimize(to);
            second.unlock();
        }
        const auto t2 = Clock::now();
        hook_time += t1 - t0;
        floor_time += t2 - t1;
        calls += block;
    }
    const std::uint64_t made = allocations.load(std::memory_order_relaxed) - before;
    state.counters["allocations"] = static_cast<double>(made);
    if (made != 0) state.SkipWithError("the hook allocated");
    if (kesvara::pal_football_input_result() != kesvara::PalFootballInputResult::applied)
        state.SkipWithError("the hook did not translate");
    state.counters["ratio"] = static_cast<double>(hook_time.count()) / static_cast<double>(floor_time.count());
    state.counters["hook_ns"] =
        std::chrono::duration<double, std::nano>(hook_time).count() / static_cast<double>(calls);
    state.counters["floor_ns"] =
        std::chrono::duration<double, std::nano>(floor_time).count() / static_cast<double>(calls);
}
BENCHMARK(BM_AppliedStageHook);

}  // namespace
