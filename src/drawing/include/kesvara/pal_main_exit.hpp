// The exit row of the game's main menu and its confirmation dialog, drawn
// through the game: the panel as fill commands in the display list, the
// texts through the game's text routine and the button glyphs through the
// prompt-sprite drawing.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "guest/guest.h"
#include "kesvara/pal_prompt_sprite.hpp"
#include "kesvara/prompt_artwork.hpp"

namespace kesvara {

// What one drawing shows.
struct MainExitView {
    bool visible = false;        // draw anything at all
    bool open = false;           // the dialog instead of the row
    std::uint8_t selection = 0;  // 0 highlights "No", 1 "Yes"
};

// requests: the exit, confirm and back buttons. True when the row or the
// dialog was drawn; false when nothing was written.
bool draw_pal_main_exit(std::span<std::uint8_t> rdram, const guest_context& ctx, const MainExitView& view,
                        const std::array<PromptGlyphRequest, 3>& requests, const PalPromptSpriteFunctions& functions);

}  // namespace kesvara
