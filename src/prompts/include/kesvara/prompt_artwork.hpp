// The port's own artwork of modern pad buttons and keyboard keys, drawn into
// the game's button-prompt textures: 104 tiles of 16x16 pixels, the 13 colours
// they index and the key names that pick a tile. One read-only set that every
// part of the port drawing a binding's glyph reads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kesvara {

// Which glyph to draw: the binding's pad family (1 Xbox-style, 2
// PlayStation-style, 3 Nintendo-style, 4 keyboard), its name as the platform
// layer spells it, and the controller port it belongs to.
struct PromptGlyphRequest {
    std::uint8_t family = 0;
    std::string_view name;
    std::uint32_t port = 0;
};

// One key name of one family and the tile that draws it.
struct PromptArtworkGlyph {
    std::uint8_t family;
    std::string_view name;
    std::uint16_t tile;
};

inline constexpr std::size_t artwork_tile_count = 104;
inline constexpr std::size_t artwork_tile_pixels = 16 * 16;

// Row-major pixels of a tile, one colour index (0-12) a byte; 0 is the
// transparent surround of the shape.
using PromptArtworkTile = std::array<std::uint8_t, artwork_tile_pixels>;

// Colours as 0xRRGGBBAA; entry 0 is fully transparent, 1-12 opaque.
extern const std::array<std::uint32_t, 13> artwork_colors;
extern const std::array<PromptArtworkGlyph, 178> artwork_glyphs;
extern const std::array<PromptArtworkTile, artwork_tile_count> artwork_tiles;

namespace prompt_detail {
// The button picture of a request: 16 x 16 pixels of 4-bit indices into
// `palette` (16 colours of 16 bits in the game's byte order), two pixels a
// byte; nothing when the artwork has no picture for its family and name.
std::optional<std::array<std::uint8_t, 128>> glyph_pixels(const PromptGlyphRequest& request,
                                                          std::span<const std::uint8_t, 32> palette);
}  // namespace prompt_detail

}  // namespace kesvara
