// Each culling hook around a game routine that does nothing but leave the
// game's 4:3 values in place, against the bare run of the same routine plus
// one settings copy (the goal: at most 1.3 times), on the low-resolution
// screen with 16:9 on.
#include <benchmark/benchmark.h>

#include "guest/guest_memory.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/widescreen_culling.hpp"
#include "kesvara/widescreen_hooks.hpp"
#include "support/fake_game_routines.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace {

// Times three hooks and the routine under them on one shared guest memory. The first call to
// setup() registers and loads a fake section whose three entries all lead to game_routine, then
// sets the screen and the settings, all before timing starts. The bare side reaches the routine by
// address through run_original_guest, while the hook side calls the hook itself with the same
// memory and context.
constexpr std::uint32_t far_test = 0x80022D90u;
constexpr std::uint32_t visibility = 0x80023488u;
constexpr std::uint32_t world_corners = 0x80024A10u;

const kesvara::WidescreenGuestLayout layout = kesvara::pal_widescreen_layout(1.0f);

// The game's values in their 4:3 form, as the game's routines leave them.
void game_routine(std::uint8_t* rdram, guest_context*) {
    const float four_thirds = 4.0f / 3.0f;
    runtime::write_f32(rdram, layout.aspect, four_thirds);
    runtime::write_f32(rdram, layout.camera_height, 90.0f);
    // A height of 90 gives a width of 120 here, and the far height of 3000 gives 4000 below.
    runtime::write_f32(rdram, layout.camera_width, 90.0f * four_thirds);
    runtime::write_f32(rdram, layout.far_height, 3000.0f);
    runtime::write_f32(rdram, layout.far_width, 3000.0f * four_thirds);
    const float corners[4] = {-2.0f, 3.0f, -1.5f, 3.5f};
    for (std::uint32_t record : {layout.corner_rays_x, layout.corner_rays_y, layout.corner_rays_z})
        for (std::uint32_t i = 0; i < 4; ++i) runtime::write_f32(rdram, record + 4 * i, corners[i]);
}

struct Setup {
    Setup() {
        const auto resident = test_support::fake_resident_section(
            0x30000, {{far_test, game_routine}, {visibility, game_routine}, {world_corners, game_routine}});
        // Registering comes before loading, and both before the first run_original_guest, which
        // gets nothing but an address to go by.
        test_support::register_fake_section(kesvara::section_registry(), resident);
        test_support::load_fake_section(kesvara::section_registry(), resident);
        test_support::set_pal_screen(ram, test_support::PalScreen::low_resolution);
        kesvara::GraphicsSettings settings;
        settings.aspect_ratio = 1;
        kesvara::platform::set_render_settings(settings);
    }
    test_support::SyntheticGuestRam ram;
    guest_context ctx{};
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void BM_BareRoutineAndSettings(benchmark::State& state) {
    Setup& s = setup();
    // The benchmark argument is a signed 64-bit number, so an address such as 0x80022D90 arrives
    // positive and narrows back unchanged.
    const auto address = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        kesvara::run_original_guest(address, s.ram.rdram(), &s.ctx);
        // Nothing reads the copy, so DoNotOptimize is what keeps it in the measurement.
        benchmark::DoNotOptimize(kesvara::platform::render_settings());
    }
}

template <guest_function* Hook>
void BM_Hook(benchmark::State& state) {
    Setup& s = setup();
    // One untimed run puts the 4:3 values in memory, so the first timed pass does not depend on
    // which benchmark ran before.
    game_routine(s.ram.rdram(), &s.ctx);
    for (auto _ : state) Hook(s.ram.rdram(), &s.ctx);
}

BENCHMARK(BM_BareRoutineAndSettings)->Arg(far_test)->Arg(visibility)->Arg(world_corners);
BENCHMARK(BM_Hook<kesvara::test_wide_far_visibility>);
BENCHMARK(BM_Hook<kesvara::update_wide_visibility>);
BENCHMARK(BM_Hook<kesvara::update_wide_world_corners>);

}  // namespace
