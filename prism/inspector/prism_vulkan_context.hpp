// The Vulkan objects Dear ImGui's Vulkan back end needs and the inspector
// owns: a render pass that loads and stores the presented picture, and a
// descriptor pool with room for the font atlas's one set.
#pragma once

#include <volk.h>

namespace Prism {

struct VulkanContext {
    // Borrowed from the render device.
    VkDevice device = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;

    // Destroys the render pass, then the descriptor pool, each when present.
    ~VulkanContext();
};

}  // namespace Prism
