// Handing the game's 4,096-byte buffer to the audio output (half-word swap,
// conversion to 48 kHz, queueing on the device) against the SDL calls it is
// made of alone; target: at most 1.25 times. And the queue's drain, whose cost
// must not grow with the time elapsed since the last one.
// Run with SDL_AUDIODRIVER=dummy.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio_output_internal.hpp"
#include "kesvara/platform/audio_output.hpp"

namespace {

using namespace kesvara::platform;

std::uint64_t now_ns = 1;
std::uint64_t bench_clock() { return now_ns; }

struct Device {
    SDL_AudioDeviceID id = 0;
    Device() {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        SDL_InitSubSystem(SDL_INIT_AUDIO);
        SDL_AudioSpec want{};
        want.freq = 48000;
        want.format = AUDIO_S16LSB;
        want.channels = 2;
        want.samples = 1024;
        id = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    }
    ~Device() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
};

std::vector<std::uint8_t> guest_ram() {
    std::vector<std::uint8_t> rdram(8u << 20);
    for (std::size_t i = 0; i < 4096; ++i) {
        rdram[0x100000 + i] = static_cast<std::uint8_t>(i * 37);
    }
    return rdram;
}

void BM_SubmitAudio4096(benchmark::State& state) {
    Device device;
    if (device.id == 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    set_audio_clock(bench_clock);
    attach_audio_device(device.id);
    audio_callbacks().frequency_changed(32000);
    std::vector<std::uint8_t> rdram = guest_ram();
    for (auto _ : state) {
        now_ns += 1'000'000'000;  // the previous buffer has played
        benchmark::DoNotOptimize(submit_audio(rdram.data(), 0x80100000u, 4096));
        SDL_ClearQueuedAudio(device.id);
    }
    close_audio_output();
    set_audio_clock(nullptr);
}
BENCHMARK(BM_SubmitAudio4096);

void BM_StreamPutGetAndQueue4096(benchmark::State& state) {
    Device device;
    if (device.id == 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_AudioStream* stream = SDL_NewAudioStream(AUDIO_S16LSB, 2, 32000, AUDIO_S16LSB, 2, 48000);
    std::vector<std::uint8_t> rdram = guest_ram();
    std::vector<std::uint8_t> converted(16384);
    for (auto _ : state) {
        SDL_AudioStreamPut(stream, rdram.data() + 0x100000, 4096);
        const int available = SDL_AudioStreamAvailable(stream);
        const int read = SDL_AudioStreamGet(stream, converted.data(), available);
        SDL_QueueAudio(device.id, converted.data(), static_cast<Uint32>(read));
        SDL_ClearQueuedAudio(device.id);
    }
    SDL_FreeAudioStream(stream);
    SDL_CloseAudioDevice(device.id);
}
BENCHMARK(BM_StreamPutGetAndQueue4096);

// One query after the given time has passed, timed alone; before it a small
// buffer is handed over whenever the queue ran empty, so that every query
// drains an occupied queue.
void BM_DrainAfterElapsed(benchmark::State& state) {
    Device device;
    if (device.id == 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    set_audio_clock(bench_clock);
    attach_audio_device(device.id);
    audio_callbacks().frequency_changed(4000);
    std::vector<std::uint8_t> rdram = guest_ram();
    const auto elapsed = static_cast<std::uint64_t>(state.range(0));
    int refills = 0;
    for (auto _ : state) {
        if (audio_status() == 0) {
            submit_audio(rdram.data(), 0x80100000u, 4096);  // 1024 frames: 256 ms at 4 kHz
            if (++refills % 64 == 0) {
                SDL_ClearQueuedAudio(device.id);
            }
        }
        now_ns += elapsed;
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(audio_length());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    close_audio_output();
    set_audio_clock(nullptr);
}
BENCHMARK(BM_DrainAfterElapsed)
    ->Arg(1'000)
    ->Arg(1'000'000)
    ->Arg(999'999'999)
    ->Arg(3'600'000'000'000)
    ->UseManualTime()
    ->Iterations(100'000);

}  // namespace
