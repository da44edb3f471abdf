// The menu-sprite tracking's reports from the hooks, sent to a runtime of the
// test's own (the process runtime waits for the game image's digest): a test
// program built with tracked_menu_sprites.cpp has these reports in place
// (kesvara/tracking_reports.hpp) from its start and sets `tracked` before it
// draws.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "guest/guest.h"
#include "menu_sprite_runtime_internal.hpp"

namespace hooks_test {

// A fresh one for each case hands out element ids from 1.
inline std::unique_ptr<kesvara::menu_detail::Runtime> tracked;

// The game's image routine over the fakes, which also links the sprite record
// (a0) to the image record it attached (+20) and to the tile records (+48,
// the load record's third word), as the tracking reads them.
void linking_attach_routine(std::uint8_t* rdram, guest_context* ctx);

// The physical addresses of the texture rectangles the two routines below
// appended, in order: each runs the game's routine over the fakes, then
// appends one rectangle, numbered by its place in this list.
inline std::vector<std::uint32_t> rectangles;
void rectangle_sprite_routine(std::uint8_t* rdram, guest_context* ctx);
void rectangle_text_routine(std::uint8_t* rdram, guest_context* ctx);

}  // namespace hooks_test
