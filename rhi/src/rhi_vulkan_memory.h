// GPU memory for the Vulkan back end: resources are placed in large blocks of
// device memory per memory type, and only large or driver-preferred resources
// get memory of their own. Blocks of buffers and linear images are kept apart
// from blocks of optimal images, so placements never need the buffer-image
// granularity between neighbours. Host-visible blocks are mapped once, when
// they are made, and stay mapped.
#pragma once

#include <volk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace rhi {

class VulkanMemoryPool;
struct VulkanMemoryBlock;

struct VulkanAllocation {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    uint32_t memoryTypeIndex = 0;
    VulkanMemoryBlock *block = nullptr; // null for memory of its own
    VulkanMemoryPool *pool = nullptr;
    uint32_t mapCount = 0; // maps outstanding of memory of its own
    void *dedicatedMapping = nullptr;
};

// What one allocation asks of the memory type and the placement.
struct VulkanAllocationRequest {
    VkMemoryRequirements requirements = {};
    VkMemoryPropertyFlags requiredFlags = 0;
    VkMemoryPropertyFlags preferredFlags = 0;
    VkMemoryPropertyFlags unwantedFlags = 0;
    bool dedicated = false;       // the caller asks for memory of its own
    bool prefersDedicated = false; // the driver does
    bool optimalImage = false;
    VkBuffer dedicatedBuffer = VK_NULL_HANDLE;
    VkImage dedicatedImage = VK_NULL_HANDLE;
    VulkanMemoryPool *pool = nullptr;
};

struct VulkanMemoryBlock {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    uint32_t memoryTypeIndex = 0;
    bool optimalImages = false;
    bool linearAlgorithm = false;
    std::map<VkDeviceSize, VkDeviceSize> freeRanges; // offset -> size
    VkDeviceSize linearTop = 0;
    uint32_t allocationCount = 0;
    void *mapping = nullptr;

    // Finds room for size bytes at the alignment; false when there is none.
    bool place(VkDeviceSize size, VkDeviceSize alignment, VkDeviceSize *offset);
    void release(VkDeviceSize offset, VkDeviceSize size);
};

class VulkanMemoryAllocator;

class VulkanMemoryPool {
public:
    VulkanMemoryPool(VulkanMemoryAllocator *allocator, uint32_t memoryTypeIndex, uint32_t minBlockCount, uint32_t maxBlockCount,
                     bool linearAlgorithm);
    ~VulkanMemoryPool();
    // Creates the minimum number of blocks.
    VkResult initialize();

    VulkanMemoryAllocator *allocator;
    uint32_t memoryTypeIndex;
    uint32_t minBlockCount;
    uint32_t maxBlockCount;
    bool linearAlgorithm;
    std::vector<std::unique_ptr<VulkanMemoryBlock>> blocks;
};

class VulkanMemoryAllocator {
public:
    VulkanMemoryAllocator(VkPhysicalDevice physicalDevice, VkDevice device, bool bufferDeviceAddress);
    ~VulkanMemoryAllocator();

    VkResult allocate(const VulkanAllocationRequest &request, VulkanAllocation **allocation);
    void free(VulkanAllocation *allocation);
    VkResult map(VulkanAllocation *allocation, void **data);
    void unmap(VulkanAllocation *allocation);

    // The cheapest memory type among typeBits that has every required flag:
    // each missing preferred flag and each present unwanted flag costs one.
    VkResult findMemoryTypeIndex(uint32_t typeBits, VkMemoryPropertyFlags requiredFlags, VkMemoryPropertyFlags preferredFlags,
                                 VkMemoryPropertyFlags unwantedFlags, uint32_t *memoryTypeIndex) const;

    const VkPhysicalDeviceMemoryProperties &getMemoryProperties() const { return memoryProperties; }
    VkDeviceSize getBlockSize(uint32_t memoryTypeIndex) const;
    // Blocks and memory of its own, as counted by vkAllocateMemory calls alive.
    uint32_t getDeviceMemoryCount() const;

private:
    friend class VulkanMemoryPool;
    VkResult allocateDeviceMemory(VkDeviceSize size, uint32_t memoryTypeIndex, VkBuffer dedicatedBuffer, VkImage dedicatedImage,
                                  VkDeviceMemory *memory);
    // A new block of the type, mapped when host-visible; called with the mutex held.
    VkResult createBlock(uint32_t memoryTypeIndex, bool optimalImages, bool linearAlgorithm, std::unique_ptr<VulkanMemoryBlock> *block);
    // Unmaps and frees a block's memory; called with the mutex held.
    void destroyBlock(VulkanMemoryBlock &block);
    VkResult allocateFromBlocks(std::vector<std::unique_ptr<VulkanMemoryBlock>> &blocks, const VulkanAllocationRequest &request,
                                uint32_t memoryTypeIndex, VkDeviceSize blockSize, uint32_t maxBlockCount, bool linearAlgorithm,
                                VulkanAllocation *allocation);

    VkDevice device;
    bool bufferDeviceAddress;
    VkPhysicalDeviceMemoryProperties memoryProperties = {};
    VkDeviceSize bufferImageGranularity = 1;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<VulkanMemoryBlock>> blocks; // general blocks of every type
    uint32_t deviceMemoryCount = 0;
};

} // namespace rhi
