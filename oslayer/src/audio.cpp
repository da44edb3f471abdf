/*
 * Hands guest audio to the platform's callbacks and reports back how much is still queued. The
 * last rate set is kept here because that report subtracts a share of it. Each callback may be
 * absent, and then its step is skipped or a fixed amount stands in.
 */
#include "oslayer/audio.hpp"

#include <atomic>

#include "guest_code.hpp"
#include "oslayer/callbacks.hpp"
#include "guest/guest_memory.hpp"

namespace oslayer {
namespace {

// Written by guest threads and, once, by the Game Start Thread before the
// game runs; atomic so that the handover needs no further ordering.
std::atomic<std::uint32_t> sample_rate{48000};
constexpr float buffer_offset_frames = 0.5f;

}  // namespace

void init_audio() { set_audio_frequency(48000); }

void set_audio_frequency(std::uint32_t hz) {
    internal::stop_at_quit();
    if (auto* changed = installed_audio_callbacks().frequency_changed) changed(hz);
    sample_rate.store(hz, std::memory_order_relaxed);
}

void queue_audio_buffer(std::uint8_t* rdram, std::int32_t guest_address, std::uint32_t byte_count) {
    internal::stop_at_quit();
    // Halving drops an odd trailing byte, so a count of 0 or 1 submits nothing.
    const std::uint32_t samples = byte_count / 2;
    auto* submit = installed_audio_callbacks().submit_samples;
    if (samples == 0 || submit == nullptr) return;
    const auto* host =
        reinterpret_cast<const std::int16_t*>(runtime::guest_pointer(rdram, static_cast<std::uint32_t>(guest_address)));
    submit(host, samples);
}

std::uint32_t get_remaining_audio_bytes() {
    internal::stop_at_quit();
    auto* frames_queued = installed_audio_callbacks().frames_queued;
    const std::uint32_t queued = frames_queued != nullptr ? frames_queued() * 4u : 100u;
    const float per_frame = static_cast<float>(sample_rate.load(std::memory_order_relaxed) / 60u);
    const auto allowance = static_cast<std::uint32_t>(per_frame * (buffer_offset_frames * 2.0f));
    // At 48000 Hz the allowance is 800, so 1000 queued frames count as 4000 bytes and give 3200.
    // The comparison keeps the unsigned subtraction from wrapping when less is queued.
    return allowance < queued ? queued - allowance : 0u;
}

}  // namespace oslayer
