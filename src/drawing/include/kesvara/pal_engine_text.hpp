// Drawing the port's own lines of text with the game's text routine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "guest/guest.h"
#include "kesvara/engine_text_line.hpp"

namespace kesvara {

// The game font's code of an ASCII character: blank 0, '0'-'9' 1-10,
// 'A'-'Z' 11-36, 'a'-'z' 37-62, '.' 63, '?' 64; nothing for any other byte.
std::optional<std::uint8_t> game_text_code(char c);

// Draws 1 to 10 lines with `text_routine` (the game's text routine at
// 0x80048660, or a hook around it), from inside a hooked game call whose
// context is `context`. True when every line was drawn; false when a check
// failed, and then guest memory is untouched.
bool draw_pal_engine_text(std::span<std::uint8_t> rdram, const guest_context& context,
                          std::span<const EngineTextLine> lines, guest_function* text_routine);

}  // namespace kesvara
