// The debugger's free camera: mouse moves in the developer frame, and its
// set-up from one of the game's perspective projections.
#include <SDL_scancode.h>
#include <imgui.h>

#include <cmath>

#include "prism/prism_debugger.hpp"
#include "prism/prism_math.hpp"
#include "prism/prism_workload.hpp"

namespace Prism {

using hlslpp::float3;
using hlslpp::float3x3;
using hlslpp::float4;
using hlslpp::float4x4;

// The translation is multiplied on after the view matrix, so delta runs along the camera's own
// axes and shifts the scene in front of the camera, not the camera in the world. The inverse is
// rebuilt at once because rotatePerspective starts from it.
void CameraController::movePerspective(DebuggerCamera& camera, float3 delta) {
    camera.viewMatrix = hlslpp::mul(camera.viewMatrix, matrixTranslation(delta));
    camera.invViewMatrix = hlslpp::inverse(camera.viewMatrix);
}

void CameraController::rotatePerspective(DebuggerCamera& camera, float yaw, float pitch) {
    const float3x3 r = extract3x3(camera.invViewMatrix);
    // Pitch about the camera's own horizontal axis, yaw about the world's
    // vertical one.
    const float3x3 turned = hlslpp::mul(hlslpp::mul(matrixRotationZ(pitch), r), matrixRotationY(yaw));
    // Only the 3x3 part of the inverse view is replaced. Row 3 holds the camera position and stays
    // as it was, so the camera turns on the spot.
    for (int i = 0; i < 3; i++) {
        camera.invViewMatrix[i].x = turned[i].x;
        camera.invViewMatrix[i].y = turned[i].y;
        camera.invViewMatrix[i].z = turned[i].z;
    }
    camera.viewMatrix = hlslpp::inverse(camera.invViewMatrix);
}

// Builds the camera's axes as the rows of the inverse view. The camera looks down its negative z,
// so z points from target back to position. x is z's horizontal part turned by a quarter: z = (0,
// 0, 1) gives x = (1, 0, 0) and y = (0, 1, 0). The two points must therefore differ, and must not
// lie straight above each other.
void CameraController::lookAtPerspective(DebuggerCamera& camera, float3 position, float3 target) {
    const float3 z = hlslpp::normalize(position - target);
    const float3 x = hlslpp::normalize(float3(z.z, 0.0f, -z.x));
    const float3 y = hlslpp::normalize(hlslpp::cross(z, x));
    camera.invViewMatrix = float4x4(float4(x, 0.0f), float4(y, 0.0f), float4(z, 0.0f), float4(position, 1.0f));
    camera.viewMatrix = hlslpp::inverse(camera.invViewMatrix);
}

void CameraController::moveCursor(DebuggerCamera& camera, interop::int2 cursor, interop::int2 windowSize) {
    const ImGuiIO& io = ImGui::GetIO();
    const bool middleDown = io.MouseDown[ImGuiMouseButton_Middle];
    // A minimised window has a side of 0: no move, but the cursor is still
    // followed so that the next drag starts where it is.
    const bool hasArea = windowSize.x != 0 && windowSize.y != 0;
    if (camera.enabled != 0 && !io.WantCaptureMouse && middleDown && hasArea) {
        const bool altDown = io.KeysDown[SDL_SCANCODE_LALT];
        const bool ctrlDown = io.KeysDown[SDL_SCANCODE_LCTRL];
        const float dx = float(cursor.x - prevCursorPos.x) / float(windowSize.x);
        const float dy = float(cursor.y - prevCursorPos.y) / float(windowSize.y);
        // Steps scale with the depth range: with planes at 10 and 1010, k is 200, so a drag across
        // half the window moves by 100.
        const float k = (camera.farPlane - camera.nearPlane) / 5.0f;
        // Ctrl is tested first, so it wins when Alt is held as well.
        if (ctrlDown) {
            movePerspective(camera, float3(0.0f, 0.0f, (dx + dy) * k));
        } else if (altDown) {
            rotatePerspective(camera, 5.0f * dx, 5.0f * dy);
        } else {
            // Window y grows downwards and view y upwards, hence the minus.
            movePerspective(camera, float3(dx * k, -dy * k, 0.0f));
        }
    }
    prevCursorPos = cursor;
}

// Copies the projection's matrices, so later camera moves leave the workload unchanged. Neither
// index is checked here: both must be valid for this workload.
void DebuggerInspector::enableFreeCamera(const Workload& workload, std::uint32_t fbPairIndex,
                                         std::uint32_t projectionIndex) {
    const Projection& projection = workload.fbPairs[fbPairIndex].projections[projectionIndex];
    const std::uint32_t transformIndex = projection.transformIndex;
    camera.enabled = 1;
    camera.sceneIndex = 0;
    camera.viewMatrix = workload.drawData.viewTransforms[transformIndex];
    camera.invViewMatrix = hlslpp::inverse(camera.viewMatrix);
    camera.projMatrix = workload.drawData.projTransforms[transformIndex];
    // The planes are recovered from the matrix itself; moveCursor derives its step size from them.
    camera.nearPlane = nearPlaneFromProj(camera.projMatrix);
    camera.farPlane = farPlaneFromProj(camera.projMatrix);
    camera.fovRadians = fovFromProj(camera.projMatrix);
}

}  // namespace Prism
