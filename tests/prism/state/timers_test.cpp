/*
 * Checks time differences, the precise sleep, thread helpers and the elapsed and profiling timers.
 * The precise sleep runs on a scripted clock that moves only when it is read or slept on, which
 * makes its step counts and statistics repeatable. It sleeps while the remaining time exceeds a
 * learned estimate, then reads the clock until the target is reached; the statistics object passed
 * in carries that estimate from call to call. The elapsed and profiling timers run on the real
 * clock, so their measured times are compared with bounds sampled around them.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "prism/prism_common.hpp"
#include "prism_common_internal.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
using Prism::ElapsedTimer;
using Prism::ProfilingTimer;
using Prism::Timer;

TEST(Timer, DeltaMicrosecondsTruncatesTowardZero) {
    const Timer::TimePoint t0 = Timer::current();
    EXPECT_EQ(Timer::deltaMicroseconds(t0, t0 + 1999ns), 1);
    // Minus 1.999 µs becomes -1; rounding down would give -2.
    EXPECT_EQ(Timer::deltaMicroseconds(t0, t0 - 1999ns), -1);
    EXPECT_EQ(Timer::deltaMicroseconds(t0, t0 + 999ns), 0);
    EXPECT_EQ(Timer::deltaMicroseconds(t0, t0 + 5s), 5000000);
    EXPECT_EQ(Timer::deltaMicroseconds(t0, t0), 0);
}

TEST(Timer, TheClockIsSteady) {
    static_assert(Timer::Clock::is_steady);
    Timer::initialize();
    const Timer::TimePoint a = Timer::current();
    const Timer::TimePoint b = Timer::current();
    // Two readings in a row may be equal, so the test allows no difference between them.
    EXPECT_LE(a, b);
}

// A clock the test scripts: each reading costs one nanosecond, each sleep
// step takes the next scripted duration (100 µs once the script runs out).
class ScriptedClock final : public Prism::detail::PreciseSleepClock {
public:
    // Starting at one hour leaves room for targets that lie before the current time.
    Timer::TimePoint time = Timer::TimePoint(1h);
    std::deque<std::chrono::nanoseconds> steps;
    int reads = 0;
    int sleeps = 0;

    // Returns the time from before the added nanosecond. After a sleep returns, time - 1ns is
    // therefore the last reading, which the tests compare with the target.
    Timer::TimePoint now() override {
        reads++;
        const Timer::TimePoint value = time;
        time += 1ns;
        return value;
    }
    void sleepStep() override {
        sleeps++;
        std::chrono::nanoseconds step = 100us;
        if (!steps.empty()) {
            step = steps.front();
            steps.pop_front();
        }
        time += step;
    }
};

TEST(PreciseSleep, APastTargetReturnsAtOnce) {
    ScriptedClock clock;
    Prism::detail::PreciseSleepStatistics statistics;
    Prism::detail::preciseSleepUntil(clock.time - 1ms, statistics, clock);
    // One reading is enough to see that the target has passed, so neither a sleep step nor a
    // second reading follows.
    EXPECT_EQ(clock.reads, 1);
    EXPECT_EQ(clock.sleeps, 0);
    Prism::detail::preciseSleepUntil(clock.time, statistics, clock);  // already reached when read
    EXPECT_EQ(clock.reads, 2);
    EXPECT_EQ(clock.sleeps, 0);

    // The thread's own statistics: a past target neither sleeps nor spins.
    Timer::preciseSleepUntil(Timer::current() - 1s);
}

TEST(PreciseSleep, A50MicrosecondTargetOnlySpins) {
    ScriptedClock clock;
    Prism::detail::PreciseSleepStatistics statistics;
    // 50 µs is below the starting estimate of 100 µs, so even one sleep step could overshoot.
    const Timer::TimePoint target = clock.time + 50us;
    Prism::detail::preciseSleepUntil(target, statistics, clock);
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_GE(clock.time - 1ns, target) << "returns once a reading reaches the target";
    EXPECT_LE(clock.time - 2ns, target) << "and not later";
    // The statistics start with a count of 1 and a mean of 0.0001 s; spinning adds no sample to
    // them.
    EXPECT_EQ(statistics.fixedSleepTotalCount, 1);
    EXPECT_EQ(statistics.mean, 0.0001);
    EXPECT_EQ(statistics.fixedSleepEstimate, 0.0001);
}

TEST(PreciseSleep, ALongStepShortensTheWaitButIsNoSample) {
    ScriptedClock clock;
    Prism::detail::PreciseSleepStatistics statistics;
    clock.steps = {5ms};
    // After the 5 ms step about 50 µs remain, less than the 100 µs estimate, so spinning covers
    // the rest. The step is too long to count as a sample, so the statistics keep their starting
    // values.
    const Timer::TimePoint target = clock.time + 5050us;
    Prism::detail::preciseSleepUntil(target, statistics, clock);
    EXPECT_EQ(clock.sleeps, 1) << "the 5 ms step left less than the estimate";
    EXPECT_GE(clock.time - 1ns, target);
    EXPECT_EQ(statistics.fixedSleepTotalCount, 1);
    EXPECT_EQ(statistics.mean, 0.0001);
    EXPECT_EQ(statistics.m2, 0.0);
    EXPECT_EQ(statistics.fixedSleepEstimate, 0.0001);
}

// Running mean and squared deviations of the short steps, as the test computes them.
struct Expected {
    // The count starts at 1 for the assumed 100 µs mean, which keeps the divisor count - 1 above
    // zero from the first sample on.
    std::int64_t count = 1;
    double mean = 0.0001, m2 = 0.0, estimate = 0.0001;

    // Updates the mean and the squared deviations without storing samples. delta must be taken
    // from the old mean and the second factor from the new one. For a first sample of 150 µs the
    // mean becomes 125 µs, m2 is 50 x 25 = 1250, and the estimate is 125 + 2 x 35.4, about 196 µs.
    void add(double observed) {
        count++;
        const double delta = observed - mean;
        mean += delta / double(count);
        m2 += delta * (observed - mean);
        estimate = mean + 2.0 * std::sqrt(m2 / double(count - 1));
    }
};

TEST(PreciseSleep, ShortStepsTeachTheEstimate) {
    ScriptedClock clock;
    Prism::detail::PreciseSleepStatistics statistics;
    clock.steps = {150us, 90us, 3ms, 120us};
    const Timer::TimePoint start = clock.time;
    const Timer::TimePoint target = start + 2ms;
    Prism::detail::preciseSleepUntil(target, statistics, clock);

    // Each observed step is the scripted one plus the nanosecond of one reading.
    Expected expected;
    // Follows the expected sleeps in seconds. After 150 and 90 µs about 1760 µs remain against an
    // estimate near 178 µs, so the 3 ms step is still taken; it drives the remainder below zero
    // and the 120 µs step is never used.
    double remaining = 0.002;
    int steps = 0;
    for (double step : {150e-6, 90e-6, 3e-3, 120e-6}) {
        if (!(remaining > expected.estimate)) break;
        const double observed = step + 1e-9;
        // Steps of 2 ms or more are left out of the statistics but still shorten the remaining
        // time. This limit only happens to equal the target distance above.
        if (observed < 0.002) expected.add(observed);
        remaining -= observed;
        steps++;
    }
    ASSERT_EQ(clock.sleeps, steps);
    EXPECT_EQ(steps, 3) << "the 3 ms step ends the sleeping";
    EXPECT_EQ(statistics.fixedSleepTotalCount, expected.count);
    // The comparison allows a small tolerance because clock differences and the test's sums round
    // differently in floating point.
    EXPECT_NEAR(statistics.mean, expected.mean, 1e-12);
    EXPECT_NEAR(statistics.m2, expected.m2, 1e-15);
    EXPECT_NEAR(statistics.fixedSleepEstimate, expected.estimate, 1e-12);
    EXPECT_GE(clock.time - 1ns, target);
}

TEST(PreciseSleep, StatisticsCarryOverBetweenCalls) {
    ScriptedClock clock;
    Prism::detail::PreciseSleepStatistics statistics;
    Prism::detail::preciseSleepUntil(clock.time + 1ms, statistics, clock);
    const std::int64_t afterFirst = statistics.fixedSleepTotalCount;
    EXPECT_GT(afterFirst, 1);
    Prism::detail::preciseSleepUntil(clock.time + 1ms, statistics, clock);
    // Both calls see the same 100 µs steps, so a second call that started from fresh statistics
    // would end at the same count as the first, not a higher one.
    EXPECT_GT(statistics.fixedSleepTotalCount, afterFirst);
}

TEST(Thread, SleepRequestSplitsSecondsAndNanoseconds) {
    // The nanosecond part of a timespec must stay below one billion, so 1500 ms has to become 1 s
    // plus 500,000,000 ns.
    const timespec request = Prism::detail::sleepRequest(1500);
    EXPECT_EQ(request.tv_sec, 1);
    EXPECT_EQ(request.tv_nsec, 500000000);
    const timespec small = Prism::detail::sleepRequest(7);
    EXPECT_EQ(small.tv_sec, 0);
    EXPECT_EQ(small.tv_nsec, 7000000);
    const timespec zero = Prism::detail::sleepRequest(0);
    EXPECT_EQ(zero.tv_sec, 0);
    EXPECT_EQ(zero.tv_nsec, 0);
    Prism::Thread::sleepMilliseconds(0);
    Prism::Thread::setCurrentThreadPriority(Prism::Thread::Priority{2});
}

TEST(Thread, NamesTheCallingThread) {
    // Runs in a child process so that renaming the thread does not touch the test runner.
    test_support::expect_child_ok([] {
        char name[64] = {};
        Prism::Thread::setCurrentThreadName("Prism Workload");
        CHILD_CHECK(::pthread_getname_np(::pthread_self(), name, sizeof(name)) == 0);
        CHILD_CHECK(std::string(name) == "Prism Workload");
        Prism::Thread::setCurrentThreadName("A name far longer than fifteen characters");
        CHILD_CHECK(::pthread_getname_np(::pthread_self(), name, sizeof(name)) == 0);
        // Linux refuses thread names longer than 15 characters and keeps the old one, so the
        // earlier name is still read back.
        CHILD_CHECK(std::string(name) == "Prism Workload");
    });
}

TEST(ElapsedTimer, ReadingsGrowAndAgree) {
    const Timer::TimePoint before = Timer::current();
    ElapsedTimer timer;
    const std::uint64_t micro = timer.elapsedMicroseconds();
    const double milli = timer.elapsedMilliseconds();
    const double seconds = timer.elapsedSeconds();
    // before is taken ahead of the timer's start and this bound after the last reading, so the
    // bound's interval contains the others. The three readings were taken in order, so each may
    // only be as large as the next.
    const std::int64_t bound = Timer::deltaMicroseconds(before, Timer::current());
    EXPECT_LE(double(micro), milli * 1000.0);
    EXPECT_LE(milli, seconds * 1000.0);
    EXPECT_LE(seconds * 1e6, double(bound));
    timer.reset();
    EXPECT_LE(timer.elapsedMicroseconds(), std::uint64_t(Timer::deltaMicroseconds(before, Timer::current())));
}

TEST(ProfilingTimer, LogAndRestartWrapsTheRingAt120) {
    ProfilingTimer timer(120);
    EXPECT_EQ(timer.size(), 120u);
    EXPECT_EQ(timer.index(), 0u);
    const Timer::TimePoint before = Timer::current();
    timer.logAndRestart();
    const double bound = double(Timer::deltaMicroseconds(before, Timer::current())) / 1000.0;
    EXPECT_EQ(timer.index(), 1u);
    EXPECT_GE(timer.data()[0], 0.0);
    EXPECT_LE(timer.data()[0], bound) << "the first interval starts at the first call";
    // One call has already been made, so the loop starts at 2. Call 119 leaves index 119 and call
    // 120 wraps it to 0.
    for (std::uint32_t call = 2; call <= 120; call++) {
        timer.logAndRestart();
        EXPECT_EQ(timer.index(), call % 120) << call;
    }
    EXPECT_EQ(timer.index(), 0u);
}

TEST(ProfilingTimer, LogWritesTheRingInOrder) {
    ProfilingTimer timer(120);
    for (int k = 0; k < 125; k++) timer.log(double(k));
    // Logs 120 to 124 overwrite slots 0 to 4, while slots 5 to 119 keep their first values.
    EXPECT_EQ(timer.index(), 5u);
    for (int k = 0; k < 5; k++) EXPECT_EQ(timer.data()[k], double(120 + k));
    for (int k = 5; k < 120; k++) EXPECT_EQ(timer.data()[k], double(k));
}

TEST(ProfilingTimer, WithoutSamplesLoggingDoesNothing) {
    // A timer without slots has nowhere to store a value and no range to wrap its index in, so
    // logging must leave it unchanged. Its average has no samples to divide by and is NaN.
    ProfilingTimer timer;
    timer.log();
    timer.log(5.0);
    timer.logAndRestart();
    timer.logAndRestart();
    EXPECT_EQ(timer.size(), 0u);
    EXPECT_EQ(timer.index(), 0u);
    EXPECT_TRUE(std::isnan(timer.average()));

    ProfilingTimer empty(0);
    empty.logAndRestart();
    EXPECT_EQ(empty.index(), 0u);
}

TEST(ProfilingTimer, EndWithoutStartCountsFromTheClocksZero) {
    ProfilingTimer timer(2);
    // The start time of a timer that was never started is the clock's zero point, so end() adds
    // the whole time since then. The bound is sampled first and cannot exceed it.
    const double lowerBound = double(Timer::deltaMicroseconds(Timer::TimePoint{}, Timer::current())) / 1000.0;
    timer.end();
    timer.log();
    EXPECT_GE(timer.data()[0], lowerBound);
}

TEST(ProfilingTimer, StartEndResetAndAccumulate) {
    ProfilingTimer timer(4);
    const Timer::TimePoint before = Timer::current();
    timer.start();
    timer.end();
    timer.start();
    timer.end();
    const double bound = double(Timer::deltaMicroseconds(before, Timer::current())) / 1000.0;
    // Both start and end pairs add to one running total, and log() stores it in slot 0. The
    // reset() below zeroes the total but not the ring, so the next log puts 0.0 into slot 1.
    timer.log();
    EXPECT_GE(timer.data()[0], 0.0);
    EXPECT_LE(timer.data()[0], bound);
    timer.reset();
    timer.log();
    EXPECT_EQ(timer.data()[1], 0.0);
    EXPECT_EQ(timer.index(), 2u);
}

TEST(ProfilingTimer, AverageClearAndSetCount) {
    ProfilingTimer timer(3);
    timer.log(1.0);
    timer.log(2.0);
    timer.log(6.0);
    EXPECT_EQ(timer.average(), 3.0);
    // Three logs have already wrapped the index to 0. This fourth one moves it to 1, so the check
    // after clear() can tell that the index was reset.
    timer.log(3.0);
    timer.clear();
    EXPECT_EQ(timer.size(), 3u);
    EXPECT_EQ(timer.index(), 0u);
    // clear() keeps the three slots and zeroes them, so the average is 0.0 rather than the NaN of
    // a timer without slots.
    EXPECT_EQ(timer.average(), 0.0);

    ProfilingTimer ring(8);
    for (int k = 0; k < 6; k++) ring.log(1.0);
    ring.setCount(4);  // the index lay beyond the new count
    EXPECT_EQ(ring.size(), 4u);
    EXPECT_EQ(ring.index(), 0u);
    for (int k = 0; k < 4; k++) EXPECT_EQ(ring.data()[k], 0.0);
    for (int k = 0; k < 5; k++) ring.log(2.0);
    EXPECT_EQ(ring.index(), 1u);
}

}  // namespace
