// The Options-screen artwork cache and the drawing pass the skin drawers of
// the PC menus share. Private to the drawers.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kesvara/pal_options_artwork.hpp"

namespace kesvara::options_skin {

struct Cache {
    bool configured = false;
    std::string font_digest;
    std::vector<std::uint8_t> pc_settings;     // 1,024 bytes
    std::vector<std::uint8_t> font;            // 8,192 bytes
    std::vector<std::uint8_t> bar;             // 1,024 bytes, 128 x 16
    std::vector<std::uint8_t> overlay;         // 768 bytes, 96 x 16
    std::array<std::uint8_t, 32> label_palette{};
    std::array<std::uint8_t, 32> selected_label_palette{};
    std::array<std::uint8_t, 32> bar_palette{};
    std::array<std::uint8_t, 128> marker{};
    std::array<std::uint8_t, 32> marker_palette{};
    std::array<std::uint8_t, 32> selected_marker_palette{};
    std::array<std::uint32_t, 56> glyph_widths{};
    std::vector<std::pair<std::string, PalOptionsRowBitmap>> row_bitmaps;
};

// The one cache; read it only while holding cache_mutex().
Cache& cache();
std::mutex& cache_mutex();

// Decoded asset `number` of the stored image; empty on any failure.
std::vector<std::uint8_t> unpack(std::span<const std::uint8_t> image, std::uint32_t number);

// The menu font's glyph of a character, or -1 (a blank has none).
int glyph_number(char c);

// The text's width in pixels at that scale; -1 for an unsupported character.
// The caller holds cache_mutex() over a configured cache.
float width(std::string_view text, float scale);

}  // namespace kesvara::options_skin
