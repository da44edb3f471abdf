// Menu rectangles of two consecutive game frames paired by their menu element
// ids, so that frames drawn between them can slide each rectangle and fade its
// colours. Each workload the menu-sprite bridge fills is stamped with the menu
// frame it holds; the render thread captures the tagged rectangles of a
// workload and matches them with those of the workload before it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Prism {
struct Workload;
}  // namespace Prism

namespace kesvara {

struct MenuSpriteTaskSnapshot;

// One tagged menu rectangle of a workload.
struct MenuRectSample {
    std::uint32_t element = 0;     // the draw call's menu element id, never 0
    std::uint32_t call_index = 0;  // the draw call's index in its workload
    std::uint64_t fingerprint = 0;  // how the rectangle is drawn, apart from place and colours
    std::array<float, 4> rectangle{};  // upper-left x, y, lower-right x, y in 10.2 fixed-point units
    std::array<float, 4> prim_colour{};
    std::array<float, 4> env_colour{};
};

// The tagged menu rectangles of one workload and the menu frame it holds.
struct MenuRectFrame {
    std::uint64_t frame_number = 0;
    std::uint64_t epoch = 0;
    std::vector<MenuRectSample> samples;
};

// A rectangle of the newer frame paired with its older self.
struct MenuRectMatch {
    std::uint32_t call_index = 0;  // in the newer frame
    std::array<float, 4> previous_rectangle{};
    std::array<float, 4> prim_colour{};  // interpolated
    std::array<float, 4> env_colour{};   // interpolated
    bool moved = false;
    bool faded = false;
};

// Stamps the workload the renderer is filling with the snapshot's menu frame;
// its rectangles may be matched only when interpolation is `enabled` and every
// display list it holds came with one non-empty snapshot of that frame.
void record_menu_workload(const Prism::Workload* workload, const MenuSpriteTaskSnapshot* snapshot, bool enabled);

// Pairs the rectangles of `current` with those of `previous`, the game frame
// just before it, at weight t (0: the previous frame, 1: the current one), in
// ascending element id. Empty when the frames do not follow each other or t
// is outside [0, 1].
std::vector<MenuRectMatch> match_menu_rectangles(const MenuRectFrame& current, const MenuRectFrame& previous, float t);

}  // namespace kesvara
