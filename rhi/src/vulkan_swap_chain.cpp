/*
 * Presents rendered images to an SDL window through Vulkan. Construction creates the surface and
 * settles what stays fixed for its lifetime: alpha mode, surface format and whether immediate
 * presentation is offered. The chain itself comes from resize(), which callers run first and again
 * when needsResize() says so; acquireTexture() and present() then work on it frame by frame, and
 * wait() holds the caller back by present id. The requested and live present modes are kept apart,
 * so a vsync change takes effect at the next resize().
 */
#include "rhi_vulkan.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rhi {

// Raises the request to the surface's minimum, then caps it. A maximum of 0 is Vulkan's way of
// saying there is no upper limit, so the cap is skipped: requested 2, minimum 3, maximum 0 gives
// 3, while requested 5, minimum 2, maximum 3 gives 3.
uint32_t chooseSwapChainImageCount(uint32_t requested, uint32_t minImageCount, uint32_t maxImageCount) {
    uint32_t count = std::max(minImageCount, requested);
    if (maxImageCount != 0) {
        // The inner max keeps the cap from falling below the minimum, should a surface report a
        // maximum smaller than its minimum.
        count = std::min(count, std::max(minImageCount, maxImageCount));
    }
    return count;
}

// Clamps each axis on its own: a window 5000 wide on a surface that allows 1 to 4096 gets 4096.
// The upper bound is applied last, so it wins if the two bounds conflict.
VkExtent2D chooseSwapChainExtent(uint32_t windowWidth, uint32_t windowHeight, const VkSurfaceCapabilitiesKHR &capabilities) {
    VkExtent2D extent;
    extent.width = std::min(std::max(windowWidth, capabilities.minImageExtent.width), capabilities.maxImageExtent.width);
    extent.height = std::min(std::max(windowHeight, capabilities.minImageExtent.height), capabilities.maxImageExtent.height);
    return extent;
}

// Turns nanoseconds per refresh into whole hertz; 0 means unknown and also avoids the division by
// zero. Rounding matters: 16666667 ns is 59.9999988 Hz, which truncation would report as 59
// instead of 60.
uint32_t refreshRateFromDuration(uint64_t refreshDuration) {
    if (refreshDuration == 0) {
        return 0;
    }
    return static_cast<uint32_t>(std::llround(1e9 / static_cast<double>(refreshDuration)));
}

// Each early return leaves the object constructed but without `usable`, which is set on the last
// line alone; resize() then refuses to build a chain. The command queue is kept as a raw pointer
// and is needed until the destructor has run.
VulkanSwapChain::VulkanSwapChain(VulkanCommandQueue *commandQueue, const RenderSwapChainDesc &desc)
    : window(desc.window), format(desc.format), requestedTextureCount(desc.textureCount), textureCount(desc.textureCount),
      presentIdEnabled(desc.presentIdEnabled), maxFrameLatency(desc.maxFrameLatency), commandQueue(commandQueue) {
    VulkanDevice *device = commandQueue->device;
    VkInstance instance = device->renderInterface->instance;
    if (!SDL_Vulkan_CreateSurface(window, instance, &surface)) {
        fprintf(stderr, "SDL_Vulkan_CreateSurface failed with error %s.\n", SDL_GetError());
        surface = VK_NULL_HANDLE;
        return;
    }

    VkBool32 presentSupported = VK_FALSE;
    VkResult result = vkGetPhysicalDeviceSurfaceSupportKHR(device->physicalDevice, commandQueue->familyIndex, surface, &presentSupported);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkGetPhysicalDeviceSurfaceSupportKHR", result);
        return;
    }
    if (!presentSupported) {
        fprintf(stderr, "Command queue does not support present.\n");
        return;
    }

    VkSurfaceCapabilitiesKHR capabilities = {};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &capabilities);
    // Opaque is preferred because the window's content then ignores the image's alpha; inherit
    // leaves the blending to the window system.
    if (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) {
        compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    } else if (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) {
        compositeAlpha = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    } else {
        fprintf(stderr, "No known supported alpha compositing mode\n");
        return;
    }
    // A forecast until resize() replaces it with the number of images the driver really created.
    textureCount = chooseSwapChainImageCount(requestedTextureCount, capabilities.minImageCount, capabilities.maxImageCount);

    uint32_t formatCount = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(formatCount);
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, formats.data());
    // The second call writes back how many entries it filled, which may be fewer than the first
    // call announced.
    formats.resize(formatCount);
    uint32_t modeCount = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount, nullptr);
    std::vector<VkPresentModeKHR> modes(modeCount);
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount, modes.data());
    modes.resize(modeCount);
    immediateSupported = std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modes.end();

    const VkFormat wanted = toVk(format);
    // Matches on the format alone; the first offer that has it wins, and its colour space is taken
    // along for chain creation.
    auto match = std::find_if(formats.begin(), formats.end(), [wanted](const VkSurfaceFormatKHR &offered) { return offered.format == wanted; });
    if (match == formats.end()) {
        fprintf(stderr, "No compatible surface formats were found.\n");
        return;
    }
    surfaceFormat = *match;
    // FIFO is the one mode Vulkan requires a surface to support, so it needs no lookup in the
    // list.
    requiredPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    usable = true;
}

