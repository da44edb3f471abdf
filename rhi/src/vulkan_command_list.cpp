/*
 * Records GPU work for the Vulkan back end into one primary command buffer per list, taken from a
 * pool the list creates for itself. A recording runs from begin() to end(), and the calls between
 * them append commands in call order. Render passes are opened lazily: setFramebuffer() only notes
 * the target, the next draw or clear begins the pass, and barriers, copies, dispatches, traces,
 * acceleration structure builds and query resets close it first. Pipeline layouts are likewise
 * remembered per bind point, and push constants and descriptor sets go through them, so a layout
 * must be set before either. Texture layouts and barrier stages are tracked on the resources
 * themselves; barriers() updates them and the copies read them.
 */
#include "rhi_vulkan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rhi {

namespace {

// The geometry stage is left out because Vulkan accepts its bit only on devices with that feature
// enabled; toVkPipelineStages() adds it on request.
constexpr VkPipelineStageFlags GraphicsStages = VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT |
                                                VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                                                VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                                                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;

// Turns edges into corner and size: left 10, top 20, right 110, bottom 70 becomes offset (10, 20)
// and extent 100 x 50. The differences are cast to unsigned, so right and bottom must not lie
// before left and top, or the extent wraps to a huge value.
VkRect2D toVk(const RenderRect &rect) {
    return {{rect.left, rect.top}, {static_cast<uint32_t>(rect.right - rect.left), static_cast<uint32_t>(rect.bottom - rect.top)}};
}

// These downcasts are unchecked, so the object has to be one that the Vulkan back end made. A null
// pointer stays null and must be caught before it is dereferenced.
const VulkanTexture *asTexture(const RenderTexture *texture) { return static_cast<const VulkanTexture *>(texture); }
const VulkanBuffer *asBuffer(const RenderBuffer *buffer) { return static_cast<const VulkanBuffer *>(buffer); }

} // namespace

// Adds up the Vulkan stages of each abstract stage that is set; COMPUTE and COPY together without
// raytracing give the compute shader, transfer and host bits. With no stage set the result is 0,
// which vkCmdPipelineBarrier does not accept by default, so barriers() ORs in a stage of its own.
VkPipelineStageFlags toVkPipelineStages(RenderBarrierStages stages, bool geometryShader, bool raytracing) {
    VkPipelineStageFlags flags = 0;
    if (stages & RenderBarrierStage::GRAPHICS) {
        flags |= GraphicsStages;
        if (geometryShader) {
            flags |= VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT;
        }
    }
    if (stages & RenderBarrierStage::COMPUTE) {
        flags |= VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        // Ray tracing and acceleration structure builds count as compute work here, so a COMPUTE
        // barrier also orders them. Their bits are valid only with the extensions enabled, hence
        // the flag.
        if (raytracing) {
            flags |= VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
        }
    }
    if (stages & RenderBarrierStage::COPY) {
        // The host stage is included so that a COPY barrier also covers reads and writes the CPU
        // makes through mapped memory.
        flags |= VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    }
    return flags;
}

// Only the three unsigned integer formats are index formats. Any other one yields a value that
// names no Vulkan index type, so callers must not pass it on to a bind. The 8-bit type depends on
// an index type extension or feature of the device.
VkIndexType toVkIndexType(RenderFormat format) {
    switch (format) {
    case RenderFormat::R32_UINT: return VK_INDEX_TYPE_UINT32;
    case RenderFormat::R16_UINT: return VK_INDEX_TYPE_UINT16;
    case RenderFormat::R8_UINT: return VK_INDEX_TYPE_UINT8_EXT;
    default: return static_cast<VkIndexType>(0x7FFFFFFF);
    }
}

// Describes one region between a buffer and an image for copies in both directions: src is always
// the side with the placed footprint and dst the side with the texture subresource, whichever way
// the data flows. copyTextureRegion() therefore swaps its arguments when it reads a texture back.
VkBufferImageCopy toVkBufferImageCopy(const RenderTextureCopyLocation &dst, const RenderTextureCopyLocation &src, RenderFormat dstFormat,
                                      VkImageAspectFlags dstAspect, uint32_t dstX, uint32_t dstY, uint32_t dstZ) {
    // Vulkan counts the row length and image height of the buffer in texels, and for
    // block-compressed formats both must be multiples of the block's side. With 4 x 4 blocks a row
    // width of 130 becomes (130 + 3) / 4 * 4 = 132; with a block size of 1 values stay as they
    // are.
    const uint32_t blockSize = RenderFormatIsBlockCompressed(dstFormat) ? 4 : 1;
    auto roundUp = [blockSize](uint32_t value) { return (value + blockSize - 1) / blockSize * blockSize; };
    VkBufferImageCopy region = {};
    region.bufferOffset = src.placedFootprint.offset;
    region.bufferRowLength = roundUp(src.placedFootprint.rowWidth);
    region.bufferImageHeight = roundUp(src.placedFootprint.height);
    // A copy between buffer and image works on a single aspect, so the mask handed in must have
    // just one bit set; depth and stencil would need a copy each.
    region.imageSubresource.aspectMask = dstAspect;
    region.imageSubresource.mipLevel = dst.subresource.mipLevel;
    region.imageSubresource.baseArrayLayer = dst.subresource.arrayIndex;
    region.imageSubresource.layerCount = 1;
    region.imageOffset = {static_cast<int32_t>(dstX), static_cast<int32_t>(dstY), static_cast<int32_t>(dstZ)};
    // The extent is the footprint's unrounded size. Only the buffer's pitch is padded to whole
    // blocks, so a small mip level keeps its true width and height.
    region.imageExtent = {src.placedFootprint.width, src.placedFootprint.height, src.placedFootprint.depth};
    return region;
}

