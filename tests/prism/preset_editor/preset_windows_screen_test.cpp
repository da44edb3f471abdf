// The preset editors' host windows drawn by the developer windows' host on
// lavapipe into a real swap chain on the virtual display, cleared to a known
// colour: each window's title bar, at the rectangle Dear ImGui reports for
// it, in the dark style's title colour (the focused one in the active one).
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <vector>

#include "../inspector/inspector_screen_test.hpp"
#include "prism/prism_inspector.hpp"
#include "prism/prism_preset_draw_call_inspector.hpp"
#include "prism/prism_preset_material_inspector.hpp"

namespace {

using namespace rhi;
using namespace Prism;

using namespace inspector_screen;

const RenderColor clearColor{0.0f, 0.0f, 1.0f, 1.0f};
const std::array<int, 3> clearPixel = {0, 0, 255};

class PresetWindowsScreenTest : public InspectorScreenTest {
protected:
    static void SetUpTestSuite() { openScreen("preset windows"); }

    std::vector<std::uint8_t> present(Inspector& inspector) { return presentWith(inspector, clearColor); }
};

TEST_F(PresetWindowsScreenTest, HostWindowTitleBarsStandWhereDearImGuiPutsThem) {
    Inspector inspector(device, swapChain.get(), Inspector::GraphicsAPI::Vulkan, window);
    ImGui::GetIO().IniFilename = nullptr;  // no layout file in the working directory
    PresetDrawCallLibraryInspector drawCalls;
    PresetMaterialLibraryInspector materials;
    PresetSceneLibraryInspector scenes;
    PresetDrawCallLibrary drawCallLibrary;
    PresetMaterialLibrary materialLibrary;
    PresetSceneLibrary sceneLibrary;
    PresetLightsLibrary lightLibrary;
    drawCallLibrary.presetMap["a"] = PresetDrawCall{};
    materialLibrary.presetMap["m"] = PresetMaterial{};
    sceneLibrary.presetMap["s"] = PresetScene{};

    const char* titles[] = {"Draw call library", "Material library", "Scene library", "Light library"};
    const ImVec2 places[] = {{10, 10}, {330, 10}, {10, 250}, {330, 250}};
    const auto frame = [&] {
        inspector.newFrame(nullptr);
        for (int i = 0; i < 4; i++) {
            ImGui::SetNextWindowPos(places[i]);
            ImGui::SetNextWindowSize(ImVec2(300, 220));
            if (ImGui::Begin(titles[i])) {
                switch (i) {
                    case 0: drawCalls.inspectLibrary(drawCallLibrary, nullptr, nullptr); break;
                    case 1: materials.inspectLibrary(materialLibrary, nullptr); break;
                    case 2: scenes.inspectLibrary(sceneLibrary, nullptr); break;
                    default: break;
                }
            }
            ImGui::End();
        }
        inspector.endFrame();
    };
    frame();
    frame();
    const std::vector<std::uint8_t> screen = present(inspector);
    ASSERT_EQ(screen.size(), size_t(ScreenWidth) * ScreenHeight * 3);

    for (const char* title : titles) {
        SCOPED_TRACE(title);
        ImGuiWindow* window = ImGui::FindWindowByName(title);
        ASSERT_NE(window, nullptr);
        const ImRect bar = window->TitleBarRect();
        EXPECT_EQ(bar.Min.x, window->Pos.x);
        const bool focused = GImGui->NavWindow == window;
        const std::array<int, 3> expected = styleColor(focused ? ImGuiCol_TitleBgActive : ImGuiCol_TitleBg);
        // Right of the title text, inside the bar, clear of the rounded ends.
        const int x = int(bar.Max.x) - 40;
        const int y = int((bar.Min.y + bar.Max.y) * 0.5f);
        expectNear(pixelAt(screen, x, y), expected, "title bar");
        // Just outside the window: the cleared picture.
        expectNear(pixelAt(screen, int(bar.Min.x) - 4, y), clearPixel, "left of the window");
    }
    // Between the windows: the cleared picture.
    expectNear(pixelAt(screen, 320, 240), clearPixel, "between the windows");
}

}  // namespace
