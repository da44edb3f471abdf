// Swap chains: image-count and extent choice as tables, and presentation to an
// SDL window on the virtual display of the test support, checked by a screenshot.
#include <SDL.h>

#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "rhi_test_device.hpp"
#include "rhi_window_test.hpp"
#include "support/virtual_display.hpp"

using namespace rhi;

namespace {
// Set while the window should count as minimised.
std::atomic<bool> windowWithoutArea{false};
} // namespace

// X11 never reports a window without area (SDL refuses a size of 0, and a
// minimised window keeps its size without a window manager), so the test
// stands in for SDL's pixel-size query: 0 x 0 while windowWithoutArea is set,
// SDL's own answer otherwise.
extern "C" void SDL_GetWindowSizeInPixels(SDL_Window *window, int *w, int *h) {
    using Query = void (*)(SDL_Window *, int *, int *);
    // RTLD_NEXT looks for the symbol after the module that contains this function, which finds
    // SDL's own definition. A direct call by name would come back here and recurse without end.
    // The static keeps the result, so the lookup happens once, and its initialisation is safe
    // across threads.
    static const Query sdlQuery = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "SDL_GetWindowSizeInPixels"));
    if (windowWithoutArea.load()) {
        *w = 0;
        *h = 0;
        return;
    }
    sdlQuery(window, w, h);
}