// Fills rectVector with the areas to clear, all on array layer 0. A count of zero means the whole
// width x height area, in which case clearRects is not read and may be null. Earlier contents are
// dropped, so callers can reuse one vector.
void clearCommonRectVector(uint32_t width, uint32_t height, const RenderRect *clearRects, uint32_t clearRectsCount,
                           std::vector<VkClearRect> &rectVector) {
    rectVector.clear();
    if (clearRectsCount == 0) {
        rectVector.push_back({{{0, 0}, {width, height}}, 0, 1});
        return;
    }
    for (uint32_t i = 0; i < clearRectsCount; i++) {
        rectVector.push_back({toVk(clearRects[i]), 0, 1});
    }
}

// ---------------------------------------------------------------- creation

VulkanCommandList::VulkanCommandList(VulkanCommandQueue *queue) : commandQueue(queue) {
    // The device is reached through the queue here and again in the destructor, so both must
    // outlive the command list.
    VkDevice device = queue->device->vk;
    VkCommandPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Lets the command buffer be reset by itself, which begin() relies on; without the flag only
    // the whole pool could be reset.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    // Command buffers from this pool may be submitted only to queues of this family.
    poolInfo.queueFamilyIndex = queue->familyIndex;
    VkResult result = vkCreateCommandPool(device, &poolInfo, nullptr, &commandPool);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkCreateCommandPool", result);
        // The null handle tells the destructor that there is no pool to destroy. No command buffer
        // is allocated in this case, so the list cannot record.
        commandPool = VK_NULL_HANDLE;
        return;
    }
    VkCommandBufferAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocateInfo.commandPool = commandPool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    result = vkAllocateCommandBuffers(device, &allocateInfo, &vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkAllocateCommandBuffers", result);
        // The pool stays alive here; the destructor skips the buffer and still destroys the pool.
        vk = VK_NULL_HANDLE;
    }
}

// The GPU must have finished with the command buffer by now, since Vulkan forbids freeing one that
// is still pending. The buffer goes before the pool it came from.
VulkanCommandList::~VulkanCommandList() {
    VkDevice device = commandQueue->device->vk;
    if (vk != VK_NULL_HANDLE) {
        vkFreeCommandBuffers(device, commandPool, 1, &vk);
    }
    if (commandPool != VK_NULL_HANDLE) {
        vkDestroyCommandPool(device, commandPool, nullptr);
    }
}

// ---------------------------------------------------------------- recording

void VulkanCommandList::begin() {
    // Throws away the previous recording. The buffer must not be pending on the GPU, so the caller
    // has to wait for its last submission before beginning again.
    vkResetCommandBuffer(vk, 0);
    VkCommandBufferBeginInfo beginInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    // Each recording is submitted at most once; to run the same work again it has to be recorded
    // again.
    beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VkResult result = vkBeginCommandBuffer(vk, &beginInfo);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkBeginCommandBuffer", result);
    }
}

// Closes an open render pass first, because a command buffer cannot be ended inside one. Once the
// buffer has ended, the framebuffer and layouts are forgotten: bindings do not carry over between
// recordings, so the next one must set them anew.
void VulkanCommandList::end() {
    endActiveRenderPass();
    VkResult result = vkEndCommandBuffer(vk);
    if (result != VK_SUCCESS) {
        reportVulkanFailure("vkEndCommandBuffer", result);
        return;
    }
    targetFramebuffer = nullptr;
    activeComputePipelineLayout = nullptr;
    activeGraphicsPipelineLayout = nullptr;
    activeRaytracingPipelineLayout = nullptr;
}

// Opens a render pass on the target framebuffer if none is open, and is called right before draws
// and clears. Consecutive draws thus share one pass. Without a target it does nothing, so a
// framebuffer has to be set before drawing.
void VulkanCommandList::checkActiveRenderPass() {
    if (activeRenderPass != VK_NULL_HANDLE || targetFramebuffer == nullptr) {
        return;
    }
    // No clear values are supplied, so the render pass must not have attachments that are cleared
    // on load. Clears are recorded inside the pass by clearAttachment() instead.
    VkRenderPassBeginInfo beginInfo = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    beginInfo.renderPass = targetFramebuffer->renderPass;
    beginInfo.framebuffer = targetFramebuffer->vk;
    beginInfo.renderArea = {{0, 0}, {targetFramebuffer->width, targetFramebuffer->height}};
    vkCmdBeginRenderPass(vk, &beginInfo, VK_SUBPASS_CONTENTS_INLINE);
    // Marks the pass as open. A non-null value is what endActiveRenderPass() goes by, so it has to
    // change together with the begin and end commands.
    activeRenderPass = targetFramebuffer->renderPass;
}

// Closes the open pass, if there is one, and may be called at any time while recording. The target
// framebuffer is kept, so the next draw or clear reopens a pass on it without another
// setFramebuffer().
void VulkanCommandList::endActiveRenderPass() {
    if (activeRenderPass != VK_NULL_HANDLE) {
        vkCmdEndRenderPass(vk);
        activeRenderPass = VK_NULL_HANDLE;
    }
}

