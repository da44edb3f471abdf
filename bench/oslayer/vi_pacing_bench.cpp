// VI pacing on the real clock: how regular the VI Thread's wake-ups are. One
// run paces the given number of VIs exactly as the VI Thread does and reports
// the mean period (target 20 ms) and the lateness of the wake-ups behind
// their deadlines. Arg 3000 is one minute of VIs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "events_internal.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

// The steady VI clock, noting each deadline and when the sleep really ended.
class MeasuringClock final : public oslayer::internal::ViClock {
public:
    explicit MeasuringClock(std::size_t vis) {
        deadlines.reserve(vis);
        wakes.reserve(vis);
    }
    clock_type::time_point start() const override { return base().start(); }
    clock_type::time_point now() const override { return base().now(); }
    void sleep_until(clock_type::time_point deadline) const override {
        base().sleep_until(deadline);
        wakes.push_back(clock_type::now());
        deadlines.push_back(deadline);
    }
    std::uint32_t speed() const override { return base().speed(); }

    mutable std::vector<clock_type::time_point> deadlines;
    mutable std::vector<clock_type::time_point> wakes;

private:
    static const oslayer::internal::ViClock& base() { return oslayer::internal::steady_vi_clock(); }
};

void BM_ViPacing(benchmark::State& state) {
    const auto vis = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        MeasuringClock clock(vis);
        // Start from the VI that is due next, as a VI Thread that has been running would.
        const auto since = clock.now() - clock.start();
        std::uint64_t ordinal =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()) * 50 /
                1'000'000'000 +
            1;
        for (std::size_t i = 0; i < vis; ++i) ordinal = oslayer::internal::wait_for_vi(clock, ordinal);

        const auto span = std::chrono::duration<double, std::milli>(clock.wakes.back() - clock.wakes.front());
        state.SetIterationTime(span.count() / 1000.0);
        std::vector<double> lateness_us;
        lateness_us.reserve(vis);
        for (std::size_t i = 0; i < vis; ++i)
            lateness_us.push_back(std::chrono::duration<double, std::micro>(clock.wakes[i] - clock.deadlines[i]).count());
        std::sort(lateness_us.begin(), lateness_us.end());
        state.counters["mean_period_ms"] = span.count() / static_cast<double>(vis - 1);
        state.counters["p50_late_us"] = lateness_us[lateness_us.size() / 2];
        state.counters["p99_late_us"] = lateness_us[lateness_us.size() * 99 / 100];
        state.counters["max_late_us"] = lateness_us.back();
    }
}
BENCHMARK(BM_ViPacing)->Arg(250)->Arg(3000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

#include "guest/guest.h"

// No guest code runs here.
extern "C" guest_function* get_function(uint32_t) { return nullptr; }
