// A subject and its baseline timed in alternating blocks inside one
// benchmark, so that both see the same load on the machine: each iteration
// runs `block` calls of the subject and then `block` calls of the baseline.
// The counter named `ratio` (or the name given) is the subject's time over the
// baseline's; `subject_us` and `baseline_us` are the mean times of one call.
// Work done on the calling thread alone is timed by that thread's CPU clock,
// which other processes on a busy core do not inflate; work that waits for
// other threads is timed by the wall clock.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <string>

namespace bench_timing {

enum class Timing { ThreadCpu, Wall };

struct AlternatingTotals {
    std::chrono::nanoseconds subject{};
    std::chrono::nanoseconds baseline{};
    double calls = 0.0;
};

inline std::chrono::nanoseconds now(Timing timing) {
    if (timing == Timing::Wall) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

inline void reportAlternating(benchmark::State& state, const AlternatingTotals& totals,
                              const std::string& ratioName = "ratio") {
    using Micro = std::chrono::duration<double, std::micro>;
    if (totals.calls == 0.0 || totals.baseline.count() == 0) return;
    state.counters[ratioName] = double(totals.subject.count()) / double(totals.baseline.count());
    state.counters["subject_us"] = Micro(totals.subject).count() / totals.calls;
    state.counters["baseline_us"] = Micro(totals.baseline).count() / totals.calls;
}

// For benchmarks with untimed preparation between the two: each iteration
// times one subject section and one baseline section.
class AlternatingTimer {
public:
    explicit AlternatingTimer(Timing timing = Timing::ThreadCpu) : timing_(timing) {}

    template <typename F>
    void subject(F&& f) {
        totals_.subject += timed(f);
        totals_.calls += 1.0;
    }

    template <typename F>
    void baseline(F&& f) {
        totals_.baseline += timed(f);
    }

    void report(benchmark::State& state, const std::string& ratioName = "ratio") const {
        reportAlternating(state, totals_, ratioName);
    }

private:
    template <typename F>
    std::chrono::nanoseconds timed(F& f) {
        const std::chrono::nanoseconds start = now(timing_);
        f();
        return now(timing_) - start;
    }

    Timing timing_;
    AlternatingTotals totals_;
};

template <typename Subject, typename Baseline>
void alternate(benchmark::State& state, Subject&& subject, Baseline&& baseline, int block = 1,
               const std::string& ratioName = "ratio", Timing timing = Timing::ThreadCpu) {
    AlternatingTotals totals;
    for (auto _ : state) {
        const std::chrono::nanoseconds t0 = now(timing);
        for (int i = 0; i < block; i++) subject();
        const std::chrono::nanoseconds t1 = now(timing);
        for (int i = 0; i < block; i++) baseline();
        const std::chrono::nanoseconds t2 = now(timing);
        totals.subject += t1 - t0;
        totals.baseline += t2 - t1;
        totals.calls += block;
    }
    reportAlternating(state, totals, ratioName);
}

}  // namespace bench_timing
