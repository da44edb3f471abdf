// A prepared button prompt: the glyph icons and short texts the port draws in
// place of one of the game's button prompts, at positions of the game's
// 320 x 240 screen.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kesvara {

struct PromptSpriteText {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::string text;
    std::uint8_t size = 12;  // 8 or 12
    std::uint8_t style = 0;  // 0 or 4
};

struct PromptSpriteIcon {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint8_t family = 0;  // 1 Xbox-style, 2 PlayStation-style, 3 Nintendo-style, 4 keyboard
    std::string glyph;        // "A", "Cross", "Left Shift", ...
    std::uint32_t port = 0;
    std::uint8_t width = 16;
    std::uint8_t height = 16;
};

struct PromptSpriteResult {
    std::uint8_t state = 0;  // 2: prepared and ready to draw
    std::uint8_t kind = 0;   // 7: the prompt whose Z and R glyphs show football actions
    std::array<PromptSpriteText, 8> texts{};
    std::uint8_t text_count = 0;
    std::array<PromptSpriteIcon, 8> icons{};
    std::uint8_t icon_count = 0;
};

}  // namespace kesvara
