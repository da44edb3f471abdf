/*
 * Turns the renderer's API-neutral descriptions into Vulkan objects: shader modules, descriptor
 * sets, layouts, pipelines, framebuffers and timestamp query pools. Each constructor translates
 * its description through the toVk functions, fills a create-info structure and calls Vulkan; on
 * failure it reports the result and leaves a null handle, which the destructors test before
 * destroying anything. The device's create methods therefore return an object even when Vulkan
 * refused it. Descriptor writes go through a flat index table built with the set layout, and
 * pipelines and framebuffers get their render passes from one shared function so that the two stay
 * compatible. Objects hold a plain device pointer, so the device has to outlive them.
 */
#include "rhi_vulkan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rhi {

namespace {

// Stands for "no Vulkan equivalent" in the translations below. It is the largest positive 32-bit
// signed value, the same one Vulkan reserves for its MAX_ENUM entries, so it never equals a real
// enumerator.
constexpr VkFlags MaxEnum = 0x7FFFFFFF;

} // namespace

// ---------------------------------------------------------------- translations

VkImageLayout toVk(RenderTextureLayout layout) {
    // Unmapped layouts become UNDEFINED, a real Vulkan layout, instead of the MaxEnum marker. As
    // the old layout of a barrier, UNDEFINED lets the driver discard the image's contents, so a
    // new enumerator needs its own case here.
    switch (layout) {
    case RenderTextureLayout::GENERAL: return VK_IMAGE_LAYOUT_GENERAL;
    case RenderTextureLayout::SHADER_READ: return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    case RenderTextureLayout::COLOR_WRITE: return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    case RenderTextureLayout::DEPTH_WRITE: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    case RenderTextureLayout::DEPTH_READ: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    case RenderTextureLayout::COPY_SOURCE: return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    case RenderTextureLayout::COPY_DEST: return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    // Resolves share the transfer layouts with copies because vkCmdResolveImage expects its images
    // in the transfer source and destination layouts, or in GENERAL.
    case RenderTextureLayout::RESOLVE_SOURCE: return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    case RenderTextureLayout::RESOLVE_DEST: return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case RenderTextureLayout::PRESENT: return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    default: return VK_IMAGE_LAYOUT_UNDEFINED;
    }
}

VkDescriptorType toVk(RenderDescriptorRangeType type) {
    switch (type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case RenderDescriptorRangeType::FORMATTED_BUFFER: return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER: return VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
    case RenderDescriptorRangeType::TEXTURE: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case RenderDescriptorRangeType::READ_WRITE_TEXTURE: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case RenderDescriptorRangeType::SAMPLER: return VK_DESCRIPTOR_TYPE_SAMPLER;
    // Vulkan has one storage buffer type for all of these; whether a shader may write is declared
    // in the shader, not in the descriptor. Ranges of these four kinds therefore add up under one
    // key when a descriptor pool is sized.
    case RenderDescriptorRangeType::STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case RenderDescriptorRangeType::ACCELERATION_STRUCTURE: return VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
    default: return static_cast<VkDescriptorType>(MaxEnum);
    }
}

// Tests the bits one by one because the two flag sets need not use the same bit values. Bits
// without a test here are dropped, and an input of 0 gives an empty mask.
VkShaderStageFlags toVkShaderStages(uint32_t flags) {
    VkShaderStageFlags stages = 0;
    if (flags & RenderShaderStageFlag::VERTEX) stages |= VK_SHADER_STAGE_VERTEX_BIT;
    if (flags & RenderShaderStageFlag::GEOMETRY) stages |= VK_SHADER_STAGE_GEOMETRY_BIT;
    if (flags & RenderShaderStageFlag::PIXEL) stages |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if (flags & RenderShaderStageFlag::COMPUTE) stages |= VK_SHADER_STAGE_COMPUTE_BIT;
    if (flags & RenderShaderStageFlag::RAYGEN) stages |= VK_SHADER_STAGE_RAYGEN_BIT_KHR;
    if (flags & RenderShaderStageFlag::ANY_HIT) stages |= VK_SHADER_STAGE_ANY_HIT_BIT_KHR;
    if (flags & RenderShaderStageFlag::CLOSEST_HIT) stages |= VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
    if (flags & RenderShaderStageFlag::MISS) stages |= VK_SHADER_STAGE_MISS_BIT_KHR;
    if (flags & RenderShaderStageFlag::CALLABLE) stages |= VK_SHADER_STAGE_CALLABLE_BIT_KHR;
    return stages;
}

VkPrimitiveTopology toVk(RenderPrimitiveTopology topology) {
    // Relies on the enumerators 1 to 6 following Vulkan's order, which starts at 0: value 4
    // becomes 3, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST. Value 0 and anything above 6 give MaxEnum.
    // Reordering or inserting an enumerator would silently shift the results.
    const uint32_t value = static_cast<uint32_t>(topology);
    return (value >= 1 && value <= 6) ? static_cast<VkPrimitiveTopology>(value - 1) : static_cast<VkPrimitiveTopology>(MaxEnum);
}

VkCullModeFlags toVk(RenderCullMode mode) {
    switch (mode) {
    case RenderCullMode::NONE: return VK_CULL_MODE_NONE;
    case RenderCullMode::FRONT: return VK_CULL_MODE_FRONT_BIT;
    case RenderCullMode::BACK: return VK_CULL_MODE_BACK_BIT;
    default: return MaxEnum;
    }
}

VkFrontFace toVk(RenderFrontFace face) {
    // Every value other than COUNTER_CLOCKWISE counts as clockwise, so there is no marker for an
    // unknown face.
    return face == RenderFrontFace::COUNTER_CLOCKWISE ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
}

VkStencilOp toVk(RenderStencilOp op) {
    // Same shift by one as for topologies: 1 to 8 become Vulkan's 0 (KEEP) to 7
    // (DECREMENT_AND_WRAP). The enumerators must keep Vulkan's order for this to hold.
    const uint32_t value = static_cast<uint32_t>(op);
    return (value >= 1 && value <= 8) ? static_cast<VkStencilOp>(value - 1) : static_cast<VkStencilOp>(MaxEnum);
}

VkBlendFactor toVk(RenderBlend blend) {
    // Spelled out case by case, so the order of the RenderBlend enumerators is free to change. The
    // SRC1 factors read a second pixel shader output and need the device's dualSrcBlend feature.
    switch (blend) {
    case RenderBlend::ZERO: return VK_BLEND_FACTOR_ZERO;
    case RenderBlend::ONE: return VK_BLEND_FACTOR_ONE;
    case RenderBlend::SRC_COLOR: return VK_BLEND_FACTOR_SRC_COLOR;
    case RenderBlend::INV_SRC_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case RenderBlend::SRC_ALPHA: return VK_BLEND_FACTOR_SRC_ALPHA;
    case RenderBlend::INV_SRC_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case RenderBlend::DEST_ALPHA: return VK_BLEND_FACTOR_DST_ALPHA;
    case RenderBlend::INV_DEST_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case RenderBlend::DEST_COLOR: return VK_BLEND_FACTOR_DST_COLOR;
    case RenderBlend::INV_DEST_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case RenderBlend::SRC_ALPHA_SAT: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case RenderBlend::BLEND_FACTOR: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case RenderBlend::INV_BLEND_FACTOR: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    case RenderBlend::SRC1_COLOR: return VK_BLEND_FACTOR_SRC1_COLOR;
    case RenderBlend::INV_SRC1_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR;
    case RenderBlend::SRC1_ALPHA: return VK_BLEND_FACTOR_SRC1_ALPHA;
    case RenderBlend::INV_SRC1_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
    default: return static_cast<VkBlendFactor>(MaxEnum);
    }
}

