// What the render evidence log reads of the interpolation tracking's records:
// the transform snapshot of a graphics task, the transform bridge's counters
// and the menu-sprite snapshot. These carry exactly the fields the log reads
// until the tracking's own records take their place.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kesvara {

struct TransformTaskSnapshot {
    std::uint64_t sequence = 0;
    std::uint64_t epoch = 0;
    std::uint64_t scene = 0;
};

struct TransformBridgeStats {
    std::uint64_t matrix_calls = 0;
    std::uint64_t model_groups = 0;
    std::uint64_t camera_groups = 0;
    std::uint64_t inherited_groups = 0;
    std::uint64_t ignored_groups = 0;
};

struct MenuSpriteTaskSnapshot {
    struct RadarCapture {
        // Command entries; the low 23 bits of each are a display-list command offset.
        std::vector<std::uint32_t> commands;
    };
    // Display-list command offsets mapped to the menu elements they draw.
    std::unordered_map<std::uint32_t, std::uint32_t> commands;
    std::vector<RadarCapture> radar_captures;
};

}  // namespace kesvara
