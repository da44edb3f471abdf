// The free camera: middle-button drags pan, dolly and turn it; enabling takes
// its view and planes from one of the workload's perspective projections.
#include <gtest/gtest.h>

#include <SDL_scancode.h>

#include <cmath>
#include <cstring>

#include "imgui_test_context.hpp"
#include "prism/prism_debugger.hpp"
#include "prism/prism_math.hpp"
#include "prism/prism_workload.hpp"

namespace {

using namespace Prism;
using hlslpp::float3;
using hlslpp::float4;
using hlslpp::float4x4;

// Drops the w of a row. With row vectors, rows 0 to 2 of invViewMatrix are the camera's right, up
// and back axes in world space and row 3 is its position, which is how the tests below read it.
float3 row3(const float4x4& m, int r) { return {m[r].x, m[r].y, m[r].z}; }

void expectNear(float3 a, float3 b, float tolerance = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Used on view times inverse view, so it fails when a move updates one matrix and not the other.
// The failing element is printed as row,column.
void expectIdentity(const float4x4& m, float tolerance) {
    for (int i = 0; i < 4; i++) {
        const float r[4] = {m[i].x, m[i].y, m[i].z, m[i].w};
        for (int j = 0; j < 4; j++) {
            EXPECT_NEAR(r[j], i == j ? 1.0f : 0.0f, tolerance) << i << "," << j;
        }
    }
}

bool anyNaN(const DebuggerCamera& c) { return matrixIsNaN(c.viewMatrix) || matrixIsNaN(c.invViewMatrix); }

// Each test gets a fresh fixture, so held keys, the cursor and the camera start anew. Tests in
// this fixture go through ImGui::GetIO(), which needs a live ImGui context before any controller
// call.
class CameraControllerTest : public ::testing::Test {
protected:
    ImGuiTestContext imgui;
    CameraController controller;
    DebuggerCamera camera;

    void SetUp() override {
        camera.enabled = 1;
        // These planes fix the pan and dolly scale that the tests expect: (100 - 0.5) / 5 = 19.9
        // world units for a drag across the whole window.
        camera.nearPlane = 0.5f;
        camera.farPlane = 100.0f;
        // A camera off the axes, so that moves along its own axes differ
        // from moves along the world's.
        CameraController::lookAtPerspective(camera, float3(3.0f, 2.0f, 5.0f), float3(-1.0f, 0.5f, 0.0f));
    }

    // One drag step: middle button held with the given left modifiers.
    void drag(interop::int2 from, interop::int2 to, bool ctrl, bool alt, interop::int2 window = {640, 480}) {
        ImGuiIO& io = ImGui::GetIO();
        // With the button up, the first call only records `from` as the previous cursor position.
        // The second call then sees exactly to - from as its movement; without this step the delta
        // would start at the position left by an earlier call.
        io.MouseDown[ImGuiMouseButton_Middle] = false;
        controller.moveCursor(camera, from, window);
        // The button and modifiers stay set after drag() returns. A later direct moveCursor call
        // therefore continues the same drag unless the test releases the button itself.
        io.MouseDown[ImGuiMouseButton_Middle] = true;
        io.KeysDown[SDL_SCANCODE_LCTRL] = ctrl;
        io.KeysDown[SDL_SCANCODE_LALT] = alt;
        controller.moveCursor(camera, to, window);
    }
};

TEST_F(CameraControllerTest, AWholeWidthDragPansByAFifthOfTheDepthRange) {
    const float3 position = row3(camera.invViewMatrix, 3);
    const float3 right = row3(camera.invViewMatrix, 0);
    // dx = 640 / 640 = 1 and dy = 0, so the camera moves by the full k = 19.9 against its own
    // right axis, as if the scene were pulled along with the cursor.
    drag({0, 240}, {640, 240}, false, false);
    const float k = (100.0f - 0.5f) / 5.0f;
    expectNear(row3(camera.invViewMatrix, 3), position - right * k);
    expectIdentity(hlslpp::mul(camera.viewMatrix, camera.invViewMatrix), 1e-5f);
}

TEST_F(CameraControllerTest, CtrlDolliesAndWinsOverAlt) {
    const float3 position = row3(camera.invViewMatrix, 3);
    const float3 back = row3(camera.invViewMatrix, 2);
    const float3 right = row3(camera.invViewMatrix, 0);
    // dx = 0.25, dy = 0.25: a dolly by 0.5·k, no turn.
    drag({100, 100}, {260, 220}, true, true);
    const float k = (100.0f - 0.5f) / 5.0f;
    // The two fractions add up: 160/640 + 120/480 = 0.5, a move of 9.95. Row 2 points backwards,
    // so subtracting it moves the camera forward.
    expectNear(row3(camera.invViewMatrix, 3), position - back * (0.5f * k));
    // An unchanged right axis shows that Alt, though held too, added no turn.
    expectNear(row3(camera.invViewMatrix, 0), right, 1e-5f);
}

TEST_F(CameraControllerTest, AltTurnsInPlace) {
    const float3 position = row3(camera.invViewMatrix, 3);
    const float3 right = row3(camera.invViewMatrix, 0);
    // Both fractions are 0.1 here (64/640 and 48/480). The position must hold while the right axis
    // swings by a clearly measurable amount.
    drag({100, 100}, {164, 148}, false, true);
    expectNear(row3(camera.invViewMatrix, 3), position, 1e-6f);
    EXPECT_GT(hlslpp::length(row3(camera.invViewMatrix, 0) - right), 0.1f);
    expectIdentity(hlslpp::mul(camera.viewMatrix, camera.invViewMatrix), 1e-5f);
}

TEST_F(CameraControllerTest, NothingMovesWhileImGuiWantsTheMouseButTheCursorIsFollowed) {
    const DebuggerCamera before = camera;
    ImGui::GetIO().WantCaptureMouse = true;
    drag({0, 0}, {320, 200}, false, false);
    // A bytewise comparison also catches a matrix that was rebuilt with only rounding differences.
    EXPECT_EQ(std::memcmp(&camera.invViewMatrix, &before.invViewMatrix, sizeof(float4x4)), 0);
    EXPECT_EQ(controller.prevCursorPos.x, 320);
    EXPECT_EQ(controller.prevCursorPos.y, 200);
    // The next drag starts from there without a jump.
    ImGui::GetIO().WantCaptureMouse = false;
    const float3 right = row3(camera.invViewMatrix, 0);
    // The button is still held from drag(), so this is one more pan step: (384 - 320) / 640 = 0.1
    // of k = 19.9. Had the cursor not been followed during the capture, the step would be 384 /
    // 640 = 0.6 instead.
    controller.moveCursor(camera, {384, 200}, {640, 480});
    expectNear(row3(camera.invViewMatrix, 3), row3(before.invViewMatrix, 3) - right * (0.1f * 19.9f));
}

TEST_F(CameraControllerTest, AMinimisedWindowMovesNothing) {
    const DebuggerCamera before = camera;
    // Each size has at least one zero side, which would put a zero divisor into the drag fraction
    // and spread infinities or NaN through the matrices. The camera is not reset between passes,
    // so every pass is compared with the original view.
    const interop::int2 windows[] = {{0, 0}, {0, 480}, {640, 0}};
    for (const interop::int2 window : windows) {
        drag({10, 10}, {50, 70}, false, false, window);
        EXPECT_FALSE(anyNaN(camera));
        EXPECT_EQ(std::memcmp(&camera.viewMatrix, &before.viewMatrix, sizeof(float4x4)), 0);
        // The cursor is followed even when the window has no area, so the next drag in a restored
        // window starts from the right place.
        EXPECT_EQ(controller.prevCursorPos.x, 50);
        EXPECT_EQ(controller.prevCursorPos.y, 70);
    }
}

TEST_F(CameraControllerTest, ADisabledCameraOrAReleasedButtonStaysPut) {
    const DebuggerCamera before = camera;
    camera.enabled = 0;
    drag({0, 0}, {320, 200}, false, false);
    // drag() left the button down, so it has to be released by hand before the camera is enabled
    // again. Otherwise the next call would be a real pan.
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Middle] = false;
    camera.enabled = 1;
    controller.moveCursor(camera, {500, 400}, {640, 480});
    EXPECT_EQ(std::memcmp(&camera.viewMatrix, &before.viewMatrix, sizeof(float4x4)), 0);
    EXPECT_EQ(controller.prevCursorPos.x, 500);
}

// A right-handed perspective matrix on row vectors, depth −1…1.
float4x4 perspective(float fov, float aspect, float n, float f) {
    // The cotangent of half the vertical field of view, so fov can be recovered from the matrix as
    // 2·atan(1 / b).
    const float b = 1.0f / std::tan(fov / 2.0f);
    // Row 2 puts -z into w. A point at z = -n gets clip z = -n and w = n, hence depth -1; one at z
    // = -f gets f and f, hence depth 1.
    return float4x4(b / aspect, 0, 0, 0, 0, b, 0, 0, 0, 0, (f + n) / (n - f), -1, 0, 0, 2 * n * f / (n - f), 0);
}

TEST(FreeCamera, EnablingTakesTheProjectionsViewAndPlanes) {
    Workload workload;
    workload.fbPairs.resize(1);
    workload.fbPairCount = 1;
    FramebufferPair& pair = workload.fbPairs[0];
    pair.projections.resize(2);
    pair.projectionCount = 2;
    pair.projections[1].type = Projection::Type::Perspective;
    // The projection and its transforms both sit at index 1, with default entries at index 0, so
    // reading the wrong slot gives a different view and planes.
    pair.projections[1].transformIndex = 1;
    // The scale makes this view more than a rotation and translation, so an inverse built by
    // merely transposing the axes would fail the identity check below.
    const float4x4 view = hlslpp::mul(matrixTranslation(float3(1.0f, -2.0f, 3.0f)), matrixScale(2.0f));
    workload.drawData.viewTransforms = {float4x4(), view};
    workload.drawData.projTransforms = {float4x4(), perspective(1.2f, 4.0f / 3.0f, 0.5f, 100.0f)};

    DebuggerInspector inspector;
    // A value other than 0 beforehand, so that the 0 expected below proves that enabling writes
    // sceneIndex.
    inspector.camera.sceneIndex = 3;
    inspector.enableFreeCamera(workload, 0, 1);
    const DebuggerCamera& c = inspector.camera;
    EXPECT_EQ(c.enabled, 1);
    EXPECT_EQ(c.sceneIndex, 0u);
    EXPECT_EQ(std::memcmp(&c.viewMatrix, &view, sizeof(view)), 0);
    expectIdentity(hlslpp::mul(c.viewMatrix, c.invViewMatrix), 1e-5f);
    EXPECT_NEAR(c.nearPlane, 0.5f, 1e-4f);
    // The tolerance is wider for the far plane because it depends on the matrix's depth term plus
    // one, here about -1.01 + 1. That subtraction cancels most of the leading digits and magnifies
    // rounding.
    EXPECT_NEAR(c.farPlane, 100.0f, 0.05f);
    EXPECT_NEAR(c.fovRadians, 1.2f, 1e-5f);

    // A near distance below 0.00001 is clamped.
    workload.drawData.projTransforms[1] = perspective(1.2f, 1.0f, 1e-7f, 100.0f);
    // Enabling a camera that is already on reads the projection again and replaces the planes from
    // the first call.
    inspector.enableFreeCamera(workload, 0, 1);
    EXPECT_FLOAT_EQ(inspector.camera.nearPlane, 0.00001f);
}

TEST(FreeCamera, ANewCameraIsOffWithItsDefaults) {
    const DebuggerInspector inspector;
    EXPECT_EQ(inspector.camera.enabled, 0);
    EXPECT_TRUE(isMatrixIdentity(inspector.camera.viewMatrix));
    // Unlike the view matrix, the inverse does not start as an identity, so the two are not a
    // matching pair until the camera has been given a view.
    EXPECT_EQ(inspector.camera.invViewMatrix[3].w, 0.0f);
    EXPECT_EQ(inspector.camera.projMatrix[0].x, 0.0f);
    EXPECT_EQ(inspector.camera.nearPlane, 1.0f);
    EXPECT_EQ(inspector.camera.farPlane, 1000.0f);
    EXPECT_EQ(inspector.camera.fovRadians, 0.75f);
    EXPECT_EQ(inspector.selectedLoadOperation, 0xFFFFFFFFu);
    EXPECT_EQ(inspector.selectedTile, 0xFFFFFFFFu);
    EXPECT_FALSE(inspector.openSelection);
}

}  // namespace