VkBlendOp toVk(RenderBlendOperation op) {
    // Values 1 to 5 become Vulkan's 0 (ADD) to 4 (MAX), so 3 gives 2, REVERSE_SUBTRACT. As with
    // the other shifted enums, the order of the enumerators is part of the contract.
    const uint32_t value = static_cast<uint32_t>(op);
    return (value >= 1 && value <= 5) ? static_cast<VkBlendOp>(value - 1) : static_cast<VkBlendOp>(MaxEnum);
}

VkLogicOp toVk(RenderLogicOperation op) {
    // An unmapped operation gives MaxEnum, which matters only to pipelines that enable logic
    // operations; Vulkan does not read the field otherwise.
    switch (op) {
    case RenderLogicOperation::CLEAR: return VK_LOGIC_OP_CLEAR;
    case RenderLogicOperation::SET: return VK_LOGIC_OP_SET;
    case RenderLogicOperation::COPY: return VK_LOGIC_OP_COPY;
    case RenderLogicOperation::COPY_INVERTED: return VK_LOGIC_OP_COPY_INVERTED;
    case RenderLogicOperation::NOOP: return VK_LOGIC_OP_NO_OP;
    case RenderLogicOperation::INVERT: return VK_LOGIC_OP_INVERT;
    case RenderLogicOperation::AND: return VK_LOGIC_OP_AND;
    case RenderLogicOperation::NAND: return VK_LOGIC_OP_NAND;
    case RenderLogicOperation::OR: return VK_LOGIC_OP_OR;
    case RenderLogicOperation::NOR: return VK_LOGIC_OP_NOR;
    case RenderLogicOperation::XOR: return VK_LOGIC_OP_XOR;
    case RenderLogicOperation::EQUIV: return VK_LOGIC_OP_EQUIVALENT;
    case RenderLogicOperation::AND_REVERSE: return VK_LOGIC_OP_AND_REVERSE;
    case RenderLogicOperation::AND_INVERTED: return VK_LOGIC_OP_AND_INVERTED;
    case RenderLogicOperation::OR_REVERSE: return VK_LOGIC_OP_OR_REVERSE;
    case RenderLogicOperation::OR_INVERTED: return VK_LOGIC_OP_OR_INVERTED;
    default: return static_cast<VkLogicOp>(MaxEnum);
    }
}

// ---------------------------------------------------------------- shaders

VulkanShader::VulkanShader(VulkanDevice *device, const void *data, uint64_t size, const char *entryPointName, RenderShaderFormat format)
    : entryPointName(entryPointName != nullptr ? entryPointName : ""), device(device), format(format) {
    // The size is in bytes while the code is read as 32-bit words, so Vulkan requires a size that
    // is a multiple of 4 and data aligned to match. The caller may release the data once the
    // constructor returns.
    VkShaderModuleCreateInfo createInfo = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    createInfo.codeSize = size;
    createInfo.pCode = static_cast<const uint32_t *>(data);
    VkResult result = vkCreateShaderModule(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateShaderModule", result);
        // The output handle has no defined value after a failed call, so it is set to null here
        // for the destructor's test to work.
        vk = VK_NULL_HANDLE;
    }
}

VulkanShader::~VulkanShader() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyShaderModule(device->vk, vk, nullptr);
    }
}

// The result is never a null pointer, even if the module could not be created; the failure shows
// only in the shader's null Vulkan handle.
std::unique_ptr<RenderShader> VulkanDevice::createShader(const void *data, uint64_t size, const char *entryPointName, RenderShaderFormat format) {
    return std::make_unique<VulkanShader>(this, data, size, entryPointName, format);
}

// ---------------------------------------------------------------- descriptor-set layouts

void VulkanDescriptorIndexTable::build(const RenderDescriptorSetDesc &desc) {
    // Rebuilding starts from empty lists, so the table describes only the latest description.
    descriptorIndexBases.clear();
    descriptorBindingIndices.clear();
    // Callers address descriptors by one running number across all ranges. Each number gets two
    // entries: the first number of its range and the range's position. Counts of 2, 0 and 3 give
    // bases 0, 0, 2, 2, 2 and positions 0, 0, 2, 2, 2; the empty range takes no number but still
    // keeps its position.
    uint32_t total = 0;
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const uint32_t count = desc.descriptorRanges[i].count;
        descriptorIndexBases.insert(descriptorIndexBases.end(), count, total);
        descriptorBindingIndices.insert(descriptorBindingIndices.end(), count, i);
        total += count;
    }
}

VulkanDescriptorSetLayout::VulkanDescriptorSetLayout(VulkanDevice *device, const RenderDescriptorSetDesc &desc) : device(device) {
    // The scratch lists are thread_local so that their memory is reused from one construction to
    // the next while threads building layouts at the same time do not share them. They have to be
    // cleared on entry because they still hold the previous layout's contents.
    thread_local std::vector<VkSampler> samplerScratch;
    thread_local std::vector<VkDescriptorBindingFlags> bindingFlagsScratch;
    samplerScratch.clear();
    bindingFlagsScratch.clear();

    // All immutable samplers are collected before any binding points at them. Taking pointers
    // while the list still grows would leave them dangling as soon as push_back reallocates.
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const RenderDescriptorRange &range = desc.descriptorRanges[i];
        if (range.immutableSampler != nullptr) {
            for (uint32_t j = 0; j < range.count; j++) {
                samplerScratch.push_back(static_cast<const VulkanSampler *>(range.immutableSampler[j])->vk);
            }
        }
    }

    indices.build(desc);
    // Marks where the next range's samplers begin. Both loops visit the ranges in the same order,
    // so the cursor stays in step: ranges with 2 and then 3 immutable samplers point at offsets 0
    // and 2 of a list of 5.
    size_t samplerCursor = 0;
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const RenderDescriptorRange &range = desc.descriptorRanges[i];
        VkDescriptorSetLayoutBinding binding = {};
        binding.binding = range.binding;
        binding.descriptorType = toVk(range.type);
        binding.descriptorCount = range.count;
        // Access is opened to all stages, so a set works with whichever shaders a pipeline
        // combines and the description carries no stage mask for its ranges.
        binding.stageFlags = VK_SHADER_STAGE_ALL;
        if (range.immutableSampler != nullptr && range.count != 0) {
            binding.pImmutableSamplers = samplerScratch.data() + samplerCursor;
            samplerCursor += range.count;
        }
        // One binding is added for each range, empty ones included, so that a position stored in
        // the index table is also a valid position in setBindings.
        setBindings.push_back(binding);
    }

    VkDescriptorSetLayoutCreateInfo createInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    createInfo.bindingCount = static_cast<uint32_t>(setBindings.size());
    createInfo.pBindings = setBindings.data();

    // A variable-size last range needs descriptor indexing; it may also be
    // updated after binding only where the device allows that for its type.
    VkDescriptorSetLayoutBindingFlagsCreateInfo bindingFlags = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
    if (desc.lastRangeIsBoundless && desc.descriptorRangesCount > 0 && device->capabilities.descriptorIndexing) {
        // Vulkan wants either no flags or one entry for each binding, so the earlier ranges get
        // explicit zeros.
        bindingFlagsScratch.assign(desc.descriptorRangesCount, 0);
        VkDescriptorBindingFlags &last = bindingFlagsScratch.back();
        // A variable count lets each set choose its own size at allocation, and partially bound
        // lets slots stay unwritten as long as no shader uses them. Vulkan accepts the variable
        // count only on the highest binding number, so the last range must also carry the largest
        // one.
        last = VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT | VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT;
        const VkDescriptorType lastType = setBindings.back().descriptorType;
        // Extension descriptor types have very large values, acceleration structures for example
        // 1000150000, and unmapped types are MaxEnum. The size test keeps such values from being
        // used as an index into the table.
        if (static_cast<uint32_t>(lastType) < std::size(device->updateAfterBind) && device->updateAfterBind[lastType]) {
            last |= VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT;
            // A layout with this flag can only be allocated from a pool created with the matching
            // flag. The member set next carries that decision to VulkanDescriptorSet, which
            // creates the pool.
            createInfo.flags |= VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
            updateAfterBind = true;
        }
        bindingFlags.bindingCount = desc.descriptorRangesCount;
        bindingFlags.pBindingFlags = bindingFlagsScratch.data();
        // Chained only when there are flags to pass. The structure is declared outside this block
        // because the create call below still reads it through pNext.
        createInfo.pNext = &bindingFlags;
    }

    VkResult result = vkCreateDescriptorSetLayout(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateDescriptorSetLayout", result);
        vk = VK_NULL_HANDLE;
    }
    // The layout keeps no pointer into the scratch lists.
    for (VkDescriptorSetLayoutBinding &binding : setBindings) {
        // The next layout built on this thread refills the sampler list, so a pointer kept here
        // would go stale. Later writes need just the binding number and the descriptor type from
        // these entries.
        binding.pImmutableSamplers = nullptr;
    }
}

