// Placing the game's HUD elements on a 16:9 picture. Nothing is moved here:
// around the game's drawing of one element the scope writes the renderer's
// extended commands that widen the scissor and align the following rectangles
// to an origin on the wide screen, and restores both after it. Which origin
// applies is decided from the game's sprite and text records, after the
// surrounding guest data is proven. Two radar repairs complete it.
#pragma once

#include <cstdint>
#include <span>

namespace kesvara {

// What the caller is about to draw.
enum class PalHudDraw : std::uint32_t {
    sprite = 0,       // object: a record of the game's sprite-object table
    text = 1,         // object: one of the game's two prompt-text records
    score_flags = 2,  // object ignored: the score flags' sprite record 30
};

enum class PalHudGroup : std::uint32_t { none = 0, left_edge, right_edge, quarter, three_quarter, radar };

// Offsets in the renderer's 10.2 screen units.
struct PalHudPlacement {
    PalHudGroup group;
    std::uint16_t origin;
    std::int16_t offset_x;
    std::int16_t offset_y;
};

// Group none (all zero) when the element is not re-placed: widescreen off, the
// state or any proof failing, or an element the table does not place.
PalHudPlacement pal_hud_placement(std::span<const std::uint8_t> ram, bool widescreen, PalHudDraw draw,
                                  std::uint64_t object);

// Opens the placement of one element in the game's display list; the caller
// runs the game's drawing of it and ends the scope. One scope per thread: a
// second one opened while one is active stays inactive. The destructor stops
// the program when the display list no longer matches what the constructor
// recorded.
class PalHudScope {
public:
    PalHudScope(std::span<std::uint8_t> ram, bool widescreen, PalHudDraw draw, std::uint64_t object);
    ~PalHudScope() {
        if (active_) close();
    }
    PalHudScope(const PalHudScope&) = delete;
    PalHudScope& operator=(const PalHudScope&) = delete;

    bool active() const { return active_; }

private:
    void open(std::span<std::uint8_t> ram, PalHudDraw draw, std::uint64_t object);
    void close();

    std::span<std::uint8_t> ram_;
    std::uint32_t end_ = 0;
    std::uint32_t head_ = 0;
    bool active_ = false;
    bool radar_ = false;
};

// Collapses the 28 one-pixel seam strips of the radar background the game drew
// between begin and end in high resolution; false and nothing written unless
// every rectangle is exactly the game's.
bool repair_pal_radar_background(std::span<std::uint8_t> ram, bool widescreen, std::uint32_t begin,
                                 std::uint32_t end);

// Re-places the radar marker rectangle the game just wrote at marker by the
// radar's vertical offset, with a slightly smaller texture step.
bool align_pal_radar_marker(std::span<std::uint8_t> ram, bool widescreen, std::uint32_t marker);
// The same for the training radar's marker.
bool align_pal_training_radar_marker(std::span<std::uint8_t> ram, bool widescreen, std::uint32_t marker);

}  // namespace kesvara
