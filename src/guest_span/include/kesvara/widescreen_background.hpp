// Filling the side strips of a 16:9 picture around the game's full-screen 2D
// drawing on the low-resolution screen. The screen-fill scope widens the
// scissor and sets the renderer's rectangle-aspect mode around the game's
// full-screen fill, so the fill covers the whole wide screen.
#pragma once

#include <cstdint>
#include <span>

namespace kesvara {

// One background or screen-fill scope per thread at a time: a scope opened
// while another is active on the thread stays inactive. The destructor stops
// the program when the display list no longer matches what the constructor
// recorded.
class PalScreenFillScope {
public:
    PalScreenFillScope(std::span<std::uint8_t> ram, bool widescreen);
    ~PalScreenFillScope();
    PalScreenFillScope(const PalScreenFillScope&) = delete;
    PalScreenFillScope& operator=(const PalScreenFillScope&) = delete;

    bool active() const { return active_; }

private:
    std::span<std::uint8_t> ram_;
    std::uint32_t end_ = 0;
    std::uint32_t head_ = 0;
    bool active_ = false;
};

}  // namespace kesvara