VulkanDescriptorSetLayout::~VulkanDescriptorSetLayout() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyDescriptorSetLayout(device->vk, vk, nullptr);
    }
}

// ---------------------------------------------------------------- descriptor sets

VkDescriptorPool VulkanDescriptorSet::createDescriptorPool(VulkanDevice *device, const std::map<VkDescriptorType, uint32_t> &typeCounts,
                                                           bool lastRangeIsBoundless) {
    // The map has already merged ranges of the same type, so each type appears once. Its counts
    // have to be above zero, which the caller ensures by leaving empty ranges out.
    thread_local std::vector<VkDescriptorPoolSize> poolSizes;
    poolSizes.clear();
    for (const auto &entry : typeCounts) {
        poolSizes.push_back({entry.first, entry.second});
    }
    VkDescriptorPoolCreateInfo createInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // Each set gets a pool of its own, sized exactly for it. Destroying that pool is then all it
    // takes to release the set.
    createInfo.maxSets = 1;
    createInfo.poolSizeCount = static_cast<uint32_t>(poolSizes.size());
    createInfo.pPoolSizes = poolSizes.data();
    // Despite the parameter's name, the constructor below passes the layout's updateAfterBind. A
    // boundless range whose type does not allow such updates therefore gets an ordinary pool, in
    // agreement with its layout.
    if (lastRangeIsBoundless) {
        createInfo.flags = VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT;
    }
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkResult result = vkCreateDescriptorPool(device->vk, &createInfo, nullptr, &pool);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateDescriptorPool", result);
        return VK_NULL_HANDLE;
    }
    return pool;
}

VulkanDescriptorSet::VulkanDescriptorSet(VulkanDevice *device, const RenderDescriptorSetDesc &desc) : device(device) {
    // Totals for each Vulkan type, used only to size the pool. The map outlives the call, so the
    // counts of the previous set must be cleared first.
    thread_local std::map<VkDescriptorType, uint32_t> typeCounts;
    typeCounts.clear();
    const bool boundless = desc.lastRangeIsBoundless && desc.descriptorRangesCount > 0;
    // Without descriptor indexing a boundless range is allocated whole, as the
    // layout declares it; with it, the asked size, at most the declared count.
    const bool variableCount = boundless && device->capabilities.descriptorIndexing;
    const uint32_t lastCount = desc.descriptorRangesCount > 0 ? desc.descriptorRanges[desc.descriptorRangesCount - 1].count : 0;
    // The asked size is raised to at least 1 and limited to the declared count. With 1024
    // declared, asking for 0 gives 1, asking for 64 gives 64 and asking for 5000 gives 1024.
    const uint32_t boundlessSize = std::min(std::max(desc.boundlessRangeSize, 1u), std::max(lastCount, 1u));
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const RenderDescriptorRange &range = desc.descriptorRanges[i];
        const bool isLast = i + 1 == desc.descriptorRangesCount;
        const uint32_t count = (variableCount && isLast) ? boundlessSize : range.count;
        // Vulkan does not accept a pool size entry with a count of zero, so empty ranges are
        // skipped. The others accumulate: a structured buffer range of 3 and a byte address range
        // of 2 reserve 5 storage buffers.
        if (count != 0) {
            typeCounts[toVk(range.type)] += count;
        }
    }

    // The set builds its own layout instead of borrowing one from a pipeline layout. Vulkan lets a
    // set be bound wherever the set layouts are identically defined, so describing both with the
    // same ranges is enough.
    setLayout = std::make_unique<VulkanDescriptorSetLayout>(device, desc);
    // Only the descriptors that were allocated may be written.
    descriptorCount = setLayout->indices.size();
    if (variableCount) {
        // Swaps the declared size of the last range for the allocated one. Ranges of 4 and 1000
        // with a boundless size of 50 give 1004 - 1000 + 50 = 54, so indices 0 to 53 may be
        // written.
        descriptorCount = descriptorCount - lastCount + boundlessSize;
    }
    // The layout has to exist first, since its constructor decides whether updates after binding
    // are possible and the pool's flag must agree with it.
    descriptorPool = createDescriptorPool(device, typeCounts, setLayout->updateAfterBind);
    // Both failures were reported where they happened. The set stays unallocated, and
    // setDescriptor refuses to write while the handle is null.
    if (descriptorPool == VK_NULL_HANDLE || setLayout->vk == VK_NULL_HANDLE) {
        return;
    }

    VkDescriptorSetAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocateInfo.descriptorPool = descriptorPool;
    allocateInfo.descriptorSetCount = 1;
    allocateInfo.pSetLayouts = &setLayout->vk;
    // Passes the real size of the variable last range; without this structure Vulkan would take
    // its count as zero. Both it and boundlessSize are locals that have to last until the allocate
    // call.
    VkDescriptorSetVariableDescriptorCountAllocateInfo countInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO};
    if (variableCount) {
        countInfo.descriptorSetCount = 1;
        countInfo.pDescriptorCounts = &boundlessSize;
        allocateInfo.pNext = &countInfo;
    }
    VkResult result = vkAllocateDescriptorSets(device->vk, &allocateInfo, &vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkAllocateDescriptorSets", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanDescriptorSet::~VulkanDescriptorSet() {
    // The set itself is not freed separately because destroying its pool frees it. The layout is a
    // member, so it is released after this body has run.
    if (descriptorPool != VK_NULL_HANDLE) {
        vkDestroyDescriptorPool(device->vk, descriptorPool, nullptr);
    }
}

