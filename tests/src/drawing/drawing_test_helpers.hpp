// Helpers that several drawing tests share: a fresh drawing guest, the game's
// word holding the texture last attached, and the texel an RGBA8888 colour
// becomes in a 16-bit texture.
#pragma once

#include <cstdint>
#include <memory>

#include "support/drawing_guest.hpp"

namespace drawing_test {

inline constexpr std::uint32_t texture_word = 0x80076CA4u;

inline std::unique_ptr<test_support::DrawingGuest> make_guest() {
    return std::make_unique<test_support::DrawingGuest>();
}

inline std::uint16_t expected_colour(std::uint32_t rgba) {
    const std::uint32_t rr = rgba >> 24, gg = (rgba >> 16) & 0xFF, bb = (rgba >> 8) & 0xFF, aa = rgba & 0xFF;
    return static_cast<std::uint16_t>((rr >> 3) << 11 | (gg >> 3) << 6 | (bb >> 3) << 1 | (aa != 0 ? 1 : 0));
}

}  // namespace drawing_test
