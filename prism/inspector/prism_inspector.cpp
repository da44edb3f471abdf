// The developer windows' host. Dear ImGui is the installed 1.86: its Vulkan
// back end is compiled from the package's source without Vulkan prototypes and
// loads its functions through the render interface's instance; it takes the
// render pass at initialisation, and the font texture is uploaded here once,
// on the swap chain's queue, before the first frame.

#include "prism/prism_inspector.hpp"

#include "rhi_vulkan.h"

#include <SDL.h>
#include <backends/imgui_impl_vulkan.h>
#include <imgui.h>

#include <cstdio>
#include <map>

#include "prism/imgui_impl_sdl2.hpp"
#include "prism/prism_plot.hpp"
#include "prism/prism_view3d.hpp"
#include "prism_vulkan_context.hpp"

namespace Prism {

std::string IniFilenameUTF8;

// The device is borrowed and must still be alive here; the null checks cover a handle that was
// never created.
VulkanContext::~VulkanContext() {
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device, renderPass, nullptr);
    }
    if (descriptorPool != VK_NULL_HANDLE) {
        vkDestroyDescriptorPool(device, descriptorPool, nullptr);
    }
}

namespace {

// The instance arrives as the untyped user pointer given to ImGui_ImplVulkan_LoadFunctions, hence
// the cast back.
PFN_vkVoidFunction loadVulkanFunction(const char* name, void* instance) {
    return vkGetInstanceProcAddr(static_cast<VkInstance>(instance), name);
}

// Adapts the back end's VkResult callback to the public function, whose plain integer keeps Vulkan
// types out of the header.
void reportVulkanResult(VkResult result) { Inspector::checkVulkanResult(std::int32_t(result)); }

// Records the font atlas's upload into a one-off command buffer, runs it on
// the queue (under the queue's submission lock) and waits for it.
void uploadFonts(VkDevice device, uint32_t queueFamily, rhi::VulkanQueue& queue) {
    VkCommandPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = queueFamily;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkResult result = vkCreateCommandPool(device, &poolInfo, nullptr, &pool);
    Inspector::checkVulkanResult(result);
    if (result != VK_SUCCESS) {
        return;
    }
    VkCommandBufferAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocateInfo.commandPool = pool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    // Starts null so that the shared cleanup below can tell whether the fence was ever created;
    // each later step runs only if `result` is still success.
    VkFence fence = VK_NULL_HANDLE;
    VkFenceCreateInfo fenceInfo = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    result = vkAllocateCommandBuffers(device, &allocateInfo, &commandBuffer);
    Inspector::checkVulkanResult(result);
    if (result == VK_SUCCESS) {
        result = vkCreateFence(device, &fenceInfo, nullptr, &fence);
        Inspector::checkVulkanResult(result);
    }
    if (result == VK_SUCCESS) {
        VkCommandBufferBeginInfo beginInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        Inspector::checkVulkanResult(vkBeginCommandBuffer(commandBuffer, &beginInfo));
        ImGui_ImplVulkan_CreateFontsTexture(commandBuffer);
        Inspector::checkVulkanResult(vkEndCommandBuffer(commandBuffer));
        VkSubmitInfo submitInfo = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submitInfo.commandBufferCount = 1;
        submitInfo.pCommandBuffers = &commandBuffer;
        {
            // Vulkan requires access to a queue to be serialised. The lock covers only the
            // submission, so other threads can submit while this one waits on the fence.
            std::lock_guard<std::mutex> lock(*queue.mutex);
            result = vkQueueSubmit(queue.vk, 1, &submitInfo, fence);
        }
        Inspector::checkVulkanResult(result);
        if (result == VK_SUCCESS) {
            // Waits without a timeout: the staging objects, the fence and the command pool
            // released below must no longer be in use by the GPU.
            Inspector::checkVulkanResult(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX));
        }
        ImGui_ImplVulkan_DestroyFontUploadObjects();
    }
    if (fence != VK_NULL_HANDLE) {
        vkDestroyFence(device, fence, nullptr);
    }
    // Destroying the pool also frees the command buffer allocated from it.
    vkDestroyCommandPool(device, pool, nullptr);
}

}  // namespace