bool VulkanDescriptorSet::setDescriptor(uint32_t descriptorIndex, const VkDescriptorBufferInfo *bufferInfo, const VkDescriptorImageInfo *imageInfo,
                                        const VkBufferView *texelBufferView, void *next) {
    // Indices past the allocated count are refused, which for a boundless range can be well below
    // the declared count. The setters below ignore the returned value, so a refused write simply
    // leaves the set as it was.
    if (descriptorIndex >= descriptorCount || vk == VK_NULL_HANDLE) {
        return false;
    }
    // Resolves the flat index into a binding and an array element. With ranges of 2, 0 and 3
    // descriptors, index 3 finds position 2 and base 2, so it writes element 3 - 2 = 1 of the
    // third range.
    const uint32_t bindingIndex = setLayout->indices.descriptorBindingIndices[descriptorIndex];
    const VkDescriptorSetLayoutBinding &binding = setLayout->setBindings[bindingIndex];
    VkWriteDescriptorSet write = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.pNext = next;
    write.dstSet = vk;
    write.dstBinding = binding.binding;
    write.dstArrayElement = descriptorIndex - setLayout->indices.descriptorIndexBases[descriptorIndex];
    write.descriptorCount = 1;
    // The type comes from the layout, not from the setter that was called. Vulkan reads only the
    // pointer that belongs to this type and ignores the others, so the setter used must suit the
    // range.
    write.descriptorType = binding.descriptorType;
    write.pBufferInfo = bufferInfo;
    write.pImageInfo = imageInfo;
    write.pTexelBufferView = texelBufferView;
    // The write takes effect at once, not when commands execute. Unless the binding allows updates
    // after binding, the set must not be in use by pending command buffers.
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
    return true;
}

void VulkanDescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer *buffer, uint64_t bufferSize,
                                    const RenderBufferStructuredView *bufferStructuredView, const RenderBufferFormattedView *bufferFormattedView) {
    // A null buffer leaves the slot's previous descriptor in place; it does not clear it.
    if (buffer == nullptr) {
        return;
    }
    const VulkanBuffer *vulkanBuffer = static_cast<const VulkanBuffer *>(buffer);
    VkDescriptorBufferInfo bufferInfo = {};
    bufferInfo.buffer = vulkanBuffer->vk;
    // Only a structured view shifts the start: first element 10 with a stride of 16 gives byte
    // offset 160. Both factors are widened to 64 bits before multiplying so that large buffers do
    // not wrap. The offset has to respect the device's alignment limit for the buffer type.
    if (bufferStructuredView != nullptr && bufferFormattedView == nullptr) {
        bufferInfo.offset = uint64_t(bufferStructuredView->firstElement) * uint64_t(bufferStructuredView->structureByteStride);
    }
    // Size 0 binds the rest of the buffer from the view's first element.
    const uint64_t wholeSize = vulkanBuffer->desc.size;
    // A view starting at byte 160 of a 1024-byte buffer gets a range of 864 when the size is 0.
    // The comparison keeps the unsigned subtraction from wrapping when the offset lies beyond the
    // end. A nonzero size is used as given and has to fit behind the offset.
    bufferInfo.range = bufferSize != 0 ? bufferSize : (bufferInfo.offset < wholeSize ? wholeSize - bufferInfo.offset : VK_WHOLE_SIZE);
    const VkBufferView *texelView = nullptr;
    // Texel buffer types read the view, which carries its own format and range, while the other
    // buffer types read bufferInfo. Both are handed over and the layout's type picks one.
    if (bufferFormattedView != nullptr) {
        texelView = &static_cast<const VulkanBufferFormattedView *>(bufferFormattedView)->vk;
    }
    setDescriptor(descriptorIndex, &bufferInfo, nullptr, texelView, nullptr);
}

void VulkanDescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture *texture, RenderTextureLayout textureLayout,
                                     const RenderTextureView *textureView) {
    if (texture == nullptr) {
        return;
    }
    VkDescriptorImageInfo imageInfo = {};
    // Without an explicit view the texture's own default view is bound. A given view decides alone
    // what is seen; the texture argument then only has to be non-null.
    imageInfo.imageView = textureView != nullptr ? static_cast<const VulkanTextureView *>(textureView)->vk
                                                 : static_cast<const VulkanTexture *>(texture)->imageView;
    // This does not transition the image. The layout is a promise that the image will be in that
    // state when a shader reads it, so barriers elsewhere must bring it there.
    imageInfo.imageLayout = toVk(textureLayout);
    setDescriptor(descriptorIndex, nullptr, &imageInfo, nullptr, nullptr);
}

void VulkanDescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler *sampler) {
    if (sampler == nullptr) {
        return;
    }
    VkDescriptorImageInfo imageInfo = {};
    // For a sampler descriptor Vulkan looks only at this field, so the image view and layout can
    // stay zeroed.
    imageInfo.sampler = static_cast<const VulkanSampler *>(sampler)->vk;
    setDescriptor(descriptorIndex, nullptr, &imageInfo, nullptr, nullptr);
}

void VulkanDescriptorSet::setAccelerationStructure(uint32_t descriptorIndex, const RenderAccelerationStructure *accelerationStructure) {
    if (accelerationStructure == nullptr) {
        return;
    }
    // Acceleration structures have no pointer of their own in VkWriteDescriptorSet; they travel in
    // this chained structure. Its count must equal the write's descriptorCount, which
    // setDescriptor fixes at 1.
    VkWriteDescriptorSetAccelerationStructureKHR structureWrite = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR};
    structureWrite.accelerationStructureCount = 1;
    structureWrite.pAccelerationStructures = &static_cast<const VulkanAccelerationStructure *>(accelerationStructure)->vk;
    setDescriptor(descriptorIndex, nullptr, nullptr, nullptr, &structureWrite);
}

std::unique_ptr<RenderDescriptorSet> VulkanDevice::createDescriptorSet(const RenderDescriptorSetDesc &desc) {
    return std::make_unique<VulkanDescriptorSet>(this, desc);
}

// ---------------------------------------------------------------- pipeline layouts

VulkanPipelineLayout::VulkanPipelineLayout(VulkanDevice *device, const RenderPipelineLayoutDesc &desc) : device(device) {
    // Vulkan wants a contiguous array of raw handles, but the layouts are held through owning
    // pointers, so the handles are copied here for the duration of the create call.
    thread_local std::vector<VkDescriptorSetLayout> setLayoutScratch;
    setLayoutScratch.clear();
    for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
        const RenderPushConstantRange &range = desc.pushConstantRanges[i];
        // The values follow the field order of VkPushConstantRange: stages, offset, size. Offset
        // and size are in bytes and Vulkan requires both to be multiples of 4.
        pushConstantRanges.push_back({toVkShaderStages(range.stageFlags), range.offset, range.size});
    }
    // A set's number in the shaders is its position in this array, so the order of the
    // descriptions has to match the set numbers used there.
    for (uint32_t i = 0; i < desc.descriptorSetDescsCount; i++) {
        descriptorSetLayouts.push_back(std::make_unique<VulkanDescriptorSetLayout>(device, desc.descriptorSetDescs[i]));
        setLayoutScratch.push_back(descriptorSetLayouts.back()->vk);
    }
    VkPipelineLayoutCreateInfo createInfo = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    createInfo.setLayoutCount = static_cast<uint32_t>(setLayoutScratch.size());
    createInfo.pSetLayouts = setLayoutScratch.data();
    createInfo.pushConstantRangeCount = static_cast<uint32_t>(pushConstantRanges.size());
    createInfo.pPushConstantRanges = pushConstantRanges.data();
    VkResult result = vkCreatePipelineLayout(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreatePipelineLayout", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanPipelineLayout::~VulkanPipelineLayout() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipelineLayout(device->vk, vk, nullptr);
    }
    // Releases the set layouts explicitly once the pipeline layout built from them is gone,
    // instead of leaving it to member destruction.
    descriptorSetLayouts.clear();
}

