/*
 * Device memory is taken from Vulkan in large blocks, and resources get ranges inside them, or
 * memory of their own when they are big or ask for it. A request picks a memory type, then tries
 * the existing blocks of that type, then a new block, then, outside pools, separate memory. Pools
 * keep their own block lists but borrow the allocator's device, block creation and mutex. That one
 * mutex guards block lists, ranges, map counts and the device memory count; the helpers that
 * place, create or destroy blocks do not lock and expect the caller to hold it.
 */
#include "rhi_vulkan_memory.h"

#include <algorithm>
#include <bit>

namespace rhi {

namespace {

constexpr VkDeviceSize LargeHeapBlockSize = 64ull << 20;
constexpr VkDeviceSize SmallHeapLimit = 1ull << 30;

// Rounds up by division, so the alignment need not be a power of two: 100 aligned to 64 becomes
// 163 / 64 * 64 = 128. Alignments of 0 and 1 return the value unchanged, which also avoids
// dividing by zero.
VkDeviceSize alignUp(VkDeviceSize value, VkDeviceSize alignment) {
    if (alignment <= 1) {
        return value;
    }
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace

// ---------------------------------------------------------------- blocks

bool VulkanMemoryBlock::place(VkDeviceSize size, VkDeviceSize alignment, VkDeviceSize *offset) {
    // Reserves a range and writes its start to offset, or returns false and leaves the block as it
    // was. Linear blocks only push a top mark upwards; the others take the first free range, by
    // offset, that can hold the aligned size.
    if (linearAlgorithm) {
        const VkDeviceSize start = alignUp(linearTop, alignment);
        // The first test must come before the subtraction: with start past the end, the unsigned
        // difference would wrap to a huge value and the request would seem to fit.
        if (start > this->size || size > this->size - start) {
            return false;
        }
        *offset = start;
        linearTop = start + size;
        allocationCount++;
        return true;
    }

    for (auto it = freeRanges.begin(); it != freeRanges.end(); ++it) {
        const VkDeviceSize rangeStart = it->first;
        const VkDeviceSize rangeEnd = it->first + it->second;
        const VkDeviceSize start = alignUp(rangeStart, alignment);
        // Alignment can push start to or past the end of a small range, so that is ruled out
        // before the remaining length is computed.
        if (start >= rangeEnd || size > rangeEnd - start) {
            continue;
        }
        // The range is removed and its unused ends are put back. A free range at 100 of 1000
        // bytes, asked for 300 bytes aligned to 256, places them at 256 and leaves 156 bytes at
        // 100 and 544 bytes at 556. The alignment gap thus stays usable for smaller requests.
        freeRanges.erase(it);
        if (start > rangeStart) {
            freeRanges.emplace(rangeStart, start - rangeStart);
        }
        if (start + size < rangeEnd) {
            freeRanges.emplace(start + size, rangeEnd - (start + size));
        }
        *offset = start;
        allocationCount++;
        return true;
    }
    return false;
}

// Takes the same offset and size that place() handed out. A linear block ignores both and only
// counts down, so a hole in its middle is not reused while other allocations remain.
void VulkanMemoryBlock::release(VkDeviceSize offset, VkDeviceSize size) {
    allocationCount--;
    if (linearAlgorithm) {
        // A linear block is reused from its start once everything in it is gone.
        if (allocationCount == 0) {
            linearTop = 0;
        }
        return;
    }

    VkDeviceSize start = offset;
    VkDeviceSize end = offset + size;
    // Neighbouring free ranges are merged so that no two of them touch. With free ranges 0 to 100
    // and 200 to 300, releasing 100 bytes at 100 finds the range at 200 as next and the one at 0
    // as previous, and ends with a single range of 300 bytes.
    auto next = freeRanges.lower_bound(start);
    if (next != freeRanges.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second == start) {
            start = previous->first;
            freeRanges.erase(previous);
        }
    }
    if (next != freeRanges.end() && next->first == end) {
        end = next->first + next->second;
        freeRanges.erase(next);
    }
    freeRanges.emplace(start, end - start);
}

// ---------------------------------------------------------------- pools

VulkanMemoryPool::VulkanMemoryPool(VulkanMemoryAllocator *allocator, uint32_t memoryTypeIndex, uint32_t minBlockCount,
                                   uint32_t maxBlockCount, bool linearAlgorithm)
    : allocator(allocator), memoryTypeIndex(memoryTypeIndex), minBlockCount(minBlockCount), maxBlockCount(maxBlockCount),
      linearAlgorithm(linearAlgorithm) {}

// Creates blocks up to the minimum count. On failure the blocks already made stay in the list,
// where the pool's destructor frees them.
VkResult VulkanMemoryPool::initialize() {
    std::lock_guard<std::mutex> lock(allocator->mutex);
    while (blocks.size() < minBlockCount) {
        std::unique_ptr<VulkanMemoryBlock> block;
        VkResult result = allocator->createBlock(memoryTypeIndex, false, linearAlgorithm, &block);
        if (result != VK_SUCCESS) {
            return result;
        }
        blocks.push_back(std::move(block));
    }
    return VK_SUCCESS;
}

// Uses the allocator's mutex and device, so the allocator must outlive its pools. Allocations made
// from the pool have to be freed earlier, because free() follows their pointer to a block that
// goes away here.
VulkanMemoryPool::~VulkanMemoryPool() {
    std::lock_guard<std::mutex> lock(allocator->mutex);
    for (auto &block : blocks) {
        allocator->destroyBlock(*block);
    }
}

// ---------------------------------------------------------------- allocator

VulkanMemoryAllocator::VulkanMemoryAllocator(VkPhysicalDevice physicalDevice, VkDevice device, bool bufferDeviceAddress)
    : device(device), bufferDeviceAddress(bufferDeviceAddress) {
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memoryProperties);
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physicalDevice, &properties);
    // A floor of 1 keeps the value usable as an alignment when no spacing is needed.
    bufferImageGranularity = std::max<VkDeviceSize>(1, properties.limits.bufferImageGranularity);
}

