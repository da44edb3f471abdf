/*
 * Shares one SDL window and one Vulkan device between the tests of a suite, while each test builds
 * and drops its own queue, command list, fence and swap chain. Opening stops at the first failing
 * step and reports nothing itself; the pointers left null make SetUp fail later. Validation
 * messages are drained before a test's objects are made and read again after they are destroyed,
 * so creation and destruction both count.
 */
#include "rhi_window_test.hpp"

#include <SDL.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "support/virtual_display.hpp"

namespace rhi_test {

SDL_Window *WindowTest::window = nullptr;
rhi::RenderInterface *WindowTest::renderInterface = nullptr;
rhi::RenderDevice *WindowTest::device = nullptr;

void WindowTest::openWindow(int screenWidth, int screenHeight, const char *title, int width, int height) {
    validationLogPath();
    try {
        test_support::VirtualDisplay::shared(screenWidth, screenHeight);
    } catch (const std::exception &) {
        return;
    }
    // Set before SDL_Init, which reads the variable when it picks a video driver.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return;
    }
    window = SDL_CreateWindow(title, 0, 0, width, height, SDL_WINDOW_VULKAN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
    if (window == nullptr) {
        return;
    }
    renderInterface = rhi::CreateVulkanInterface(window).release();
    if (renderInterface != nullptr) {
        device = renderInterface->createDevice("").release();
    }
}

void WindowTest::closeWindow() {
    // The device goes before the interface that created it, and both before the window. After a
    // partial openWindow the null pointers make the deletes do nothing.
    delete device;
    delete renderInterface;
    device = nullptr;
    renderInterface = nullptr;
    if (window != nullptr) {
        SDL_DestroyWindow(window);
        window = nullptr;
    }
    SDL_Quit();
}

void WindowTest::SetUp() {
    ASSERT_NE(window, nullptr) << SDL_GetError();
    ASSERT_NE(device, nullptr);
    takeValidationMessages();
    queue = device->createCommandQueue(rhi::RenderCommandListType::DIRECT);
    list = queue->createCommandList();
    fence = device->createCommandFence();
    rhi::RenderSwapChainDesc desc;
    desc.window = window;
    desc.format = rhi::RenderFormat::B8G8R8A8_UNORM;
    desc.textureCount = 2;
    swapChain = queue->createSwapChain(desc);
}

void WindowTest::waitIdle() {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the device can be null
    // here.
    if (device != nullptr) {
        vkDeviceWaitIdle(static_cast<rhi::VulkanDevice *>(device)->vk);
    }
}

bool WindowTest::beginSwapChainFrame(rhi::RenderCommandSemaphore *acquired, const rhi::RenderColor &clear,
                                     SwapChainFrame &frame) {
    if (!swapChain->acquireTexture(acquired, &frame.index)) {
        return false;
    }
    frame.texture = swapChain->getTexture(frame.index);
    // The description points at this local array, so it must live until createFramebuffer returns.
    const rhi::RenderTexture *targets[] = {frame.texture};
    rhi::RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = targets;
    framebufferDesc.colorAttachmentsCount = 1;
    frame.framebuffer = device->createFramebuffer(framebufferDesc);
    list->begin();
    rhi::RenderTextureBarrier toWrite = {frame.texture, rhi::RenderTextureLayout::COLOR_WRITE};
    list->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
    list->setFramebuffer(frame.framebuffer.get());
    list->clearColor(0, clear);
    return true;
}

void WindowTest::TearDown() {
    waitIdle();
    swapChain.reset();
    fence.reset();
    list.reset();
    queue.reset();
    const std::string messages = takeValidationMessages();
    EXPECT_TRUE(messages.empty()) << "validation messages:\n" << messages;
}

} // namespace rhi_test
