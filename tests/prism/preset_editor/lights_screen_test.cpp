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

#include "../inspector/view3d_camera.hpp"
#include "prism/prism_inspector.hpp"
#include "prism/prism_preset_lights_inspector.hpp"
#include "prism/prism_view3d.hpp"
#include "rhi_test_device.hpp"
#include "rhi_window_test.hpp"
#include "support/virtual_display.hpp"

namespace {

using namespace rhi;
namespace V = Prism::View3D;
using hlslpp::float3;

constexpr int ScreenWidth = 1920;
constexpr int ScreenHeight = 1080;
constexpr int WindowWidth = 640;
constexpr int WindowHeight = 480;

const RenderColor clearColor(0.0f, 0.0f, 1.0f, 1.0f);

std::array<int, 3> pixelAt(const std::vector<std::uint8_t>& screen, int x, int y) {
    const size_t offset = (size_t(y) * ScreenWidth + size_t(x)) * 3;
    return {screen[offset], screen[offset + 1], screen[offset + 2]};
}

void expectNear(const std::array<int, 3>& actual, const std::array<int, 3>& expected, const char* where) {
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(actual[i], expected[i], 2) << where << " channel " << i;
    }
}

class LightsScreenTest : public rhi_test::WindowTest {
protected:
    static void SetUpTestSuite() { openWindow(ScreenWidth, ScreenHeight, "lights", WindowWidth, WindowHeight); }
    static void TearDownTestSuite() { closeWindow(); }

    void SetUp() override {
        WindowTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(swapChain->resize());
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

    std::vector<std::uint8_t> present(Prism::Inspector& inspector) {
        auto acquired = device->createCommandSemaphore();
        auto rendered = device->createCommandSemaphore();
        SwapChainFrame target;
        if (!beginSwapChainFrame(acquired.get(), clearColor, target)) {
            ADD_FAILURE() << "acquire failed";
            return {};
        }
        inspector.draw(list.get());
        RenderTextureBarrier toPresent = {target.texture, RenderTextureLayout::PRESENT};
        list->barriers(RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
        list->end();
        RenderCommandSemaphore* waits[] = {acquired.get()};
        RenderCommandSemaphore* signals[] = {rendered.get()};
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
        EXPECT_TRUE(swapChain->present(target.index, signals, 1));
        queue->waitForCommandFence(fence.get());
        vkQueueWaitIdle(static_cast<VulkanCommandQueue*>(queue.get())->queue->vk);
        SDL_PumpEvents();
        return test_support::VirtualDisplay::shared().capture_rgb();
    }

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
    const std::array<int, 3> titleBar = [] {
        const ImVec4& c = ImGui::GetStyle().Colors[ImGuiCol_TitleBgActive];
        auto channel = [](float v) { return int(v * 255.0f + 0.5f); };
        return std::array<int, 3>{channel(c.x), channel(c.y), channel(c.z)};
    }();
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