// Only the general blocks are released here. Memory that an allocation owns by itself is not in
// this list and is returned by free().
VulkanMemoryAllocator::~VulkanMemoryAllocator() {
    for (auto &block : blocks) {
        destroyBlock(*block);
    }
}

// Heaps up to 1 GiB use an eighth of their size, but at least 1 MiB, so one block cannot take most
// of a small heap: 256 MiB gives blocks of 32 MiB. Larger heaps use the fixed 64 MiB.
VkDeviceSize VulkanMemoryAllocator::getBlockSize(uint32_t memoryTypeIndex) const {
    const VkDeviceSize heapSize = memoryProperties.memoryHeaps[memoryProperties.memoryTypes[memoryTypeIndex].heapIndex].size;
    if (heapSize <= SmallHeapLimit) {
        return alignUp(std::max<VkDeviceSize>(heapSize / 8, 1ull << 20), 32);
    }
    return LargeHeapBlockSize;
}

uint32_t VulkanMemoryAllocator::getDeviceMemoryCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return deviceMemoryCount;
}

// Chooses among the types allowed by typeBits that have all required flags. The output is written
// only when such a type exists, and an empty mask gives VK_ERROR_FEATURE_NOT_PRESENT.
VkResult VulkanMemoryAllocator::findMemoryTypeIndex(uint32_t typeBits, VkMemoryPropertyFlags requiredFlags,
                                                    VkMemoryPropertyFlags preferredFlags, VkMemoryPropertyFlags unwantedFlags,
                                                    uint32_t *memoryTypeIndex) const {
    int bestCost = -1;
    for (uint32_t i = 0; i < memoryProperties.memoryTypeCount; i++) {
        if ((typeBits & (1u << i)) == 0) {
            continue;
        }
        const VkMemoryPropertyFlags flags = memoryProperties.memoryTypes[i].propertyFlags;
        if ((flags & requiredFlags) != requiredFlags) {
            continue;
        }
        // Each preferred flag that is missing and each unwanted flag that is present costs one. A
        // type lacking one preferred flag and having one unwanted flag costs 2 and loses to one
        // that only lacks the preferred flag. On a tie the lower index wins, since only a strictly
        // smaller cost replaces the best.
        const int cost = std::popcount(preferredFlags & ~flags) + std::popcount(unwantedFlags & flags);
        if (bestCost < 0 || cost < bestCost) {
            bestCost = cost;
            *memoryTypeIndex = i;
        }
    }
    return bestCost < 0 ? VK_ERROR_FEATURE_NOT_PRESENT : VK_SUCCESS;
}

