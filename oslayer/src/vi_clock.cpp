// The VI clock: the steady clock the VI Thread paces itself by (or one a test
// injects), and one pacing step with its absolute deadlines.
#include "vi_clock.hpp"

#include <atomic>
#include <stdexcept>

#include "oslayer/timers.hpp"

namespace oslayer {
namespace {

std::atomic<const internal::ViClock*> installed_vi_clock{nullptr};

class SteadyViClock final : public internal::ViClock {
public:
    std::chrono::steady_clock::time_point start() const override { return get_start(); }
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_until(std::chrono::steady_clock::time_point deadline) const override {
        oslayer::sleep_until(deadline);
    }
    std::uint32_t speed() const override { return get_speed_multiplier(); }
};

}  // namespace

namespace internal {

const ViClock& steady_vi_clock() {
    static const SteadyViClock clock;
    return clock;
}

void set_vi_clock(const ViClock* clock) { installed_vi_clock.store(clock); }

const ViClock& vi_pacing_clock() {
    const ViClock* injected = installed_vi_clock.load();
    return injected != nullptr ? *injected : steady_vi_clock();
}

std::uint64_t wait_for_vi(const ViClock& clock, std::uint64_t total_vis) {
    const std::uint32_t speed = clock.speed();
    if (speed == 0) throw std::invalid_argument("VI cadence and speed must be positive");
    const std::uint64_t vi_rate = 50ull * speed;
    const auto start = clock.start();
    // Rounded up: a deadline a fraction early would wake before its VI, derive
    // the same ordinal again and run that VI twice.
    const auto offset_us = (static_cast<unsigned __int128>(total_vis) * 1'000'000u + vi_rate - 1) / vi_rate;
    auto deadline = start + std::chrono::microseconds(static_cast<std::int64_t>(offset_us));
    // A deadline two seconds or more ahead means the clock went back; go now.
    const auto now = clock.now();
    if (deadline > now && std::chrono::floor<std::chrono::seconds>(deadline - now).count() > 1) deadline = now;
    clock.sleep_until(deadline);

    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now() - start).count();
    const auto elapsed_ns = static_cast<unsigned __int128>(elapsed < 0 ? 0 : elapsed);
    return static_cast<std::uint64_t>(elapsed_ns * vi_rate / 1'000'000'000u) + 1;
}

}  // namespace internal
}  // namespace oslayer
