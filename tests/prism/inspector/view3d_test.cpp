// The 3D layer inside a Dear ImGui frame without a renderer: what it puts in
// the background draw list is compared with where the test's own camera puts
// the world points; the gizmo is dragged by cursor rays the test builds.

#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>
#include <limits>
#include <vector>

#include "prism/prism_view3d.hpp"
#include "view3d_camera.hpp"

namespace {

namespace V = Prism::View3D;
using view3d_test::Camera;
using view3d_test::float2;
using view3d_test::float3;
using hlslpp::float4;

class View3DTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(camera.width, camera.height);
        io.DeltaTime = 1.0f / 60.0f;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        io.Fonts->Build();
        // The layer's context outlives each test; start each from rest.
        V::context() = V::Context{};
    }
    void TearDown() override { ImGui::DestroyContext(); }

    void begin(bool withAppData = true, float2 cursor = {160.0f, 120.0f}, bool leftDown = false) {
        ImGui::NewFrame();
        V::newFrame();
        if (withAppData) {
            V::setAppData(camera.appData(cursor, leftDown));
        }
    }
    void end() {
        V::endFrame();
        ImGui::Render();
    }
    const ImVector<ImDrawVert>& vertices() { return ImGui::GetBackgroundDrawList()->VtxBuffer; }

    Camera camera;
};

TEST_F(View3DTest, DrawsNothingWithoutTheHostsApplicationData) {
    for (int frame = 0; frame < 3; frame++) {
        // The middle frame has application data; the one after does not
        // inherit it.
        begin(frame == 1);
        V::drawLine({0, 0, 5}, {1, 0, 5}, 2.0f, {1, 1, 1, 1});
        V::drawCircle({0, 0, 5}, {0, 0, 1}, 1.0f);
        V::drawSphere({0, 0, 5}, 1.0f);
        V::drawSphereFilled({0, 0, 5}, 1.0f);
        float3 position{0, 0, 5};
        V::gizmoTranslation("g", position);
        EXPECT_EQ(V::primitives().size(), frame == 1 ? 7u : 0u) << frame;
        end();
        EXPECT_EQ(vertices().Size == 0, frame != 1) << frame;
    }
}

TEST_F(View3DTest, PacksColoursClampedWithNonFiniteComponentsAsZero) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float4 color;
        std::uint32_t packed;
    } cases[] = {
        {{1, 0, 0, 1}, IM_COL32(255, 0, 0, 255)},
        {{0.5f, 0.25f, 0.0f, 0.5f}, IM_COL32(128, 64, 0, 128)},
        {{2.0f, -1.0f, 1.5f, 7.0f}, IM_COL32(255, 0, 255, 255)},
        {{nan, inf, -inf, 1.0f}, IM_COL32(0, 0, 0, 255)},
        {{0.2f, 0.4f, 0.6f, nan}, IM_COL32(51, 102, 153, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(V::packColor(c.color), c.packed) << c.color.x << " " << c.color.y << " " << c.color.z << " " << c.color.w;
    }
}

TEST_F(View3DTest, PixelsToWorldSizeCoversThatManyPixelsAtThePointsDepth) {
    camera.eye = {3, -2, 1};
    begin();
    for (float3 p : {float3{3, -2, 11}, float3{5, 1, 40}, float3{-4, 0, 3}}) {
        const float size = V::pixelsToWorldSize(p, 12.0f);
        const float2 a = camera.pixelOf(p);
        const float2 b = camera.pixelOf(p + camera.up * size);
        EXPECT_NEAR(std::hypot(a.x - b.x, a.y - b.y), 12.0f, 1e-3f) << p.z;
    }
    EXPECT_EQ(V::pixelsToWorldSize({3, -2, 1}, 12.0f), 0.0f);
    EXPECT_EQ(V::pixelsToWorldSize({0, 0, -5}, 12.0f), 0.0f);
    end();
}

TEST_F(View3DTest, RaySphereHitsOnlyInFrontOrFromInside) {
    struct Case {
        float3 origin, direction, centre;
        float radius;
        bool hit;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 1}, {0, 0, 10}, 1.0f, true},
        {{0, 0, 0}, {0, 0, 7}, {0.9f, 0, 10}, 1.0f, true},    // direction of any length
        {{0, 0, 0}, {0, 0, 1}, {1.1f, 0, 10}, 1.0f, false},   // beside
        {{0, 0, 0}, {0, 0, 1}, {0, 0, -10}, 1.0f, false},     // behind
        {{0, 0, 9.5f}, {0, 0, -1}, {0, 0, 10}, 1.0f, true},   // starts inside
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 1.0f, false},       // no direction
        {{0, 0, 0}, {0, 0, 1}, {0, 0, 10}, 0.0f, false},      // no radius
        {{0, 0, 0}, {0, 1, 1}, {0, 10, 10}, 0.01f, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(V::intersectRaySphere(c.origin, c.direction, c.centre, c.radius), c.hit)
            << c.centre.x << " " << c.centre.y << " " << c.centre.z;
    }
}

