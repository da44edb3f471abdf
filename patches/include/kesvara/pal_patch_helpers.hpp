// The native decisions the patch routines add to the game's routines they
// carry out. Each takes the console's 8 MiB of RAM (guest 0x80000000 at
// rdram[0], the guest memory rule).
#pragma once

#include <cstdint>

extern "C" {

// Whether the game is in the state whose frame step leaves out the second
// logic pass: the main state record current, its high-resolution flag 1,
// stage 6 at nesting level 0 and stage 4 at level 3.
bool kesvara_pal_paced_state(const std::uint8_t* rdram);

// After the game appended one three-rectangle sprite of the given type
// through the pointer cell: when the sprite is the game's high-resolution
// sprite of the type the game marked, written at the expected place with the
// expected shape (the 72 bytes from `before`), corrects the seams of its two
// one-pixel strips (type 2: both emptied; type 0: each samples one texel
// column or row). True when it rewrote them; otherwise nothing is written.
bool kesvara_pal_high_sprite_strips(std::uint8_t* rdram, std::uint32_t cell, std::uint32_t before,
                                    std::uint32_t type);
}
