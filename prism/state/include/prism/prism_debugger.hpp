// The developer debugger's values that the workloads and presents carry. Only
// the developer windows change them; in this program they keep their defaults.
#pragma once

#include <cstdint>

#include "prism/hlslpp.hpp"

struct SDL_Window;

namespace Prism {

class FramebufferManager;
class RenderWorker;
class TextureCache;
struct DrawCallKey;
struct VI;
struct Workload;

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

// The developer debugger's selection carried by a workload: only pairs and
// draw calls up to these indices are drawn (−1: no limit).
struct DebuggerRenderer {
    std::int32_t framebufferIndex = -1;
    std::int32_t drawCallIndex = -1;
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

    // The game editor's calls into the debugger window. The window, its
    // picking and its call-list popup come with the debugger; until then they
    // draw nothing and pick nothing.
    void inspect(RenderWorker* worker, const VI& vi, Workload& workload, FramebufferManager& framebufferManager,
                 TextureCache* textureCache, const DrawCallKey& drawCallKey, bool paused, SDL_Window* window) {}
    void rightClick(Workload& workload, hlslpp::float2 point) {}
    // True when a call was chosen in the popup.
    bool checkPopup(Workload& workload) { return false; }
};

// Moves the debugger's free camera by mouse input. The free camera comes with
// the debugger; until then the controller moves nothing.
struct CameraController {
    void moveCursor(DebuggerCamera& camera, std::int32_t deltaX, std::int32_t deltaY, std::int32_t wheelX,
                    std::int32_t wheelY) {}
};

}  // namespace Prism
