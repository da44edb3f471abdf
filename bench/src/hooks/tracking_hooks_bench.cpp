// The model-matrix hook with the trackers as they are before configuration
// (no-op observers) against the bare run of the same game routine (the goal:
// at most 1.15 times). The routine does what the game's does: it reads the
// record's position and angles and writes the model's fixed-point matrix
// (the hook's own cost, two calls with the observation, is some 4 ns).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "guest/guest.h"
#include "guest/guest_memory.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/tracking_hooks.hpp"
#include "support/fake_game_routines.hpp"
#include "support/synthetic_guest_ram.hpp"

namespace {

constexpr std::uint32_t model_matrix = 0x80025958u;

// The record's position (+0x0C) and angles (+0x18) to a 4x4 s15.16 matrix at
// the record's +0x40: rotation about y, then x, then the translation.
void game_routine(std::uint8_t* rdram, guest_context* ctx) {
    const auto record = static_cast<std::uint32_t>(ctx->r4);
    float position[3], angle[2];
    for (std::uint32_t i = 0; i < 3; ++i) position[i] = runtime::read_f32(rdram, record + 0x0C + 4 * i);
    for (std::uint32_t i = 0; i < 2; ++i) angle[i] = runtime::read_f32(rdram, record + 0x18 + 4 * i);
    const float sy = std::sin(angle[0]), cy = std::cos(angle[0]);
    const float sx = std::sin(angle[1]), cx = std::cos(angle[1]);
    const float m[16] = {cy,      0,       -sy,     0,  sx * sy, cx, sx * cy, 0,
                         cx * sy, -sx,     cx * cy, 0,  position[0], position[1], position[2], 1};
    for (std::uint32_t i = 0; i < 16; ++i)
        runtime::write_u32(rdram, record + 0x40 + 4 * i, static_cast<std::uint32_t>(static_cast<std::int32_t>(m[i] * 65536.0f)));
}

struct Setup {
    Setup() {
        const auto resident = test_support::fake_resident_section(0x30000u, {{model_matrix, game_routine}});
        test_support::register_fake_section(kesvara::section_registry(), resident);
        test_support::load_fake_section(kesvara::section_registry(), resident);
        ctx.r4 = static_cast<gpr>(static_cast<std::int32_t>(0x80150000u));
        for (std::uint32_t i = 0; i < 5; ++i) ram.set_f32(0x80150000u + 0x0C + 4 * i, 0.25f * static_cast<float>(i + 1));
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