TEST_F(View3DTest, FilledSphereIsADiscAtItsProjectedCentreAndRadius) {
    begin();
    const float3 centre{1.0f, -0.5f, 10.0f};
    V::setColor(0.2f, 0.4f, 0.6f, 0.5f);
    V::drawSphereFilled(centre, 0.75f, 16);
    end();
    ASSERT_EQ(vertices().Size, 17);
    const float2 c = camera.pixelOf(centre);
    const float2 edge = camera.pixelOf(centre + camera.right * 0.75f);
    const float radius = edge.x - c.x;
    EXPECT_NEAR(vertices()[0].pos.x, c.x, 1e-3f);
    EXPECT_NEAR(vertices()[0].pos.y, c.y, 1e-3f);
    for (int i = 1; i < vertices().Size; i++) {
        const ImDrawVert& v = vertices()[i];
        EXPECT_NEAR(std::hypot(v.pos.x - c.x, v.pos.y - c.y), radius, 1e-3f) << i;
        EXPECT_EQ(v.col, IM_COL32(51, 102, 153, 128));
    }
}

TEST_F(View3DTest, SegmentCountsAreClamped) {
    struct Case {
        std::uint32_t asked, used;
    } cases[] = {{0, V::MinSegments}, {1, V::MinSegments}, {64, 64}, {100000, V::MaxSegments}};
    for (const Case& c : cases) {
        begin();
        V::drawSphereFilled({0, 0, 10}, 1.0f, c.asked);
        V::drawCircle({0, 0, 10}, {0, 0, 1}, 1.0f, c.asked);
        ASSERT_EQ(V::primitives().size(), 2u);
        EXPECT_EQ(V::primitives()[0].segments, c.used) << c.asked;
        EXPECT_EQ(V::primitives()[1].segments, c.used) << c.asked;
        end();
        EXPECT_EQ(vertices().Size > static_cast<int>(c.used), true);
    }
}

TEST_F(View3DTest, ShapesBehindOrAcrossTheViewStayOnFiniteScreenPoints) {
    begin();
    V::drawSphereFilled({0, 0, -10}, 1.0f);  // behind: nothing
    V::drawLine({0, 0, -10}, {0, -1, -20}, 2.0f, {1, 1, 1, 1});
    end();
    EXPECT_EQ(vertices().Size, 0);

    begin();
    V::drawSphere({0, 0, 0}, 5.0f, 64);  // around the camera
    V::drawCircle({0, 0, 2}, {1, 0, 0}, 5.0f, 64);
    V::drawLine({0, 1, -10}, {0, 1, 10}, 2.0f, {1, 1, 1, 1});
    end();
    ASSERT_GT(vertices().Size, 0);
    for (const ImDrawVert& v : vertices()) {
        ASSERT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y));
        ASSERT_LT(std::fabs(v.pos.x) + std::fabs(v.pos.y), 1e7f);
    }
}

TEST_F(View3DTest, SortingDrawsFarBeforeNearUntilTheSectionEnds) {
    const float depths[] = {5.0f, 20.0f, 10.0f};
    for (bool sorting : {false, true}) {
        begin();
        V::pushEnableSorting(sorting);
        for (float depth : depths) {
            V::drawSphereFilled({0, 0, depth}, 0.1f, 8);
        }
        EXPECT_EQ(V::sortingEnabled(), sorting);
        V::popEnableSorting();
        EXPECT_FALSE(V::sortingEnabled());
        V::drawLine({0, 0, 3}, {1, 0, 3}, 1.0f, {1, 1, 1, 1});
        end();
        // Each disc is 9 vertices, the line 4 after them.
        ASSERT_EQ(vertices().Size, 31);
        std::vector<float> radii;
        for (int disc = 0; disc < 3; disc++) {
            radii.push_back(vertices()[disc * 9 + 1].pos.x - vertices()[disc * 9].pos.x);
        }
        // A nearer disc is larger.
        if (sorting) {
            EXPECT_LT(radii[0], radii[1]);
            EXPECT_LT(radii[1], radii[2]);
        } else {
            EXPECT_GT(radii[0], radii[2]);
            EXPECT_LT(radii[1], radii[2]);
        }
    }
}

TEST_F(View3DTest, AnOpenSortingSectionIsDrawnWhenTheFrameEnds) {
    begin();
    V::pushEnableSorting(true);
    V::drawSphereFilled({0, 0, 5}, 0.1f, 8);
    end();
    EXPECT_EQ(vertices().Size, 9);
    EXPECT_FALSE(V::sortingEnabled());
}

