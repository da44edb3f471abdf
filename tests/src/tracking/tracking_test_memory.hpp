// Guest addresses that several tracking tests name: the two halves of the
// game's matrix arena and its display-list buffer.
#pragma once

#include <cstdint>

#include "support/synthetic_guest_ram.hpp"
#include "support/synthetic_transform_ram.hpp"

namespace tracking_test {

inline constexpr std::uint32_t half0 = test_support::pal_arena_start(0);
inline constexpr std::uint32_t half1 = test_support::pal_arena_start(1);
inline constexpr std::uint32_t buffer_a = test_support::pal_gfx_base;

}  // namespace tracking_test
