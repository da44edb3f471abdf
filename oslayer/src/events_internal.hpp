// Pieces of the event threads that tests drive directly: the clock the VI
// Thread paces itself by, one pacing step, and the register derivation.
// Internal to this layer: only its own sources and tests include it.
#pragma once

#include <chrono>
#include <cstdint>

#include "oslayer/events.hpp"

namespace oslayer::internal {

// Where the VI Thread reads the time and how it sleeps.
class ViClock {
public:
    virtual ~ViClock() = default;
    virtual std::chrono::steady_clock::time_point start() const = 0;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    virtual void sleep_until(std::chrono::steady_clock::time_point deadline) const = 0;
    virtual std::uint32_t speed() const = 0;
};
// The process's time origin, the steady clock and the speed multiplier.
const ViClock& steady_vi_clock();
// Replaces the VI Thread's clock; only before init_events. Null restores the
// steady clock.
void set_vi_clock(const ViClock* clock);

// Sleeps until the deadline of VI ordinal total_vis and returns the ordinal of
// the next deadline, taken from the clock after waking, so a late wake-up skips
// the VIs it missed. A speed of 0 throws std::invalid_argument.
std::uint64_t wait_for_vi(const ViClock& clock, std::uint64_t total_vis);

// The guest's video-mode record, 20 host-order words.
struct ViModeWords {
    std::uint32_t words[20];
};
// The 320 x 240 16-bit mode shown before the game starts.
const ViModeWords& dummy_mode();

// Video state that the guest's services set and the VI Thread applies.
struct ViState {
    const std::uint32_t* mode = nullptr;  // host pointer to the mode record, or null
    std::uint32_t framebuffer = 0;
    std::int32_t event_queue = 0;
    std::uint32_t event_message = 0;
    std::uint32_t flags = 0;  // 0x20 black picture, 0x40 repeat line
    std::uint32_t control = 0;
    std::uint32_t retrace_count = 1;
    bool x_scale_set = false;
    bool y_scale_set = false;
    float x_scale = 0.0f;
    float y_scale = 0.0f;
};
inline constexpr std::uint32_t vi_flag_black = 0x20;
inline constexpr std::uint32_t vi_flag_repeat_line = 0x40;

// The registers for a state that has a mode (field block 0).
ViRegisterBlock derive_vi_registers(const ViState& state);

// Copies of the two video states under the event lock, for inspection.
ViState next_vi_state();
ViState current_vi_state();
}  // namespace oslayer::internal