// Every vkAllocateMemory call goes through here so that deviceMemoryCount matches the live memory
// objects. The caller holds the mutex.
VkResult VulkanMemoryAllocator::allocateDeviceMemory(VkDeviceSize size, uint32_t memoryTypeIndex, VkBuffer dedicatedBuffer,
                                                     VkImage dedicatedImage, VkDeviceMemory *memory) {
    VkMemoryAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocateInfo.allocationSize = size;
    allocateInfo.memoryTypeIndex = memoryTypeIndex;

    // This structure and the flags structure below are declared at function level because the
    // pNext chain points to them until vkAllocateMemory returns. Each one is put at the head of
    // the chain and links to what was there before, so either, both or neither can be present.
    VkMemoryDedicatedAllocateInfo dedicatedInfo = {VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO};
    if (dedicatedBuffer != VK_NULL_HANDLE || dedicatedImage != VK_NULL_HANDLE) {
        dedicatedInfo.buffer = dedicatedBuffer;
        dedicatedInfo.image = dedicatedImage;
        dedicatedInfo.pNext = allocateInfo.pNext;
        allocateInfo.pNext = &dedicatedInfo;
    }

    VkMemoryAllocateFlagsInfo flagsInfo = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
    // Buffers whose address is taken need memory allocated with this flag. A shared block may
    // receive such a buffer later, so it gets the flag too; only memory dedicated to an image goes
    // without.
    if (bufferDeviceAddress && dedicatedImage == VK_NULL_HANDLE) {
        flagsInfo.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
        flagsInfo.pNext = allocateInfo.pNext;
        allocateInfo.pNext = &flagsInfo;
    }

    VkResult result = vkAllocateMemory(device, &allocateInfo, nullptr, memory);
    if (result == VK_SUCCESS) {
        deviceMemoryCount++;
    }
    return result;
}

// Host-visible blocks stay mapped for their whole life: mapping and unmapping
// a memory object shared by several resources would race with the binding of
// its other resources on other threads.
VkResult VulkanMemoryAllocator::createBlock(uint32_t memoryTypeIndex, bool optimalImages, bool linearAlgorithm,
                                            std::unique_ptr<VulkanMemoryBlock> *block) {
    const VkDeviceSize blockSize = getBlockSize(memoryTypeIndex);
    auto created = std::make_unique<VulkanMemoryBlock>();
    VkResult result = allocateDeviceMemory(blockSize, memoryTypeIndex, VK_NULL_HANDLE, VK_NULL_HANDLE, &created->memory);
    if (result != VK_SUCCESS) {
        return result;
    }
    created->size = blockSize;
    created->memoryTypeIndex = memoryTypeIndex;
    created->optimalImages = optimalImages;
    created->linearAlgorithm = linearAlgorithm;
    created->freeRanges.emplace(0, blockSize);
    if (memoryProperties.memoryTypes[memoryTypeIndex].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
        result = vkMapMemory(device, created->memory, 0, VK_WHOLE_SIZE, 0, &created->mapping);
        if (result != VK_SUCCESS) {
            // A null mapping tells destroyBlock() to skip the unmap, while the memory is still
            // freed and the count taken back.
            created->mapping = nullptr;
            destroyBlock(*created);
            return result;
        }
    }
    *block = std::move(created);
    return VK_SUCCESS;
}

// Releases the Vulkan memory but not the object or its list entry; erasing the entry is left to
// the caller.
void VulkanMemoryAllocator::destroyBlock(VulkanMemoryBlock &block) {
    if (block.mapping != nullptr) {
        vkUnmapMemory(device, block.memory);
    }
    vkFreeMemory(device, block.memory, nullptr);
    deviceMemoryCount--;
}