// Moves resources to new stages and textures to new layouts with a single pipeline barrier. The
// old state comes from the resource objects and is overwritten while recording, not when the GPU
// runs the commands. Lists that touch the same resource must therefore be submitted in the order
// they were recorded, or the old layouts given to Vulkan will not match.
void VulkanCommandList::barriers(RenderBarrierStages stages, const RenderBufferBarrier *bufferBarriers, uint32_t bufferBarriersCount,
                                 const RenderTextureBarrier *textureBarriers, uint32_t textureBarriersCount) {
    if (bufferBarriersCount == 0 && textureBarriersCount == 0) {
        return;
    }
    // The barriers are meant for work outside a pass: inside one, Vulkan allows only barriers that
    // the render pass declared as self-dependencies, and layout changes not at all.
    endActiveRenderPass();

    // The scratch vectors keep their capacity between calls, so steady recording does not allocate
    // each time. Being thread-local, they are not shared by lists recorded on different threads,
    // and Vulkan reads the arrays before the command returns.
    thread_local std::vector<VkBufferMemoryBarrier> bufferScratch;
    thread_local std::vector<VkImageMemoryBarrier> imageScratch;
    bufferScratch.clear();
    imageScratch.clear();

    const RenderDeviceCapabilities &capabilities = commandQueue->device->capabilities;
    const bool geometry = capabilities.geometryShader;
    const bool raytracing = capabilities.raytracing;
    // Bottom of pipe here and top of pipe below add no real waiting of their own. They keep both
    // masks non-zero when the new stages, or the stages stored on the resources, are empty.
    const VkPipelineStageFlags dstStages = toVkPipelineStages(stages, geometry, raytracing) | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    VkPipelineStageFlags srcStages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    // Access is not narrowed to what each stage does: every earlier write is made available and
    // made visible to all reads and writes of the destination stages.
    const VkAccessFlags access = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

    for (uint32_t i = 0; i < bufferBarriersCount; i++) {
        VulkanBuffer *buffer = static_cast<VulkanBuffer *>(bufferBarriers[i].buffer);
        VkBufferMemoryBarrier barrier = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
        barrier.srcAccessMask = access;
        barrier.dstAccessMask = access;
        // Ignored on both sides means that no queue family ownership is transferred; the barrier
        // only orders work.
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.buffer = buffer->vk;
        barrier.offset = 0;
        barrier.size = buffer->desc.size;
        bufferScratch.push_back(barrier);
        // The source stages gather over all resources of the call. If one buffer was last used by
        // COPY and another by COMPUTE, the one barrier waits for both.
        srcStages |= toVkPipelineStages(buffer->barrierStages, geometry, raytracing);
        buffer->barrierStages = stages;
    }

    for (uint32_t i = 0; i < textureBarriersCount; i++) {
        VulkanTexture *texture = static_cast<VulkanTexture *>(textureBarriers[i].texture);
        VkImageMemoryBarrier barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        barrier.srcAccessMask = access;
        barrier.dstAccessMask = access;
        // The old layout must be read before the new one is stored on the texture further down; in
        // the other order the transition would go from the new layout to itself.
        barrier.oldLayout = toVk(texture->textureLayout);
        barrier.newLayout = toVk(textureBarriers[i].layout);
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = texture->vk;
        // Covers all mip levels and array layers, since a texture has one tracked layout for the
        // whole of it. Single subresources cannot be moved on their own.
        barrier.subresourceRange = {texture->barrierAspect(), 0, texture->desc.mipLevels, 0, texture->desc.arraySize};
        imageScratch.push_back(barrier);
        srcStages |= toVkPipelineStages(texture->barrierStages, geometry, raytracing);
        texture->textureLayout = textureBarriers[i].layout;
        texture->barrierStages = stages;
    }

    vkCmdPipelineBarrier(vk, srcStages, dstStages, 0, 0, nullptr, static_cast<uint32_t>(bufferScratch.size()), bufferScratch.data(),
                         static_cast<uint32_t>(imageScratch.size()), imageScratch.data());
}

void VulkanCommandList::dispatch(uint32_t x, uint32_t y, uint32_t z) {
    // Vulkan dispatches only outside a render pass.
    endActiveRenderPass();
    vkCmdDispatch(vk, x, y, z);
}

void VulkanCommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                                  const RenderShaderBindingGroupsInfo &shaderBindingGroupsInfo) {
    if (!commandQueue->device->capabilities.raytracing || shaderBindingTable.ref == nullptr) {
        return;
    }
    // Vulkan traces only outside a render pass.
    endActiveRenderPass();
    // The table's start is its buffer's device address plus the reference's offset, and each
    // group's offset counts from there. With a buffer at 4096, a reference offset of 256 and a
    // group offset of 64, the group's records begin at 4416.
    const VkDeviceAddress tableAddress = shaderBindingTable.ref->getDeviceAddress() + shaderBindingTable.offset;
    auto region = [tableAddress](const RenderShaderBindingGroupInfo &info) {
        return VkStridedDeviceAddressRegionKHR{tableAddress + info.offset, info.stride, info.size};
    };
    VkStridedDeviceAddressRegionKHR rayGen = region(shaderBindingGroupsInfo.rayGen);
    // One ray-generation record is traced: Vulkan wants its region exactly one
    // stride long.
    rayGen.size = rayGen.stride;
    const VkStridedDeviceAddressRegionKHR miss = region(shaderBindingGroupsInfo.miss);
    const VkStridedDeviceAddressRegionKHR hitGroup = region(shaderBindingGroupsInfo.hitGroup);
    const VkStridedDeviceAddressRegionKHR callable = region(shaderBindingGroupsInfo.callable);
    vkCmdTraceRaysKHR(vk, &rayGen, &miss, &hitGroup, &callable, width, height, depth);
}

