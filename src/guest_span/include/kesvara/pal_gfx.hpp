// The game's display-list buffer and the renderer's extended commands the
// widescreen code writes into it, read and written through a guest RAM span
// (see guest_span.hpp).
#pragma once

#include <cstdint>
#include <span>

namespace kesvara {

// The game's display-list buffer in use: its first command slot, its end and
// the write pointer, as guest addresses; all 0 when the buffer or the pointer
// is not recognised.
struct PalGfxBounds {
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t head;
};

// The game's display-list write pointer (the next free command slot).
inline constexpr std::uint32_t pal_gfx_pointer = 0x8009E0C8u;

// A non-zero end means that the buffer base is one of the game's two buffers
// and that head lies between start and end, 8-aligned inside RAM.
PalGfxBounds pal_gfx_bounds(std::span<const std::uint8_t> ram);

// True when the state pointer names the game's main record, the screen is the
// low-resolution 320 x 240 one (high-resolution flag 0).
bool pal_low_resolution_screen(std::span<const std::uint8_t> ram);

}  // namespace kesvara
