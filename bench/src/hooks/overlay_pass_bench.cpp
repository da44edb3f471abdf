// The per-frame overlay pass on a frame that shows none of its screens, and
// the physical-prompt sprite wrapper on a sprite none of its steps takes, each
// against the calls it cannot avoid timed alone in the same run (goals: at
// most 1.5 times, and no allocation). The wrapper is also timed against the
// game's sprite routine it wraps, in alternating blocks: that comparison is
// its `ratio` (goal: at most 3 times); the one against the calls it cannot
// avoid is `unavoidable_ratio`. The game's routines are fakes that return at
// once; guest memory is zero, so every proof fails at its first cheap test.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "alternating_timing.hpp"
#include "guest/guest.h"
#include "kesvara/football_controller_editor.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/menu_prompt_draws.hpp"
#include "kesvara/menu_sprite_runtime.hpp"
#include "kesvara/options_overlay.hpp"
#include "kesvara/overlay_pass.hpp"
#include "kesvara/pal_main_select.hpp"
#include "kesvara/pal_options_entry.hpp"
#include "kesvara/pal_team_saved_data.hpp"
#include "kesvara/platform/button_labels.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "kesvara/prompt_textures.hpp"
#include "kesvara/startup_loading.hpp"
#include "kesvara/title_prompt.hpp"
#include "kesvara/widescreen_background.hpp"
#include "kesvara/widescreen_hud.hpp"
#include "support/allocation_counter.hpp"
#include "support/fake_game_routines.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace {

std::atomic<std::uint64_t>& allocations = test_support::allocation_counter::allocations;
[[maybe_unused]] const bool counting_on = (test_support::allocation_counter::counting = true);

constexpr std::uint32_t per_frame = 0x80000BB8u;
constexpr std::uint32_t sprite_routine = 0x80041B50u;
constexpr std::uint32_t sprite = 0x80150000u;

void game_routine(std::uint8_t*, guest_context* ctx) { benchmark::DoNotOptimize(ctx->r4); }

struct Setup {
    Setup() {
        const auto resident = test_support::fake_resident_section(
            0x50000u, {{per_frame, game_routine}, {sprite_routine, game_routine}, {0x80048660u, game_routine}});
        test_support::register_fake_section(kesvara::section_registry(), resident);
        test_support::load_fake_section(kesvara::section_registry(), resident);
        ctx.r4 = static_cast<gpr>(static_cast<std::int32_t>(sprite));
    }
    test_support::SyntheticGuestRam ram;
    guest_context ctx{};
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void report_allocations(benchmark::State& state, std::uint64_t before) {
    state.counters["allocations"] = static_cast<double>(allocations.load() - before);
}

bool own(std::uint32_t address, const char* section) {
    const auto& registry = kesvara::section_registry();
    guest_function* found = registry.find(address);
    return found != nullptr && found == registry.registered_function(section, address);
}

void BM_SpriteWrapperPlainSprite(benchmark::State& state) {
    Setup& s = setup();
    const std::uint64_t before = allocations.load();
    for (auto _ : state) kesvara::draw_physical_prompt(s.ram.rdram(), &s.ctx);
    report_allocations(state, before);
}

// The registry lookups, platform queries and recognitions the wrapper makes
// for such a sprite, and the game's routine inside the HUD scopes. The port's
// prompts are read only for a sprite that may be a prompt.
void unavoidableCalls(Setup& s) {
    std::uint8_t* rdram = s.ram.rdram();
    const std::span<std::uint8_t> ram(rdram, 0x800000u);
    benchmark::DoNotOptimize(own(sprite_routine, "resident"));
    guest_function* routine = kesvara::section_registry().find(sprite_routine);
    benchmark::DoNotOptimize(kesvara::draw_pal_team_saved_data(ram, s.ctx, routine));
    benchmark::DoNotOptimize(own(0x8029F2D8u, "overlay_3b47e0_8029eea0"));
    benchmark::DoNotOptimize(kesvara::may_be_physical_prompt_sprite(rdram, sprite));
    const bool wide = kesvara::platform::render_aspect_ratio() == 1;
    benchmark::DoNotOptimize(kesvara::draw_pal_main_ball(ram, s.ctx, wide, routine));
    const kesvara::PalHudScope hud(ram, wide, kesvara::PalHudDraw::sprite, sprite);
    const kesvara::PalBackgroundScope background(ram, wide, sprite);
    kesvara::run_original_guest(sprite_routine, rdram, &s.ctx);
}

void BM_SpriteWrapperUnavoidable(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) unavoidableCalls(s);
}

void BM_SpriteRoutineAlone(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) kesvara::run_original_guest(sprite_routine, s.ram.rdram(), &s.ctx);
}

void BM_PassPlainFrame(benchmark::State& state) {
    Setup& s = setup();
    const std::uint64_t before = allocations.load();
    for (auto _ : state) kesvara::draw_original_controller_menu(s.ram.rdram(), &s.ctx);
    report_allocations(state, before);
}

// The frame begin, the game's routine, the title plan's attempt, the loading
// text's and the exit prompt's first tests, the Options screen's and the
// controller screen's questions and the editor's end.
void BM_PassUnavoidable(benchmark::State& state) {
    Setup& s = setup();
    std::uint8_t* rdram = s.ram.rdram();
    const std::span<std::uint8_t> ram(rdram, 0x800000u);
    for (auto _ : state) {
        kesvara::begin_menu_sprite_frame(ram);
        kesvara::run_original_guest(per_frame, rdram, &s.ctx);
        kesvara::adapt_physical_title_model(rdram, &s.ctx);
        kesvara::draw_startup_loading(rdram, &s.ctx);
        kesvara::draw_main_select_exit(rdram, &s.ctx);
        benchmark::DoNotOptimize(kesvara::pal_options_entry(ram));
        benchmark::DoNotOptimize(kesvara::controller_screen_parts());
        benchmark::DoNotOptimize(kesvara::football_controller_editor().end());
    }
}

void BM_SpriteWrapperAgainstSpriteRoutine(benchmark::State& state) {
    Setup& s = setup();
    bench_timing::alternate(
        state, [&] { kesvara::draw_physical_prompt(s.ram.rdram(), &s.ctx); },
        [&] { kesvara::run_original_guest(sprite_routine, s.ram.rdram(), &s.ctx); }, 512);
}

void BM_SpriteWrapperAgainstUnavoidableCalls(benchmark::State& state) {
    Setup& s = setup();
    bench_timing::alternate(
        state, [&] { kesvara::draw_physical_prompt(s.ram.rdram(), &s.ctx); }, [&] { unavoidableCalls(s); }, 256,
        "unavoidable_ratio");
}

BENCHMARK(BM_SpriteWrapperAgainstSpriteRoutine)->MinTime(1.0);
BENCHMARK(BM_SpriteWrapperAgainstUnavoidableCalls)->MinTime(1.0);
BENCHMARK(BM_SpriteRoutineAlone);
BENCHMARK(BM_SpriteWrapperUnavoidable);
BENCHMARK(BM_SpriteWrapperPlainSprite);
BENCHMARK(BM_PassUnavoidable);
BENCHMARK(BM_PassPlainFrame);

}  // namespace
