// The projected shadows' and the shadow tracking's costs.
//
// - A player's block (80 vertices) against a loop of 80 sinf/cosf pairs and
//   88 word stores: at most 2 times; the ball's block likewise against 16.
// - A frame's 26 captures and one submission: after warm-up nothing is
//   allocated beyond the task's snapshot (the "allocations" counter, per
//   frame: the snapshot and its capture copy).
// - The interpreter with the shadow bridge over 2,000 G_VTX loads, none a
//   shadow, against the interpreter without it: at most 1.15 times.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "kesvara/pal_shadow_vertices.hpp"
#include "kesvara/prism_shadow_bridge.hpp"
#include "prism/interpreter/scene_rig.hpp"
#include "src/tracking/pal_shadow_match.hpp"
#include "support/allocation_counter.hpp"

namespace {

using namespace test_support;
namespace f3d = test_support::dl::f3dex2;
namespace detail = kesvara::projected_shadow_detail;

constexpr kesvara::TransformTaskFingerprint task{0x80100000u, 0x80069AD0u, 0x80099EF0u, 0x40};

shadow_test::Match& match() {
    static shadow_test::Match instance;
    return instance;
}

void BM_PlayerBlock(benchmark::State& state) {
    shadow_test::Match& m = match();
    for (auto _ : state) {
        m.game_draws_player();
        benchmark::DoNotOptimize(detail::project(m.ram.span(), shadow_test::player_shadow, shadow_test::prologue));
    }
}

void BM_BallBlock(benchmark::State& state) {
    shadow_test::Match& m = match();
    for (auto _ : state) {
        m.ram.set_word(shadow_test::ball_child + 0x24, 0x802B2780u);
        benchmark::DoNotOptimize(detail::project(m.ram.span(), shadow_test::ball, shadow_test::prologue));
    }
}

// `pairs` sine and cosine pairs and 88 word stores.
void reference(benchmark::State& state, int pairs) {
    std::uint32_t words[88];
    float angle = 0.1f;
    for (auto _ : state) {
        float sum = 0;
        for (int i = 0; i < pairs; ++i) {
            const float theta = angle + static_cast<float>(i) * 0.3926991f;
            sum += std::sin(theta) * std::cos(theta);
        }
        for (std::uint32_t i = 0; i < 88; ++i) words[i] = i ^ static_cast<std::uint32_t>(sum);
        benchmark::DoNotOptimize(words);
        benchmark::ClobberMemory();
        angle += 0.001f;
    }
}
void BM_PlayerReference(benchmark::State& state) { reference(state, 80); }
void BM_BallReference(benchmark::State& state) { reference(state, 16); }

// 26 shadows drawn from the game's own lists in one frame, and its task.
void BM_FrameCaptures(benchmark::State& state) {
    shadow_test::Match m;
    kesvara::PalShadowVertices tracker(shadow_test::prologue);
    for (std::uint32_t n = 0; n < 26; ++n) {
        m.add_game_shadow(100 + 2 * n, 101 + 2 * n, 10 + n, 0x80300000u + 0x500u * n);
        tracker.allocation(shadow_test::pool1(100 + 2 * n));
    }
    const auto load = f3d::matrix(0x800C1AC0u, f3d::MTX_PROJECTION | f3d::MTX_LOAD);
    m.ram.set_word(task.data_ptr, load.w0);
    m.ram.set_word(task.data_ptr + 4, load.w1);
    const auto frame = [&] {
        tracker.begin_frame(m.ram.span());
        for (std::uint32_t n = 0; n < 26; ++n) tracker.capture(m.ram.span(), shadow_test::pool1(100 + 2 * n));
        tracker.submit(m.ram.span(), 1, task);
    };
    frame();
    tracker.consume(task);
    std::uint64_t frames = 0;
    allocation_counter::allocations = 0;
    for (auto _ : state) {
        allocation_counter::counting = true;
        frame();
        allocation_counter::counting = false;
        benchmark::DoNotOptimize(tracker.consume(task));
        ++frames;
    }
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocation_counter::allocations.load()) / static_cast<double>(frames));
}

// Interpreter walks of 2,000 vertex loads, none of them a shadow's.
struct Draw {
    Draw() {
        rig.identify();
        std::vector<dl::Command> list{f3d::segment(1, scene_rig::recordBase)};
        for (int i = 0; i < 2000; ++i) list.push_back(f3d::vertex(3, 0, scene_rig::segmented(scene_rig::verticesA)));
        list.push_back(f3d::endList());
        rig.writer(0x20000).put(list);
        snapshot->scene = 0x604;
    }
    void walk() {
        rig.nextFrame();
        rig.walk(0x20000);
    }
    scene_rig::Rig rig;
    std::shared_ptr<kesvara::PalShadowTaskSnapshot> snapshot = std::make_shared<kesvara::PalShadowTaskSnapshot>();
};

Draw& draw() {
    static Draw instance;
    return instance;
}

void BM_VertexLoadsWithoutBridge(benchmark::State& state) {
    Draw& d = draw();
    d.walk();
    for (auto _ : state) d.walk();
}

void BM_VertexLoadsWithBridge(benchmark::State& state) {
    Draw& d = draw();
    d.walk();
    for (auto _ : state) {
        kesvara::PrismShadowBridge bridge(&d.rig.state, d.rig.interpreter.currentGBI, d.snapshot, true);
        d.walk();
    }
}

BENCHMARK(BM_PlayerReference);
BENCHMARK(BM_PlayerBlock);
BENCHMARK(BM_BallReference);
BENCHMARK(BM_BallBlock);
BENCHMARK(BM_FrameCaptures);
BENCHMARK(BM_VertexLoadsWithoutBridge);
BENCHMARK(BM_VertexLoadsWithBridge);

}  // namespace
