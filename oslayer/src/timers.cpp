/*
 * Converts between steady-clock time and a tick count running at 46875 ticks per millisecond, and
 * runs guest timers on one host thread. Callers never touch the set of active timers: setting,
 * stopping, syncing and shutting down are posted as actions to a queue, and the timer thread
 * applies them, sleeps until the earliest deadline and posts the timer's message as an external
 * message. Timers advance only between start and stop, but the state outlives the thread, so a
 * later start carries on with what was left. The C entry points first call stop_at_quit, which
 * throws on a guest thread once the exit flag is set, then work on the one process-wide service.
 */
#include "oslayer/timers.hpp"

#include <cerrno>
#include <ctime>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "guest_code.hpp"
#include "signalled_queue.hpp"
#include "oslayer/message_queues.hpp"
#include "oslayer/threads.hpp"
#include "guest/guest_memory.hpp"

namespace oslayer {
namespace {

std::chrono::steady_clock::time_point origin() {
    static const auto start_time = std::chrono::steady_clock::now();
    return start_time;
}
// Take the origin during static initialisation, before main.
[[maybe_unused]] const auto origin_at_start = origin();

std::atomic<std::uint64_t> ostime_offset{0};

// Unsigned overflow shows as a sum below either operand; clamping it keeps a huge countdown far in
// the future instead of wrapping to a deadline already past.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// A tick count as nanoseconds since the origin, clamped to what the type holds.
std::chrono::nanoseconds ticks_to_nanoseconds(std::uint64_t ticks) {
    // The limit is the largest microsecond count whose product with 1000 still fits; anything from
    // there on becomes max, which run() treats as never due.
    const auto us = static_cast<std::uint64_t>(ticks_to_duration(ticks).count());
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000);
    if (us >= limit) return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(us * 1000));
}

class SteadyTimerClock final : public TimerClock {
public:
    std::chrono::nanoseconds now() const override { return time_since_start(); }
};

// Points at a semaphore on the stack of the thread blocked in sync(), so it is valid only until it
// is signalled.
struct SyncTimerAction {
    internal::MonotonicSemaphore* done;
};
struct StopTimerAction {};
using TimerAction = std::variant<AddTimerAction, RemoveTimerAction, SyncTimerAction, StopTimerAction>;

}  // namespace

// Rounds down to whole microseconds first, so 1,000,000 ns give 1000 us and 46875 ticks, while 999
// ns give 0. The argument must not be negative, as the cast would turn it into a huge count.
std::uint64_t duration_to_ticks(std::chrono::nanoseconds since_origin) {
    const auto us = static_cast<std::uint64_t>(since_origin.count() / 1000);
    return us * 46875u / 1000u;
}

std::chrono::microseconds ticks_to_duration(std::uint64_t ticks) {
    // Exact for every tick count: the quotient is smaller than the count.
    const auto us = static_cast<std::uint64_t>(static_cast<unsigned __int128>(ticks) * 1000u / 46875u);
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::microseconds::rep>::max());
    return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(us > limit ? limit : us));
}

std::chrono::steady_clock::time_point ticks_to_timepoint(std::uint64_t ticks) {
    return get_start() + ticks_to_nanoseconds(ticks);
}

std::uint64_t time_now() { return duration_to_ticks(time_since_start()); }

std::uint32_t get_speed_multiplier() { return 1; }

std::chrono::steady_clock::time_point get_start() { return origin(); }

std::chrono::nanoseconds time_since_start() { return std::chrono::steady_clock::now() - origin(); }

void sleep_milliseconds(std::uint32_t milliseconds) {
    sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
}

