// Guest addresses that several tracking tests name (the two halves of the
// game's matrix arena and its display-list buffer) and a sprite they draw.
#pragma once

#include <cstdint>

#include "support/synthetic_guest_ram.hpp"
#include "support/synthetic_transform_ram.hpp"

namespace tracking_test {

inline constexpr std::uint32_t half0 = test_support::pal_arena_start(0);
inline constexpr std::uint32_t half1 = test_support::pal_arena_start(1);
inline constexpr std::uint32_t buffer_a = test_support::pal_gfx_base;

// The game's sprite routine drawing one sprite as a single texture rectangle
// (three commands at the display-list pointer), observed around the routine.
template <typename Runtime>
void draw_rectangle_sprite(Runtime& runtime, test_support::SyntheticGuestRam& ram, std::uint32_t sprite) {
    const auto observation = runtime.observe_sprite_before(ram.span(), sprite);
    const std::uint32_t at = ram.word(test_support::pal_gfx_pointer);
    ram.set_word(at, 0xE4000000u);
    ram.set_word(at + 8, 0xE1000000u);
    ram.set_word(at + 16, 0xF1000000u);
    ram.set_word(test_support::pal_gfx_pointer, at + 24);
    runtime.observe_after(ram.span(), observation);
}

}  // namespace tracking_test