// Relies on a framebuffer, a graphics pipeline and its bindings having been set earlier in the
// same recording. The pass is opened here if an earlier command closed it.
void VulkanCommandList::drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                                      uint32_t startInstanceLocation) {
    checkActiveRenderPass();
    vkCmdDraw(vk, vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

void VulkanCommandList::drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                                             int32_t baseVertexLocation, uint32_t startInstanceLocation) {
    checkActiveRenderPass();
    vkCmdDrawIndexed(vk, indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation, startInstanceLocation);
}

// Picks the bind point and the concrete class from the type tag, so the tag must agree with the
// object's real class. The three bind points are independent in Vulkan: binding a compute pipeline
// leaves the graphics one in place. Layouts are not taken from the pipeline and are set by their
// own calls.
void VulkanCommandList::setPipeline(const RenderPipeline *pipeline) {
    const VulkanPipeline *vulkanPipeline = static_cast<const VulkanPipeline *>(pipeline);
    switch (vulkanPipeline->type) {
    case VulkanPipeline::Type::COMPUTE:
        vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_COMPUTE, static_cast<const VulkanComputePipeline *>(pipeline)->vk);
        break;
    case VulkanPipeline::Type::GRAPHICS:
        vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_GRAPHICS, static_cast<const VulkanGraphicsPipeline *>(pipeline)->vk);
        break;
    case VulkanPipeline::Type::RAYTRACING:
        vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, static_cast<const VulkanRaytracingPipeline *>(pipeline)->vk);
        break;
    default:
        break;
    }
}

// Records no command. The pointer is kept until end() succeeds or another layout is set, so the
// layout object must stay alive while push constants and descriptor sets are being recorded with
// it.
void VulkanCommandList::setComputePipelineLayout(const RenderPipelineLayout *pipelineLayout) {
    activeComputePipelineLayout = static_cast<const VulkanPipelineLayout *>(pipelineLayout);
}

void VulkanCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout *pipelineLayout) {
    activeGraphicsPipelineLayout = static_cast<const VulkanPipelineLayout *>(pipelineLayout);
}

void VulkanCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout *pipelineLayout) {
    activeRaytracingPipelineLayout = static_cast<const VulkanPipelineLayout *>(pipelineLayout);
}

// Shared by the three bind points. The offset counts from the start of the chosen range, and a
// size of 0 stands for the range's full size. For a range at offset 64 with size 32, offset 16 and
// size 8 write bytes 80 to 87, while offset 0 and size 0 write bytes 64 to 95. The layout must not
// be null, and rangeIndex is not checked against the number of ranges.
void VulkanCommandList::setPushConstants(const VulkanPipelineLayout *pipelineLayout, VkShaderStageFlags bindPointStages, uint32_t rangeIndex,
                                         const void *data, uint32_t offset, uint32_t size) {
    const VkPushConstantRange &range = pipelineLayout->pushConstantRanges[rangeIndex];
    // Stages outside the bind point are masked off, so a range declared for compute and graphics
    // is updated only for the stages of the calling setter.
    vkCmdPushConstants(vk, pipelineLayout->vk, range.stageFlags & bindPointStages, range.offset + offset, size != 0 ? size : range.size, data);
}

void VulkanCommandList::setComputePushConstants(uint32_t rangeIndex, const void *data, uint32_t offset, uint32_t size) {
    setPushConstants(activeComputePipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, rangeIndex, data, offset, size);
}

void VulkanCommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void *data, uint32_t offset, uint32_t size) {
    setPushConstants(activeGraphicsPipelineLayout, VK_SHADER_STAGE_ALL_GRAPHICS, rangeIndex, data, offset, size);
}

void VulkanCommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void *data, uint32_t offset, uint32_t size) {
    const VkShaderStageFlags rayTracingStages = VK_SHADER_STAGE_RAYGEN_BIT_KHR | VK_SHADER_STAGE_ANY_HIT_BIT_KHR |
                                                VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR | VK_SHADER_STAGE_MISS_BIT_KHR |
                                                VK_SHADER_STAGE_INTERSECTION_BIT_KHR | VK_SHADER_STAGE_CALLABLE_BIT_KHR;
    setPushConstants(activeRaytracingPipelineLayout, rayTracingStages, rangeIndex, data, offset, size);
}

// Binds one set at setIndex with no dynamic offsets. The layout is the one remembered for the bind
// point and must be compatible with the pipeline that later draws or dispatches, or Vulkan treats
// the set as not bound.
void VulkanCommandList::setDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout *pipelineLayout,
                                         const RenderDescriptorSet *descriptorSet, uint32_t setIndex) {
    VkDescriptorSet set = static_cast<const VulkanDescriptorSet *>(descriptorSet)->vk;
    vkCmdBindDescriptorSets(vk, bindPoint, pipelineLayout->vk, setIndex, 1, &set, 0, nullptr);
}