std::unique_ptr<RenderPipelineLayout> VulkanDevice::createPipelineLayout(const RenderPipelineLayoutDesc &desc) {
    return std::make_unique<VulkanPipelineLayout>(this, desc);
}

// ---------------------------------------------------------------- pipelines

void VulkanSpecialization::build(const RenderSpecConstant *constants, uint32_t count) {
    entries.clear();
    data.clear();
    for (uint32_t i = 0; i < count; i++) {
        // Each entry names a constant id, a byte offset and a size of 4 bytes, so the third
        // constant sits at offset 8. Values are packed in the given order, whatever their ids are.
        entries.push_back({constants[i].index, 4 * i, 4});
        data.push_back(constants[i].value);
    }
    info.mapEntryCount = count;
    // The pointers are taken only after both lists are complete, since growth would move their
    // storage. They refer to this object's own lists, so it must stay alive and unchanged until
    // the pipeline has been created.
    info.pMapEntries = entries.data();
    info.dataSize = 4 * size_t(count);
    info.pData = data.data();
}

VulkanComputePipeline::VulkanComputePipeline(VulkanDevice *device, const RenderComputePipelineDesc &desc)
    : VulkanPipeline(device, Type::COMPUTE) {
    VulkanSpecialization specialization;
    specialization.build(desc.specConstants, desc.specConstantsCount);
    // The shader and the pipeline layout are dereferenced without a test, so both are required.
    // They have to live through this constructor, as the entry point name is passed by pointer; a
    // finished pipeline no longer needs the shader module.
    const VulkanShader *shader = static_cast<const VulkanShader *>(desc.computeShader);
    VkComputePipelineCreateInfo createInfo = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    createInfo.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    createInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    createInfo.stage.module = shader->vk;
    createInfo.stage.pName = shader->entryPointName.c_str();
    createInfo.stage.pSpecializationInfo = specialization.get();
    createInfo.layout = static_cast<const VulkanPipelineLayout *>(desc.pipelineLayout)->vk;
    // No pipeline cache is passed, so creation here does not draw on results kept from earlier
    // pipelines by the application.
    VkResult result = vkCreateComputePipelines(device->vk, VK_NULL_HANDLE, 1, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateComputePipelines", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanComputePipeline::~VulkanComputePipeline() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
    }
}

uint32_t VulkanGraphicsPipeline::viewportCount(uint32_t renderTargetCount, bool multiViewport) {
    // Vulkan needs at least one viewport, and more only with multiViewport.
    if (!multiViewport) {
        return 1;
    }
    // Allows one viewport for each render target: 3 targets give 3, and a depth-only pipeline with
    // none still gets 1.
    return std::max(renderTargetCount, 1u);
}

VkRenderPass VulkanGraphicsPipeline::createRenderPass(VulkanDevice *device, const VkFormat *colorAttachmentFormats, uint32_t colorAttachmentCount,
                                                      VkFormat depthAttachmentFormat, VkSampleCountFlagBits sampleCount,
                                                      bool depthAttachmentReadOnly) {
    // Serves both pipelines and framebuffers. Vulkan treats two render passes as compatible when
    // formats, sample counts and attachment references match, while load and store operations and
    // layouts may differ. A pipeline can thus be used with a framebuffer that has another
    // read-only setting.
    thread_local std::vector<VkAttachmentDescription> attachments;
    thread_local std::vector<VkAttachmentReference> colorReferences;
    attachments.clear();
    colorReferences.clear();
    for (uint32_t i = 0; i < colorAttachmentCount; i++) {
        VkAttachmentDescription attachment = {};
        attachment.format = colorAttachmentFormats[i];
        attachment.samples = sampleCount;
        // LOAD and STORE keep the pixels that are already there, so beginning the pass clears
        // nothing and ending it discards nothing.
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Initial and final layout are equal, so the pass makes no transition of its own. The
        // image must be in this layout before the pass begins and is still in it afterwards.
        attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachments.push_back(attachment);
        colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    }
    // Declared at function level because the subpass keeps a pointer to it until the render pass
    // is created.
    VkAttachmentReference depthReference = {};
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = colorAttachmentCount;
    subpass.pColorAttachments = colorReferences.data();
    // VK_FORMAT_UNDEFINED means there is no depth attachment; the subpass then keeps its null
    // depth pointer.
    if (depthAttachmentFormat != VK_FORMAT_UNDEFINED) {
        const VkImageLayout layout =
            depthAttachmentReadOnly ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        VkAttachmentDescription attachment = {};
        attachment.format = depthAttachmentFormat;
        attachment.samples = sampleCount;
        if (depthAttachmentReadOnly && device->loadStoreOpNoneSupported) {
            attachment.loadOp = VK_ATTACHMENT_LOAD_OP_NONE_EXT;
            attachment.storeOp = VK_ATTACHMENT_STORE_OP_NONE_EXT;
        } else {
            attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
            attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        }
        // Stencil follows the depth operations because a combined format holds both. The color
        // attachments above have no stencil, so theirs is set to DONT_CARE.
        attachment.stencilLoadOp = attachment.loadOp;
        attachment.stencilStoreOp = attachment.storeOp;
        attachment.initialLayout = layout;
        attachment.finalLayout = layout;
        // Depth comes after the color attachments, so with 2 colors it is attachment 2. A
        // framebuffer has to list its image views in the same order.
        depthReference = {colorAttachmentCount, layout};
        attachments.push_back(attachment);
        subpass.pDepthStencilAttachment = &depthReference;
    }
    VkRenderPassCreateInfo createInfo = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    // No subpass dependencies are declared, so synchronization with work before and after the pass
    // has to come from barriers recorded outside it.
    createInfo.attachmentCount = static_cast<uint32_t>(attachments.size());
    createInfo.pAttachments = attachments.data();
    createInfo.subpassCount = 1;
    createInfo.pSubpasses = &subpass;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkResult result = vkCreateRenderPass(device->vk, &createInfo, nullptr, &renderPass);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateRenderPass", result);
        return VK_NULL_HANDLE;
    }
    return renderPass;
}

