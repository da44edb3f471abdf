// One line of the port's own text, drawn with the game's text routine.
#pragma once

#include <cstdint>
#include <string>

namespace kesvara {

// Positions are in the game's 320 x 240 screen. `text` holds 1 to 40
// characters of blank, '.', '0'-'9', '?', 'A'-'Z' and 'a'-'z'; `size` is 12
// (the game font) or 8 (two thirds of its height); `style` is 0 or 4, the
// colour index the text starts in.
struct EngineTextLine {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::string text;
    std::uint8_t size = 12;
    std::uint8_t style = 0;

    friend bool operator==(const EngineTextLine&, const EngineTextLine&) = default;
};

}  // namespace kesvara
