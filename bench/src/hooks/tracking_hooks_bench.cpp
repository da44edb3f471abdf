// The model-matrix hook with the trackers as they are before configuration
// (no-op observers) against the bare run of the same game routine (the goal:
// at most 1.15 times).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "guest/guest.h"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/tracking_hooks.hpp"
#include "support/fake_game_routines.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace {

constexpr std::uint32_t model_matrix = 0x80025958u;

void game_routine(std::uint8_t*, guest_context* ctx) { benchmark::DoNotOptimize(ctx->r4); }

struct Setup {
    Setup() {
        const auto resident = test_support::fake_resident_section(0x30000u, {{model_matrix, game_routine}});
        test_support::register_fake_section(kesvara::section_registry(), resident);
        test_support::load_fake_section(kesvara::section_registry(), resident);
        ctx.r4 = static_cast<gpr>(static_cast<std::int32_t>(0x80150000u));
    }
    test_support::SyntheticGuestRam ram;
    guest_context ctx{};
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void BM_BareModelMatrix(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) kesvara::run_original_guest(model_matrix, s.ram.rdram(), &s.ctx);
}

void BM_TrackModelMatrix(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) kesvara::track_model_matrix(s.ram.rdram(), &s.ctx);
}

BENCHMARK(BM_BareModelMatrix);
BENCHMARK(BM_TrackModelMatrix);

}  // namespace