void VulkanCommandList::setComputeDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) {
    setDescriptorSet(VK_PIPELINE_BIND_POINT_COMPUTE, activeComputePipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setGraphicsDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) {
    setDescriptorSet(VK_PIPELINE_BIND_POINT_GRAPHICS, activeGraphicsPipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setRaytracingDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) {
    setDescriptorSet(VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, activeRaytracingPipelineLayout, descriptorSet, setIndex);
}

// A null view leaves the index buffer bound earlier in place. The view's format has to be one that
// toVkIndexType() knows.
void VulkanCommandList::setIndexBuffer(const RenderIndexBufferView *view) {
    if (view == nullptr) {
        return;
    }
    VkBuffer buffer = view->buffer.ref != nullptr ? asBuffer(view->buffer.ref)->vk : VK_NULL_HANDLE;
    vkCmdBindIndexBuffer(vk, buffer, view->buffer.offset, toVkIndexType(view->format));
}

// Binds viewCount consecutive slots from startSlot on. Each view adds exactly one buffer and one
// offset, so both arrays keep the length that Vulkan is told. The input slots are not needed, as
// strides are not passed with this command.
void VulkanCommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView *views, uint32_t viewCount, const RenderInputSlot *) {
    if (views == nullptr || viewCount == 0) {
        return;
    }
    thread_local std::vector<VkBuffer> bufferScratch;
    thread_local std::vector<VkDeviceSize> offsetScratch;
    bufferScratch.clear();
    offsetScratch.clear();
    const VulkanDevice *device = commandQueue->device;
    for (uint32_t i = 0; i < viewCount; i++) {
        const RenderBufferReference &reference = views[i].buffer;
        // A slot without a buffer may be bound as a null handle only when the device supports null
        // descriptors. Otherwise the device's own null buffer takes the slot, if it was created.
        if (reference.ref != nullptr) {
            bufferScratch.push_back(asBuffer(reference.ref)->vk);
        } else if (!device->nullDescriptorSupported && device->nullBuffer != nullptr) {
            bufferScratch.push_back(asBuffer(device->nullBuffer.get())->vk);
        } else {
            bufferScratch.push_back(VK_NULL_HANDLE);
        }
        offsetScratch.push_back(reference.offset);
    }
    vkCmdBindVertexBuffers(vk, startSlot, viewCount, bufferScratch.data(), offsetScratch.data());
}

// Replaces the viewports from index 0 up to count; a count of zero changes nothing. The usual
// single viewport is built on the stack and skips the scratch vector.
void VulkanCommandList::setViewports(const RenderViewport *viewports, uint32_t count) {
    // Compares sizes only, as a guard against one struct gaining a field. The values are still
    // copied member by member, so the order of fields need not match.
    static_assert(sizeof(RenderViewport) == sizeof(VkViewport));
    if (count == 0) {
        return;
    }
    if (count == 1) {
        const VkViewport viewport = {viewports[0].x, viewports[0].y, viewports[0].width, viewports[0].height, viewports[0].minDepth,
                                     viewports[0].maxDepth};
        vkCmdSetViewport(vk, 0, 1, &viewport);
        return;
    }
    thread_local std::vector<VkViewport> viewportScratch;
    viewportScratch.clear();
    for (uint32_t i = 0; i < count; i++) {
        viewportScratch.push_back({viewports[i].x, viewports[i].y, viewports[i].width, viewports[i].height, viewports[i].minDepth,
                                   viewports[i].maxDepth});
    }
    vkCmdSetViewport(vk, 0, count, viewportScratch.data());
}

// Works like setViewports(), with each rectangle turned from edges into offset and extent by
// toVk().
void VulkanCommandList::setScissors(const RenderRect *scissorRects, uint32_t count) {
    if (count == 0) {
        return;
    }
    if (count == 1) {
        const VkRect2D scissor = toVk(scissorRects[0]);
        vkCmdSetScissor(vk, 0, 1, &scissor);
        return;
    }
    thread_local std::vector<VkRect2D> scissorScratch;
    scissorScratch.clear();
    for (uint32_t i = 0; i < count; i++) {
        scissorScratch.push_back(toVk(scissorRects[i]));
    }
    vkCmdSetScissor(vk, 0, count, scissorScratch.data());
}

// Ends the pass on the old target and only remembers the new one, so switching framebuffers
// without drawing begins no pass. Null is allowed and leaves the list without a target. The
// framebuffer must stay alive while it is the target.
void VulkanCommandList::setFramebuffer(const RenderFramebuffer *framebuffer) {
    endActiveRenderPass();
    targetFramebuffer = static_cast<const VulkanFramebuffer *>(framebuffer);
}

// Takes effect only with pipelines that declare depth bias as dynamic state; others use the values
// they were created with.
void VulkanCommandList::setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) {
    vkCmdSetDepthBias(vk, depthBias, depthBiasClamp, slopeScaledDepthBias);
}

