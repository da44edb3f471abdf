// The match-clock adjuster's own work around one tick (snapshot before, the
// comparison after), against reading the four counters and writing them back
// directly (the goal: at most 2 times).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "guest/guest_memory.hpp"
#include "kesvara/match_clock.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace {

constexpr std::uint32_t counters[4] = {0x8012DDD6u, 0x8012DDD8u, 0x8012DDDAu, 0x8012DDDCu};

struct Setup {
    Setup() {
        ram.set_half(counters[0], 20);
        ram.set_half(counters[1], 25);
        ram.set_half(counters[2], 20);
        ram.set_half(counters[3], 25);
        if (!clock.reset_after_init(ram.span())) std::abort();
        // Mid-unit: no tick here wraps.
        ram.set_half(counters[1], 12);
        ram.set_half(counters[3], 12);
    }
    test_support::SyntheticGuestRam ram;
    kesvara::NtscMatchClock clock;
};

void BM_DirectCounters(benchmark::State& state) {
    Setup s;
    std::uint8_t* rdram = s.ram.rdram();
    for (auto _ : state) {
        for (std::uint32_t address : counters) {
            std::uint16_t value = runtime::read_u16(rdram, address);
            benchmark::DoNotOptimize(value);
            runtime::write_u16(rdram, address, value);
        }
        benchmark::ClobberMemory();
    }
}

void BM_ClockTickWork(benchmark::State& state) {
    Setup s;
    for (auto _ : state) {
        const kesvara::NtscMatchClock::Snapshot snapshot = s.clock.before_tick(s.ram.span());
        benchmark::DoNotOptimize(s.clock.after_tick(s.ram.span(), snapshot));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_DirectCounters);
BENCHMARK(BM_ClockTickWork);

}  // namespace