VulkanGraphicsPipeline::VulkanGraphicsPipeline(VulkanDevice *device, const RenderGraphicsPipelineDesc &desc)
    : VulkanPipeline(device, Type::GRAPHICS) {
    // These lists keep their memory between constructions on the same thread. The create-info
    // structures point straight into them, so each list must be complete before its data pointer
    // is taken and stay untouched until the pipeline exists.
    thread_local std::vector<VkPipelineShaderStageCreateInfo> stages;
    thread_local std::vector<VkVertexInputBindingDescription> bindings;
    thread_local std::vector<VkVertexInputAttributeDescription> attributes;
    thread_local std::vector<VkPipelineColorBlendAttachmentState> blendAttachments;
    thread_local std::vector<VkDynamicState> dynamicStates;
    thread_local std::vector<VkSampleLocationEXT> sampleLocations;
    thread_local std::vector<VkFormat> colorFormats;
    stages.clear();
    bindings.clear();
    attributes.clear();
    blendAttachments.clear();
    dynamicStates.clear();
    sampleLocations.clear();
    colorFormats.clear();

    // One set of constants serves all stages. Vulkan ignores entries whose id a shader does not
    // declare, so the list may hold constants meant for a single stage.
    VulkanSpecialization specialization;
    specialization.build(desc.specConstants, desc.specConstantsCount);
    auto addStage = [&](const RenderShader *shader, VkShaderStageFlagBits stage) {
        // A missing shader leaves its stage out, which makes the geometry shader optional and
        // permits depth-only pipelines without a pixel shader.
        if (shader == nullptr) {
            return;
        }
        const VulkanShader *vulkanShader = static_cast<const VulkanShader *>(shader);
        VkPipelineShaderStageCreateInfo stageInfo = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        stageInfo.stage = stage;
        stageInfo.module = vulkanShader->vk;
        stageInfo.pName = vulkanShader->entryPointName.c_str();
        stageInfo.pSpecializationInfo = specialization.get();
        stages.push_back(stageInfo);
    };
    addStage(desc.vertexShader, VK_SHADER_STAGE_VERTEX_BIT);
    addStage(desc.geometryShader, VK_SHADER_STAGE_GEOMETRY_BIT);
    addStage(desc.pixelShader, VK_SHADER_STAGE_FRAGMENT_BIT);

    for (uint32_t i = 0; i < desc.inputSlotsCount; i++) {
        const RenderInputSlot &slot = desc.inputSlots[i];
        VkVertexInputBindingDescription binding = {};
        // The slot's own index is the binding number, not its place in the array. Each input
        // element must refer to it by the same number through slotIndex.
        binding.binding = slot.index;
        binding.stride = slot.stride;
        binding.inputRate = slot.classification == RenderInputSlotClassification::PER_INSTANCE_DATA ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                                                     : VK_VERTEX_INPUT_RATE_VERTEX;
        bindings.push_back(binding);
    }
    for (uint32_t i = 0; i < desc.inputElementsCount; i++) {
        const RenderInputElement &element = desc.inputElements[i];
        // The order follows VkVertexInputAttributeDescription: location, binding, format, byte
        // offset within the vertex. The first two are both plain integers, so swapping them would
        // still compile.
        attributes.push_back({element.location, element.slotIndex, toVk(element.format), element.alignedByteOffset});
    }
    VkPipelineVertexInputStateCreateInfo vertexInput = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertexInput.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
    vertexInput.pVertexBindingDescriptions = bindings.data();
    vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
    vertexInput.pVertexAttributeDescriptions = attributes.data();

    VkPipelineInputAssemblyStateCreateInfo inputAssembly = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    inputAssembly.topology = toVk(desc.primitiveTopology);
    // For strips, the highest index value (0xFFFF for 16-bit indices, 0xFFFFFFFF for 32-bit) ends
    // the current strip and starts a new one. Lists leave this off, since Vulkan needs an extra
    // feature for restarting them.
    inputAssembly.primitiveRestartEnable = desc.primitiveTopology == RenderPrimitiveTopology::LINE_STRIP ||
                                           desc.primitiveTopology == RenderPrimitiveTopology::TRIANGLE_STRIP;

    // The limit keeps the loop over blend states and formats inside the description's fixed
    // arrays. The same number goes into the viewport count and the render pass, so all of them
    // agree.
    const uint32_t targetCount = std::min(desc.renderTargetCount, RenderGraphicsPipelineDesc::MaxRenderTargets);
    VkPipelineViewportStateCreateInfo viewportState = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    viewportState.viewportCount = viewportCount(targetCount, device->enabledFeatures.multiViewport);
    // Without the newer dynamic count states Vulkan requires equal viewport and scissor counts.
    // Only the counts are fixed here; the rectangles are dynamic state, so their pointers stay
    // null.
    viewportState.scissorCount = viewportState.viewportCount;

    VkPipelineRasterizationStateCreateInfo rasterization = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    // The sense is inverted: when depth clipping is off, depth values are clamped to the
    // viewport's range instead. Clamping needs the device's depthClamp feature.
    rasterization.depthClampEnable = !desc.depthClipEnabled;
    rasterization.polygonMode = VK_POLYGON_MODE_FILL;
    rasterization.cullMode = toVk(desc.cullMode);
    rasterization.frontFace = toVk(desc.frontFace);
    rasterization.lineWidth = 1.0f;
    if (desc.dynamicDepthBiasEnabled) {
        // The bias is switched on but its three values are left at zero, because Vulkan ignores
        // them once depth bias is listed as dynamic state further down.
        rasterization.depthBiasEnable = VK_TRUE;
    } else {
        // A static bias is enabled as soon as one of its values is nonzero, so a slope factor of
        // 1.5 with a constant of 0 still turns it on.
        rasterization.depthBiasEnable = desc.depthBias != 0 || desc.depthBiasClamp != 0.0f || desc.slopeScaledDepthBias != 0.0f;
        rasterization.depthBiasConstantFactor = static_cast<float>(desc.depthBias);
        rasterization.depthBiasClamp = desc.depthBiasClamp;
        rasterization.depthBiasSlopeFactor = desc.slopeScaledDepthBias;
    }

    VkPipelineMultisampleStateCreateInfo multisample = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    // The cast works because Vulkan's sample count bits have the value of the count they name: 4
    // samples is VK_SAMPLE_COUNT_4_BIT, which is 4. The description must therefore hold a power of
    // two, with 1 for no multisampling.
    multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(desc.multisampling.sampleCount);
    multisample.alphaToCoverageEnable = desc.alphaToCoverageEnabled;
    VkPipelineSampleLocationsStateCreateInfoEXT sampleLocationsState = {VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT};
    if (desc.multisampling.sampleLocationsEnabled) {
        const float minimum = device->sampleLocationProperties.sampleLocationCoordinateRange[0];
        const float maximum = device->sampleLocationProperties.sampleLocationCoordinateRange[1];
        const uint32_t count = std::min(desc.multisampling.sampleCount, 16u);
        for (uint32_t i = 0; i < count; i++) {
            const RenderSampleLocation &location = desc.multisampling.sampleLocations[i];
            // Maps grid positions from -8 to 7 linearly onto the device's coordinate range: -8
            // gives the minimum and 7 the maximum. On a range of 0 to 0.9375, position 0 becomes 8
            // * 0.9375 / 15 = 0.5, the middle of the pixel.
            sampleLocations.push_back({minimum + (location.x + 8) * (maximum - minimum) / 15.0f,
                                       minimum + (location.y + 8) * (maximum - minimum) / 15.0f});
        }
        sampleLocationsState.sampleLocationsEnable = VK_TRUE;
        sampleLocationsState.sampleLocationsInfo = {VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT};
        sampleLocationsState.sampleLocationsInfo.sampleLocationsPerPixel = multisample.rasterizationSamples;
        // A grid of one pixel repeats the same pattern for each pixel. Vulkan expects the number
        // of locations to be samples per pixel times grid width times height, which here is just
        // the sample count.
        sampleLocationsState.sampleLocationsInfo.sampleLocationGridSize = {1, 1};
        sampleLocationsState.sampleLocationsInfo.sampleLocationsCount = static_cast<uint32_t>(sampleLocations.size());
        sampleLocationsState.sampleLocationsInfo.pSampleLocations = sampleLocations.data();
        multisample.pNext = &sampleLocationsState;
    }

    VkPipelineDepthStencilStateCreateInfo depthStencil = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    depthStencil.depthTestEnable = desc.depthEnabled;
    depthStencil.depthWriteEnable = desc.depthWriteEnabled;
    depthStencil.depthCompareOp = toVk(desc.depthFunction);
    // Depth bounds testing is off, so the two limits that follow have no influence on the result.
    depthStencil.depthBoundsTestEnable = VK_FALSE;
    depthStencil.minDepthBounds = 0.0f;
    depthStencil.maxDepthBounds = 1.0f;
    depthStencil.stencilTestEnable = desc.stencilEnabled;
    // The operations and the comparison differ between faces, while both masks and the reference
    // are shared by front and back. The reference is not dynamic state here, so another value
    // needs another pipeline.
    auto stencilFace = [&](const RenderStencilFace &face) {
        VkStencilOpState state = {};
        state.failOp = toVk(face.failOp);
        state.passOp = toVk(face.passOp);
        state.depthFailOp = toVk(face.depthFailOp);
        state.compareOp = toVk(face.compareFunction);
        state.compareMask = desc.stencilReadMask;
        state.writeMask = desc.stencilWriteMask;
        state.reference = desc.stencilReference;
        return state;
    };
    depthStencil.front = stencilFace(desc.stencilFrontFace);
    depthStencil.back = stencilFace(desc.stencilBackFace);

    // Adds one blend state and one format for each target. Vulkan requires as many blend states as
    // the subpass has color attachments, and filling both lists in the same loop keeps the numbers
    // equal.
    for (uint32_t i = 0; i < targetCount; i++) {
        const RenderBlendDesc &blend = desc.renderTargetBlend[i];
        VkPipelineColorBlendAttachmentState state = {};
        state.blendEnable = blend.blendEnabled;
        state.srcColorBlendFactor = toVk(blend.srcBlend);
        state.dstColorBlendFactor = toVk(blend.dstBlend);
        state.colorBlendOp = toVk(blend.blendOp);
        state.srcAlphaBlendFactor = toVk(blend.srcBlendAlpha);
        state.dstAlphaBlendFactor = toVk(blend.dstBlendAlpha);
        state.alphaBlendOp = toVk(blend.blendOpAlpha);
        // Copied without translation, so the mask must use Vulkan's bits: red 1, green 2, blue 4,
        // alpha 8. A value of 15 writes all channels.
        state.colorWriteMask = blend.renderTargetWriteMask;
        blendAttachments.push_back(state);
        colorFormats.push_back(toVk(desc.renderTargetFormat[i]));
    }
    VkPipelineColorBlendStateCreateInfo colorBlend = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    // When logic operations are enabled they replace blending for all attachments of the pipeline,
    // whatever the blend states above say.
    colorBlend.logicOpEnable = desc.logicOpEnabled;
    colorBlend.logicOp = toVk(desc.logicOp);
    colorBlend.attachmentCount = static_cast<uint32_t>(blendAttachments.size());
    colorBlend.pAttachments = blendAttachments.data();

    // Viewport and scissor must be set in the command buffer before drawing. In return the same
    // pipeline serves targets of different sizes.
    dynamicStates.push_back(VK_DYNAMIC_STATE_VIEWPORT);
    dynamicStates.push_back(VK_DYNAMIC_STATE_SCISSOR);
    if (desc.dynamicDepthBiasEnabled) {
        // Listed under the same condition that left the static bias values unset above; the two
        // places have to change together.
        dynamicStates.push_back(VK_DYNAMIC_STATE_DEPTH_BIAS);
    }
    VkPipelineDynamicStateCreateInfo dynamicState = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamicState.dynamicStateCount = static_cast<uint32_t>(dynamicStates.size());
    dynamicState.pDynamicStates = dynamicStates.data();

    // Vulkan needs a render pass to build the pipeline against. A framebuffer brings its own,
    // which has to match in formats, attachment count and sample count for the two to be used
    // together.
    renderPass = createRenderPass(device, colorFormats.data(), targetCount, toVk(desc.depthTargetFormat),
                                  static_cast<VkSampleCountFlagBits>(desc.multisampling.sampleCount));
    if (renderPass == VK_NULL_HANDLE) {
        return;
    }

    VkGraphicsPipelineCreateInfo createInfo = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    createInfo.stageCount = static_cast<uint32_t>(stages.size());
    createInfo.pStages = stages.data();
    createInfo.pVertexInputState = &vertexInput;
    createInfo.pInputAssemblyState = &inputAssembly;
    createInfo.pViewportState = &viewportState;
    createInfo.pRasterizationState = &rasterization;
    createInfo.pMultisampleState = &multisample;
    createInfo.pDepthStencilState = &depthStencil;
    createInfo.pColorBlendState = &colorBlend;
    createInfo.pDynamicState = &dynamicState;
    createInfo.layout = static_cast<const VulkanPipelineLayout *>(desc.pipelineLayout)->vk;
    createInfo.renderPass = renderPass;
    // The shared render pass has exactly one subpass, so its index is 0.
    createInfo.subpass = 0;
    VkResult result = vkCreateGraphicsPipelines(device->vk, VK_NULL_HANDLE, 1, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateGraphicsPipelines", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanGraphicsPipeline::~VulkanGraphicsPipeline() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
    }
    // Tested separately from the pipeline because the pass may exist although pipeline creation
    // failed.
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->vk, renderPass, nullptr);
    }
}

