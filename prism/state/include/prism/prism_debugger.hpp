// The developer debugger's values that the workloads and presents carry. Only
// the developer windows change them; in this program they keep their defaults.
#pragma once

#include <cstdint>

#include "prism/hlslpp.hpp"

namespace Prism {

struct DebuggerCamera {
    std::uint8_t enabled = 0;
    std::uint32_t sceneIndex = 0;
    hlslpp::float4x4 viewMatrix;
    hlslpp::float4x4 invViewMatrix;
    hlslpp::float4x4 projMatrix;
    float nearPlane = 1.0f;
    float farPlane = 1000.0f;
    float fieldOfView = 0.75f;
};

struct DebuggerInspector {
    // Set while the developer debugger holds the frame.
    bool paused = false;
    // The highlight selection: a first value, the framebuffer selection index
    // (negative: nothing selected), the selected framebuffer's address, and a
    // fourth value.
    std::int32_t highlight[4] = {0, -1, 0, -1};
    float scale = 1.0f;
    DebuggerCamera camera;
};

}  // namespace Prism
