// The PC menus drawn in the look of the game's Options screen, through the
// game's own routines from inside a hooked game call: the page of a
// PalOptionsSkinView, and the "PC Settings" word image in place of the
// Options screen's seventh entry label.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "guest/guest.h"
#include "kesvara/pal_options_skin.hpp"
#include "kesvara/pal_skin_functions.hpp"

namespace kesvara {

// The game screen a PC menu page is drawn over.
enum class PalOptionsSkinOwner : std::uint8_t { options_screen = 0 };

// Draws the page; true when it was drawn. False, with guest memory untouched,
// when anything of the page cannot be drawn exactly or the game is not on the
// owner's screen.
bool draw_pal_options_skin(std::span<std::uint8_t> rdram, const guest_context& context,
                           const PalOptionsSkinView& view, PalOptionsSkinOwner owner, bool widescreen,
                           const PalOptionsSkinFunctions& functions);

// Draws the "PC Settings" word image at (x, y), in the selected colours when
// `selected`; label must be "PC Settings". True when drawn.
bool draw_pal_options_skin_label(std::span<std::uint8_t> rdram, const guest_context& context, std::string_view label,
                                 std::int32_t x, std::int32_t y, bool selected,
                                 const PalOptionsSkinFunctions& functions);

}  // namespace kesvara