std::unique_ptr<RenderPipeline> VulkanDevice::createComputePipeline(const RenderComputePipelineDesc &desc) {
    return std::make_unique<VulkanComputePipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc &desc) {
    return std::make_unique<VulkanGraphicsPipeline>(this, desc);
}

// ---------------------------------------------------------------- framebuffers

VulkanFramebuffer::VulkanFramebuffer(VulkanDevice *device, const RenderFramebufferDesc &desc)
    : device(device), depthAttachmentReadOnly(desc.depthAttachmentReadOnly) {
    thread_local std::vector<VkFormat> colorFormats;
    thread_local std::vector<VkImageView> imageViews;
    colorFormats.clear();
    imageViews.clear();

    // The framebuffer's size is that of the mip level its first attachment's
    // view selects, not of the whole texture; its sample count is that
    // attachment's too.
    VkSampleCountFlagBits sampleCount = VK_SAMPLE_COUNT_1_BIT;
    auto takeFirst = [&](const VulkanTexture *texture, uint32_t mipLevel) {
        // Each mip level halves the size, rounded down but never below 1: a 1024 by 512 texture at
        // level 3 gives 128 by 64, and 256 by 1 at level 2 gives 64 by 1.
        width = std::max(texture->desc.width >> mipLevel, 1u);
        height = std::max(texture->desc.height >> mipLevel, 1u);
        sampleCount = static_cast<VkSampleCountFlagBits>(texture->desc.multisampling.sampleCount);
    };

    for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
        const VulkanTexture *texture;
        VkImageView imageView;
        RenderFormat format;
        uint32_t mipLevel = 0;
        // Both the view array and its single entries are optional. A missing view falls back to
        // the entry in colorAttachments and that texture's own view; where a view is given, its
        // texture is used instead.
        const VulkanTextureView *view = desc.colorAttachmentViews != nullptr
                                            ? static_cast<const VulkanTextureView *>(desc.colorAttachmentViews[i])
                                            : nullptr;
        if (view != nullptr) {
            texture = view->texture;
            imageView = view->vk;
            // The view's format wins over the texture's, because a view may reinterpret the image.
            // A pipeline drawing here has to be built for this format.
            format = view->desc.format;
            mipLevel = view->desc.mipSlice;
        } else {
            texture = static_cast<const VulkanTexture *>(desc.colorAttachments[i]);
            imageView = texture->imageView;
            format = texture->desc.format;
        }
        // These pointers are not owned. They are kept for contains, so the textures must remain
        // valid as long as the framebuffer is in use.
        colorAttachments.push_back(texture);
        imageViews.push_back(imageView);
        colorFormats.push_back(toVk(format));
        if (i == 0) {
            takeFirst(texture, mipLevel);
        }
    }

    VkFormat depthFormat = VK_FORMAT_UNDEFINED;
    if (desc.depthAttachment != nullptr || desc.depthAttachmentView != nullptr) {
        const VulkanTexture *texture;
        VkImageView imageView;
        RenderTextureViewDesc viewDesc;
        // If both a depth view and a depth texture are given, the view decides and the texture is
        // ignored.
        if (desc.depthAttachmentView != nullptr) {
            const VulkanTextureView *view = static_cast<const VulkanTextureView *>(desc.depthAttachmentView);
            texture = view->texture;
            imageView = view->vk;
            viewDesc = view->desc;
        } else {
            texture = static_cast<const VulkanTexture *>(desc.depthAttachment);
            imageView = texture->imageView;
            // Only format and dimension are taken from the texture; the remaining fields keep the
            // defaults of RenderTextureViewDesc.
            viewDesc.format = texture->desc.format;
            viewDesc.dimension = toViewDimension(texture->desc.dimension);
        }
        depthAttachment = texture;
        if (viewDesc.format == RenderFormat::D32_FLOAT_S8_UINT) {
            depthStencilView.reset();
            // An attachment of a depth-stencil format is viewed with both aspects.
            depthStencilView = std::make_unique<VulkanTextureView>(const_cast<VulkanTexture *>(texture), viewDesc,
                                                                   VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
            // The framebuffer owns this view and uses it in place of the one chosen above, which
            // is why the destructor releases it after the framebuffer handle.
            imageView = depthStencilView->vk;
        }
        // Added after all color views, matching the attachment number that createRenderPass gives
        // to depth.
        imageViews.push_back(imageView);
        // A depth-only framebuffer has no color attachment to take its size and sample count from,
        // so depth supplies them.
        if (desc.colorAttachmentsCount == 0) {
            takeFirst(texture, viewDesc.mipSlice);
        }
        depthFormat = toVk(viewDesc.format);
    }

    // The first attachment's sample count is applied to all of them, so attachments with differing
    // counts cannot be combined here.
    renderPass = VulkanGraphicsPipeline::createRenderPass(device, colorFormats.data(), desc.colorAttachmentsCount, depthFormat, sampleCount,
                                                          depthAttachmentReadOnly);
    if (renderPass == VK_NULL_HANDLE) {
        return;
    }

    VkFramebufferCreateInfo framebufferInfo = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    framebufferInfo.renderPass = renderPass;
    framebufferInfo.attachmentCount = static_cast<uint32_t>(imageViews.size());
    framebufferInfo.pAttachments = imageViews.data();
    framebufferInfo.width = width;
    framebufferInfo.height = height;
    // Rendering covers a single layer; for an array texture, the view's first layer is the one
    // drawn to.
    framebufferInfo.layers = 1;
    VkResult result = vkCreateFramebuffer(device->vk, &framebufferInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateFramebuffer", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanFramebuffer::~VulkanFramebuffer() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyFramebuffer(device->vk, vk, nullptr);
    }
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->vk, renderPass, nullptr);
    }
    depthStencilView.reset();
}