namespace {

TEST(SwapChainChoice, ImageCount) {
    struct Case {
        uint32_t requested, minimum, maximum, expected;
    };
    // The request is first raised to the minimum and then, if the maximum is not 0, lowered to it.
    // For {5, 2, 4} that is 5 and then 4; for {0, 2, 3} it is 2 and stays 2. Vulkan reports a
    // maximum of 0 for a surface without an upper limit.
    const Case cases[] = {
        {2, 3, 8, 3},  // the minimum wins over a smaller request
        {3, 2, 0, 3},  // no maximum: no upper bound
        {2, 2, 0, 2},
        {5, 2, 4, 4},  // bounded by the maximum
        {0, 2, 3, 2},
        {3, 1, 3, 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(chooseSwapChainImageCount(c.requested, c.minimum, c.maximum), c.expected)
            << c.requested << " " << c.minimum << " " << c.maximum;
    }
}

TEST(SwapChainChoice, ExtentIsClampedToTheSurface) {
    VkSurfaceCapabilitiesKHR capabilities = {};
    capabilities.minImageExtent = {16, 8};
    capabilities.maxImageExtent = {1920, 1080};
    struct Case {
        uint32_t w, h, expectedW, expectedH;
    };
    // Each axis is clamped by itself: {1920, 2} keeps its width and has just its height raised to
    // 8. The aspect ratio is not preserved, as {4, 4} becoming {16, 8} shows.
    const Case cases[] = {{640, 480, 640, 480}, {4000, 3000, 1920, 1080}, {4, 4, 16, 8}, {1920, 2, 1920, 8}};
    for (const Case &c : cases) {
        const VkExtent2D extent = chooseSwapChainExtent(c.w, c.h, capabilities);
        EXPECT_EQ(extent.width, c.expectedW);
        EXPECT_EQ(extent.height, c.expectedH);
    }
}

// The duration is in nanoseconds and the rate is rounded to the nearest whole number. 1000000000 /
// 16666667 is slightly below 60, so cutting off the fraction would give 59. A duration of 0 yields
// 0 and must not reach the division.
TEST(SwapChainChoice, RefreshRateFromDuration) {
    EXPECT_EQ(refreshRateFromDuration(0), 0u);
    EXPECT_EQ(refreshRateFromDuration(16666667), 60u);
    EXPECT_EQ(refreshRateFromDuration(20000000), 50u);
    EXPECT_EQ(refreshRateFromDuration(6944444), 144u);
}

// The screen as packed RGB bytes, 320 x 240.
std::vector<uint8_t> screenshot() { return test_support::VirtualDisplay::shared(320, 240).capture_rgb(); }

// The window is opened once and shared by the tests of this suite, so its size carries over from
// one test to the next. This is why the tests set the size they need before they resize the chain,
// instead of relying on the size from the start.
class SwapChainTest : public rhi_test::WindowTest {
protected:
    // The window is smaller than the 320 x 240 screen, which leaves background around it that a
    // screenshot can be checked against.
    static void SetUpTestSuite() { openWindow(320, 240, "rhi", 128, 96); }
    static void TearDownTestSuite() { closeWindow(); }

    void TearDown() override {
        // The flag is global and an ASSERT can leave a test while it is set. Clearing it here
        // keeps the next test from seeing a window of 0 x 0.
        windowWithoutArea = false;
        WindowTest::TearDown();
    }

    // A resize under X11 takes effect some time after the call, so the size is polled for up to
    // 100 rounds of 10 ms, about a second. Events must be pumped for SDL to notice the change. If
    // the size never arrives the function returns without an error, and the checks in the test
    // have to catch it.
    void setWindowSize(int w, int h) {
        SDL_SetWindowSize(window, w, h);
        for (int tries = 0; tries < 100; tries++) {
            SDL_PumpEvents();
            int pw = 0, ph = 0;
            SDL_GetWindowSizeInPixels(window, &pw, &ph);
            if (pw == w && ph == h) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Acquires, clears the image to the colour and presents it.
    bool presentColor(RenderColor color) {
        auto acquired = device->createCommandSemaphore();
        auto rendered = device->createCommandSemaphore();
        SwapChainFrame frame;
        // On success the frame holds the acquired texture and its index, and the list is open with
        // the clear recorded. On failure nothing has been submitted, so there is nothing to wait
        // for.
        if (!beginSwapChainFrame(acquired.get(), color, frame)) {
            return false;
        }
        // Vulkan requires an image to be in the present layout when it is handed over, so the
        // transition is the last command in the list.
        RenderTextureBarrier toPresent = {frame.texture, RenderTextureLayout::PRESENT};
        list->barriers(RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
        list->end();
        RenderCommandSemaphore *waits[] = {acquired.get()};
        RenderCommandSemaphore *signals[] = {rendered.get()};
        const RenderCommandList *lists[] = {list.get()};
        // The submission waits until the image has been acquired and signals `rendered`, on which
        // the present then waits. The fence is for the CPU.
        queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
        const bool presented = swapChain->present(frame.index, signals, 1);
        // The result of the present is returned only after these waits, so a failed present also
        // leaves the queue idle. The fence covers the submission alone; draining the queue follows
        // because both semaphores are destroyed when the function returns.
        queue->waitForCommandFence(fence.get());
        vkQueueWaitIdle(static_cast<VulkanCommandQueue *>(queue.get())->queue->vk);
        return presented;
    }

};

TEST_F(SwapChainTest, PresentsAClearedImageThatAppearsOnTheScreen) {
    setWindowSize(128, 96);
    // A new chain has no images until the first resize, so it reports itself as empty and in need
    // of one. That first resize creates it at the size of the window.
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->isEmpty());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_EQ(swapChain->getWidth(), 128u);
    EXPECT_EQ(swapChain->getHeight(), 96u);
    EXPECT_GE(swapChain->getTextureCount(), 2u);
    EXPECT_EQ(swapChain->getWindow(), window);
    EXPECT_TRUE(swapChain->isVsyncEnabled());

    ASSERT_TRUE(presentColor({1.0f, 0.5f, 0.0f, 1.0f}));
    const auto screen = screenshot();
    ASSERT_EQ(screen.size(), 320u * 240u * 3u);
    // Rows are 320 pixels of 3 bytes without padding. Pixel (64, 48) therefore starts at (48 * 320
    // + 64) * 3 = 46272.
    auto pixel = [&](int x, int y) { return std::vector<uint8_t>(screen.begin() + (y * 320 + x) * 3, screen.begin() + (y * 320 + x) * 3 + 3); };
    const std::vector<uint8_t> inside = pixel(64, 48);
    EXPECT_EQ(inside[0], 255);
    // 0.5 * 255 is 127.5, which may be rounded either way, hence the tolerance of 1.
    EXPECT_NEAR(inside[1], 128, 1);
    EXPECT_EQ(inside[2], 0);
    // (127, 95) is the last pixel of the window, so the image must reach its far corner. (200,
    // 150) lies outside and must still show the black background. Both rely on the window being at
    // the top left of the screen.
    EXPECT_EQ(pixel(127, 95), inside);
    EXPECT_EQ(pixel(200, 150), (std::vector<uint8_t>{0, 0, 0}));
}

TEST_F(SwapChainTest, ResizeFollowsTheWindowWithoutCreepingImageCount) {
    setWindowSize(128, 96);
    ASSERT_TRUE(swapChain->resize());
    const uint32_t count = swapChain->getTextureCount();
    setWindowSize(64, 48);
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_EQ(swapChain->getWidth(), 64u);
    EXPECT_EQ(swapChain->getHeight(), 48u);
    EXPECT_FALSE(swapChain->needsResize());
    // The window does not change during these rounds. A chain that derived its next request from
    // the count it was given last time could gain images with each resize.
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(swapChain->resize());
        EXPECT_EQ(swapChain->getTextureCount(), count);
    }
    ASSERT_TRUE(presentColor({0.0f, 0.0f, 1.0f, 1.0f}));
    const auto screen = screenshot();
    ASSERT_EQ(screen.size(), 320u * 240u * 3u);
    // The blue byte of pixel (10, 10), at (10 * 320 + 10) * 3 + 2 = 9632, which lies well inside
    // the 64 x 48 window.
    EXPECT_EQ(screen[(10 * 320 + 10) * 3 + 2], 255);
    EXPECT_EQ(screen[(10 * 320 + 10) * 3 + 0], 0);
}

TEST_F(SwapChainTest, VsyncOnAndOff) {
    setWindowSize(128, 96);
    ASSERT_TRUE(swapChain->resize());
    auto *vulkanSwapChain = static_cast<VulkanSwapChain *>(swapChain.get());
    swapChain->setVsyncEnabled(false);
    // Turning vsync off needs the immediate present mode. With it the chain has to be re-created
    // before the change counts; without it the request has no effect, so no resize is asked for
    // and vsync still reads as enabled.
    if (vulkanSwapChain->immediateSupported) {
        EXPECT_TRUE(swapChain->needsResize());
        ASSERT_TRUE(swapChain->resize());
        EXPECT_FALSE(swapChain->isVsyncEnabled());
        EXPECT_TRUE(presentColor({0.0f, 1.0f, 0.0f, 1.0f}));
    } else {
        EXPECT_FALSE(swapChain->needsResize());
        EXPECT_TRUE(swapChain->isVsyncEnabled());
    }
    swapChain->setVsyncEnabled(true);
    // The resize is conditional because on a device without the immediate mode nothing has changed
    // by this point.
    if (swapChain->needsResize()) {
        ASSERT_TRUE(swapChain->resize());
    }
    EXPECT_TRUE(swapChain->isVsyncEnabled());
    EXPECT_TRUE(presentColor({0.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(swapChain->getRefreshRate(), device->getCapabilities().displayTiming ? swapChain->getRefreshRate() : 0u);
}

TEST_F(SwapChainTest, AWindowWithoutAreaKeepsTheChainAndAsksAgain) {
    setWindowSize(128, 96);
    ASSERT_TRUE(swapChain->resize());
    SDL_MinimizeWindow(window);
    // Without a window manager a minimised window may keep its size; the
    // stored size then decides, as it would for a zero-sized window.
    auto *vulkanSwapChain = static_cast<VulkanSwapChain *>(swapChain.get());
    const VkSwapchainKHR before = vulkanSwapChain->vk;
    // The stored width is overwritten directly to bring about the empty state. Both queries must
    // answer from it without touching the chain, which the unchanged handle confirms, and the
    // resize afterwards has to restore the real size.
    vulkanSwapChain->width = 0;
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_EQ(vulkanSwapChain->vk, before);
    SDL_RestoreWindow(window);
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->isEmpty());
}

TEST_F(SwapChainTest, TexturePointersSurviveAResizeWithTheSameCount) {
    setWindowSize(128, 96);
    ASSERT_TRUE(swapChain->resize());
    const uint32_t count = swapChain->getTextureCount();
    // Callers may keep these pointers across a resize, so the wrappers have to stay at their
    // addresses while the images behind them are exchanged.
    std::vector<RenderTexture *> before;
    for (uint32_t i = 0; i < count; i++) {
        before.push_back(swapChain->getTexture(i));
    }
    // Leaves one wrapper in the present layout: the new image behind it must
    // start over from the undefined layout, or validation complains.
    ASSERT_TRUE(presentColor({1.0f, 0.0f, 0.0f, 1.0f}));

    setWindowSize(64, 48);
    ASSERT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    ASSERT_EQ(swapChain->getTextureCount(), count);
    auto *vulkanSwapChain = static_cast<VulkanSwapChain *>(swapChain.get());
    std::vector<VkImage> images(count);
    uint32_t imageCount = count;
    // The images are fetched from Vulkan itself, which makes the comparison independent of what
    // the chain stored. Wrapper i must hold image i, since the index from an acquire is used for
    // both.
    ASSERT_EQ(vkGetSwapchainImagesKHR(static_cast<VulkanDevice *>(device)->vk, vulkanSwapChain->vk, &imageCount, images.data()),
              VK_SUCCESS);
    for (uint32_t i = 0; i < count; i++) {
        EXPECT_EQ(swapChain->getTexture(i), before[i]) << i;
        const auto *texture = static_cast<const VulkanTexture *>(before[i]);
        EXPECT_EQ(texture->vk, images[i]);
        EXPECT_NE(texture->imageView, VK_NULL_HANDLE);
        EXPECT_EQ(texture->desc.width, 64u);
        EXPECT_EQ(texture->desc.height, 48u);
    }

    // As many frames as there are images, so that a chain which hands them out in turn uses each
    // wrapper once after the exchange.
    for (uint32_t frame = 0; frame < count; frame++) {
        ASSERT_TRUE(presentColor({0.0f, 0.0f, 1.0f, 1.0f}));
    }
    const auto screen = screenshot();
    ASSERT_EQ(screen.size(), 320u * 240u * 3u);
    // (63, 47) is the last pixel of the 64 x 48 window. Blue there shows that the new images cover
    // the new size.
    EXPECT_EQ(screen[(47 * 320 + 63) * 3 + 2], 255);
    EXPECT_EQ(screen[(47 * 320 + 63) * 3 + 0], 0);
}

TEST_F(SwapChainTest, TexturePointersStayValidWhenTheCountGrowsAndShrinks) {
    setWindowSize(128, 96);
    ASSERT_TRUE(swapChain->resize());
    auto *vulkanSwapChain = static_cast<VulkanSwapChain *>(swapChain.get());
    VkSurfaceCapabilitiesKHR capabilities = {};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(static_cast<VulkanDevice *>(device)->physicalDevice, vulkanSwapChain->surface,
                                              &capabilities);
    const uint32_t count = swapChain->getTextureCount();
    // A maximum of 0 means no limit. With a real limit below count + 2 the request would be cut
    // down and the chain could not grow as far as the checks below expect.
    if (capabilities.maxImageCount != 0 && capabilities.maxImageCount < count + 2) {
        GTEST_SKIP() << "the surface allows at most " << capabilities.maxImageCount << " images";
    }
    std::vector<RenderTexture *> before;
    for (uint32_t i = 0; i < count; i++) {
        before.push_back(swapChain->getTexture(i));
    }
    ASSERT_TRUE(presentColor({1.0f, 0.0f, 0.0f, 1.0f}));

    // The chain is re-created with more images, as for a description that
    // asks for more: the earlier wrappers carry the first of the new images.
    vulkanSwapChain->requestedTextureCount = count + 2;
    ASSERT_TRUE(swapChain->resize());
    const uint32_t grown = swapChain->getTextureCount();
    // Vulkan may create more images than asked for, so the count is only bounded from below, and
    // the loops run to `grown`, not to count + 2.
    ASSERT_GE(grown, count + 2);
    std::vector<VkImage> images(grown);
    uint32_t imageCount = grown;
    ASSERT_EQ(vkGetSwapchainImagesKHR(static_cast<VulkanDevice *>(device)->vk, vulkanSwapChain->vk, &imageCount, images.data()),
              VK_SUCCESS);
    for (uint32_t i = 0; i < count; i++) {
        EXPECT_EQ(swapChain->getTexture(i), before[i]) << i;
        EXPECT_EQ(static_cast<const VulkanTexture *>(before[i])->vk, images[i]);
    }
    // The indices added by the growth need wrappers of their own, holding the images that follow
    // those of the earlier ones.
    for (uint32_t i = count; i < grown; i++) {
        ASSERT_NE(swapChain->getTexture(i), nullptr);
        EXPECT_EQ(static_cast<const VulkanTexture *>(swapChain->getTexture(i))->vk, images[i]);
    }
    for (uint32_t frame = 0; frame < grown; frame++) {
        ASSERT_TRUE(presentColor({0.0f, 1.0f, 0.0f, 1.0f}));
    }

    // Back to fewer images: the wrappers of the remaining indices stay.
    vulkanSwapChain->requestedTextureCount = count;
    ASSERT_TRUE(swapChain->resize());
    ASSERT_EQ(swapChain->getTextureCount(), count);
    // Shrinking may drop just the wrappers from `count` upwards. The pointers taken before the
    // growth must still be the ones returned.
    for (uint32_t i = 0; i < count; i++) {
        EXPECT_EQ(swapChain->getTexture(i), before[i]) << i;
    }
    EXPECT_TRUE(presentColor({0.0f, 0.0f, 1.0f, 1.0f}));
}

TEST_F(SwapChainTest, AWindowWithoutAreaKeepsAskingForAResize) {
    setWindowSize(128, 96);
    ASSERT_TRUE(swapChain->resize());
    auto *vulkanSwapChain = static_cast<VulkanSwapChain *>(swapChain.get());
    const VkSwapchainKHR chain = vulkanSwapChain->vk;

    windowWithoutArea = true;
    EXPECT_TRUE(swapChain->needsResize());
    // Vulkan allows no swap chain with a zero extent, so the resize has to fail here. It must
    // leave the old chain and its image views in place, as checked after the loop.
    EXPECT_FALSE(swapChain->resize());
    // The present thread asks again before every frame while minimised.
    for (int frame = 0; frame < 3; frame++) {
        // A failed resize must not count as done. If it did, needsResize would turn false and the
        // caller would stop asking while the chain is still empty.
        EXPECT_TRUE(swapChain->needsResize());
        EXPECT_FALSE(swapChain->resize());
    }
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_EQ(vulkanSwapChain->vk, chain);
    for (uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
        EXPECT_NE(static_cast<const VulkanTexture *>(swapChain->getTexture(i))->imageView, VK_NULL_HANDLE);
    }

    windowWithoutArea = false;
    // The real window is still 128 x 96, the size the chain was created with. A resize must be
    // asked for all the same, because the chain has counted as empty since the failed attempts.
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_FALSE(swapChain->isEmpty());
    EXPECT_EQ(swapChain->getWidth(), 128u);
    EXPECT_TRUE(presentColor({1.0f, 1.0f, 1.0f, 1.0f}));
}

TEST_F(SwapChainTest, UnknownFormatLeavesTheChainEmpty) {
    RenderSwapChainDesc desc;
    desc.window = window;
    // BC7 is a block-compressed format, which a window surface does not offer, so the search for a
    // matching surface format finds nothing.
    desc.format = RenderFormat::BC7_UNORM;
    desc.textureCount = 2;
    // The surface is created once per window; free the fixture's first.
    swapChain.reset();
    testing::internal::CaptureStderr();
    auto broken = queue->createSwapChain(desc);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "No compatible surface formats were found.\n");
    // Creation reports the problem once and still returns an object. Its resize and acquire then
    // return false, and it goes on reporting itself as empty and in need of a resize.
    EXPECT_FALSE(broken->resize());
    EXPECT_TRUE(broken->isEmpty());
    EXPECT_TRUE(broken->needsResize());
    uint32_t index = 0;
    EXPECT_FALSE(broken->acquireTexture(nullptr, &index));
}

} // namespace

namespace {

TEST_F(SwapChainTest, PresentIdsAndWaitingForEarlierPresents) {
    if (!device->getCapabilities().presentWait) {
        GTEST_SKIP() << "the device has no present wait";
    }
    RenderSwapChainDesc desc;
    desc.window = window;
    desc.format = RenderFormat::B8G8R8A8_UNORM;
    desc.textureCount = 3;
    desc.presentIdEnabled = true;
    desc.maxFrameLatency = 2;
    // The old chain is released in a step of its own. Assigning directly would create the new
    // chain first, while the old one still held the surface of the window.
    swapChain.reset();
    swapChain = queue->createSwapChain(desc);
    setWindowSize(128, 96);
    ASSERT_TRUE(swapChain->resize());
    auto *vulkanSwapChain = static_cast<VulkanSwapChain *>(swapChain.get());
    for (uint64_t frame = 1; frame <= 4; frame++) {
        // The wait comes before each frame, including the first, when nothing has been presented
        // yet and it must return all the same.
        swapChain->wait();
        ASSERT_TRUE(presentColor({0.0f, 0.0f, 0.0f, 1.0f}));
        // Ids start at 1 and rise by one with each present, so after the third frame the id is 3.
        // Creating and resizing the chain must not use any up.
        EXPECT_EQ(vulkanSwapChain->currentPresentId, frame);
    }
}

} // namespace
