// Filling the side strips of a 16:9 picture around the game's full-screen 2D
// drawing on the low-resolution screen. A recognised background is drawn
// inside a background scope, which widens the scissor, sets the renderer's
// rectangle-aspect mode and, depending on the image, paints the side strips
// with the image's outermost texel columns or re-places the image and closes
// its seams. The intro pictures get two stretched single-texel strips. The
// screen-fill scope widens the scissor and sets the rectangle-aspect mode
// around the game's full-screen fill, so the fill covers the whole wide
// screen. Backgrounds and intros are identified by digests of their data.
#pragma once

#include <cstdint>
#include <span>

namespace kesvara {

// 0 when the image is not recognised, otherwise the kind 1 to 10 of the
// background profile that recognised it.
using PalBackgroundKind = std::uint32_t;

// The kind of a background object (a record of the game's sprite-object
// table) in low resolution, with every proof passed; 0 otherwise.
PalBackgroundKind pal_background_kind(std::span<const std::uint8_t> ram, bool widescreen, std::uint64_t object);

// Opened around the game's drawing of a background object.
class PalBackgroundScope {
public:
    PalBackgroundScope(std::span<std::uint8_t> ram, bool widescreen, std::uint64_t object);
    ~PalBackgroundScope() {
        if (active_) close();
    }
    PalBackgroundScope(const PalBackgroundScope&) = delete;
    PalBackgroundScope& operator=(const PalBackgroundScope&) = delete;

    bool active() const { return active_; }
    PalBackgroundKind kind() const { return kind_; }

private:
    void open(std::span<std::uint8_t> ram, std::uint64_t object);
    void close();

    std::span<std::uint8_t> ram_;
    std::uint32_t end_ = 0;
    std::uint32_t head_ = 0;
    std::uint32_t palette_ = 0;
    PalBackgroundKind kind_ = 0;
    bool active_ = false;
};

// After the game's intro routine wrote its list from `start` (called with A,
// B, C and alpha): the two side strips in the intro's list when the intro is
// recognised; false and nothing written otherwise.
bool extend_pal_intro_canvas(std::span<std::uint8_t> ram, bool widescreen, std::uint64_t a, std::uint64_t b,
                             std::uint64_t c, std::uint64_t alpha, std::uint64_t start);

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