// Tries each matching block in list order and adds a new one only when none has room. The
// allocation is filled in only on success, so a caller can fall back to another path with it
// untouched.
VkResult VulkanMemoryAllocator::allocateFromBlocks(std::vector<std::unique_ptr<VulkanMemoryBlock>> &blockList,
                                                   const VulkanAllocationRequest &request, uint32_t memoryTypeIndex,
                                                   VkDeviceSize blockSize, uint32_t maxBlockCount, bool linearAlgorithm,
                                                   VulkanAllocation *allocation) {
    const VkDeviceSize size = request.requirements.size;
    VkDeviceSize alignment = std::max<VkDeviceSize>(1, request.requirements.alignment);
    VkDeviceSize placedSize = size;
    if (request.pool != nullptr) {
        // A pool mixes every kind of resource in its blocks: keep neighbours a
        // granularity apart.
        alignment = std::max(alignment, bufferImageGranularity);
        // With a granularity of 1024, a resource of 1500 bytes takes 2048, so the next one starts
        // on a fresh granule. The rounded size is stored in the allocation because release() must
        // give back the whole range.
        placedSize = alignUp(size, bufferImageGranularity);
    }

    uint32_t typeBlockCount = 0;
    for (auto &block : blockList) {
        // General blocks hold either optimal images or other resources, never both, and so need no
        // granularity padding. Pool blocks skip this test because their ranges are padded instead.
        if (block->memoryTypeIndex != memoryTypeIndex || (request.pool == nullptr && block->optimalImages != request.optimalImage)) {
            continue;
        }
        typeBlockCount++;
        VkDeviceSize offset = 0;
        if (block->place(placedSize, alignment, &offset)) {
            allocation->memory = block->memory;
            allocation->offset = offset;
            allocation->size = placedSize;
            allocation->memoryTypeIndex = memoryTypeIndex;
            allocation->block = block.get();
            return VK_SUCCESS;
        }
    }

    // A maximum of 0 means no limit on the number of blocks.
    if (maxBlockCount != 0 && typeBlockCount >= maxBlockCount) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    // Tested before creating a block, so the placement below cannot fail: a new block is empty,
    // offset 0 meets any alignment and the size fits. That is why its result is not checked.
    if (placedSize > blockSize) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }

    std::unique_ptr<VulkanMemoryBlock> block;
    VkResult result = createBlock(memoryTypeIndex, request.optimalImage, linearAlgorithm, &block);
    if (result != VK_SUCCESS) {
        return result;
    }
    VkDeviceSize offset = 0;
    block->place(placedSize, alignment, &offset);
    allocation->memory = block->memory;
    allocation->offset = offset;
    allocation->size = placedSize;
    allocation->memoryTypeIndex = memoryTypeIndex;
    // The pointer stays valid after the move into the list and when the list grows, since the list
    // moves only the owning pointers, not the block.
    allocation->block = block.get();
    blockList.push_back(std::move(block));
    return VK_SUCCESS;
}

// On success the caller owns the returned allocation and gives it back through free(). On failure
// the output is null and the temporary object is deleted on return.
VkResult VulkanMemoryAllocator::allocate(const VulkanAllocationRequest &request, VulkanAllocation **allocation) {
    *allocation = nullptr;
    const VkDeviceSize size = request.requirements.size;
    if (size == 0) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }

    uint32_t memoryTypeIndex = 0;
    if (request.pool != nullptr) {
        memoryTypeIndex = request.pool->memoryTypeIndex;
        // A pool is tied to one memory type, so the flag preferences are not consulted; the
        // resource must simply accept that type.
        if ((request.requirements.memoryTypeBits & (1u << memoryTypeIndex)) == 0) {
            return VK_ERROR_FEATURE_NOT_PRESENT;
        }
    } else {
        VkResult result = findMemoryTypeIndex(request.requirements.memoryTypeBits, request.requiredFlags, request.preferredFlags,
                                              request.unwantedFlags, &memoryTypeIndex);
        if (result != VK_SUCCESS) {
            return result;
        }
    }

    auto newAllocation = std::make_unique<VulkanAllocation>();
    newAllocation->pool = request.pool;

    std::lock_guard<std::mutex> lock(mutex);
    // Pool requests end in this branch: a full pool, or a resource larger than a block, reports
    // failure and does not fall through to separate memory.
    if (request.pool != nullptr) {
        VulkanMemoryPool *pool = request.pool;
        VkResult result = allocateFromBlocks(pool->blocks, request, memoryTypeIndex, getBlockSize(memoryTypeIndex), pool->maxBlockCount,
                                             pool->linearAlgorithm, newAllocation.get());
        if (result != VK_SUCCESS) {
            return result;
        }
        *allocation = newAllocation.release();
        return VK_SUCCESS;
    }

    const VkDeviceSize blockSize = getBlockSize(memoryTypeIndex);
    // Resources above half a block would leave much of it hard to use. With 64 MiB blocks,
    // anything over 32 MiB gets its own memory.
    const bool ownMemory = request.dedicated || request.prefersDedicated || size > blockSize / 2;
    if (!ownMemory) {
        VkResult result = allocateFromBlocks(blocks, request, memoryTypeIndex, blockSize, 0, false, newAllocation.get());
        if (result == VK_SUCCESS) {
            *allocation = newAllocation.release();
            return VK_SUCCESS;
        }
        // No new block fits in the heap: try memory of its own size below.
    }

    // The block pointer is not set on this path; free(), map() and unmap() recognise separate
    // memory by its being null.
    VkResult result = allocateDeviceMemory(size, memoryTypeIndex, request.dedicatedBuffer, request.dedicatedImage, &newAllocation->memory);
    if (result != VK_SUCCESS) {
        return result;
    }
    newAllocation->offset = 0;
    newAllocation->size = size;
    newAllocation->memoryTypeIndex = memoryTypeIndex;
    *allocation = newAllocation.release();
    return VK_SUCCESS;
}

