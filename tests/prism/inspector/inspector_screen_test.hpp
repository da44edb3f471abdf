// The developer windows' host on the screen: a fixture over the window tests'
// set-up with the swap chain sized to the window, and a present that clears
// an acquired image, lets the host draw over it inside its render pass,
// presents it and reads the virtual display back; with the pixel helpers the
// host's screen tests compare the picture by.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "prism/prism_inspector.hpp"
#include "rhi_test_device.hpp"
#include "rhi_window_test.hpp"
#include "support/virtual_display.hpp"

namespace inspector_screen {

inline constexpr int ScreenWidth = 1920;
inline constexpr int ScreenHeight = 1080;
inline constexpr int WindowWidth = 640;
inline constexpr int WindowHeight = 480;

inline std::array<int, 3> pixelAt(const std::vector<std::uint8_t>& screen, int x, int y) {
    const size_t offset = (size_t(y) * ScreenWidth + size_t(x)) * 3;
    return {screen[offset], screen[offset + 1], screen[offset + 2]};
}

// How Dear ImGui turns a style colour into 8-bit channels.
inline std::array<int, 3> styleColor(ImGuiCol color) {
    const ImVec4& c = ImGui::GetStyle().Colors[color];
    auto channel = [](float v) { return int(v * 255.0f + 0.5f); };
    return {channel(c.x), channel(c.y), channel(c.z)};
}

inline void expectNear(const std::array<int, 3>& actual, const std::array<int, 3>& expected, const char* where) {
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(actual[i], expected[i], 2) << where << " channel " << i;
    }
}

class InspectorScreenTest : public rhi_test::WindowTest {
protected:
    // Called from a fixture's SetUpTestSuite: the screen and the window at
    // the sizes above.
    static void openScreen(const char* title) {
        openWindow(ScreenWidth, ScreenHeight, title, WindowWidth, WindowHeight);
    }
    static void TearDownTestSuite() { closeWindow(); }

    void SetUp() override {
        layoutFileBefore = std::filesystem::exists("imgui.ini");
        WindowTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(swapChain->resize());
    }

    // No test leaves Dear ImGui's layout file in the working directory.
    void TearDown() override {
        WindowTest::TearDown();
        if (!layoutFileBefore) {
            EXPECT_FALSE(std::filesystem::exists("imgui.ini")) << "a layout file was left in the working directory";
        }
    }

    // Acquires an image, clears it to `clear`, lets the inspector draw over
    // it inside its render pass, presents and reads the screen.
    std::vector<std::uint8_t> presentWith(Prism::Inspector& inspector, const rhi::RenderColor& clear) {
        using namespace rhi;
        auto acquired = device->createCommandSemaphore();
        auto rendered = device->createCommandSemaphore();
        SwapChainFrame frame;
        if (!beginSwapChainFrame(acquired.get(), clear, frame)) {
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

    bool layoutFileBefore = false;
};

}  // namespace inspector_screen
