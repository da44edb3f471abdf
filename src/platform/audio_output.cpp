/*
 * Plays the game's 16-bit stereo sound through SDL and models a two-entry DMA queue that the game
 * can poll. A buffer takes two paths: its frame count enters the model, which a clock drains at
 * the game's rate, while its samples pass through an SDL converter into the device queue. Status
 * and length come from the model alone, never from the device. The callbacks and the direct
 * functions share one static state behind a mutex. attach_audio_device must run before samples are
 * queued, because it sets the device and makes the converter.
 */
#include <SDL.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_output_internal.hpp"
#include "kesvara/platform/audio_output.hpp"

namespace kesvara::platform {

namespace {

constexpr std::uint32_t output_frequency = 48000;
constexpr std::uint64_t nanoseconds_per_second = 1'000'000'000;
constexpr std::uint32_t ram_size = 8u * 1024 * 1024;
// Drops the top three address bits: 0x80100000 and 0xA0100000 both become 0x00100000.
constexpr std::uint32_t physical_mask = 0x1FFFFFFFu;
constexpr std::uint32_t largest_buffer = 0x40000;        // bytes
// The same limit as largest_buffer, since 0x20000 samples of two bytes are 0x40000 bytes.
constexpr std::size_t largest_sample_count = 0x20000;    // 16-bit samples
// 16384 bytes are 4096 frames, about 85 ms at 48000 Hz.
constexpr std::uint32_t pre_roll_bytes = 16 * 1024;      // queued before playback starts
constexpr std::uint32_t bytes_per_frame = 4;             // one stereo pair of 16-bit samples

std::uint64_t steady_nanoseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + SDL_GetError()); }

// Everything below is guarded by `mutex`.
struct AudioOutput {
    std::mutex mutex;
    // The DMA queue: frames left in the playing buffer, frames of the next,
    // and how many entries are occupied.
    std::uint32_t playing = 0;
    // Holds a frame count only while `count` is 2; otherwise it is zero.
    std::uint32_t next = 0;
    std::uint32_t count = 0;
    // The drain clock: time of the last drain, the fractional remainder
    // (frequency × nanoseconds below one second) and whether it started.
    std::uint64_t last_drain = 0;
    std::uint64_t remainder = 0;
    bool clock_started = false;
    AudioClock clock = steady_nanoseconds;
    std::uint32_t source_frequency = output_frequency;
    SDL_AudioStream* stream = nullptr;
    SDL_AudioDeviceID device = 0;
    bool output_started = false;
    // Both buffers are members so that their capacity is reused from one submission to the next.
    std::vector<std::int16_t> swapped;
    std::vector<std::uint8_t> converted;

    // The next drain then only records the time, so what passed before it is not charged to a
    // buffer.
    void reset_clock() {
        last_drain = 0;
        remainder = 0;
        clock_started = false;
    }

    // The fraction goes with the buffers, but the clock keeps running.
    void clear_queue() {
        playing = next = count = 0;
        remainder = 0;
    }

    // Frames beyond the playing buffer carry over into the next. With 100 playing, 50 next and 120
    // to consume, the first buffer ends, 20 carry over and 30 remain. A buffer whose frames are
    // used up exactly is finished.
    void consume(std::uint64_t frames) {
        while (count > 0) {
            if (frames < playing) {
                playing -= static_cast<std::uint32_t>(frames);
                return;
            }
            frames -= playing;
            if (count == 1) {
                clear_queue();
                return;
            }
            playing = next;
            next = 0;
            count = 1;
        }
    }

    void drain() {
        const std::uint64_t now = clock();
        if (!clock_started) {
            last_drain = now;
            clock_started = true;
            return;
        }
        // An equal or earlier reading is ignored, which also keeps the unsigned subtraction from
        // wrapping.
        if (now <= last_drain) {
            return;
        }
        const std::uint64_t elapsed = now - last_drain;
        // Moved forward even when the queue is empty, so idle time does not eat into the next
        // buffer.
        last_drain = now;
        if (count == 0) {
            remainder = 0;
            return;
        }
        // Whole seconds are handled apart to keep the product small, and the fraction is carried
        // over. At 44100 Hz, 1 ms gives 44 frames and a remainder of 100,000,000, so ten such
        // drains consume 441 frames, not 440.
        const std::uint64_t accumulated = remainder + source_frequency * (elapsed % nanoseconds_per_second);
        remainder = accumulated % nanoseconds_per_second;
        consume(source_frequency * (elapsed / nanoseconds_per_second) + accumulated / nanoseconds_per_second);
    }

