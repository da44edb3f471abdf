// A game's controller read against the least any locked read can cost: an
// uncontended mutex, a copy of the same three values, an unlock.
#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

#include "input_ports_internal.hpp"

namespace {

using namespace kesvara::platform;

void sample_once() {
    input_detail::reset_ports();
    std::vector<std::uint8_t> keyboard(SDL_NUM_SCANCODES, 0);
    keyboard[SDL_SCANCODE_Z] = 1;
    input_detail::SampleTurn turn;
    turn.keyboard = keyboard.data();
    turn.keyboard_size = static_cast<int>(keyboard.size());
    input_detail::sample_ports(turn);
}

void BM_GetInput(benchmark::State& state) {
    sample_once();
    std::uint16_t buttons = 0;
    float x = 0, y = 0;
    get_input(0, &buttons, &x, &y);  // the one route line
    for (auto _ : state) {
        benchmark::DoNotOptimize(get_input(0, &buttons, &x, &y));
        benchmark::DoNotOptimize(buttons);
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
    }
}
BENCHMARK(BM_GetInput);

struct Reading {
    std::uint16_t buttons = 0x8000;
    float x = 0.25f;
    float y = -0.5f;
};

void BM_LockedCopy(benchmark::State& state) {
    std::mutex mutex;
    Reading source;
    for (auto _ : state) {
        Reading copy;
        {
            std::lock_guard lock(mutex);
            benchmark::DoNotOptimize(source);
            copy = source;
        }
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_LockedCopy);

}  // namespace
