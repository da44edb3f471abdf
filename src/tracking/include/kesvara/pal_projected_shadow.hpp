// The ball's and the players' shadows built natively as projected polygons in
// the game's display list.
#pragma once

#include <cstdint>
#include <span>

namespace kesvara {

// Before the game draws the ball: puts the game's own shadow display list back
// into the ball's linked shadow record when every proof holds; otherwise
// writes nothing. `rdram` is the console's 8 MiB of guest memory.
void restore_pal_ball_shadow(std::span<std::uint8_t> rdram, std::uint64_t ball_record);

// After the game's ball draw or maximum-detail shadow routine: writes the
// record's projected shadow polygon into guest memory when every check holds;
// otherwise writes nothing.
void project_pal_shadow(std::span<std::uint8_t> rdram, std::uint64_t record);

}  // namespace kesvara
