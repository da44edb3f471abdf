// The developer debugger's values that the workloads and presents carry. Only
// the developer windows change them; in this program they keep their defaults.
// The operations declared here are defined by the debugger library
// (prism/debugger), which only the developer windows link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "prism/hlslpp.hpp"
#include "prism/interop.hpp"

struct SDL_Window;

namespace Prism {

class FramebufferManager;
class RenderWorker;
class TextureCache;
struct CommandWarning;
struct DrawCallKey;
struct VI;
struct Workload;

// The free camera: replaces the game's view when enabled. Matrices are
// row-major on row vectors; invViewMatrix is kept the inverse of viewMatrix.
struct DebuggerCamera {
    std::uint8_t enabled = 0;
    std::uint32_t sceneIndex = 0;
    hlslpp::float4x4 viewMatrix;
    hlslpp::float4x4 invViewMatrix{hlslpp::float4(0.0f), hlslpp::float4(0.0f), hlslpp::float4(0.0f),
                                   hlslpp::float4(0.0f)};
    hlslpp::float4x4 projMatrix{hlslpp::float4(0.0f), hlslpp::float4(0.0f), hlslpp::float4(0.0f),
                                hlslpp::float4(0.0f)};
    float nearPlane = 1.0f;
    float farPlane = 1000.0f;
    float fovRadians = 0.75f;
};

// The developer debugger's view settings carried by a workload: only pairs
// and draw calls up to these indices are drawn (−1: no limit).
struct DebuggerRenderer {
    // Show the viewed pair's depth image instead of its colour image.
    bool framebufferDepth = false;
    std::int32_t framebufferIndex = -1;
    // The viewed pair's image address, kept by the debugger window while a
    // pair is viewed.
    std::uint32_t framebufferAddress = 0;
    // The last call of the frame to render, counted across the workload.
    std::int32_t globalDrawCallIndex = -1;
    // The weight of the current game frame in a frame repeated while paused.
    float interpolationWeight = 1.0f;
};

struct DebuggerInspector {
    // One draw call of a workload: pair, projection within the pair, call
    // within the projection.
    struct CallIndices {
        std::uint32_t fbPairIndex = 0;
        std::uint32_t projectionIndex = 0;
        std::uint32_t drawCallIndex = 0;

        friend bool operator==(const CallIndices&, const CallIndices&) = default;
        friend bool operator<(const CallIndices& a, const CallIndices& b) {
            if (a.fbPairIndex != b.fbPairIndex) {
                return a.fbPairIndex < b.fbPairIndex;
            }
            if (a.projectionIndex != b.projectionIndex) {
                return a.projectionIndex < b.projectionIndex;
            }
            return a.drawCallIndex < b.drawCallIndex;
        }
    };

    static constexpr std::uint32_t NoSelection = 0xFFFFFFFFu;
    // No call: the popup highlights none. The first call (0, 0, 0) is a call
    // like any other; taken for "none", a hover colour it once got would
    // stay on a frame repeated while paused.
    static constexpr CallIndices NoCall{NoSelection, NoSelection, NoSelection};

    std::uint32_t selectedLoadOperation = NoSelection;
    std::uint32_t selectedTile = NoSelection;
    CallIndices selectedCall;
    // The call the picking popup highlights this frame, NoCall when none.
    CallIndices highlightedCall = NoCall;
    // One-frame request to open the tree along the selection.
    bool openSelection = false;
    // The calls under the last right-click, front to back, each once.
    std::vector<CallIndices> pickedCalls;
    // Set while the developer debugger holds the frame.
    bool paused = false;
    DebuggerRenderer debuggerRenderer;
    DebuggerCamera camera;
    // Highlight modes: calls coloured by transform group, or by whether
    // their tiles use native samplers (this one wins).
    bool viewTransformGroups = false;
    bool viewNativeSamplers = false;

    // What the highlight pass counts.
    struct FrameStats {
        std::uint32_t drawCalls = 0;
        std::uint32_t triangles = 0;
        std::uint32_t fbPairs = 0;
        std::uint32_t synchronizations = 0;
    };

    // Draws the debugger window's contents for `workload` (the one handed
    // on last) and applies what the user does there. `createDrawCallKey`
    // reports a press of "Create draw call mod"; `drawCallKey` then holds
    // that call's key. The worker and the window are not used.
    void inspect(RenderWorker* worker, const VI& vi, Workload& workload, FramebufferManager& framebufferManager,
                 TextureCache* textureCache, DrawCallKey& drawCallKey, bool& createDrawCallKey, SDL_Window* window);

    // Collects the calls of `workload` under `point` (the game's screen
    // coordinates), front to back, and opens the call popup when any was
    // hit.
    void rightClick(const Workload& workload, hlslpp::float2 point);
    // Shows the call popup while it is open; true when a call was chosen
    // (the `openSelection` flag).
    bool checkPopup(Workload& workload);
    void highlightDrawCall(Workload& workload, CallIndices indices);
    // Recolours every call but the highlighted one by the highlight modes,
    // keeps the viewed pair's image address, and counts the frame.
    FrameStats highlightPass(Workload& workload);
    // Selects what a command warning names; a load-operation or tile
    // warning that no call holds changes nothing.
    void selectWarning(const Workload& workload, const CommandWarning& warning);
    // Enables the free camera from a projection of a pair; indices are not
    // checked.
    void enableFreeCamera(const Workload& workload, std::uint32_t fbPairIndex, std::uint32_t projectionIndex);
    static std::string framebufferPairName(const Workload& workload, std::uint32_t fbPairIndex);
    static std::string projectionName(const Workload& workload, std::uint32_t fbPairIndex,
                                      std::uint32_t projectionIndex);
};

// Moves the debugger's free camera by mouse input: middle-button drags pan,
// with left Ctrl dolly, with left Alt turn.
struct CameraController {
    interop::int2 prevCursorPos{0, 0};

    // One developer frame of mouse input; `cursor` and `windowSize` in
    // whole pixels.
    void moveCursor(DebuggerCamera& camera, interop::int2 cursor, interop::int2 windowSize);

    // Moves the camera by −delta along its own axes.
    static void movePerspective(DebuggerCamera& camera, hlslpp::float3 delta);
    // Turns about the world's vertical axis (yaw) and the camera's
    // horizontal axis (pitch), keeping the position.
    static void rotatePerspective(DebuggerCamera& camera, float yaw, float pitch);
    static void lookAtPerspective(DebuggerCamera& camera, hlslpp::float3 position, hlslpp::float3 target);
};

}  // namespace Prism