class GizmoTest : public View3DTest {
protected:
    // The pixel over the point at `x` on the gizmo's x axis.
    float2 overX(float x) const { return camera.pixelOf(float3{x, start.y, start.z}); }

    bool frame(float2 cursor, bool down) {
        begin(true, cursor, down);
        const bool moved = V::gizmoTranslation("GizmoPosition", position);
        end();
        return moved;
    }

    const float3 start{0.5f, 0.0f, 10.0f};
    float3 position = start;
};

TEST_F(GizmoTest, DraggingTheXHandleMovesAlongXByTheRaysClosestPoint) {
    begin();
    const float handle = V::pixelsToWorldSize(start, V::GizmoHandlePixels);
    end();
    // The ray through a point of the x axis meets it there, so the closest
    // point moves by exactly the change of that point.
    const float grabAt = start.x + handle * 0.5f;
    EXPECT_FALSE(frame(overX(grabAt), true));  // the click grabs the handle
    EXPECT_TRUE(frame(overX(grabAt + 1.25f), true));
    EXPECT_NEAR(position.x, start.x + 1.25f, 1e-3f);
    EXPECT_EQ(position.y, start.y);
    EXPECT_EQ(position.z, start.z);
    // The drag follows the cursor off the handle and back.
    EXPECT_TRUE(frame(overX(grabAt - 3.0f), true));
    EXPECT_NEAR(position.x, start.x - 3.0f, 1e-3f);
    // Released: moving the cursor moves nothing.
    EXPECT_FALSE(frame(overX(grabAt - 3.0f), false));
    EXPECT_FALSE(frame(overX(grabAt + 2.0f), false));
    EXPECT_NEAR(position.x, start.x - 3.0f, 1e-3f);
}

TEST_F(GizmoTest, ARayAboveTheXAxisMovesByItsClosestPointOnTheAxis) {
    begin();
    const float handle = V::pixelsToWorldSize(start, V::GizmoHandlePixels);
    end();
    const float grabAt = start.x + handle * 0.5f;
    frame(overX(grabAt), true);
    // The ray leaves the origin towards d = (dx, dy, dz). A point (x, 0, z) of
    // the axis lies at squared distance |p|^2 - (p.d)^2/|d|^2 from it, which
    // is least at x = z dz dx / (dy^2 + dz^2).
    const float3 d{start.x + 2.0f, 0.4f, start.z};
    frame(camera.pixelOf(d), true);
    const float closest = start.z * d.z * d.x / (d.y * d.y + d.z * d.z);
    EXPECT_NEAR(position.x, start.x + (closest - grabAt), 1e-3f);
    EXPECT_LT(position.x, start.x + 2.0f);
}

TEST_F(GizmoTest, OnlyAClickOnAHandleGrabsIt) {
    begin();
    const float handle = V::pixelsToWorldSize(start, V::GizmoHandlePixels);
    end();
    // Held down before reaching the handle: no grab.
    frame(overX(start.x + handle * 2.0f), true);
    frame(overX(start.x + handle * 0.5f), true);
    EXPECT_FALSE(frame(overX(start.x + handle * 0.6f), true));
    // A click away from every handle.
    frame({5.0f, 5.0f}, false);
    frame({5.0f, 5.0f}, true);
    EXPECT_FALSE(frame(overX(start.x + handle * 0.5f), true));
    EXPECT_EQ(position.x, start.x);
}

TEST_F(GizmoTest, ADragEndsWhenItsGizmoMissesAFrame) {
    begin();
    const float handle = V::pixelsToWorldSize(start, V::GizmoHandlePixels);
    end();
    const float grabAt = start.x + handle * 0.5f;
    frame(overX(grabAt), true);
    EXPECT_TRUE(frame(overX(grabAt + 1.0f), true));
    // A frame without the gizmo, the button still held: the next frame does
    // not go on with the old drag.
    begin(true, overX(grabAt + 2.0f), true);
    end();
    EXPECT_FALSE(frame(overX(grabAt + 3.0f), true));
    EXPECT_NEAR(position.x, start.x + 1.0f, 1e-3f);
}

TEST_F(GizmoTest, TheHandlesAreDrawnFromThePointAlongTheAxes) {
    begin();
    V::gizmoTranslation("GizmoPosition", position);
    const float handle = V::pixelsToWorldSize(start, V::GizmoHandlePixels);
    ASSERT_EQ(V::primitives().size(), 3u);
    for (int axis = 0; axis < 3; axis++) {
        const V::Primitive& p = V::primitives()[axis];
        EXPECT_EQ(p.kind, V::Primitive::Kind::GizmoHandle);
        EXPECT_TRUE(p.a == start);
        EXPECT_NEAR(hlslpp::length(p.b - p.a), handle, 1e-4f);
        EXPECT_NEAR(p.b[axis] - p.a[axis], handle, 1e-4f);
    }
    end();
}

}  // namespace
