// The light preset editor on the screen: the inspector host on lavapipe with
// the validation layer draws a frame of the editor into a real swap chain on
// the virtual display, with the 3D view's application data set by the test as
// a host would. A light's picking sphere lands where the test's camera puts
// the light, blended at half alpha over the cleared picture, and the editor's
// window shows its title bar in the dark style's colour.

#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../inspector/inspector_screen_test.hpp"
#include "../inspector/view3d_camera.hpp"
#include "prism/prism_inspector.hpp"
#include "prism/prism_preset_lights_inspector.hpp"
#include "prism/prism_view3d.hpp"

namespace {

using namespace rhi;
using namespace inspector_screen;
namespace V = Prism::View3D;
using hlslpp::float3;

const RenderColor clearColor{0.0f, 0.0f, 1.0f, 1.0f};

class LightsScreenTest : public InspectorScreenTest {
protected:
    static void SetUpTestSuite() { openScreen("lights"); }

    void SetUp() override {
        InspectorScreenTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        camera.width = static_cast<float>(WindowWidth);
        camera.height = static_cast<float>(WindowHeight);
    }

    void frame(Prism::Inspector& inspector) {
        inspector.newFrame(nullptr);
        V::setAppData(camera.appData({1.0f, 1.0f}));
        ImGui::SetNextWindowPos(ImVec2(400, 20));
        ImGui::SetNextWindowSize(ImVec2(220, 300));
        ImGui::Begin("Light library");
        editor.inspectLibrary(library, nullptr);
        ImGui::End();
        inspector.endFrame();
    }

    std::vector<std::uint8_t> present(Prism::Inspector& inspector) { return presentWith(inspector, clearColor); }

    view3d_test::Camera camera;
    Prism::PresetLightsLibrary library;
    Prism::PresetLightsLibraryInspector editor;
};

TEST_F(LightsScreenTest, ALightsSphereIsDrawnAtItsPixelInItsColourAtHalfAlpha) {
    camera.eye = {0.0f, 0.0f, -5.0f};
    const float3 centre{-2.0f, 1.0f, 10.0f};
    Prism::PresetLights::Light light;
    light.description.position = {centre.x, centre.y, centre.z};
    light.description.diffuseColor = {2.0f, 1.0f, 0.0f};
    library.presetMap["lamps"].lights["point_01"] = light;

    Prism::Inspector inspector(device, swapChain.get(), Prism::Inspector::GraphicsAPI::Vulkan, window);
    ImGui::GetIO().IniFilename = nullptr;
    frame(inspector);
    // Open the preset's header, then draw the frame that is shown.
    ImGuiWindow* child = nullptr;
    for (ImGuiWindow* w : GImGui->Windows) {
        if (std::string(w->Name).find("##lightPresets") != std::string::npos) {
            child = w;
        }
    }
    ASSERT_NE(child, nullptr);
    const ImGuiID scope = ImHashStr("lamps", 5, child->ID);
    ImGui::ActivateItem(ImHashStr("lamps", 0, scope));
    frame(inspector);
    frame(inspector);
    ASSERT_EQ(V::primitives().size(), 1u);
    const std::array<int, 3> titleBar = styleColor(ImGuiCol_TitleBgActive);
    const ImRect title = ImGui::FindWindowByName("Light library")->TitleBarRect();
    const std::vector<std::uint8_t> screen = present(inspector);
    ASSERT_EQ(screen.size(), size_t(ScreenWidth) * ScreenHeight * 3);

    // The diffuse colour at unit length, packed to 8 bits as vertex colours
    // are, over the clear colour at alpha 128/255.
    const float length = std::sqrt(5.0f);
    const float unit[3] = {2.0f / length, 1.0f / length, 0.0f};
    const float clear[3] = {0.0f, 0.0f, 1.0f};
    const float alpha = 128.0f / 255.0f;
    std::array<int, 3> expected{};
    for (int i = 0; i < 3; i++) {
        const float source = std::floor(unit[i] * 255.0f + 0.5f) / 255.0f;
        expected[static_cast<std::size_t>(i)] = int((source * alpha + clear[i] * (1.0f - alpha)) * 255.0f + 0.5f);
    }
    const view3d_test::float2 at = camera.pixelOf(centre);
    expectNear(pixelAt(screen, int(at.x), int(at.y)), expected, "sphere centre");
    // The sphere is 1/100 of the view high: 4.8 pixels of radius.
    expectNear(pixelAt(screen, int(at.x) + 12, int(at.y)), {0, 0, 255}, "beside the sphere");
    expectNear(pixelAt(screen, int(at.x), int(at.y) - 12), {0, 0, 255}, "above the sphere");
    // The editor's window.
    expectNear(pixelAt(screen, int(title.Max.x) - 30, int(title.GetCenter().y)), titleBar, "title bar");
}

}  // namespace