// Order matters: views go before the images they refer to, and Vulkan requires the chain to be
// destroyed before its surface. The wrappers are cleared last because releasing the views walks
// through them.
VulkanSwapChain::~VulkanSwapChain() {
    releaseImageViews();
    releaseSwapChain();
    if (surface != VK_NULL_HANDLE) {
        vkDestroySurfaceKHR(commandQueue->device->renderInterface->instance, surface, nullptr);
    }
    textures.clear();
}

// Measures in pixels, not in the window's logical units, which differ on high-density displays.
// Negative values become 0, so the unsigned cast cannot wrap.
void VulkanSwapChain::getWindowSize(uint32_t *windowWidth, uint32_t *windowHeight) const {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    *windowWidth = static_cast<uint32_t>(std::max(w, 0));
    *windowHeight = static_cast<uint32_t>(std::max(h, 0));
}

// Leaves the wrappers in place and nulls their views, so a repeated call destroys nothing twice.
void VulkanSwapChain::releaseImageViews() {
    VkDevice device = commandQueue->device->vk;
    for (auto &texture : textures) {
        if (texture->imageView != VK_NULL_HANDLE) {
            vkDestroyImageView(device, texture->imageView, nullptr);
            texture->imageView = VK_NULL_HANDLE;
        }
    }
}

void VulkanSwapChain::releaseSwapChain() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySwapchainKHR(commandQueue->device->vk, vk, nullptr);
        vk = VK_NULL_HANDLE;
    }
}

