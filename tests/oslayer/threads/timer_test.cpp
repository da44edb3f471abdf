/*
 * Checks the guest's clock arithmetic, its settable time and the timer service. Most timer tests
 * run the service on a clock the test moves by hand: they arm timers, set the clock, let the
 * service catch up, and drain the fired messages into a guest queue that is read straight from
 * memory. Countdowns therefore need no real waiting, and the exact moment of each firing can be
 * checked. The last test runs the process-wide timer thread on the real clock instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "oslayer/message_queues.hpp"
#include "oslayer/timers.hpp"
#include "guest/guest_memory.hpp"
#include "support/guest_memory.hpp"

namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kSecond = oslayer::ticks_per_second;

TEST(GuestTime, TickArithmetic) {
    struct Case {
        std::chrono::nanoseconds since_origin;
        std::uint64_t ticks;
    };
    // One microsecond is 46.875 ticks, so 1 us gives 46 and 8 us gives exactly 375. The 999 ns
    // case gives 0 rather than 46, because the part below a whole microsecond is dropped before
    // the conversion.
    for (const Case& c : {Case{0ns, 0}, Case{999ns, 0}, Case{1us, 46}, Case{8us, 375}, Case{1s, 46'875'000},
                          Case{50s, 2'343'750'000}, Case{100s, 4'687'500'000}}) {
        EXPECT_EQ(oslayer::duration_to_ticks(c.since_origin), c.ticks) << c.since_origin.count();
    }
    // The 32-bit count wraps about every 91.6 s.
    EXPECT_EQ(static_cast<std::uint32_t>(oslayer::duration_to_ticks(100s)), 392'532'704u);
    EXPECT_EQ(oslayer::ticks_to_duration(46'875'000), 1s);
    // 46 ticks are about 0.98 us and come out as 0, while 47 are about 1.003 us and come out as 1.
    EXPECT_EQ(oslayer::ticks_to_duration(46), 0us);  // truncates to whole microseconds
    EXPECT_EQ(oslayer::ticks_to_duration(47), 1us);
    // No overflow for the largest counts.
    EXPECT_EQ(oslayer::ticks_to_duration(~std::uint64_t{0}).count(),
              static_cast<std::int64_t>(static_cast<unsigned __int128>(~std::uint64_t{0}) * 1000 / 46875));
    EXPECT_EQ(oslayer::ticks_to_timepoint(46'875'000) - oslayer::get_start(), 1s);
}

TEST(GuestTime, CountAndSettableClock) {
    const std::uint64_t before = oslayer::time_now();
    const std::uint32_t count = osGetCount();
    EXPECT_GE(count, static_cast<std::uint32_t>(before));
    // After a set, the time is the value plus at most the ticks that passed
    // on the count between the two readings around the set and the read.
    std::uint64_t set_at = oslayer::time_now();
    // The reading in set_at comes before the set, so the later difference covers at least the time
    // that passed on the guest clock and is a valid upper bound.
    osSetTime(0);
    const std::uint64_t t0 = osGetTime();
    EXPECT_LE(t0, oslayer::time_now() - set_at);
    // Spins until the clock has moved, so that the strict comparison after it cannot meet the same
    // tick.
    while (osGetTime() == t0) {
    }
    EXPECT_GT(osGetTime(), t0);  // and counts on
    set_at = oslayer::time_now();
    osSetTime(5 * kSecond);
    const std::uint64_t t5 = osGetTime();
    EXPECT_GE(t5, 5 * kSecond);
    EXPECT_LE(t5, 5 * kSecond + (oslayer::time_now() - set_at));
    // Brings the guest time back in line with the running count, so the values set above do not
    // carry over to later tests in this process.
    osSetTime(oslayer::time_now());
    EXPECT_EQ(oslayer::get_speed_multiplier(), 1u);
}

TEST(GuestTime, SleepsRunOnTheMonotonicClock) {
    const auto t0 = std::chrono::steady_clock::now();
    oslayer::sleep_milliseconds(0);
    // A deadline an hour past returns at once: long before the hour that a
    // sleep by the distance to it would take.
    oslayer::sleep_until(t0 - 1h);
    EXPECT_LT(std::chrono::steady_clock::now(), t0 + 1h);
    oslayer::sleep_milliseconds(2);
    // Only the lower bound is checked, since the system may wake a sleeper late.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 2ms);
    const auto target = std::chrono::steady_clock::now() + 3ms;
    oslayer::sleep_until(target);
    EXPECT_GE(std::chrono::steady_clock::now(), target);
    const auto before = std::chrono::steady_clock::now();
    // Taken after the reading in before, so the origin plus this duration cannot lie earlier than
    // that reading if both use one clock.
    const auto since = oslayer::time_since_start();
    EXPECT_GE(oslayer::get_start() + since, before);  // the origin lies on the same clock
}

TEST(GuestTime, VirtualToPhysical) {
    for (auto [in, out] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x80000400u, 0x00000400u},
                                                                              {0xA0001000u, 0x00001000u},
                                                                              {0xBFFFFFFFu, 0x1FFFFFFFu},
                                                                              {0xC0000000u, 0xC0000000u},
                                                                              {0x00400000u, 0x00400000u},
                                                                              {0x7FFFFFFFu, 0x7FFFFFFFu}}) {
        // Addresses from 0x80000000 to 0xBFFFFFFF lose their top three bits, so 0xBFFFFFFF becomes
        // 0x1FFFFFFF. Those below or above that range come back unchanged.
        EXPECT_EQ(osVirtualToPhysical(in), out) << std::hex << in;
    }
}

class ManualClock final : public oslayer::TimerClock {
public:
    std::chrono::nanoseconds now() const override { return std::chrono::nanoseconds(ns_.load()); }
    void set(std::chrono::nanoseconds t) { ns_.store(t.count()); }

private:
    // Atomic because the test thread sets it while the timer thread reads it.
    std::atomic<std::int64_t> ns_{0};
};

// A timer service on a manual clock; fired messages are delivered from this
// thread into a guest queue (no guest thread runs here).
class Timers : public testing::Test {
protected:
    void SetUp() override {
        oslayer::set_message_queue_control({.requeue_timer = true});
        // Set before the service starts. Starting at 10 s puts a one-second countdown's deadline
        // at 11 s, the figure the tests below use.
        clock.set(10s);
        service.start();
        queue = make_queue(0x80100000u, 16);
    }
    void TearDown() override {
        // Stopping comes first, so that no timer can post another message after the drain below.
        service.stop();
        // Anything that fired lands in this test's memory, not in the next one's.
        dequeue_external_messages(r());
        oslayer::set_message_queue_control({});
    }

    std::int32_t make_queue(std::uint32_t address, std::int32_t capacity) {
        // The message buffer begins 0x40 bytes after the queue record. A queue of 16 messages
        // fills another 0x40 bytes.
        osCreateMesgQueue(r(), static_cast<std::int32_t>(address), static_cast<std::int32_t>(address + 0x40),
                          capacity);
        return static_cast<std::int32_t>(address);
    }
    // Moves the clock, lets the timer thread catch up and delivers what fired.
    std::vector<std::uint32_t> at(std::chrono::nanoseconds t, std::int32_t mq = 0) {
        // The order matters: the service must see the new time and post its messages before they
        // are delivered, and they must be delivered before the queue is read. An mq of 0 stands
        // for the fixture's own queue.
        clock.set(t);
        service.sync();
        dequeue_external_messages(r());
        return take(mq != 0 ? mq : queue);
    }
    // Reads the ring from guest memory without a receive call: count at offset 8, first index at
    // 0xC, capacity at 0x10, buffer address at 0x14. With capacity 16, first 15 and count 2 it
    // reads slots 15 and 0. Zeroing count and first then leaves the queue empty.
    std::vector<std::uint32_t> take(std::int32_t mq) {
        std::vector<std::uint32_t> got;
        const auto base = static_cast<std::uint32_t>(mq);
        std::int32_t count = static_cast<std::int32_t>(runtime::read_u32(r(), base + 8));
        std::int32_t first = static_cast<std::int32_t>(runtime::read_u32(r(), base + 0xC));
        const std::int32_t capacity = static_cast<std::int32_t>(runtime::read_u32(r(), base + 0x10));
        for (; count > 0; --count, first = (first + 1) % capacity) {
            got.push_back(runtime::read_u32(r(), runtime::read_u32(r(), base + 0x14) + 4u * static_cast<std::uint32_t>(first)));
        }
        runtime::write_u32(r(), base + 8, 0);
        runtime::write_u32(r(), base + 0xC, 0);
        return got;
    }
    std::int32_t timer(int i) { return static_cast<std::int32_t>(0x80200000u + 0x20u * static_cast<std::uint32_t>(i)); }
    std::uint8_t* r() { return memory.rdram(); }

    test_support::GuestMemory memory;
    ManualClock clock;
    // Declared after the clock it refers to, so it is destroyed before that clock.
    oslayer::TimerService service{clock};
    std::int32_t queue = 0;
};

using Fired = std::vector<std::uint32_t>;

TEST_F(Timers, PeriodicTimerFiresEverySecondUntilStopped) {
    // With a countdown of 0 the first firing comes one interval after arming, at 11 s.
    service.set_timer(r(), timer(0), 0, kSecond, queue, 7);
    EXPECT_EQ(at(10s + 500ms), Fired{});
    EXPECT_EQ(at(11s), Fired{7});
    EXPECT_EQ(at(11s + 999ms), Fired{});
    EXPECT_EQ(at(12s), Fired{7});
    // The timer was due at 13 s. The jump passes three periods but yields one message.
    EXPECT_EQ(at(15s), Fired{7});  // re-armed from the moment it fired: no burst
    service.stop_timer(timer(0));
    EXPECT_EQ(at(30s), Fired{});
}

TEST_F(Timers, RecordHoldsTheArmedValuesInHostWordOrder) {
    service.set_timer(r(), timer(1), kSecond, 0x0000000500000006ull, queue, 9);
    const auto base = static_cast<std::uint32_t>(timer(1));
    EXPECT_EQ(runtime::read_u32(r(), base + 0x08), 6u);  // low half first
    EXPECT_EQ(runtime::read_u32(r(), base + 0x0C), 5u);
    std::uint64_t deadline;
    std::memcpy(&deadline, runtime::guest_pointer(r(), base + 0x10), 8);
    // The record holds the absolute deadline, not the countdown: 468,750,000 ticks for 10 s plus
    // one second's 46,875,000 make 515,625,000.
    EXPECT_EQ(deadline, oslayer::duration_to_ticks(10s) + kSecond);
    EXPECT_EQ(runtime::read_u32(r(), base + 0x18), static_cast<std::uint32_t>(queue));
    EXPECT_EQ(runtime::read_u32(r(), base + 0x1C), 9u);
    service.stop_timer(timer(1));
}

TEST_F(Timers, EqualDeadlinesBothFireLowerAddressFirst) {
    // Armed with the higher address first, so the expected order cannot come from the order of
    // arming. The manual clock stands still between the two calls, which makes the deadlines
    // equal.
    service.set_timer(r(), timer(3), kSecond, 0, queue, 3);
    service.set_timer(r(), timer(2), kSecond, 0, queue, 2);
    EXPECT_EQ(at(11s), (Fired{2, 3}));
    EXPECT_EQ(at(20s), Fired{});  // one-shot
    service.stop_timer(timer(2));  // fired already: nothing to do
    service.stop_timer(timer(9));  // never armed
    EXPECT_EQ(at(21s), Fired{});
}

TEST_F(Timers, ZeroCountdownAndIntervalFiresOnceAtOnce) {
    service.set_timer(r(), timer(0), 0, 0, queue, 1);
    EXPECT_EQ(at(10s), Fired{1});
    EXPECT_EQ(at(60s), Fired{});
}

TEST_F(Timers, PassedDeadlineFiresWithoutWaiting) {
    service.set_timer(r(), timer(0), kSecond, 0, queue, 4);
    clock.set(100s);  // long past before the thread looks
    EXPECT_EQ(at(100s), Fired{4});
}

TEST_F(Timers, RearmingAnActiveTimerReplacesItsDeadline) {
    service.set_timer(r(), timer(0), kSecond, 0, queue, 1);
    // These deadlines start at exactly 12 s. If one of them survived the final arming, the check
    // at 12 s would see its message.
    for (int i = 0; i < 50; ++i) service.set_timer(r(), timer(0), 2 * kSecond + i, 0, queue, 1);
    service.set_timer(r(), timer(0), 3 * kSecond, 0, queue, 5);
    EXPECT_EQ(at(12s), Fired{});
    EXPECT_EQ(at(13s), Fired{5});
    EXPECT_EQ(at(20s), Fired{});
}

TEST_F(Timers, GuestWritesToAnArmedRecordDoNotMoveTheTimer) {
    service.set_timer(r(), timer(0), kSecond, 0, queue, 6);
    // Lets the service catch up first, so the overwrite below meets a timer it has already taken
    // in.
    service.sync();
    const auto base = static_cast<std::uint32_t>(timer(0));
    // Overwrites the interval, deadline, queue and message words. Message 6 still arriving at 11 s
    // shows that the service works from its own copy.
    for (std::uint32_t off = 0x08; off < 0x20; off += 4) runtime::write_u32(r(), base + off, 0xDEADBEEFu);
    EXPECT_EQ(at(10s + 900ms), Fired{});
    EXPECT_EQ(at(11s), Fired{6});
}

TEST_F(Timers, FullQueueKeepsTimerMessagesOnlyWhenTimerRequeues) {
    const std::int32_t small = make_queue(0x80110000u, 1);
    service.set_timer(r(), timer(0), 0, kSecond, small, 1);
    EXPECT_EQ(at(11s, small), Fired{1});
    // Fakes a full queue: the count becomes 1 in a queue of capacity 1, and the next line puts
    // 0xAA in its single slot.
    runtime::write_u32(r(), static_cast<std::uint32_t>(small) + 8, 1);  // full again
    runtime::write_u32(r(), runtime::read_u32(r(), static_cast<std::uint32_t>(small) + 0x14), 0xAA);
    clock.set(12s);
    service.sync();
    dequeue_external_messages(r());  // no room: kept for later
    EXPECT_EQ(take(small), Fired{0xAA});
    // The next period is not due until 13 s, so this message is the one held back at 12 s.
    EXPECT_EQ(at(12s + 1ms, small), Fired{1});

    oslayer::set_message_queue_control({});
    runtime::write_u32(r(), static_cast<std::uint32_t>(small) + 8, 1);
    runtime::write_u32(r(), runtime::read_u32(r(), static_cast<std::uint32_t>(small) + 0x14), 0xAA);
    // Past the 13 s deadline, which was set when the timer fired at 12 s.
    clock.set(13s + 1ms);
    service.sync();
    dequeue_external_messages(r());  // no room and no requeue: lost
    EXPECT_EQ(take(small), Fired{0xAA});
    EXPECT_EQ(at(13s + 2ms, small), Fired{});
    service.stop_timer(timer(0));
}

TEST_F(Timers, HugeCountdownNeverWrapsIntoThePast) {
    // Added to the 468,750,000 ticks already on the clock, this countdown would wrap 64 bits to
    // 468,749,994, just behind the present, and fire at once.
    service.set_timer(r(), timer(0), ~std::uint64_t{0} - 5, 0, queue, 1);
    EXPECT_EQ(at(1000s), Fired{});
    service.stop_timer(timer(0));
}

// The process's own timer thread on the real clock.
TEST(ProcessTimers, FiresOnTheSteadyClockAndStopsOnRequest) {
    test_support::GuestMemory memory;
    std::uint8_t* r = memory.rdram();
    const auto q = static_cast<std::int32_t>(0x80100000u);
    osCreateMesgQueue(r, q, q + 0x40, 4);
    oslayer::init_timers(r);
    EXPECT_EQ(osSetTimer(r, static_cast<std::int32_t>(0x80200000u), kSecond / 1000, 0, q, 77), 0);
    EXPECT_EQ(osSetTimer(r, static_cast<std::int32_t>(0x80200040u), 3600 * kSecond, 0, q, 78), 0);
    // Bounds the polling below, so a timer that never fires makes the test fail rather than hang.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The word at offset 8 is the queue's message count. It rises when this thread delivers the
    // posted message inside the timed wait.
    while (runtime::read_u32(r, static_cast<std::uint32_t>(q) + 8) == 0 && std::chrono::steady_clock::now() < deadline) {
        oslayer::wait_for_external_message_timed(r, 100);
    }
    EXPECT_EQ(runtime::read_u32(r, static_cast<std::uint32_t>(q) + 8), 1u);
    EXPECT_EQ(runtime::read_u32(r, static_cast<std::uint32_t>(q) + 0x40), 77u);
    EXPECT_EQ(osStopTimer(r, static_cast<std::int32_t>(0x80200040u)), 0);
    oslayer::join_timer_thread();  // returns although it was waiting for a deadline an hour away
}

}  // namespace
