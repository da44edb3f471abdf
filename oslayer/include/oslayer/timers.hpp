// Guest time and timers. The console counts 46,875,000 ticks per second; all
// guest time counts from one origin taken on the monotonic clock before main.
// Timers run on a host thread of their own and fire as external messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace oslayer {

inline constexpr std::uint64_t ticks_per_second = 46'875'000;

// Ticks in a span since the origin: whole microseconds times 46.875.
std::uint64_t duration_to_ticks(std::chrono::nanoseconds since_origin);
// Whole microseconds in a tick count.
std::chrono::microseconds ticks_to_duration(std::uint64_t ticks);
std::chrono::steady_clock::time_point ticks_to_timepoint(std::uint64_t ticks);
// Ticks since the origin now.
std::uint64_t time_now();

std::uint32_t get_speed_multiplier();
std::chrono::steady_clock::time_point get_start();
std::chrono::nanoseconds time_since_start();
void sleep_milliseconds(std::uint32_t milliseconds);
void sleep_until(std::chrono::steady_clock::time_point deadline);

// Offsets of the guest timer record's fields. The two 64-bit fields are single
// host-order values at the field's address (low half in the first word).
namespace guest_timer {
inline constexpr std::uint32_t interval = 0x08;
inline constexpr std::uint32_t deadline = 0x10;
inline constexpr std::uint32_t mq = 0x18;
inline constexpr std::uint32_t msg = 0x1C;
}  // namespace guest_timer

// The timer thread works on host copies of a timer's values, taken when the
// timer is armed, so the game may rewrite its record at any time.
struct AddTimerAction {
    std::int32_t timer;
    std::uint64_t deadline;
    std::uint64_t interval;
    std::int32_t mq;
    std::uint32_t msg;
};
struct RemoveTimerAction {
    std::int32_t timer;
};

// Where a timer thread reads the time: nanoseconds since the origin.
class TimerClock {
public:
    virtual ~TimerClock() = default;
    virtual std::chrono::nanoseconds now() const = 0;
};
const TimerClock& steady_timer_clock();

// The active timers and the thread that fires them.
class TimerService {
public:
    explicit TimerService(const TimerClock& clock);
    ~TimerService();
    TimerService(const TimerService&) = delete;
    TimerService& operator=(const TimerService&) = delete;

    void start();
    // Ends and joins the thread; actions posted meanwhile wait for a restart.
    void stop();

    // Writes the record and arms the timer; deadline from countdown, or from
    // interval when countdown is 0.
    void set_timer(std::uint8_t* rdram, std::int32_t timer, std::uint64_t countdown, std::uint64_t interval,
                   std::int32_t mq, std::uint32_t msg);
    void stop_timer(std::int32_t timer);
    // Returns once the thread has applied every action posted before and has
    // fired every timer that is due; the thread must be running.
    void sync();

    std::uint64_t ticks_now() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The process's timer thread, named "Timer Thread". It touches no guest memory.
void init_timers(std::uint8_t* rdram);
// Stops and joins the timer thread; part of shutdown.
void join_timer_thread();

}  // namespace oslayer

extern "C" {
std::uint32_t osGetCount();
void osSetCount(std::uint32_t value);
std::uint64_t osGetTime();
void osSetTime(std::uint64_t value);
std::int32_t osSetTimer(std::uint8_t* rdram, std::int32_t timer, std::uint64_t countdown, std::uint64_t interval,
                        std::int32_t mq, std::uint32_t msg);
std::int32_t osStopTimer(std::uint8_t* rdram, std::int32_t timer);
std::uint32_t osVirtualToPhysical(std::uint32_t address);
}