// Compares texture pointers, so a texture counts as attached whichever of its mip levels or views
// is in use.
bool VulkanFramebuffer::contains(const VulkanTexture *texture) const {
    for (const VulkanTexture *attachment : colorAttachments) {
        if (attachment == texture) {
            return true;
        }
    }
    return depthAttachment == texture;
}

std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferDesc &desc) {
    return std::make_unique<VulkanFramebuffer>(this, desc);
}

// ---------------------------------------------------------------- query pools

uint64_t timestampFactor(float timestampPeriod) { return static_cast<uint64_t>(double(timestampPeriod) * 65536.0); }

uint64_t ticksToNanoseconds(uint64_t ticks, uint64_t factor) {
    // The factor is nanoseconds per tick with 16 fractional bits: a period of 0.5 gives 32768, and
    // 1001 ticks become 500, the fraction being cut off. The product needs 128 bits because with a
    // factor of 65536 it would already overflow 64 bits at 2^48 ticks.
    return static_cast<uint64_t>((static_cast<unsigned __int128>(ticks) * factor) >> 16);
}

VulkanQueryPool::VulkanQueryPool(VulkanDevice *device, uint32_t queryCount) : device(device) {
    VkQueryPoolCreateInfo createInfo = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    createInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
    createInfo.queryCount = queryCount;
    VkResult result = vkCreateQueryPool(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateQueryPool", result);
        vk = VK_NULL_HANDLE;
        return;
    }
    // Sized only after the pool exists, so the number of results matches the number of queries
    // that can be read.
    results.assign(queryCount, 0);
}

VulkanQueryPool::~VulkanQueryPool() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyQueryPool(device->vk, vk, nullptr);
    }
}

void VulkanQueryPool::queryResults() {
    if (vk == VK_NULL_HANDLE || results.empty()) {
        return;
    }
    // Reads all queries as tightly packed 64-bit values. Without the wait flag Vulkan returns
    // VK_NOT_READY when a query has no result yet, and this is reported like an error, so call it
    // only after the GPU has finished writing every timestamp in the pool.
    VkResult result = vkGetQueryPoolResults(device->vk, vk, 0, getCount(), results.size() * sizeof(uint64_t), results.data(),
                                            sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkGetQueryPoolResults", result);
        return;
    }
    const uint64_t factor = timestampFactor(device->physicalDeviceProperties.limits.timestampPeriod);
    for (uint64_t &value : results) {
        // Converts in place. Each successful call has just replaced the values with raw ticks, so
        // nothing is converted twice.
        value = ticksToNanoseconds(value, factor);
    }
}

std::unique_ptr<RenderQueryPool> VulkanDevice::createQueryPool(uint32_t queryCount) { return std::make_unique<VulkanQueryPool>(this, queryCount); }

} // namespace rhi
