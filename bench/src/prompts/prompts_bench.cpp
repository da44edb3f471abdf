// The prompt rewriter on the sprite routine's path, each beside its baseline:
// a sprite that is no prompt against two uncontended lock pairs and the
// record's fourteen words; a steady button rewrite against the digest of its
// palette; a text fallback proving the font image against the digest of it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>

#include "base/sha256.hpp"
#include "prompt_detail.hpp"
#include "prompt_screen_scene.hpp"
#include "support/allocation_counter.hpp"

namespace {
// Every allocation of the program counts (the shared counter's operators).
std::atomic<std::uint64_t>& allocations = test_support::allocation_counter::allocations;
[[maybe_unused]] const bool counting_on = (test_support::allocation_counter::counting = true);

using namespace prompt_test;

// The allocations of the timed runs, shown beside the time.
void report_allocations(benchmark::State& state, std::size_t before) {
    state.counters["allocations"] = static_cast<double>(allocations.load() - before);
}
using kesvara::PromptGlyphRequest;

const std::array<PromptGlyphRequest, 2> start{{{1, "A", 0}, {1, "B", 0}}};
const std::array<PromptGlyphRequest, 4> field{{{1, "X", 0}, {1, "Y", 0}, {1, "LB", 0}, {1, "RB", 0}}};

void NotAPrompt_BothEntryPoints(benchmark::State& state) {
    static ScreenScene scene;
    scene.show(main_table, 7);  // an entry no prompt uses
    kesvara::prompt_detail::TextureGuard guard(scene.layout, scene.fixed);
    std::mutex mutex;
    const std::size_t before = allocations.load();
    for (auto _ : state) {
        {
            std::lock_guard lock(mutex);
            benchmark::DoNotOptimize(guard.sprite_port(scene.rdram(), kseg0(sprite), 0));
        }
        std::lock_guard lock(mutex);
        benchmark::DoNotOptimize(guard.prepare_sprite(scene.rdram(), kseg0(sprite), start, field, std::nullopt, std::nullopt));
    }
    report_allocations(state, before);
}
BENCHMARK(NotAPrompt_BothEntryPoints);

void NotAPrompt_Baseline(benchmark::State& state) {
    static ScreenScene scene;
    std::mutex mutex;
    for (auto _ : state) {
        std::uint32_t sum = 0;
        {
            std::lock_guard lock(mutex);
            for (std::uint32_t i = 0; i < 14; ++i) sum += kesvara::prompt_detail::word(scene.rdram(), sprite + 4 * i);
        }
        std::lock_guard lock(mutex);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(NotAPrompt_Baseline);

void SteadyButtonRewrite(benchmark::State& state) {
    // One guard over the runs: the guest keeps the bytes it wrote.
    static Scene scene;
    scene.show(main_table, 5);
    static kesvara::prompt_detail::TextureGuard guard(scene.layout);
    if (!guard.prepare(scene.rdram(), kseg0(sprite), start)) state.SkipWithError("the button was not rewritten");
    const std::size_t before = allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(guard.prepare(scene.rdram(), kseg0(sprite), start));
    report_allocations(state, before);
}
BENCHMARK(SteadyButtonRewrite);

void SteadyButtonRewrite_Baseline(benchmark::State& state) {
    static Scene scene;
    const auto palette_bytes = scene.bytes(palette, 32);
    for (auto _ : state) benchmark::DoNotOptimize(base::sha256(palette_bytes));
}
BENCHMARK(SteadyButtonRewrite_Baseline);

void FieldStartOverlay(benchmark::State& state) {
    static ScreenScene scene;
    kesvara::prompt_detail::TextureGuard guard(scene.layout, scene.fixed);
    const PromptGlyphRequest enter{4, "Return", 0};
    for (auto _ : state)
        benchmark::DoNotOptimize(guard.prepare_sprite(scene.rdram(), kseg0(start_sprite), start, field, enter, std::nullopt));
}
BENCHMARK(FieldStartOverlay);

void FontImage_Baseline(benchmark::State& state) {
    static Scene scene;
    const auto font = scene.bytes(font_image, font_size);
    for (auto _ : state) benchmark::DoNotOptimize(base::sha256(font));
}
BENCHMARK(FontImage_Baseline);

}  // namespace