// Each pass measures what is left against the steady clock, so an early return from the sleep only
// leads to another round. A signal resumes with the remainder the kernel reports. With 1.5 s left
// the request is 1 s and 500,000,000 ns.
void sleep_until(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
        timespec request{static_cast<time_t>(left.count() / 1'000'000'000),
                         static_cast<long>(left.count() % 1'000'000'000)};
        timespec remaining{};
        while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
    }
}

const TimerClock& steady_timer_clock() {
    static const SteadyTimerClock clock;
    return clock;
}

struct TimerService::State {
    explicit State(const TimerClock& c) : clock(c) {}

    const TimerClock& clock;
    internal::SignalledQueue<TimerAction> actions{192};
    std::thread thread;

    // Private to the timer thread.
    struct Active {
        // Absolute, in ticks since the origin; an interval of 0 marks a timer that fires once.
        std::uint64_t deadline;
        std::uint64_t interval;
        std::int32_t mq;
        std::uint32_t msg;
    };
    // Holds the same timers as the ordered set below, keyed by record address. Change both only
    // through insert() and remove(), or fire() may look up a timer that is gone.
    std::map<std::uint32_t, Active> active;
    // Earliest deadline first, the lower record address among equals.
    std::set<std::pair<std::uint64_t, std::uint32_t>> order;
    std::vector<internal::MonotonicSemaphore*> waiting_syncs;

    std::uint64_t ticks_now() const { return duration_to_ticks(clock.now()); }

    // Setting a timer that is already active replaces it. Without the removal, the map would keep
    // the old entry while the set gained a second deadline for it.
    void insert(std::uint32_t timer, const Active& a) {
        remove(timer);
        active.emplace(timer, a);
        order.emplace(a.deadline, timer);
    }
    // The set's key includes the deadline, so it is read from the map entry before that is erased.
    // An unknown timer is ignored, as when a one-shot is stopped after firing.
    void remove(std::uint32_t timer) {
        auto it = active.find(timer);
        if (it == active.end()) return;
        order.erase({it->second.deadline, timer});
        active.erase(it);
    }
    void release_syncs() {
        for (auto* done : waiting_syncs) done->signal();
        waiting_syncs.clear();
    }

    // False when the thread is to end.
    bool apply(const TimerAction& action) {
        if (const auto* add = std::get_if<AddTimerAction>(&action)) {
            insert(static_cast<std::uint32_t>(add->timer), Active{add->deadline, add->interval, add->mq, add->msg});
        } else if (const auto* rem = std::get_if<RemoveTimerAction>(&action)) {
            remove(static_cast<std::uint32_t>(rem->timer));
        } else if (const auto* sync = std::get_if<SyncTimerAction>(&action)) {
            // Only noted here; run() signals it once no timer is due.
            waiting_syncs.push_back(sync->done);
        } else {
            return false;
        }
        return true;
    }

    void fire(std::uint32_t timer) {
        // A copy, because remove() destroys the entry and a periodic timer is inserted again from
        // it. With interval 46875 and deadline 100000, firing at tick 100500 sets the next
        // deadline to 147375, so lateness carries over.
        Active a = active.at(timer);
        remove(timer);
        enqueue_external_message_src(a.mq, a.msg, false, EventMessageSource::Timer);
        if (a.interval != 0) {
            // Re-armed from the moment it fired.
            a.deadline = saturating_add(a.interval, ticks_now());
            insert(timer, a);
        }
    }

    void run() {
        set_native_thread_name("Timer Thread");
        set_native_thread_priority(ThreadPriority::VeryHigh);
        TimerAction action;
        for (;;) {
            // Pending actions are applied before any deadline is looked at, so a removal already
            // in the queue wins over a timer that has just come due.
            bool keep_running = true;
            while (keep_running && actions.try_dequeue(action)) keep_running = apply(action);
            if (!keep_running) break;
            if (order.empty()) {
                release_syncs();
                actions.wait_dequeue(action);
                if (!apply(action)) break;
                continue;
            }
            const auto [deadline, timer] = *order.begin();
            const std::chrono::nanoseconds due = ticks_to_nanoseconds(deadline);
            const std::chrono::nanoseconds now = clock.now();
            // A deadline clamped to max is not reduced by the current time, so it never comes due.
            const std::chrono::nanoseconds remaining =
                due == std::chrono::nanoseconds::max() ? due : due - now;
            if (remaining < std::chrono::microseconds(1)) {
                fire(timer);
                continue;
            }
            // Reached only with the queue drained and no timer due, which is what sync() promises
            // its caller.
            release_syncs();
            // Woken early by an action, or at the deadline; either way look again.
            if (actions.wait_dequeue_for(action, remaining) && !apply(action)) break;
        }
        // Syncs already taken from the queue must be answered before the thread ends, or their
        // callers would block on.
        release_syncs();
    }
};

TimerService::TimerService(const TimerClock& clock) : state_(std::make_unique<State>(clock)) {}

TimerService::~TimerService() { stop(); }

void TimerService::start() {
    // Assigning to a std::thread that is still joinable would terminate the process, so a second
    // start does nothing.
    if (state_->thread.joinable()) return;
    state_->thread = std::thread([s = state_.get()] { s->run(); });
}

void TimerService::stop() {
    if (!state_->thread.joinable()) return;
    state_->actions.enqueue(StopTimerAction{});
    state_->thread.join();
}

void TimerService::set_timer(std::uint8_t* rdram, std::int32_t timer, std::uint64_t countdown,
                             std::uint64_t interval, std::int32_t mq, std::uint32_t msg) {
    // A zero countdown makes the first firing wait one interval: at tick 1000 with interval 46875
    // the deadline is 47875. If both are zero the timer is due at once and fires once.
    const std::uint64_t deadline = saturating_add(countdown != 0 ? countdown : interval, ticks_now());
    const auto base = static_cast<std::uint32_t>(timer);
    std::memcpy(runtime::guest_pointer(rdram, base + guest_timer::deadline), &deadline, 8);
    std::memcpy(runtime::guest_pointer(rdram, base + guest_timer::interval), &interval, 8);
    runtime::write_u32(rdram, base + guest_timer::mq, static_cast<std::uint32_t>(mq));
    runtime::write_u32(rdram, base + guest_timer::msg, msg);
    // The thread works from the values in this action, so later changes to the guest record do not
    // affect the running timer.
    state_->actions.enqueue(AddTimerAction{timer, deadline, interval, mq, msg});
}

// Returns before the removal is applied, so the timer's message may still arrive after this call.
void TimerService::stop_timer(std::int32_t timer) { state_->actions.enqueue(RemoveTimerAction{timer}); }

// Waits until the timer thread has taken this action and fired what was due. It needs that thread
// running, since nothing else signals the semaphore.
void TimerService::sync() {
    internal::MonotonicSemaphore done;
    state_->actions.enqueue(SyncTimerAction{&done});
    done.wait();
}

std::uint64_t TimerService::ticks_now() const { return state_->ticks_now(); }

namespace {
TimerService& process_timers() {
    // Never destroyed, so that nothing tears its queue down under a late caller.
    static auto* service = new TimerService(steady_timer_clock());
    return *service;
}
}  // namespace

void init_timers(std::uint8_t*) { process_timers().start(); }

void join_timer_thread() { process_timers().stop(); }

}  // namespace oslayer

extern "C" {

std::uint32_t osGetCount() {
    oslayer::internal::stop_at_quit();
    // Keeps the low 32 bits, so the count wraps to 0 about every 91.6 seconds.
    return static_cast<std::uint32_t>(oslayer::time_now());
}

void osSetCount(std::uint32_t) { oslayer::internal::stop_at_quit(); }

std::uint64_t osGetTime() {
    oslayer::internal::stop_at_quit();
    return oslayer::time_now() - oslayer::ostime_offset.load(std::memory_order_relaxed);
}

void osSetTime(std::uint64_t value) {
    oslayer::internal::stop_at_quit();
    // The subtraction may wrap, and the one in osGetTime wraps back: setting 5000 at tick 1000
    // stores -4000 modulo 2^64, and at tick 1200 the time reads 5200.
    oslayer::ostime_offset.store(oslayer::time_now() - value, std::memory_order_relaxed);
}

std::int32_t osSetTimer(std::uint8_t* rdram, std::int32_t timer, std::uint64_t countdown, std::uint64_t interval,
                        std::int32_t mq, std::uint32_t msg) {
    oslayer::internal::stop_at_quit();
    oslayer::process_timers().set_timer(rdram, timer, countdown, interval, mq, msg);
    return 0;
}

std::int32_t osStopTimer(std::uint8_t*, std::int32_t timer) {
    oslayer::internal::stop_at_quit();
    oslayer::process_timers().stop_timer(timer);
    return 0;
}

std::uint32_t osVirtualToPhysical(std::uint32_t address) {
    oslayer::internal::stop_at_quit();
    // Both 512 MB windows in this range map to the same physical addresses: 0x80001000 and
    // 0xA0001000 each give 0x1000. Other addresses pass through unchanged.
    if (address >= 0x80000000u && address <= 0xBFFFFFFFu) return address & 0x1FFFFFFFu;
    return address;
}

}  // extern "C"