Inspector::Inspector(rhi::RenderDevice* device, const rhi::RenderSwapChain* swapChain, GraphicsAPI graphicsAPI,
                     SDL_Window* window)
    : device(device), swapChain(swapChain), graphicsAPI(graphicsAPI), sdlWindow(window) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    Plot::setCurrentContext(Plot::createContext());
    ImGui::StyleColorsDark();
    if (sdlWindow != nullptr) {
        ImGui_ImplSDL2_InitForOther(sdlWindow);
    }
    // Without Vulkan, `vulkanContext` stays null and no renderer back end exists, which is why the
    // other methods test `graphicsAPI` before calling one.
    if (graphicsAPI != GraphicsAPI::Vulkan) {
        return;
    }
    auto* vulkanDevice = static_cast<rhi::VulkanDevice*>(device);
    const auto* vulkanSwapChain = static_cast<const rhi::VulkanSwapChain*>(swapChain);
    VkInstance instance = vulkanDevice->renderInterface->instance;
    ImGui_ImplVulkan_LoadFunctions(loadVulkanFunction, instance);

    vulkanContext = std::make_unique<VulkanContext>();
    vulkanContext->device = vulkanDevice->vk;
    const VkFormat colorFormat = vulkanSwapChain->surfaceFormat.format;
    // One single-sampled colour attachment in the swap chain's format and no depth. The back end
    // builds its pipeline against this pass, so the pass active in `draw` must match it.
    vulkanContext->renderPass =
        rhi::VulkanGraphicsPipeline::createRenderPass(vulkanDevice, &colorFormat, 1, VK_FORMAT_UNDEFINED, VK_SAMPLE_COUNT_1_BIT);
    // Room for a single image descriptor, the font atlas's; showing further textures through the
    // back end would need a larger pool.
    const std::map<VkDescriptorType, uint32_t> poolSizes = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}};
    vulkanContext->descriptorPool = rhi::VulkanDescriptorSet::createDescriptorPool(vulkanDevice, poolSizes, false);

    rhi::VulkanCommandQueue* queue = vulkanSwapChain->commandQueue;
    ImGui_ImplVulkan_InitInfo info = {};
    info.Instance = instance;
    info.PhysicalDevice = vulkanDevice->physicalDevice;
    info.Device = vulkanDevice->vk;
    info.QueueFamily = queue->familyIndex;
    info.Queue = queue->queue->vk;
    info.DescriptorPool = vulkanContext->descriptorPool;
    info.Subpass = 0;
    info.MinImageCount = 2;
    // Sets how many vertex and index buffer pairs the back end rotates through. With 2, the
    // buffers filled by one draw are filled again two draws later, so the GPU must have finished
    // with them by then.
    info.ImageCount = 2;
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    info.CheckVkResultFn = reportVulkanResult;
    ImGui_ImplVulkan_Init(&info, vulkanContext->renderPass);
    uploadFonts(vulkanDevice->vk, queue->familyIndex, *queue->queue);
}

// Teardown runs in dependency order. The back end releases its objects while the device and
// descriptor pool still exist, and both back ends shut down before the Dear ImGui context that
// holds their state. Nothing here waits for the GPU, so it must already be done with the last
// recorded draw.
Inspector::~Inspector() {
    if (graphicsAPI == GraphicsAPI::Vulkan) {
        ImGui_ImplVulkan_Shutdown();
        vulkanContext.reset();
    }
    if (sdlWindow != nullptr) {
        ImGui_ImplSDL2_Shutdown();
    }
    Plot::Context* plotContext = Plot::currentContext();
    Plot::destroyContext(plotContext);
    ImGui::DestroyContext();
}

// Dear ImGui keeps only the pointer, and assigning the string may move its buffer, so the two
// statements belong together. The settings are loaded at the first `ImGui::NewFrame`, so set the
// path before then.
void Inspector::setIniPath(const std::filesystem::path& path) {
    IniFilenameUTF8 = path.native();
    ImGui::GetIO().IniFilename = IniFilenameUTF8.c_str();
}

// Locks by hand because the lock must outlive this call, until `endFrame`. The mutex is not
// recursive: calling `draw` from the same thread in between would deadlock. The back ends go first
// since `ImGui::NewFrame` reads the display size and time step they supply, and the 3D layer goes
// last since it draws into the frame just begun.
void Inspector::newFrame(RenderWorker*) {
    mutex.lock();
    if (sdlWindow != nullptr) {
        ImGui_ImplSDL2_NewFrame();
    }
    if (graphicsAPI == GraphicsAPI::Vulkan) {
        ImGui_ImplVulkan_NewFrame();
    }
    ImGui::NewFrame();
    View3D::newFrame();
}

void Inspector::endFrame() {
    // The 3D layer's last primitives go into Dear ImGui's background list,
    // so its frame ends before Dear ImGui's draw data is finalised.
    View3D::endFrame();
    ImGui::Render();
    mutex.unlock();
}

void Inspector::draw(rhi::RenderCommandList* commandList) {
    // Keeps the draw lists from being rebuilt by a new frame while they are being recorded.
    std::lock_guard<std::mutex> lock(mutex);
    ImDrawData* drawData = ImGui::GetDrawData();
    if (drawData != nullptr && graphicsAPI == GraphicsAPI::Vulkan) {
        ImGui_ImplVulkan_RenderDrawData(drawData, static_cast<rhi::VulkanCommandList*>(commandList)->vk);
    }
}

bool Inspector::handleSdlEvent(const SDL_Event& event) {
    // Runs before the capture test, so Dear ImGui's input state follows the event even when the
    // answer is false and the host handles it too. The capture flags were worked out when the
    // latest frame began, so they do not yet reflect this event.
    if (!ImGui_ImplSDL2_ProcessEvent(&event)) {
        return false;
    }
    const ImGuiIO& io = ImGui::GetIO();
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            return io.WantCaptureKeyboard;
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL:
            return io.WantCaptureMouse;
        default:
            return false;
    }
}

void Inspector::checkVulkanResult(std::int32_t result) {
    if (result == 0) {
        return;
    }
    // The cast prints negative codes in two's complement: VK_ERROR_DEVICE_LOST, -4, appears as
    // 0xFFFFFFFC. Positive status codes are reported as well, since only 0 returns early.
    std::fprintf(stderr, "ImGui Vulkan Backend failed with error code 0x%X.\n", static_cast<unsigned>(result));
}

}  // namespace Prism