// Common end of the colour and depth-stencil clears; without a target framebuffer it does nothing.
// vkCmdClearAttachments is valid only inside a render pass, so the pass is opened first. As part
// of the pass, the clear keeps its order with the draws around it.
void VulkanCommandList::clearAttachment(const VkClearAttachment &attachment, const RenderRect *clearRects, uint32_t clearRectsCount) {
    if (targetFramebuffer == nullptr) {
        return;
    }
    checkActiveRenderPass();
    thread_local std::vector<VkClearRect> rectScratch;
    clearCommonRectVector(targetFramebuffer->getWidth(), targetFramebuffer->getHeight(), clearRects, clearRectsCount, rectScratch);
    vkCmdClearAttachments(vk, 1, &attachment, static_cast<uint32_t>(rectScratch.size()), rectScratch.data());
}

void VulkanCommandList::clearColor(uint32_t attachmentIndex, RenderColor color, const RenderRect *clearRects, uint32_t clearRectsCount) {
    VkClearAttachment attachment = {};
    attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    // This is the index into the subpass's colour attachments, not an index into some list of
    // textures.
    attachment.colorAttachment = attachmentIndex;
    attachment.clearValue.color.float32[0] = color.r;
    attachment.clearValue.color.float32[1] = color.g;
    attachment.clearValue.color.float32[2] = color.b;
    attachment.clearValue.color.float32[3] = color.a;
    clearAttachment(attachment, clearRects, clearRectsCount);
}

// Clears either aspect or both with one command. The aspect mask is built up from the two flags,
// and the value of an aspect that is not selected is ignored. At least one flag should be set,
// because Vulkan does not accept an empty mask.
void VulkanCommandList::clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                          const RenderRect *clearRects, uint32_t clearRectsCount) {
    VkClearAttachment attachment = {};
    if (clearDepth) attachment.aspectMask |= VK_IMAGE_ASPECT_DEPTH_BIT;
    if (clearStencil) attachment.aspectMask |= VK_IMAGE_ASPECT_STENCIL_BIT;
    attachment.clearValue.depthStencil = {depthValue, stencilValue};
    clearAttachment(attachment, clearRects, clearRectsCount);
}

void VulkanCommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) {
    endActiveRenderPass();
    // The source offset comes first in VkBufferCopy, the reverse of this method's parameter order.
    // Neither the size nor the offsets are checked against the buffers, and Vulkan requires the
    // size to be greater than zero.
    const VkBufferCopy region = {srcBuffer.offset, dstBuffer.offset, size};
    vkCmdCopyBuffer(vk, asBuffer(srcBuffer.ref)->vk, asBuffer(dstBuffer.ref)->vk, 1, &region);
}

void VulkanCommandList::copyBuffer(const RenderBuffer *dstBuffer, const RenderBuffer *srcBuffer) {
    endActiveRenderPass();
    // Never read or write past either buffer.
    const VkBufferCopy region = {0, 0, std::min(asBuffer(dstBuffer)->desc.size, asBuffer(srcBuffer)->desc.size)};
    vkCmdCopyBuffer(vk, asBuffer(srcBuffer)->vk, asBuffer(dstBuffer)->vk, 1, &region);
}

// Chooses the Vulkan command from the types of the two locations: footprint to texture, texture to
// footprint, or texture to texture for what remains. No barriers are recorded here. The layouts
// handed to Vulkan are the tracked ones, so barriers() must already have moved each texture to a
// layout that allows the copy.
void VulkanCommandList::copyTextureRegion(const RenderTextureCopyLocation &dstLocation, const RenderTextureCopyLocation &srcLocation,
                                          uint32_t dstX, uint32_t dstY, uint32_t dstZ, const RenderBox *srcBox) {
    endActiveRenderPass();
    if (dstLocation.type == RenderTextureCopyType::SUBRESOURCE && srcLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
        const VulkanTexture *dst = asTexture(dstLocation.texture);
        // On this path the size comes from the footprint and srcBox is not looked at.
        const VkBufferImageCopy region =
            toVkBufferImageCopy(dstLocation, srcLocation, dst->desc.format, dst->imageSubresourceRange.aspectMask, dstX, dstY, dstZ);
        vkCmdCopyBufferToImage(vk, asBuffer(srcLocation.buffer)->vk, dst->vk, toVk(dst->textureLayout), 1, &region);
        return;
    }
    if (dstLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT && srcLocation.type == RenderTextureCopyType::SUBRESOURCE) {
        // The way back: a texture region read into a buffer laid out as the
        // footprint says, from the box's corner (or the origin).
        const VulkanTexture *src = asTexture(srcLocation.texture);
        int32_t x = 0, y = 0, z = 0;
        if (srcBox != nullptr) {
            x = srcBox->left;
            y = srcBox->top;
            z = srcBox->front;
        }
        // Texture and footprint swap places in this call, so the box's corner lands in the image
        // offset. The extent again comes from the footprint; the far edges of the box and dstX,
        // dstY and dstZ play no part.
        const VkBufferImageCopy region = toVkBufferImageCopy(srcLocation, dstLocation, src->desc.format, src->imageSubresourceRange.aspectMask,
                                                             uint32_t(x), uint32_t(y), uint32_t(z));
        vkCmdCopyImageToBuffer(vk, src->vk, toVk(src->textureLayout), asBuffer(dstLocation.buffer)->vk, 1, &region);
        return;
    }

    const VulkanTexture *dst = asTexture(dstLocation.texture);
    const VulkanTexture *src = asTexture(srcLocation.texture);
    VkImageCopy region = {};
    region.srcSubresource = {src->barrierAspect(), srcLocation.subresource.mipLevel, srcLocation.subresource.arrayIndex, 1};
    region.dstSubresource = {dst->barrierAspect(), dstLocation.subresource.mipLevel, dstLocation.subresource.arrayIndex, 1};
    region.dstOffset = {static_cast<int32_t>(dstX), static_cast<int32_t>(dstY), static_cast<int32_t>(dstZ)};
    if (srcBox != nullptr) {
        region.srcOffset = {srcBox->left, srcBox->top, srcBox->front};
        // The extent is the difference of the box's edges: left 16 and right 48 copy 32 texels.
        // The far edges are exclusive and must lie beyond the near ones, as the casts would wrap a
        // negative size.
        region.extent = {static_cast<uint32_t>(srcBox->right - srcBox->left), static_cast<uint32_t>(srcBox->bottom - srcBox->top),
                         static_cast<uint32_t>(srcBox->back - srcBox->front)};
    } else {
        region.srcOffset = {0, 0, 0};
        region.extent = {src->desc.width, src->desc.height, src->desc.depth};
    }
    vkCmdCopyImage(vk, src->vk, toVk(src->textureLayout), dst->vk, toVk(dst->textureLayout), 1, &region);
}