    // The caller must have checked that `count` is below 2; a third entry would overwrite `next`.
    void append(std::uint32_t frames) {
        if (count == 0) {
            playing = frames;
        } else {
            next = frames;
        }
        ++count;
    }

    // Converts the buffer to the device's rate and queues it; starts playback
    // once the pre-roll is queued.
    void queue_samples(const std::int16_t* samples, std::size_t sample_count) {
        if (sample_count == 0) {
            return;
        }
        // Guest memory keeps each 32-bit word in host order: swapping its two
        // halves restores the console's left-right order of the samples.
        swapped.resize(sample_count);
        // Both callers pass a multiple of four samples, so no sample is left without a partner.
        for (std::size_t i = 0; i + 1 < sample_count; i += 2) {
            swapped[i] = samples[i + 1];
            swapped[i + 1] = samples[i];
        }
        if (SDL_AudioStreamPut(stream, swapped.data(), static_cast<int>(sample_count * sizeof(std::int16_t))) != 0) {
            fail("Convert guest audio");
        }
        const int available = SDL_AudioStreamAvailable(stream);
        if (available < 0) {
            fail("Measure converted audio");
        }
        // The converter may hold samples back while it resamples; they come out with a later
        // buffer.
        if (available == 0) {
            return;
        }
        converted.resize(static_cast<std::size_t>(available));
        const int read = SDL_AudioStreamGet(stream, converted.data(), available);
        if (read < 0) {
            fail("Read converted audio");
        }
        if (SDL_QueueAudio(device, converted.data(), static_cast<Uint32>(read)) != 0) {
            fail("Queue audio");
        }
        // The device starts paused. It is released once and not paused again if the queue later
        // runs low.
        if (!output_started && SDL_GetQueuedAudioSize(device) >= pre_roll_bytes) {
            SDL_PauseAudioDevice(device, 0);
            output_started = true;
        }
    }
};

AudioOutput& output() {
    static AudioOutput state;
    return state;
}

void queue_samples(const std::int16_t* samples, std::size_t count) {
    // Four samples are 8 bytes, the same granularity submit_audio demands.
    if (count % 4 != 0 || count > largest_sample_count) {
        throw std::runtime_error("Invalid guest AI DMA sample count");
    }
    AudioOutput& state = output();
    std::lock_guard lock(state.mutex);
    state.drain();
    if (count != 0) {
        // Tested after the drain, so a buffer that has just finished playing has already freed its
        // entry.
        if (state.count == 2) {
            throw std::runtime_error("AI callback bypassed DMA FIFO backpressure");
        }
        state.append(static_cast<std::uint32_t>(count / 2));
    }
    state.queue_samples(samples, count);
}

std::uint32_t remaining() {
    AudioOutput& state = output();
    std::lock_guard lock(state.mutex);
    state.drain();
    // Clearing the lowest bit reports an even number of frames: 101 becomes 100, in step with the
    // 8-byte rounding in audio_length.
    return state.playing & 0x3FFFFFFEu;
}

void frequency(std::uint32_t hz) {
    if (hz < 4000 || hz > 192000) {
        throw std::runtime_error("Guest requested unsupported audio frequency");
    }
    AudioOutput& state = output();
    std::lock_guard lock(state.mutex);
    // With no converter yet, an unchanged rate still goes on to create one, as the first
    // attachment needs.
    if (hz == state.source_frequency && state.stream != nullptr) {
        return;
    }
    state.drain();
    // Buffers already queued were counted at the old rate, and the drain would time them at the
    // new one.
    if (state.count != 0) {
        throw std::runtime_error("Audio frequency change while a DMA is active requires a converter transition");
    }
    if (state.stream != nullptr) {
        SDL_FreeAudioStream(state.stream);
        // Cleared before the new converter is made, so a failed creation leaves null and not a
        // freed pointer.
        state.stream = nullptr;
    }
    state.reset_clock();
    state.stream = SDL_NewAudioStream(AUDIO_S16LSB, 2, static_cast<int>(hz), AUDIO_S16LSB, 2,
                                      static_cast<int>(output_frequency));
    if (state.stream == nullptr) {
        fail("Create audio converter");
    }
    state.source_frequency = hz;
}

}  // namespace

