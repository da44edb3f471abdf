// Matching one game frame against the previous one, with the game frames going
// round the ring slots as on the render thread, at 100 to 10,000 world
// transforms (half paired by id, half through draw calls and the score pass,
// with tiles and look-ats in proportion). The per-transform counter should stay
// flat across the sizes.
#include <benchmark/benchmark.h>

#include <memory>

#include "interpolation/matching_scene.hpp"

namespace {

using namespace game_frame_test;

void BM_Match(benchmark::State& state) {
    const std::uint32_t transforms = std::uint32_t(state.range(0));
    const MatchingSceneSize size{transforms, transforms * 2 / 5, transforms / 10};
    auto queue = std::make_unique<Prism::WorkloadQueue>();
    // Four consecutive frames in the four slots; the benchmark matches frame
    // n against frame n - 1 round the ring.
    for (std::uint32_t slot = 0; slot < 4; slot++) {
        buildMatchingScene(*queue, slot, size, slot);
    }
    Prism::GameFrame frames[2];
    std::uint32_t n = 0;
    for (auto _ : state) {
        Prism::GameFrame& frame = frames[n % 2];
        setFrame(frame, *queue, n % 4);
        const MatchFlags flags = match(frame, *queue, frames[(n + 1) % 2]);
        benchmark::DoNotOptimize(flags);
        n++;
    }
    state.counters["per_transform"] =
        benchmark::Counter(double(transforms), benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

BENCHMARK(BM_Match)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
