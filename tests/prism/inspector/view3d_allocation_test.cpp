// Steady frames of the 3D layer allocate nothing: neither through operator
// new (every one of this binary is counted while counting is on, so this runs
// as a binary of its own) nor through Dear ImGui's allocator, which the test
// counts itself.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cstdlib>

#include "prism/prism_view3d.hpp"
#include "support/allocation_counter.hpp"
#include "view3d_camera.hpp"

using test_support::allocation_counter::allocations;
using test_support::allocation_counter::counting;

namespace {

namespace V = Prism::View3D;
using view3d_test::float2;
using view3d_test::float3;

std::uint64_t imguiAllocations = 0;

void* countedAlloc(std::size_t size, void*) {
    if (counting) {
        imguiAllocations++;
    }
    return std::malloc(size);
}
void countedFree(void* pointer, void*) { std::free(pointer); }

TEST(View3DAllocation, SteadyFramesAllocateNothing) {
    ImGui::SetAllocatorFunctions(countedAlloc, countedFree);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    const view3d_test::Camera camera;
    io.DisplaySize = ImVec2(camera.width, camera.height);
    io.DeltaTime = 1.0f / 60.0f;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.Fonts->Build();

    const float3 start{0.5f, 0.0f, 10.0f};
    float3 position = start;
    std::size_t drawn = 0;
    int moves = 0;
    for (int frame = 0; frame < 40; frame++) {
        if (frame == 20) {
            counting = true;
        }
        ImGui::NewFrame();
        V::newFrame();
        // A gizmo grabbed on its x handle and dragged to and fro.
        const float grab = V::GizmoHandlePixels * 0.5f;
        const float2 over = camera.pixelOf(start);
        const float offset = frame % 2 == 0 ? 0.0f : 30.0f;
        V::setAppData(camera.appData(float2(over.x + grab + offset, over.y), frame >= 1));
        if (V::gizmoTranslation("GizmoPosition", position) && counting) {
            moves++;
        }
        V::pushEnableSorting(true);
        for (int i = 0; i < 200; i++) {
            const float f = static_cast<float>(i);
            V::setColor(f / 200.0f, 0.5f, 1.0f - f / 200.0f, 0.5f);
            V::drawSphereFilled({f * 0.1f - 10.0f, 0.0f, 5.0f + f * 0.2f}, 0.3f);
        }
        V::popEnableSorting();
        V::drawSphere({0, 0, 0}, 5.0f, 64);
        V::drawCircle({0, 0, 8}, {0, 1, 1}, 3.0f, 48);
        V::drawLine({0, 1, -10}, {0, 1, 10}, 5.0f, {1, 1, 1, 1});
        drawn = V::primitives().size();
        V::endFrame();
        ImGui::Render();
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_EQ(imguiAllocations, 0u);
    EXPECT_EQ(drawn, 206u);
    EXPECT_EQ(moves, 20);
    ImGui::DestroyContext();
}

}  // namespace
