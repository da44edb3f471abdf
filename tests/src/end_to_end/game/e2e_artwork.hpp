// The end-to-end game's Options-screen artwork, as its image keeps it: the
// menu font (asset 21) and the word images (asset 66) in the game's
// compression, the five palettes at the supported game's offsets, and the
// font's texture uncompressed where the game loads it from. The bar's image
// is all the bar colour and its overlay's all the overlay colour, so that a
// row's bar has one colour a test can compute.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "e2e_layout.h"
#include "support/pal_artwork_image.hpp"

namespace e2e_artwork {

// The image offsets of the two compressed assets.
inline constexpr std::uint32_t font_asset_at = 0x600000u;
inline constexpr std::uint32_t words_asset_at = 0x680000u;

// The bar's and the overlay's colours (RGBA5551): indices 1 and 2 of the bar
// palette, every texel of the bar's and of the overlay's image.
inline constexpr std::uint16_t bar_colour = 0xFA01u;
inline constexpr std::uint16_t overlay_colour = 0x053Fu;

inline std::vector<std::uint8_t> font_asset() { return test_support::synthetic_font_asset(); }

inline std::vector<std::uint8_t> words_asset() {
    std::vector<std::uint8_t> asset = test_support::synthetic_words_asset();
    std::fill(asset.begin() + 0x1900, asset.begin() + 0x1D00, std::uint8_t{0x11});
    std::fill(asset.begin() + 0x1D00, asset.begin() + 0x2000, std::uint8_t{0x22});
    return asset;
}

struct Palette {
    std::uint32_t at;
    std::array<std::uint16_t, 16> colours;
};

// Index 0 transparent in each: the labels' greys and yellows, the bar's two
// colours, the markers' whites and greens.
inline const std::array<Palette, 5>& palettes() {
    static const std::array<Palette, 5> all = [] {
        std::array<Palette, 5> p{{{0x35E3E0u, {}}, {0x353890u, {}}, {0x35C820u, {}}, {0x3539F0u, {}}, {0x353A10u, {}}}};
        for (std::uint16_t i = 1; i < 16; ++i) {
            const auto level = static_cast<std::uint16_t>(i * 2 + 1);
            p[0].colours[i] = static_cast<std::uint16_t>(level << 11 | level << 6 | level << 1 | 1);
            p[1].colours[i] = static_cast<std::uint16_t>(31 << 11 | level << 6 | 1);
            p[3].colours[i] = 0xFFFFu;
            p[4].colours[i] = static_cast<std::uint16_t>(level << 6 | 1);
        }
        p[2].colours[1] = bar_colour;
        p[2].colours[2] = overlay_colour;
        return p;
    }();
    return all;
}

// The artwork written into the generated 16 MiB image.
inline void write(std::vector<std::uint8_t>& image) {
    const std::vector<std::uint8_t> font = font_asset();
    test_support::put_asset(image, 21, font_asset_at, test_support::encode_asset(font));
    test_support::put_asset(image, 66, words_asset_at, test_support::encode_asset(words_asset()));
    for (const Palette& palette : palettes())
        for (std::size_t i = 0; i < 16; ++i) {
            image[palette.at + 2 * i] = static_cast<std::uint8_t>(palette.colours[i] >> 8);
            image[palette.at + 2 * i + 1] = static_cast<std::uint8_t>(palette.colours[i]);
        }
    std::copy_n(font.begin() + 0x1A740, E2E_FONT_SIZE, image.begin() + E2E_FONT_ROM);
}

}  // namespace e2e_artwork