// Builds or rebuilds the chain for the current window size. The old views and chain are destroyed
// here without waiting for the GPU, so the caller must make sure that submitted work no longer
// uses them.
bool VulkanSwapChain::resize() {
    if (!usable) {
        return false;
    }
    getWindowSize(&width, &height);
    // A zero extent is invalid for a chain. Leaving here keeps the old chain and views intact, but
    // the stored zero size makes isEmpty() true.
    if (width == 0 || height == 0) {
        return false;
    }

    VulkanDevice *device = commandQueue->device;
    releaseImageViews();
    VkSurfaceCapabilitiesKHR capabilities = {};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &capabilities);
    const VkExtent2D extent = chooseSwapChainExtent(width, height, capabilities);
    // Stores the clamped size, so the texture descriptions match the images actually created.
    width = extent.width;
    height = extent.height;
    // Always from the count asked for, so that re-creations do not creep up.
    const uint32_t askedCount = chooseSwapChainImageCount(requestedTextureCount, capabilities.minImageCount, capabilities.maxImageCount);

    VkSwapchainCreateInfoKHR createInfo = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    createInfo.surface = surface;
    createInfo.minImageCount = askedCount;
    createInfo.imageFormat = surfaceFormat.format;
    createInfo.imageColorSpace = surfaceFormat.colorSpace;
    createInfo.imageExtent = extent;
    createInfo.imageArrayLayers = 1;
    createInfo.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    createInfo.compositeAlpha = compositeAlpha;
    createInfo.presentMode = requiredPresentMode;
    createInfo.clipped = VK_TRUE;
    // Handing over the old chain lets the driver reuse its resources; on the first call this is
    // the null handle. It is retired even when creation fails.
    createInfo.oldSwapchain = vk;

    VkSwapchainKHR created = VK_NULL_HANDLE;
    VkResult result = vkCreateSwapchainKHR(device->vk, &createInfo, nullptr, &created);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateSwapchainKHR", result);
        // The old chain is retired and its views are gone: nothing of it is
        // usable any more, so drop it and try again on the next resize.
        releaseSwapChain();
        stale = true;
        return false;
    }
    presentMode = requiredPresentMode;
    // The old handle has to live until creation has returned, because createInfo refers to it.
    releaseSwapChain();
    vk = created;

    uint32_t imageCount = 0;
    vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, nullptr);
    // The driver may create more images than asked for, and those are all used; fewer counts as a
    // failure and the new chain is dropped.
    if (imageCount < askedCount) {
        releaseSwapChain();
        stale = true;
        fprintf(stderr, "Image count differs from the texture count.\n");
        return false;
    }
    std::vector<VkImage> images(imageCount);
    result = vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, images.data());
    if (result != VK_SUCCESS) {
        releaseSwapChain();
        stale = true;
        reportVulkanFailure("vkGetSwapchainImagesKHR", result);
        return false;
    }
    textureCount = imageCount;

    // The wrappers outlive re-creations, so that a pointer from getTexture
    // stays valid for every index that still exists: each is pointed at its
    // new image, and only a larger count adds wrappers. A new image starts in
    // the undefined layout, whatever its wrapper's image was left in.
    textures.resize(textureCount);
    for (uint32_t i = 0; i < textureCount; i++) {
        if (textures[i] == nullptr) {
            textures[i] = std::make_unique<VulkanTexture>();
        }
        VulkanTexture &texture = *textures[i];
        texture.device = device;
        texture.vk = images[i];
        // The images belong to the chain and disappear with vkDestroySwapchainKHR, so a wrapper
        // must not destroy its own.
        texture.ownsImage = false;
        texture.desc = RenderTextureDesc::Texture2D(width, height, 1, format, RenderTextureFlag::RENDER_TARGET);
        texture.imageFormat = surfaceFormat.format;
        texture.textureLayout = RenderTextureLayout::UNKNOWN;
        texture.barrierStages = RenderBarrierStage::NONE;
        texture.fillSubresourceRange();
        texture.createImageView(surfaceFormat.format);
    }
    // Cleared only once every wrapper has its new image, so a failed attempt keeps needsResize()
    // true.
    stale = false;
    return true;
}

bool VulkanSwapChain::needsResize() const {
    if (vk == VK_NULL_HANDLE || stale) {
        return true;
    }
    uint32_t windowWidth = 0, windowHeight = 0;
    getWindowSize(&windowWidth, &windowHeight);
    // A window without area (minimised) keeps asking until it has one again,
    // even though a resize has stored its empty size.
    if (windowWidth == 0 || windowHeight == 0) {
        return true;
    }
    // The mode comparison is what turns a vsync change into a rebuild.
    return windowWidth != width || windowHeight != height || presentMode != requiredPresentMode;
}

// Records the wish only, as a chain's present mode is fixed at creation. Without immediate
// support, switching vsync off still yields FIFO.
void VulkanSwapChain::setVsyncEnabled(bool vsyncEnabled) {
    requiredPresentMode = (vsyncEnabled || !immediateSupported) ? VK_PRESENT_MODE_FIFO_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
}

// Answers for the live chain, so after setVsyncEnabled() it keeps the old answer until resize()
// succeeds.
bool VulkanSwapChain::isVsyncEnabled() const {
    return presentMode == VK_PRESENT_MODE_FIFO_KHR || presentMode == VK_PRESENT_MODE_MAILBOX_KHR;
}

