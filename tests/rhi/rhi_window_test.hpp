// The window tests' common set-up: one borderless SDL window on the virtual
// display per test suite, with a Vulkan interface and device made for it;
// per test a direct queue, a command list, a fence and a swap chain over the
// window (B8G8R8A8, two images, not yet sized). Like GpuTest, a test fails on
// any validation message produced while it ran.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "rhi_test_device.hpp"

struct SDL_Window;

namespace rhi_test {

class WindowTest : public ::testing::Test {
protected:
    // Called from a fixture's SetUpTestSuite: starts the virtual display at
    // the screen size and opens a window of the given size at (0, 0). Leaves
    // `window` or `device` null when something fails (SetUp then fails).
    static void openWindow(int screenWidth, int screenHeight, const char *title, int width, int height);
    // Called from a fixture's TearDownTestSuite.
    static void closeWindow();

    void SetUp() override;
    void TearDown() override;

    // Waits for the device to finish everything it was given.
    void waitIdle();

    // The start of a frame on the swap chain: acquires the next image
    // (signalling `acquired`), begins `list`, moves the image to colour
    // writing, binds a framebuffer over it and clears it to `clear`. False
    // when no image could be acquired.
    struct SwapChainFrame {
        uint32_t index = 0;
        rhi::RenderTexture *texture = nullptr;
        std::unique_ptr<rhi::RenderFramebuffer> framebuffer;
    };
    bool beginSwapChainFrame(rhi::RenderCommandSemaphore *acquired, const rhi::RenderColor &clear,
                             SwapChainFrame &frame);

    static SDL_Window *window;
    static rhi::RenderInterface *renderInterface;
    static rhi::RenderDevice *device;
    std::unique_ptr<rhi::RenderCommandQueue> queue;
    std::unique_ptr<rhi::RenderCommandList> list;
    std::unique_ptr<rhi::RenderCommandFence> fence;
    std::unique_ptr<rhi::RenderSwapChain> swapChain;
};

} // namespace rhi_test