void VulkanMemoryAllocator::free(VulkanAllocation *allocation) {
    if (allocation == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    VulkanMemoryBlock *block = allocation->block;
    if (block == nullptr) {
        // A mapping still open at this point is closed whatever its map count.
        if (allocation->dedicatedMapping != nullptr) {
            vkUnmapMemory(device, allocation->memory);
        }
        vkFreeMemory(device, allocation->memory, nullptr);
        deviceMemoryCount--;
        delete allocation;
        return;
    }

    block->release(allocation->offset, allocation->size);

    // Empty general blocks go back to the device, keeping one per kind and
    // type so that steady creation and destruction does not churn memory.
    if (allocation->pool == nullptr && block->allocationCount == 0) {
        uint32_t emptyBlocks = 0;
        for (const auto &other : blocks) {
            if (other->memoryTypeIndex == block->memoryTypeIndex && other->optimalImages == block->optimalImages &&
                other->allocationCount == 0) {
                emptyBlocks++;
            }
        }
        // The block just emptied is itself counted, so it is destroyed only if another empty one
        // of the same kind and type remains.
        if (emptyBlocks > 1) {
            // The entry is located before the block is destroyed and erased last, because erasing
            // it deletes the object that block points to.
            auto it = std::find_if(blocks.begin(), blocks.end(), [block](const auto &other) { return other.get() == block; });
            destroyBlock(*block);
            blocks.erase(it);
        }
    }
    delete allocation;
}

// Gives a pointer to the start of the allocation, or null with an error when the memory type is
// not host-visible.
VkResult VulkanMemoryAllocator::map(VulkanAllocation *allocation, void **data) {
    *data = nullptr;
    const VkMemoryPropertyFlags flags = memoryProperties.memoryTypes[allocation->memoryTypeIndex].propertyFlags;
    if ((flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) == 0) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    std::lock_guard<std::mutex> lock(mutex);
    VulkanMemoryBlock *block = allocation->block;
    if (block == nullptr) {
        // Vulkan does not allow mapping a memory object that is already mapped, so later calls
        // share the first mapping and only raise the count. Two map() calls therefore need two
        // unmap() calls before the pointer becomes invalid.
        if (allocation->dedicatedMapping == nullptr) {
            VkResult result = vkMapMemory(device, allocation->memory, 0, VK_WHOLE_SIZE, 0, &allocation->dedicatedMapping);
            if (result != VK_SUCCESS) {
                return result;
            }
        }
        allocation->mapCount++;
        *data = allocation->dedicatedMapping;
        return VK_SUCCESS;
    }

    if (block->mapping == nullptr) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    *data = static_cast<uint8_t *>(block->mapping) + allocation->offset;
    return VK_SUCCESS;
}

void VulkanMemoryAllocator::unmap(VulkanAllocation *allocation) {
    std::lock_guard<std::mutex> lock(mutex);
    // Blocks stay mapped: only memory of its own is unmapped, by its last unmap.
    if (allocation->block != nullptr || allocation->mapCount == 0) {
        return;
    }
    allocation->mapCount--;
    if (allocation->mapCount == 0) {
        vkUnmapMemory(device, allocation->memory);
        allocation->dedicatedMapping = nullptr;
    }
}

} // namespace rhi