bool VulkanSwapChain::acquireTexture(RenderCommandSemaphore *signalSemaphore, uint32_t *textureIndex) {
    if (vk == VK_NULL_HANDLE) {
        return false;
    }
    VkSemaphore semaphore = signalSemaphore != nullptr ? static_cast<VulkanCommandSemaphore *>(signalSemaphore)->vk : VK_NULL_HANDLE;
    // The timeout of UINT64_MAX blocks until an image becomes available.
    VkResult result = vkAcquireNextImageKHR(commandQueue->device->vk, vk, UINT64_MAX, semaphore, VK_NULL_HANDLE, textureIndex);
    // Suboptimal still delivers an image and signals the semaphore, so it must count as success;
    // an out-of-date chain gives false.
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

bool VulkanSwapChain::present(uint32_t textureIndex, RenderCommandSemaphore **waitSemaphores, uint32_t waitSemaphoreCount) {
    if (vk == VK_NULL_HANDLE) {
        return false;
    }
    // Kept per thread so that its capacity is reused from frame to frame.
    thread_local std::vector<VkSemaphore> waitScratch;
    waitScratch.clear();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        waitScratch.push_back(static_cast<VulkanCommandSemaphore *>(waitSemaphores[i])->vk);
    }
    VkPresentInfoKHR presentInfo = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    if (!waitScratch.empty()) {
        presentInfo.waitSemaphoreCount = static_cast<uint32_t>(waitScratch.size());
        presentInfo.pWaitSemaphores = waitScratch.data();
    }
    presentInfo.swapchainCount = 1;
    presentInfo.pSwapchains = &vk;
    presentInfo.pImageIndices = &textureIndex;
    VkPresentIdKHR presentId = {VK_STRUCTURE_TYPE_PRESENT_ID_KHR};
    if (presentIdEnabled) {
        // Vulkan requires ids to rise with each present on a chain. wait() uses this counter to
        // pick the frame it waits for.
        currentPresentId++;
        presentId.swapchainCount = 1;
        presentId.pPresentIds = &currentPresentId;
        presentInfo.pNext = &presentId;
    }
    VkResult result;
    {
        // Vulkan demands that access to a queue be synchronised by the application, so the lock is
        // held just for the present call.
        std::lock_guard<std::mutex> lock(*commandQueue->queue->mutex);
        result = vkQueuePresentKHR(commandQueue->queue->vk, &presentInfo);
    }
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

void VulkanSwapChain::wait() {
    // The comparison also keeps the unsigned subtraction below from wrapping while fewer frames
    // than the latency limit have been presented.
    if (vk == VK_NULL_HANDLE || currentPresentId < maxFrameLatency || maxFrameLatency == 0) {
        return;
    }
    // With a latency of 2 and a last id of 10 this waits for id 9, leaving one newer frame in
    // flight. The limit of 100000000 ns, 0.1 s, bounds the stall; the result is not examined, so
    // the caller carries on after a timeout.
    vkWaitForPresentKHR(commandQueue->device->vk, vk, currentPresentId - (maxFrameLatency - 1), 100000000ull);
}

bool VulkanSwapChain::isEmpty() const { return vk == VK_NULL_HANDLE || stale || width == 0 || height == 0; }

uint32_t VulkanSwapChain::getRefreshRate() const {
    // The entry point belongs to an optional extension, so both the loaded function and the device
    // capability are checked before the call; 0 tells the caller that the rate is unknown.
    if (vk == VK_NULL_HANDLE || vkGetRefreshCycleDurationGOOGLE == nullptr || !commandQueue->device->capabilities.displayTiming) {
        return 0;
    }
    VkRefreshCycleDurationGOOGLE duration = {};
    VkResult result = vkGetRefreshCycleDurationGOOGLE(commandQueue->device->vk, vk, &duration);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkGetRefreshCycleDurationGOOGLE", result);
        return 0;
    }
    return refreshRateFromDuration(duration.refreshDuration);
}

// Returns an object even when surface setup failed; the caller notices through resize() returning
// false.
std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(const RenderSwapChainDesc &desc) {
    return std::make_unique<VulkanSwapChain>(this, desc);
}

} // namespace rhi
