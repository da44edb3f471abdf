// The controller screen drawn over the game's list with the full panel
// recognised and game routines that return at once, beside its baseline in
// the same run: the digests of the ranges it proves (about 31 KB) and one
// bare pass over the same list. The drawn frame also puts the game's list
// back each time (a copy of under 3 KB), since the drawing removes pieces of
// it. The heap allocations of the timed frames are shown beside the time (a
// first frame, before timing, sizes the work space). ControllerScreen_Ratio
// times both in alternating blocks and reports their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "base/sha256.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/pal_controller_screen.hpp"
#include "support/allocation_counter.hpp"
#include "support/drawing_guest.hpp"
#include "support/synthetic_controller_screen.hpp"

namespace {

namespace counter = test_support::allocation_counter;
namespace screen = test_support::controller_screen;
using test_support::DrawingGuest;

void returns_at_once(std::uint8_t*, guest_context*) {}
bool showing(std::uint8_t*, bool) { return true; }

constexpr std::uint32_t first = DrawingGuest::buffer + 8;

struct Scene {
    Scene() {
        screen::prove_controller_screen(guest, profile);
        kesvara::profile_detail::use_pal_controller_screen_profile(&profile);
        kesvara::controller_screen_detail::use_controller_screen_test(showing);
        kesvara::controller_screen_detail::set_configured(true);
        screen::build_panel(guest, {});
        head = guest.head();
        const std::uint8_t* at = guest.rdram() + (first - 0x80000000u);
        list.assign(at, at + (head - first));
        test_support::hooked_context(ctx, 0x800A3000u);
        for (const kesvara::ProfileDigest* entry :
             {&profile.update_code, &profile.confirm_code, &profile.type_texture, &profile.overlay_data,
              &profile.font_sheet, &profile.font_palette, &profile.sprite_initializer, &profile.image_routine,
              &profile.sprite_routine, &profile.text_routine})
            ranges.push_back(guest.bytes(entry->address, entry->length));
    }
    // The game's list as the game wrote it, and its write cursor.
    void restore() {
        std::memcpy(guest.rdram() + (first - 0x80000000u), list.data(), list.size());
        guest.head(head);
    }

    DrawingGuest guest;
    kesvara::PalControllerScreenProfile profile{};
    guest_context ctx;
    std::uint32_t head = 0;
    std::vector<std::uint8_t> list;  // as it lies in memory
    std::vector<std::vector<std::uint8_t>> ranges;
};

Scene& scene() {
    static Scene s;
    return s;
}

const kesvara::PalControllerScreenFunctions functions{returns_at_once, returns_at_once, returns_at_once,
                                                      returns_at_once};

void ControllerScreen(benchmark::State& state) {
    Scene& s = scene();
    const kesvara::PalControllerScreenView view = screen::full_view();
    s.restore();
    if (!kesvara::draw_pal_controller_screen(s.guest.ram(), s.ctx, view, functions))
        state.SkipWithError("the screen was not drawn");
    const std::uint64_t before = counter::allocations.load();
    counter::counting = true;
    for (auto _ : state) {
        s.restore();
        benchmark::DoNotOptimize(kesvara::draw_pal_controller_screen(s.guest.ram(), s.ctx, view, functions));
    }
    counter::counting = false;
    state.counters["allocations"] = static_cast<double>(counter::allocations.load() - before);
}
BENCHMARK(ControllerScreen);

// The ranges' digests, each on its own as the proofs take them, and a pass
// over the list that reads every command and steps over each rectangle's
// halves.
void baseline_pass(Scene& s) {
    const std::span<const std::uint8_t> ram = s.guest.ram();
    for (const auto& range : s.ranges) benchmark::DoNotOptimize(base::sha256(range));
    std::uint32_t rectangles = 0;
    for (std::uint32_t at = first; at + 8 <= s.head;) {
        const std::uint32_t w0 = kesvara::span_word(ram, at);
        if (w0 >> 24 == 0xE4 && kesvara::span_word(ram, at + 8) == 0xE1000000u) {
            rectangles += kesvara::span_word(ram, at + 4) & 1u;
            at += 24;
        } else {
            at += 8;
        }
    }
    benchmark::DoNotOptimize(rectangles);
}

void ControllerScreen_Baseline(benchmark::State& state) {
    Scene& s = scene();
    s.restore();
    for (auto _ : state) baseline_pass(s);
}
BENCHMARK(ControllerScreen_Baseline);

// Both of the above in alternating blocks, so that the frame and its baseline
// see the same load on a busy machine: `ratio` is the frame's time over the
// baseline's. The list is put back before each baseline block (untimed), so
// the baseline reads it as the game wrote it.
void ControllerScreen_Ratio(benchmark::State& state) {
    Scene& s = scene();
    const kesvara::PalControllerScreenView view = screen::full_view();
    s.restore();
    if (!kesvara::draw_pal_controller_screen(s.guest.ram(), s.ctx, view, functions))
        state.SkipWithError("the screen was not drawn");
    using Clock = std::chrono::steady_clock;
    Clock::duration frame_time{}, baseline_time{};
    constexpr int block = 4;
    std::size_t frames = 0;
    const std::uint64_t before = counter::allocations.load();
    for (auto _ : state) {
        counter::counting = true;
        const auto t0 = Clock::now();
        for (int i = 0; i < block; ++i) {
            s.restore();
            benchmark::DoNotOptimize(kesvara::draw_pal_controller_screen(s.guest.ram(), s.ctx, view, functions));
        }
        const auto t1 = Clock::now();
        counter::counting = false;
        s.restore();
        const auto t2 = Clock::now();
        for (int i = 0; i < block; ++i) baseline_pass(s);
        const auto t3 = Clock::now();
        frame_time += t1 - t0;
        baseline_time += t3 - t2;
        frames += block;
    }
    state.counters["allocations"] = static_cast<double>(counter::allocations.load() - before);
    state.counters["ratio"] = static_cast<double>(frame_time.count()) / static_cast<double>(baseline_time.count());
    state.counters["frame_ns"] =
        std::chrono::duration<double, std::nano>(frame_time).count() / static_cast<double>(frames);
    state.counters["baseline_ns"] =
        std::chrono::duration<double, std::nano>(baseline_time).count() / static_cast<double>(frames);
}
BENCHMARK(ControllerScreen_Ratio);

}  // namespace
