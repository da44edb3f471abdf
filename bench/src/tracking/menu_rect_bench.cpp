// The menu rectangles' costs.
//
// - A menu frame of 500 sprite draws (one rectangle each) and its task
//   submission against, per draw, two uncontended lock/unlock pairs and two
//   std::map lookups: at most 3 times. After the first frame of an unchanged
//   menu nothing is allocated beyond the task's snapshot (the "allocations"
//   counter, per frame).
// - The interpreter with the menu-sprite bridge over 2,000 texture
//   rectangles against the interpreter without it: at most 1.2 times.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "alternating_timing.hpp"
#include "kesvara/menu_sprite_bridge.hpp"
#include "kesvara/menu_sprite_runtime.hpp"
#include "prism/interpreter/scene_rig.hpp"
#include "prism/prism_workload_queue.hpp"
#include "menu_sprite_runtime_internal.hpp"
#include "support/allocation_counter.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace {

using namespace test_support;
namespace f3d = test_support::dl::f3dex2;

// --- the runtime's menu frame --------------------------------------------------

constexpr std::uint32_t buffer_a = 0x800D0320u;
constexpr std::uint32_t sprite_pool = 0x8013C47Cu;
// With 500 draws the index wraps: draws 273 to 499 reuse slots 0 to 226, so 227 slots are drawn
// twice in a frame.
constexpr std::uint32_t sprite_slots = 273;
constexpr int draws = 500;
// submit and consume are both given this same value, and its first member lies 8 bytes into the
// buffer that frame() fills.
constexpr kesvara::TransformTaskFingerprint task{buffer_a + 8, 0x80069AD0u, 0x80099EF0u, 0x100};

struct MenuFrame {
    MenuFrame() {
        set_pal_screen(ram, PalScreen::low_resolution);
        set_pal_gfx(ram, 0, buffer_a);
    }
    // One game frame: 500 sprite draws of one rectangle each, then the task.
    void frame() {
        // The draws below move the list pointer on by 500 * 24 = 12,000 bytes, so it is set again
        // here and each frame writes the same addresses, as an unchanged menu would.
        set_pal_gfx(ram, 0, buffer_a);
        runtime.begin_frame(ram.span());
        for (int i = 0; i < draws; ++i) {
            const kesvara::MenuSpriteObservation observation =
                runtime.observe_sprite_before(ram.span(), sprite_pool + 60 * (std::uint32_t(i) % sprite_slots));
            // Read after the first observation and before the pointer moves, so the commands land
            // exactly between the two observations.
            const std::uint32_t at = ram.word(pal_gfx_pointer);
            // One rectangle is three commands of 8 bytes. Only their first words are written, and
            // i in the low bits makes each draw's first command differ.
            ram.set_word(at, 0xE4000000u | std::uint32_t(i));
            ram.set_word(at + 8, 0xE1000000u);
            ram.set_word(at + 16, 0xF1000000u);
            // The pointer has to pass all three commands before observe_after, which can then see
            // the 24 bytes this draw added.
            ram.set_word(pal_gfx_pointer, at + 24);
            runtime.observe_after(ram.span(), observation);
        }
        runtime.submit(1, task, ram.span());
    }
    SyntheticGuestRam ram;
    kesvara::menu_detail::Runtime runtime{true, 1};
};

void BM_MenuFrame(benchmark::State& state) {
    // One frame is built and consumed before the counter is cleared, so allocations made only once
    // do not show up in the average.
    MenuFrame m;
    m.frame();
    benchmark::DoNotOptimize(m.runtime.consume(task, m.ram.span()));
    std::uint64_t frames = 0;
    allocation_counter::allocations = 0;
    for (auto _ : state) {
        // Counting is on only around frame(). The consume below is part of the measured time but
        // not of the allocation count.
        allocation_counter::counting = true;
        m.frame();
        allocation_counter::counting = false;
        benchmark::DoNotOptimize(m.runtime.consume(task, m.ram.span()));
        ++frames;
    }
    state.counters["allocations"] =
        benchmark::Counter(double(allocation_counter::allocations.load()) / double(frames));
}

// Per draw, two uncontended lock/unlock pairs and two std::map lookups.
struct MenuFrameReference {
    // Fills both maps with exactly the keys that frame() looks up, so its find() calls always hit
    // and can be dereferenced unchecked.
    MenuFrameReference() {
        for (int i = 0; i < draws; ++i) {
            first[sprite_pool + 60 * std::uint64_t(i)] = std::uint32_t(i);
            second[0x0D0328u + 24 * std::uint32_t(i)] = std::uint32_t(i);
        }
    }
    void frame() {
        std::uint32_t sum = 0;
        for (int i = 0; i < draws; ++i) {
            {
                // Each lookup has a block of its own, so the mutex is released and taken again
                // between them: two lock/unlock pairs a draw.
                std::lock_guard lock(mutex);
                sum += first.find(sprite_pool + 60 * std::uint64_t(i))->second;
            }
            {
                std::lock_guard lock(mutex);
                sum += second.find(0x0D0328u + 24 * std::uint32_t(i))->second;
            }
        }
        // The sum depends on every lookup, which keeps the compiler from dropping them; its
        // unsigned wrap-around is harmless.
        benchmark::DoNotOptimize(sum);
    }
    std::mutex mutex;
    std::map<std::uint64_t, std::uint32_t> first;
    std::map<std::uint32_t, std::uint32_t> second;
};

