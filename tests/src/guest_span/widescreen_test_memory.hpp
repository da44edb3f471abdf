// Guest words that several widescreen tests name: the game's display-list
// write pointer, its sprite records, and the float 1.0 as the game stores it.
#pragma once

#include <cstdint>

#include "support/synthetic_guest_ram.hpp"
#include "support/synthetic_pal_hud.hpp"

namespace widescreen_test {

inline constexpr std::uint32_t gfx = test_support::pal_gfx_pointer;
inline constexpr std::uint32_t objects = test_support::pal_sprite_objects;
inline constexpr std::uint32_t one = 0x3F800000u;

inline std::uint32_t record(std::uint32_t n) { return test_support::pal_sprite_record(n); }

}  // namespace widescreen_test
