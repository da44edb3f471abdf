// Transform tracking's costs on the game thread and on the graphics thread.
//
// - A graphics-task submission over a 64 KiB list with 300 model-matrix loads
//   (probe, frame choice and snapshot), against a bare loop reading both
//   words of each command: at most 2.5 times.
// - 300 matrix builds observed before and after, against 300 uncontended
//   lock/unlock pairs each with one unordered_map insert: at most 3 times.
//   After warm-up a game frame allocates nothing beyond the snapshot and its
//   tag table (the "allocations" counter, per frame).
// - The interpreter with the transform bridge installed, every fourth command
//   a G_MTX, against the interpreter without it: at most 1.2 times.
#include <benchmark/benchmark.h>

#include <mutex>
#include <unordered_map>

#include "kesvara/native_game.hpp"
#include "kesvara/prism_transform_bridge.hpp"
#include "kesvara/transform_runtime.hpp"
#include "alternating_timing.hpp"
#include "prism/interpreter/scene_rig.hpp"
#include "support/allocation_counter.hpp"
#include "support/synthetic_transform_ram.hpp"

namespace {

using namespace test_support;
namespace f3d = test_support::dl::f3dex2;

constexpr std::uint32_t list = 0x80100000u;
constexpr std::uint32_t commands = 0x10000 / 8;
constexpr std::uint32_t builds = 300;
constexpr kesvara::TransformTaskFingerprint task{list, 0x80069AD0u, 0x80099EF0u, 0x10000};

std::optional<kesvara::PalMenuAvatarProof> no_avatar(std::span<const std::uint8_t>) { return std::nullopt; }

// A match frame: 300 model records, each with its matrix built in the arena,
// and the task's list loading each of them between no-ops.
struct Match {
    Match() {
        set_pal_scene(ram, 6, 4);
        for (std::uint32_t i = 0; i < builds; ++i) {
            set_pal_record_drawn(ram, pal_pool2_record(i));
            runtime.observe_allocation(pal_pool2_record(i));
        }
        frame();
        std::uint32_t at = list;
        auto put = [&](test_support::dl::Command c) {
            ram.set_word(at, c.w0);
            ram.set_word(at + 4, c.w1);
            at += 8;
        };
        put(f3d::matrix(pal_perspectives[0], f3d::MTX_PROJECTION | f3d::MTX_LOAD));
        for (std::uint32_t i = 1; i + 1 < commands; ++i) {
            const std::uint32_t k = i / 27;
            if (i % 27 == 0 && k < builds)
                put(f3d::matrix(pal_arena + 64 * k, f3d::MTX_MODELVIEW | f3d::MTX_LOAD));
            else
                put(f3d::noOp());
        }
        put(f3d::endList());
    }
    void frame() {
        start_pal_frame(ram, 0);
        runtime.observe_frame(ram.span());
        for (std::uint32_t i = 0; i < builds; ++i) {
            const auto observation =
                runtime.observe_matrix_before(ram.span(), pal_pool2_record(i), kesvara::TransformMatrixBuilder::model);
            build_pal_matrix(ram, pal_pool2_record(i));
            runtime.observe_matrix_after(ram.span(), observation);
        }
    }
    SyntheticGuestRam ram;
    kesvara::TransformRuntime runtime{kesvara::pal_transform_guest_layout(), &no_avatar};
};

Match& match() {
    static Match instance;
    return instance;
}

void BM_BareListRead(benchmark::State& state) {
    Match& m = match();
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (std::uint32_t i = 0; i < commands; ++i) sum += m.ram.word(list + 8 * i) ^ m.ram.word(list + 8 * i + 4);
        benchmark::DoNotOptimize(sum);
    }
}

void BM_Submission(benchmark::State& state) {
    Match& m = match();
    for (auto _ : state) {
        m.runtime.submit_metadata(m.ram.span(), 1, task);
        benchmark::DoNotOptimize(m.runtime.consume_metadata(task));
    }
}

void BM_LockedMapInserts(benchmark::State& state) {
    std::mutex mutex;
    std::unordered_map<std::uint32_t, std::uint64_t> map;
    map.reserve(builds);
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < builds; ++i) {
            std::lock_guard lock(mutex);
            map[i * 64] = i;
        }
        benchmark::DoNotOptimize(map);
    }
}