// Returns 0 when the buffer is accepted and -1 when it is refused; a converter or device error
// throws instead.
int submit_audio(std::uint8_t* rdram, std::uint32_t address, std::uint32_t length) {
    if (rdram == nullptr) {
        return -1;
    }
    // An address is either a plain offset below 8 MiB or lies in the two segments from 0x80000000
    // to 0xBFFFFFFF.
    const bool kseg0_or_kseg1 = address >= 0x80000000u && address <= 0xBFFFFFFFu;
    if (address >= ram_size && !kseg0_or_kseg1) {
        return -1;
    }
    if (address % 8 != 0 || length % 8 != 0 || length > largest_buffer) {
        return -1;
    }
    const std::uint32_t physical = address & physical_mask;
    // Compared by subtraction so that no sum can overflow. At physical 0x7FFFF8 a length of 8 fits
    // and 16 does not.
    if (physical > ram_size || length > ram_size - physical) {
        return -1;
    }
    AudioOutput& state = output();
    std::lock_guard lock(state.mutex);
    state.drain();
    // An empty buffer succeeds even when both entries are occupied.
    if (length == 0) {
        return 0;
    }
    if (state.count == 2) {
        return -1;
    }
    // 4096 bytes count as 1024 frames here and as 2048 samples in the next call.
    state.append(length / bytes_per_frame);
    state.queue_samples(reinterpret_cast<const std::int16_t*>(rdram + physical), length / 2);
    return 0;
}

std::uint32_t audio_length() {
    AudioOutput& state = output();
    std::lock_guard lock(state.mutex);
    state.drain();
    // Covers the playing buffer only, in bytes rounded down to a multiple of 8: 101 frames are 404
    // bytes, reported as 400.
    return (state.playing * bytes_per_frame) & ~7u;
}

std::uint32_t audio_status() {
    AudioOutput& state = output();
    std::lock_guard lock(state.mutex);
    state.drain();
    switch (state.count) {
    case 0:
        return 0;
    case 1:
        return audio_status_busy;
    default:
        return audio_status_busy | audio_status_full;
    }
}

oslayer::audio_callbacks_t audio_callbacks() {
    oslayer::audio_callbacks_t callbacks;
    callbacks.submit_samples = queue_samples;
    callbacks.frames_queued = remaining;
    callbacks.frequency_changed = frequency;
    return callbacks;
}

void attach_audio_device(std::uint32_t device) {
    {
        // The inner block releases the mutex before frequency() locks it again; std::mutex cannot
        // be locked twice by one thread.
        AudioOutput& state = output();
        std::lock_guard lock(state.mutex);
        state.device = device;
        state.output_started = false;
    }
    frequency(output_frequency);
}

void close_audio_output() {
    AudioOutput& state = output();
    std::lock_guard lock(state.mutex);
    if (state.stream != nullptr) {
        SDL_FreeAudioStream(state.stream);
        state.stream = nullptr;
    }
    if (state.device != 0) {
        SDL_CloseAudioDevice(state.device);
        state.device = 0;
    }
    // The chosen clock function survives closing; only its readings are dropped.
    state.reset_clock();
    state.clear_queue();
    state.output_started = false;
    state.source_frequency = output_frequency;
}

void set_audio_clock(AudioClock clock) {
    AudioOutput& state = output();
    std::lock_guard lock(state.mutex);
    state.clock = clock != nullptr ? clock : steady_nanoseconds;
    // Readings of two clocks cannot be compared, so the old one's last time is discarded.
    state.reset_clock();
}

}  // namespace kesvara::platform
