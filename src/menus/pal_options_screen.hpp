// The Options screen's checks that the entry and its label share. The entry
// lives in a unit of its own so a program may answer it in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kesvara::options_screen {

// The cursor when the Options screen record is current and its cursor byte is
// in range; reads only the three fixed places.
std::optional<std::uint32_t> cursor(std::span<const std::uint8_t> rdram);

// The game's active object list holds the Options screen object (walked with a
// loop guard) and the screen's eight code ranges are proven.
bool proven(std::span<const std::uint8_t> rdram);

}  // namespace kesvara::options_screen
