// The game's sky on a 16:9 picture. The sky is drawn in 64 x 32 texture
// tiles laid out for a 4:3 screen; with the setting at 16:9 the hook swaps the
// game's sky routine for a recompiled patch that lays out eight tile columns
// instead of six and writes every tile through kesvara_pal_sky_emit, which
// squeezes it to three quarters of its width about the screen's centre, inside
// a bracket that sets the renderer's rectangle-aspect mode. The preflight
// proves the display list and the sky's tile map before the patch may run.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kesvara {

// One sky tile's texture rectangle: valid false when it is empty on screen.
struct PalSkyRectangle {
    bool valid;
    std::array<std::uint32_t, 6> words;
};

// The rectangle kesvara_pal_sky_emit writes for a tile entry, without writing.
PalSkyRectangle pal_sky_rectangle(std::int32_t x, std::int32_t y, std::uint32_t flags, bool high_resolution);

// Writes that rectangle at head when it is non-empty and fits before end: the
// new head; 0 when a non-empty rectangle does not fit; head for an empty one.
std::uint32_t append_pal_sky_rectangle(std::span<std::uint8_t> ram, std::uint32_t head, std::uint32_t end,
                                       std::int32_t x, std::int32_t y, std::uint32_t flags, bool high_resolution);

// True only when the patch may run: widescreen, the game's display list valid
// with at least 2592 bytes left, and the tile map exactly the game's.
bool pal_sky_preflight(std::span<const std::uint8_t> ram, bool widescreen);

// Establishes the calling thread's sky scope when the preflight passes. Scopes
// nest: each restores what it found.
class PalSkyWriteScope {
public:
    PalSkyWriteScope(std::span<std::uint8_t> ram, bool widescreen);
    ~PalSkyWriteScope();
    PalSkyWriteScope(const PalSkyWriteScope&) = delete;
    PalSkyWriteScope& operator=(const PalSkyWriteScope&) = delete;

    bool active() const { return active_; }

private:
    std::uint8_t* saved_ram_ = nullptr;
    std::uint32_t saved_end_ = 0;
    bool active_ = false;
};

}  // namespace kesvara

// Called by the sky patch for every tile entry: writes the tile's rectangle at
// head and returns the new head. Stops the program (abort) without the calling
// thread's scope over this RAM, or without room.
extern "C" std::uint32_t kesvara_pal_sky_emit(std::uint8_t* ram, std::uint32_t head, std::int32_t x, std::int32_t y,
                                              std::uint32_t flags, bool high_resolution);
// Called by the sky patch before (true) and after (false) the sky: writes the
// rectangle-aspect bracket at the game's write pointer and advances it.
extern "C" void kesvara_pal_sky_aspect(std::uint8_t* ram, bool begin);