// Copies array layer 0 of every mip level the destination has, with one region per level. The
// source must have at least as many levels, each at least as large, because counts and extents are
// taken from the destination. Both textures must already be in layouts fit for copying.
void VulkanCommandList::copyTexture(const RenderTexture *dstTexture, const RenderTexture *srcTexture) {
    endActiveRenderPass();
    const VulkanTexture *dst = asTexture(dstTexture);
    const VulkanTexture *src = asTexture(srcTexture);
    thread_local std::vector<VkImageCopy> regionScratch;
    regionScratch.clear();
    // Level 7 of a 256 x 64 texture shows why the extent is clamped: 256 >> 7 is 2, but 64 >> 7 is
    // 0, and a mip level is never smaller than 1.
    for (uint32_t level = 0; level < dst->desc.mipLevels; level++) {
        VkImageCopy region = {};
        region.srcSubresource = {src->barrierAspect(), level, 0, 1};
        region.dstSubresource = {dst->barrierAspect(), level, 0, 1};
        // Each level has its own extent.
        region.extent = {std::max(dst->desc.width >> level, 1u), std::max(dst->desc.height >> level, 1u),
                         std::max(dst->desc.depth >> level, 1u)};
        regionScratch.push_back(region);
    }
    vkCmdCopyImage(vk, src->vk, toVk(src->textureLayout), dst->vk, toVk(dst->textureLayout), static_cast<uint32_t>(regionScratch.size()),
                   regionScratch.data());
}

// With no rectangle given, the area resolved starts at the origin and has the destination's size.
void VulkanCommandList::resolveTexture(const RenderTexture *dstTexture, const RenderTexture *srcTexture) {
    resolveTextureRegion(dstTexture, 0, 0, srcTexture, nullptr, RenderResolveMode::AVERAGE);
}

// Resolves a multisampled source into a single-sampled destination, which is what
// vkCmdResolveImage requires of the two images. The rectangle is given in source texels, and dstX
// and dstY say where its corner lands. As with the copies, the tracked layouts are used and must
// have been set by barriers() before.
void VulkanCommandList::resolveTextureRegion(const RenderTexture *dstTexture, uint32_t dstX, uint32_t dstY, const RenderTexture *srcTexture,
                                             const RenderRect *srcRect, RenderResolveMode resolveMode) {
    endActiveRenderPass();
    const VulkanTexture *dst = asTexture(dstTexture);
    const VulkanTexture *src = asTexture(srcTexture);
    VkRect2D rect = {{0, 0}, {dst->desc.width, dst->desc.height}};
    if (srcRect != nullptr) {
        rect = toVk(*srcRect);
    }
    thread_local std::vector<VkImageResolve> regionScratch;
    regionScratch.clear();
    for (uint32_t level = 0; level < dst->desc.mipLevels; level++) {
        VkImageResolve region = {};
        region.srcSubresource = {src->barrierAspect(), level, 0, 1};
        region.srcOffset = {rect.offset.x, rect.offset.y, 0};
        region.dstSubresource = {dst->barrierAspect(), level, 0, 1};
        region.dstOffset = {static_cast<int32_t>(dstX), static_cast<int32_t>(dstY), 0};
        region.extent = {rect.extent.width, rect.extent.height, dst->desc.depth};
        regionScratch.push_back(region);
    }
    vkCmdResolveImage(vk, src->vk, toVk(src->textureLayout), dst->vk, toVk(dst->textureLayout), static_cast<uint32_t>(regionScratch.size()),
                      regionScratch.data());
}

