// The Options screen's artwork taken from the stored game image: proved once
// at start-up, decoded from the game's compressed assets and kept for the
// drawers of the PC menus in the look of the game's Options screen.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kesvara {

// One row label image: 128 x 16 pixels of 4 bits, 64 bytes a row, the left
// pixel of a pair in the high nibble; `advance` columns are used.
struct PalOptionsRowBitmap {
    std::uint16_t width = 128;
    std::uint16_t height = 16;
    std::uint16_t advance = 0;
    std::vector<std::uint8_t> pixels;

    friend bool operator==(const PalOptionsRowBitmap&, const PalOptionsRowBitmap&) = default;
};

// Proves the 16 MiB stored image and fills the process-wide artwork cache;
// true once the cache holds everything (at once when it already does).
bool configure_pal_options_skin(std::span<const std::uint8_t> image);

// The row label image of one of the PC menus' labels, composed from decoded
// asset 66 (proved on every call); nothing for another label or asset.
std::optional<PalOptionsRowBitmap> pal_options_row_bitmap(std::span<const std::uint8_t> asset, std::string_view label);

}  // namespace kesvara