// One game frame: its start and 300 observed matrix builds, then the task.
void BM_MatrixBuilds(benchmark::State& state) {
    Match& m = match();
    m.frame();
    m.runtime.submit_metadata(m.ram.span(), 1, task);
    m.runtime.consume_metadata(task);
    std::uint64_t frames = 0;
    allocation_counter::allocations = 0;
    for (auto _ : state) {
        allocation_counter::counting = true;
        m.frame();
        allocation_counter::counting = false;
        ++frames;
    }
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocation_counter::allocations.load()) / static_cast<double>(frames));
}

// Interpreter walks of a list whose every fourth command is a G_MTX.
struct Draw {
    Draw() {
        rig.identify();
        std::vector<test_support::dl::Command> list{f3d::segment(1, scene_rig::recordBase)};
        for (int i = 0; i < 1024; ++i) {
            list.push_back(f3d::matrix(scene_rig::segmented(scene_rig::modelViewOffset), f3d::MTX_MODELVIEW | f3d::MTX_LOAD));
            list.push_back(f3d::noOp());
            list.push_back(f3d::noOp());
            list.push_back(f3d::noOp());
        }
        list.push_back(f3d::endList());
        rig.writer(0x20000).put(list);
        snapshot->layout = kesvara::pal_transform_guest_layout();
        snapshot->scene = 0x604;
        snapshot->tags.insert(scene_rig::recordBase + scene_rig::modelViewOffset, {42, 0x80145624u, 1, 1});
    }
    void walk() {
        rig.nextFrame();
        rig.walk(0x20000);
    }
    scene_rig::Rig rig;
    std::shared_ptr<kesvara::TransformTaskSnapshot> snapshot = std::make_shared<kesvara::TransformTaskSnapshot>();
};

Draw& draw() {
    static Draw instance;
    return instance;
}

void BM_InterpreterWithoutBridge(benchmark::State& state) {
    for (auto _ : state) draw().walk();
}

void BM_InterpreterWithBridge(benchmark::State& state) {
    Draw& d = draw();
    for (auto _ : state) {
        kesvara::PrismTransformBridge bridge(&d.rig.state, d.rig.interpreter.currentGBI, d.snapshot, true);
        d.walk();
    }
}

// The goals' comparisons, each timed in alternating blocks as `ratio`.
void BM_SubmissionAgainstBareListRead(benchmark::State& state) {
    Match& m = match();
    bench_timing::alternate(
        state,
        [&] {
            m.runtime.submit_metadata(m.ram.span(), 1, task);
            benchmark::DoNotOptimize(m.runtime.consume_metadata(task));
        },
        [&] {
            std::uint32_t sum = 0;
            for (std::uint32_t i = 0; i < commands; ++i) sum += m.ram.word(list + 8 * i) ^ m.ram.word(list + 8 * i + 4);
            benchmark::DoNotOptimize(sum);
        },
        8);
}

void BM_MatrixBuildsAgainstLockedMapInserts(benchmark::State& state) {
    Match& m = match();
    m.frame();
    m.runtime.submit_metadata(m.ram.span(), 1, task);
    m.runtime.consume_metadata(task);
    std::mutex mutex;
    std::unordered_map<std::uint32_t, std::uint64_t> map;
    map.reserve(builds);
    bench_timing::alternate(
        state, [&] { m.frame(); },
        [&] {
            for (std::uint32_t i = 0; i < builds; ++i) {
                std::lock_guard lock(mutex);
                map[i * 64] = i;
            }
            benchmark::DoNotOptimize(map);
        },
        8);
}

void BM_InterpreterWithBridgeAgainstWithout(benchmark::State& state) {
    Draw& d = draw();
    bench_timing::alternate(
        state,
        [&] {
            kesvara::PrismTransformBridge bridge(&d.rig.state, d.rig.interpreter.currentGBI, d.snapshot, true);
            d.walk();
        },
        [&] { d.walk(); }, 4);
}

BENCHMARK(BM_BareListRead);
BENCHMARK(BM_Submission);
BENCHMARK(BM_LockedMapInserts);
BENCHMARK(BM_MatrixBuilds);
BENCHMARK(BM_InterpreterWithoutBridge);
BENCHMARK(BM_InterpreterWithBridge);
BENCHMARK(BM_SubmissionAgainstBareListRead)->MinTime(1.0);
BENCHMARK(BM_MatrixBuildsAgainstLockedMapInserts)->MinTime(1.0);
BENCHMARK(BM_InterpreterWithBridgeAgainstWithout)->MinTime(1.0);

}  // namespace
