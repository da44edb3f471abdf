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

#include "prism/prism_inspector.hpp"
#include "prism/prism_preset_draw_call_inspector.hpp"
#include "prism/prism_preset_material_inspector.hpp"
#include "rhi_test_device.hpp"
#include "rhi_window_test.hpp"
#include "support/virtual_display.hpp"

namespace {

using namespace rhi;
using namespace Prism;

constexpr int ScreenWidth = 1920;
constexpr int ScreenHeight = 1080;
constexpr int WindowWidth = 640;
constexpr int WindowHeight = 480;

const RenderColor clearColor(0.0f, 0.0f, 1.0f, 1.0f);
const std::array<int, 3> clearPixel = {0, 0, 255};

std::array<int, 3> pixelAt(const std::vector<std::uint8_t>& screen, int x, int y) {
    const size_t offset = (size_t(y) * ScreenWidth + size_t(x)) * 3;
    return {screen[offset], screen[offset + 1], screen[offset + 2]};
}

std::array<int, 3> styleColor(ImGuiCol color) {
    const ImVec4& c = ImGui::GetStyle().Colors[color];
    auto channel = [](float v) { return int(v * 255.0f + 0.5f); };
    return {channel(c.x), channel(c.y), channel(c.z)};
}

void expectNear(const std::array<int, 3>& actual, const std::array<int, 3>& expected, const char* where) {
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(actual[i], expected[i], 2) << where << " channel " << i;
    }
}

class PresetWindowsScreenTest : public rhi_test::WindowTest {
protected:
    static void SetUpTestSuite() { openWindow(ScreenWidth, ScreenHeight, "preset windows", WindowWidth, WindowHeight); }
    static void TearDownTestSuite() { closeWindow(); }

    void SetUp() override {
        WindowTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(swapChain->resize());
    }

    std::vector<std::uint8_t> present(Inspector& inspector) {
        auto acquired = device->createCommandSemaphore();
        auto rendered = device->createCommandSemaphore();
        SwapChainFrame frame;
        if (!beginSwapChainFrame(acquired.get(), clearColor, frame)) {
            ADD_FAILURE() << "acquire failed";
            return {};
        }
        inspector.draw(list.get());
        RenderTextureBarrier toPresent = {frame.texture, RenderTextureLayout::PRESENT};
        list->barriers(RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
        list->end();
        RenderCommandSemaphore* waits[] = {acquired.get()};
        RenderCommandSemaphore* signals[] = {rendered.get()};
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
        EXPECT_TRUE(swapChain->present(frame.index, signals, 1));
        queue->waitForCommandFence(fence.get());
        vkQueueWaitIdle(static_cast<VulkanCommandQueue*>(queue.get())->queue->vk);
        SDL_PumpEvents();
        return test_support::VirtualDisplay::shared().capture_rgb();
    }
};

TEST_F(PresetWindowsScreenTest, HostWindowTitleBarsStandWhereDearImGuiPutsThem) {
    Inspector inspector(device, swapChain.get(), Inspector::GraphicsAPI::Vulkan, window);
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
