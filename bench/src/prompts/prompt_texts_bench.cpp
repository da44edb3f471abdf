// The prompt texts on their hooks' paths, each beside its baseline: a text
// draw of a record that is no message against a lock pair and the record's two
// fields; a steady message rewrite against a lock pair, a compare and a copy
// of its bytes; the title plan off the title screen against its first four
// words; plan and suppression on the title screen against two digests of the
// proven bytes and a read of the list; a steady title text against a lock
// pair, a 12-byte compare and write. Allocations are counted per run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/sha256.hpp"
#include "kesvara/prompt_encoded.hpp"
#include "kesvara/prompt_text.hpp"
#include "kesvara/prompt_title_model.hpp"
#include "prompt_text_scene.hpp"
#include "support/allocation_counter.hpp"

namespace {
// Every allocation of the program counts (the shared counter's operators).
std::atomic<std::uint64_t>& allocations = test_support::allocation_counter::allocations;
[[maybe_unused]] const bool counting_on = (test_support::allocation_counter::counting = true);

using namespace prompt_text_test;

void report_allocations(benchmark::State& state, std::size_t before) {
    const std::size_t made = allocations.load(std::memory_order_relaxed) - before;
    state.counters["allocations"] = static_cast<double>(made);
    if (made != 0) state.SkipWithError("the steady path allocated");
}

// The public guards, installed once for the program over one scene.
EncodedScene& encoded_scene() {
    static EncodedScene* scene = [] {
        auto* s = new EncodedScene;
        s->memory.put(0x9AB98, std::span(reinterpret_cast<const std::uint8_t*>("PRESS START"), 12));
        s->memory.word(0x160000 + 20, 0x80100000u);  // a record of some other text
        kesvara::configure_encoded_menu_prompts(s->layout());
        kesvara::configure_title_prompt({0x9AB98, 1, {'P', 'R', 'E', 'S', 'S', ' ', 'S', 'T', 'A', 'R', 'T', '\0'}});
        return s;
    }();
    return *scene;
}

void EncodedOtherText(benchmark::State& state) {
    EncodedScene& scene = encoded_scene();
    const std::array<std::string_view, 3> labels{"A", "B", "Start"};
    const std::size_t before = allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(kesvara::prepare_encoded_menu_prompt(scene.memory.span(), 0xFFFFFFFF80160000ull, labels));
    report_allocations(state, before);
}
BENCHMARK(EncodedOtherText);

void EncodedOtherText_Baseline(benchmark::State& state) {
    EncodedScene& scene = encoded_scene();
    std::mutex mutex;
    for (auto _ : state) {
        std::lock_guard lock(mutex);
        benchmark::DoNotOptimize(runtime::read_u8(scene.memory.data(), 0x80160005u));
        benchmark::DoNotOptimize(runtime::read_u32(scene.memory.data(), 0x80160014u));
    }
}
BENCHMARK(EncodedOtherText_Baseline);

void EncodedSteadyRewrite(benchmark::State& state) {
    EncodedScene& scene = encoded_scene();
    const std::array<std::string_view, 3> labels{"Cross", "B", "Start"};
    if (!kesvara::prepare_encoded_menu_prompt(scene.memory.span(), record_register(0), labels))
        state.SkipWithError("the message was not rewritten");
    const std::size_t before = allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(kesvara::prepare_encoded_menu_prompt(scene.memory.span(), record_register(0), labels));
    report_allocations(state, before);
}
BENCHMARK(EncodedSteadyRewrite);

void EncodedSteadyRewrite_Baseline(benchmark::State& state) {
    EncodedScene& scene = encoded_scene();
    std::mutex mutex;
    std::array<std::uint8_t, 0x72> written{};
    std::uint8_t* message = scene.memory.data() + message_rows[0].offset;
    for (auto _ : state) {
        std::lock_guard lock(mutex);
        benchmark::DoNotOptimize(std::memcmp(message, written.data(), written.size()));
        std::memcpy(message, written.data(), written.size());
        benchmark::ClobberMemory();
    }
    scene.memory.put(message_rows[0].offset, scene.game[0]);
}
BENCHMARK(EncodedSteadyRewrite_Baseline);

void TitleTextSteady(benchmark::State& state) {
    EncodedScene& scene = encoded_scene();
    const std::size_t before = allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(kesvara::prepare_title_prompt(scene.memory.data(), 1, 0xFFFFFFFF8009AB98ull, "A"));
    report_allocations(state, before);
}
BENCHMARK(TitleTextSteady);

void TitleTextSteady_Baseline(benchmark::State& state) {
    EncodedScene& scene = encoded_scene();
    std::mutex mutex;
    const char text[12] = "PRESS A";
    std::uint8_t* at = scene.memory.data() + 0x9AB98;
    for (auto _ : state) {
        std::lock_guard lock(mutex);
        if (std::memcmp(at, text, 12) != 0) std::memcpy(at, text, 12);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(TitleTextSteady_Baseline);

TitleScene& title_scene() {
    static TitleScene scene;
    return scene;
}

void TitlePlanOffTheTitle(benchmark::State& state) {
    TitleScene scene;
    scene.memory.word(0xBE944, 0);  // another screen
    const std::size_t before = allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(kesvara::plan_pal_title_prompt(scene.memory.bytes, scene.start, scene.end, "Start"));
    report_allocations(state, before);
}
BENCHMARK(TitlePlanOffTheTitle);

void TitlePlanOffTheTitle_Baseline(benchmark::State& state) {
    TitleScene& scene = title_scene();
    for (auto _ : state)
        for (std::uint32_t at : {0xBE944u, 0xBE960u, 0xBE948u, 0xA4AA4u}) benchmark::DoNotOptimize(scene.memory.word(at));
}
BENCHMARK(TitlePlanOffTheTitle_Baseline);

void TitlePlanAndSuppression(benchmark::State& state) {
    TitleScene& scene = title_scene();
    // The list as guest memory holds it, to put the cleared calls back.
    const std::vector<std::uint8_t> list(scene.memory.bytes.begin() + (list_base & 0x7FFFFF),
                                         scene.memory.bytes.begin() + (scene.end & 0x7FFFFF));
    for (auto _ : state) {
        const auto plan = scene.plan("Start");
        if (!plan || !kesvara::prompt_detail::suppress_pal_title_prompt(scene.memory.span(), *plan, scene.digests)) {
            state.SkipWithError("no plan");
            break;
        }
        for (std::uint32_t at : plan->quads)  // the next frame's calls
            std::memcpy(scene.memory.data() + (at & 0x7FFFFF), list.data() + (at - list_base), 8);
    }
}
BENCHMARK(TitlePlanAndSuppression);

void TitlePlanAndSuppression_Baseline(benchmark::State& state) {
    TitleScene& scene = title_scene();
    const std::uint8_t* m = scene.memory.data();
    for (auto _ : state) {
        for (int twice = 0; twice < 2; ++twice) {
            benchmark::DoNotOptimize(base::sha256(std::span(m + 0x87460, 32)));
            benchmark::DoNotOptimize(base::sha256(std::span(m + (model & 0x7FFFFF), 0x1610)));
            benchmark::DoNotOptimize(base::sha256(std::span(m + 0x352800, 0x3000)));
        }
        std::uint32_t sum = 0;
        for (std::uint32_t at = scene.start; at < scene.end; at += 4) sum += scene.memory.word(at);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(TitlePlanAndSuppression_Baseline);

}  // namespace