// Records a full build of a bottom-level structure from geometry records prepared earlier. Nothing
// is recorded without raytracing support, a created destination or a scratch buffer. The command
// only references the scratch and geometry memory by address, so those buffers must live until the
// GPU has run the build.
void VulkanCommandList::buildBottomLevelAS(const RenderAccelerationStructure *dstAccelerationStructure, RenderBufferReference scratchBuffer,
                                           const RenderBottomLevelASBuildInfo &buildInfo) {
    const VulkanAccelerationStructure *destination = static_cast<const VulkanAccelerationStructure *>(dstAccelerationStructure);
    if (!commandQueue->device->capabilities.raytracing || destination == nullptr || destination->vk == VK_NULL_HANDLE ||
        scratchBuffer.ref == nullptr) {
        return;
    }
    endActiveRenderPass();

    // The geometry records are copied out of the byte vector, and never more
    // of them than it and the primitive counts hold.
    thread_local std::vector<VkAccelerationStructureGeometryKHR> geometryScratch;
    thread_local std::vector<VkAccelerationStructureBuildRangeInfoKHR> rangeScratch;
    // The smallest of the three counts wins: a meshCount of 4 with bytes for 3 records and 5
    // primitive counts builds 3 meshes.
    const size_t meshCount = std::min<size_t>({buildInfo.meshCount, buildInfo.buildData.size() / sizeof(VkAccelerationStructureGeometryKHR),
                                               buildInfo.meshPrimitiveCounts.size()});
    geometryScratch.resize(meshCount);
    rangeScratch.clear();
    for (size_t i = 0; i < meshCount; i++) {
        // The bytes are copied rather than cast in place, since a byte vector promises no
        // alignment for the Vulkan struct.
        memcpy(&geometryScratch[i], buildInfo.buildData.data() + i * sizeof(VkAccelerationStructureGeometryKHR),
               sizeof(VkAccelerationStructureGeometryKHR));
        // Both extension chains are cut, because a pointer stored among the bytes may no longer
        // point at anything alive by the time the driver would follow it.
        geometryScratch[i].pNext = nullptr;
        geometryScratch[i].geometry.triangles.pNext = nullptr;
        // One range per geometry, in the same order: the primitive count first, then zero for the
        // primitive offset, first vertex and transform offset.
        rangeScratch.push_back({buildInfo.meshPrimitiveCounts[i], 0, 0, 0});
    }

    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    geometryInfo.flags = toVkBuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.dstAccelerationStructure = destination->vk;
    geometryInfo.geometryCount = static_cast<uint32_t>(meshCount);
    geometryInfo.pGeometries = geometryScratch.data();
    geometryInfo.scratchData.deviceAddress = scratchBuffer.ref->getDeviceAddress() + scratchBuffer.offset;
    // Vulkan expects one pointer per build, each leading to as many ranges as that build has
    // geometries. There is one build here, so the address of this single pointer is passed.
    const VkAccelerationStructureBuildRangeInfoKHR *ranges = rangeScratch.data();
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &geometryInfo, &ranges);
}

// Records a full build of a top-level structure over the instances in instancesBuffer, with the
// same early exits as the bottom-level build plus one for a missing instance buffer. The
// bottom-level structures the instances refer to must be built first, with a barrier between, as
// none is recorded here.
void VulkanCommandList::buildTopLevelAS(const RenderAccelerationStructure *dstAccelerationStructure, RenderBufferReference scratchBuffer,
                                        RenderBufferReference instancesBuffer, const RenderTopLevelASBuildInfo &buildInfo) {
    const VulkanAccelerationStructure *destination = static_cast<const VulkanAccelerationStructure *>(dstAccelerationStructure);
    if (!commandQueue->device->capabilities.raytracing || destination == nullptr || destination->vk == VK_NULL_HANDLE ||
        scratchBuffer.ref == nullptr || instancesBuffer.ref == nullptr) {
        return;
    }
    endActiveRenderPass();

    VkAccelerationStructureGeometryKHR geometry = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    // The buffer holds the instance records themselves, one after another, rather than an array of
    // addresses to them.
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    geometry.geometry.instances.data.deviceAddress = instancesBuffer.ref->getDeviceAddress() + instancesBuffer.offset;

    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    geometryInfo.flags = toVkBuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.dstAccelerationStructure = destination->vk;
    geometryInfo.geometryCount = 1;
    geometryInfo.pGeometries = &geometry;
    geometryInfo.scratchData.deviceAddress = scratchBuffer.ref->getDeviceAddress() + scratchBuffer.offset;
    // A top-level build has exactly one geometry, so the number of instances is given as the
    // primitive count of its one range.
    const VkAccelerationStructureBuildRangeInfoKHR range = {buildInfo.instanceCount, 0, 0, 0};
    const VkAccelerationStructureBuildRangeInfoKHR *ranges = &range;
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &geometryInfo, &ranges);
}

// Queries have to be reset before they are written again, so this comes before the
// writeTimestamp() calls that use the same indices.
void VulkanCommandList::resetQueryPool(const RenderQueryPool *queryPool, uint32_t queryFirstIndex, uint32_t queryCount) {
    // Query resets are outside render passes too.
    endActiveRenderPass();
    vkCmdResetQueryPool(vk, static_cast<const VulkanQueryPool *>(queryPool)->vk, queryFirstIndex, queryCount);
}

// Leaves an open render pass alone, since timestamps may be written inside one. At the bottom of
// the pipe the time is taken after all earlier commands have finished, so the difference of two
// timestamps spans the work recorded between them.
void VulkanCommandList::writeTimestamp(const RenderQueryPool *queryPool, uint32_t queryIndex) {
    vkCmdWriteTimestamp(vk, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, static_cast<const VulkanQueryPool *>(queryPool)->vk, queryIndex);
}

} // namespace rhi
