// A playback device opened the way the window start-up opens it (paused,
// 48 kHz stereo 16-bit, queue mode) on a headless SDL audio driver, handed to
// the audio output, a clock the test moves by hand, and the size of the
// console RAM the tests' tasks read from.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "audio_output_internal.hpp"

namespace kesvara::platform::test {

inline constexpr std::uint32_t ram_size = 8u * 1024 * 1024;

inline std::atomic<std::uint64_t> test_now{1'000'000'000};
inline std::uint64_t test_clock() { return test_now.load(); }

class AudioDevice {
public:
    explicit AudioDevice(const char* driver) {
        setenv("SDL_AUDIODRIVER", driver, 1);
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            ADD_FAILURE() << "SDL audio: " << SDL_GetError();
            return;
        }
        SDL_AudioSpec want{};
        want.freq = 48000;
        want.format = AUDIO_S16LSB;
        want.channels = 2;
        want.samples = 1024;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (device_ == 0) {
            ADD_FAILURE() << "open audio: " << SDL_GetError();
            return;
        }
        test_now = 1'000'000'000;
        set_audio_clock(test_clock);
        attach_audio_device(device_);
    }
    ~AudioDevice() {
        close_audio_output();
        set_audio_clock(nullptr);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    SDL_AudioDeviceID id() const { return device_; }

private:
    SDL_AudioDeviceID device_ = 0;
};

inline void advance(std::uint64_t nanoseconds) { test_now += nanoseconds; }

}  // namespace kesvara::platform::test