void BM_MenuFrameReference(benchmark::State& state) {
    MenuFrameReference reference;
    for (auto _ : state) reference.frame();
}

// The goals' comparisons, each timed in alternating blocks as `ratio`.
void BM_MenuFrameAgainstReference(benchmark::State& state) {
    MenuFrame m;
    m.frame();
    benchmark::DoNotOptimize(m.runtime.consume(task, m.ram.span()));
    MenuFrameReference reference;
    // The consume belongs to the timed side, so the ratio covers taking the snapshot as well as
    // building it.
    bench_timing::alternate(
        state,
        [&] {
            m.frame();
            benchmark::DoNotOptimize(m.runtime.consume(task, m.ram.span()));
        },
        [&] { reference.frame(); }, 8);
}

// --- the bridge on the interpreter ------------------------------------------------

struct Rectangles {
    static constexpr std::uint32_t list = 0x20000;
    // Builds the command list and the tag table side by side; the tags are keyed by the address
    // each rectangle will have once the list is written at `list`.
    Rectangles() {
        rig.identify();
        std::vector<dl::Command> commands{dl::rdp::setColorImage(0, 2, 320, 0x100000),
                                          dl::rdp::setScissor(0, 0, 0, 4096, 4096)};
        auto snapshot = std::make_shared<kesvara::MenuSpriteTaskSnapshot>();
        snapshot->frame_number = 1;
        snapshot->epoch = 1;
        for (std::uint32_t i = 0; i < 2000; ++i) {
            // Coordinates are in quarter pixels. The largest x, 299, gives a rectangle from pixel
            // 299 to 315, still inside the 320-pixel image.
            const std::uint32_t x = i % 300;
            // Taken before the rectangle is appended, so the key is the address of its first
            // command. Two set-up commands come first, so rectangle 0 is at 0x20010 and gets tag
            // 1.
            snapshot->commands[list + 8 * std::uint32_t(commands.size())] = i + 1;
            const auto rectangle = dl::rdp::texRectList(
                {.ulx = x * 4, .uly = 40, .lrx = (x + 16) * 4, .lry = 104, .dsdx = 0x400, .dtdy = 0x400});
            commands.insert(commands.end(), rectangle.begin(), rectangle.end());
        }
        commands.push_back(f3d::endList());
        rig.writer(list).put(commands);
        tags = std::move(snapshot);
    }
    void walk() {
        rig.nextFrame();
        rig.walk(list);
    }
    scene_rig::Rig rig;
    std::shared_ptr<const kesvara::MenuSpriteTaskSnapshot> tags;
};

// One list and one rig serve all the rectangle benchmarks, so they differ only in the bridge.
Rectangles& rectangles() {
    static Rectangles instance;
    return instance;
}

void BM_RectanglesWithoutBridge(benchmark::State& state) {
    Rectangles& r = rectangles();
    // An untimed walk first, so the cost of building the list and of the first pass stays out of
    // the figures.
    r.walk();
    for (auto _ : state) r.walk();
}

void BM_RectanglesWithBridge(benchmark::State& state) {
    Rectangles& r = rectangles();
    r.walk();
    for (auto _ : state) {
        // Built and destroyed in every iteration, so the timing includes the bridge's set-up and
        // removal as well as the walk.
        kesvara::MenuSpriteBridge bridge(&r.rig.state, r.rig.interpreter.currentGBI, r.tags, true);
        r.walk();
    }
}

void BM_RectanglesWithBridgeAgainstWithout(benchmark::State& state) {
    Rectangles& r = rectangles();
    r.walk();
    bench_timing::alternate(
        state,
        [&] {
            // Destroyed when this lambda returns, so no bridge object is alive when the plain walk
            // takes its turn.
            kesvara::MenuSpriteBridge bridge(&r.rig.state, r.rig.interpreter.currentGBI, r.tags, true);
            r.walk();
        },
        [&] { r.walk(); }, 4);
}

}  // namespace

BENCHMARK(BM_MenuFrameAgainstReference)->MinTime(1.0);
BENCHMARK(BM_RectanglesWithBridgeAgainstWithout)->MinTime(1.0);
BENCHMARK(BM_MenuFrameReference);
BENCHMARK(BM_MenuFrame);
BENCHMARK(BM_RectanglesWithoutBridge);
BENCHMARK(BM_RectanglesWithBridge);
