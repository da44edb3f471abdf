// Drawing a prepared button prompt with the game's own routines: the glyph
// icons through the sprite routines, from artwork embedded in the display
// list, and the texts through the game's text routine.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "guest/guest.h"
#include "kesvara/prompt_artwork.hpp"
#include "kesvara/prompt_textures.hpp"

namespace kesvara {

struct PalPromptSpriteFunctions {
    guest_function* initialize_sprite = nullptr;  // the game's sprite-record initialiser, 0x80008A54
    guest_function* attach_texture = nullptr;     // attaches an image to a sprite record, 0x80007C2C
    guest_function* draw_sprite = nullptr;        // the game's sprite routine, 0x80041B50
    guest_function* draw_text = nullptr;          // the game's text routine, 0x80048660
};

// Draws every icon and text of a prepared prompt from inside a hooked game
// call whose context is `context`. True when all were drawn; false when a
// check failed, and then guest memory is untouched.
bool draw_pal_prompt_sprite(std::span<std::uint8_t> rdram, const guest_context& context,
                            const PromptSpriteResult& result, const PalPromptSpriteFunctions& functions);

// True when the button artwork has a picture for the icon's family and name.
bool pal_prompt_icon_available(const PromptSpriteIcon& icon);

namespace prompt_detail {
// Button artwork laid out like the port's own (artwork_glyphs, artwork_tiles,
// artwork_colors): glyph rows searched from the first, 16 x 16 tiles of colour
// indices (0 to 12), colours as 0xRRGGBBAA.
struct PromptArtworkView {
    std::span<const PromptArtworkGlyph> glyphs;
    std::span<const PromptArtworkTile> tiles;
    std::span<const std::uint32_t> colors;
};

// Installs other artwork for the drawer to read in place of the port's own;
// null puts the port's own back. Not for use while a prompt is drawn on
// another thread.
void use_prompt_artwork(const PromptArtworkView* artwork);
}  // namespace prompt_detail

}  // namespace kesvara
