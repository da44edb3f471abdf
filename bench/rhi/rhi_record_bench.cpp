// Recording 1,000 draws: through rhi, and the same Vulkan commands by hand.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "rhi/rhi_builders.h"
#include "rhi_vulkan.h"
#include "triangle_ps.spv.h"
#include "triangle_vs.spv.h"

using namespace rhi;

namespace {

// Compares two ways of recording the same render pass; nothing recorded is submitted to a queue. A
// Scene built on first use owns the device, target, pipeline and vertex buffer, and both
// benchmarks share it. The raw benchmark unwraps the rhi objects to their Vulkan handles, so both
// bind the same pipeline and buffer, but it records into a command buffer from its own pool. Both
// must test the device before using the scene, because set-up can stop early and leave members
// null.
constexpr uint32_t DrawCount = 1000;
// Width and height of the target, viewport, scissor and render area alike; Vulkan requires the
// render area to stay inside the framebuffer.
constexpr uint32_t Size = 64;

// Members are destroyed in reverse order of declaration, so everything made from the device goes
// before it, and the interface goes last. New device objects belong below the device.
struct Scene {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderTexture> target;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderShader> vertexShader, pixelShader;
    std::unique_ptr<RenderPipeline> pipeline;
    std::unique_ptr<RenderBuffer> vertexBuffer;
    // A plain handle that no smart pointer frees; the destructor destroys it, and null means it
    // was not created.
    VkCommandPool rawPool = VK_NULL_HANDLE;
    // Allocated from rawPool and freed together with it, so it needs no release of its own.
    VkCommandBuffer raw = VK_NULL_HANDLE;
    // The 8 is the size of one R32G32_FLOAT position, two floats of 4 bytes. Pipeline creation and
    // setVertexBuffers both take this member's address, so they agree on the layout.
    RenderInputSlot slot = {0, 8, RenderInputSlotClassification::PER_VERTEX_DATA};

    // Each step uses objects made by the steps before it, so the order matters. A missing
    // interface or device returns false at once, with the later members still null.
    bool setUp() {
        renderInterface = CreateVulkanInterface(nullptr);
        if (renderInterface == nullptr) return false;
        device = renderInterface->createDevice("");
        if (device == nullptr) return false;
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        target = device->createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
        // The description points at this array, which must outlive the createFramebuffer call; the
        // texture stays owned by target.
        const RenderTexture *targets[] = {target.get()};
        RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = targets;
        framebufferDesc.colorAttachmentsCount = 1;
        framebuffer = device->createFramebuffer(framebufferDesc);
        RenderPipelineLayoutBuilder builder;
        builder.begin();
        // The 16 bytes hold the four floats of Color. The raw benchmark pushes the same range with
        // the fragment stage bit, which must match this declaration.
        builder.addPushConstant({0, 0, 0, 16, RenderShaderStageFlag::PIXEL});
        builder.end();
        layout = builder.create(device.get());
        vertexShader = device->createShader(TriangleVS, sizeof(TriangleVS), "VSMain", RenderShaderFormat::SPIRV);
        pixelShader = device->createShader(TrianglePS, sizeof(TrianglePS), "PSMain", RenderShaderFormat::SPIRV);
        const RenderInputElement element = {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0};
        RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = layout.get();
        desc.vertexShader = vertexShader.get();
        desc.pixelShader = pixelShader.get();
        // Has to equal the format the target was created with, or the pipeline would not fit the
        // framebuffer's render pass.
        desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
        desc.renderTargetCount = 1;
        desc.inputSlots = &slot;
        desc.inputSlotsCount = 1;
        desc.inputElements = &element;
        desc.inputElementsCount = 1;
        pipeline = device->createGraphicsPipeline(desc);
        // Room for eight 8-byte vertices, of which each draw names three.
        vertexBuffer = device->createBuffer(RenderBufferDesc::DefaultBuffer(64, RenderBufferFlag::VERTEX));

        // The downcast holds because the device came from the Vulkan interface.
        VulkanDevice *vulkanDevice = static_cast<VulkanDevice *>(device.get());
        VkCommandPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        // Without this flag Vulkan does not allow a single command buffer to be reset, which the
        // raw benchmark does in each iteration.
        poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        poolInfo.queueFamilyIndex = vulkanDevice->queueFamilyIndices[0];
        vkCreateCommandPool(vulkanDevice->vk, &poolInfo, nullptr, &rawPool);
        VkCommandBufferAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        allocateInfo.commandPool = rawPool;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 1;
        vkAllocateCommandBuffers(vulkanDevice->vk, &allocateInfo, &raw);
        return true;
    }

    // The body runs before the members are destroyed, so the device is still alive when the pool
    // goes. The wait comes first because a pool must not be destroyed while its buffers are in
    // use, and the checks cover a set-up that stopped early.
    ~Scene() {
        if (device != nullptr && rawPool != VK_NULL_HANDLE) {
            VulkanDevice *vulkanDevice = static_cast<VulkanDevice *>(device.get());
            vkDeviceWaitIdle(vulkanDevice->vk);
            vkDestroyCommandPool(vulkanDevice->vk, rawPool, nullptr);
        }
    }
};

Scene &scene() {
    // The scene is created once and kept until the process ends. A failed set-up still returns a
    // scene, and its null device is what callers test.
    static Scene *shared = [] {
        auto *created = new Scene();
        if (!created->setUp()) {
            fprintf(stderr, "No Vulkan device for the benchmark.\n");
        }
        return created;
    }();
    return *shared;
}

const float Color[4] = {0.0f, 1.0f, 0.0f, 1.0f};

void BM_Record1000DrawsThroughRhi(benchmark::State &state) {
    Scene &s = scene();
    if (s.device == nullptr) {
        state.SkipWithError("no device");
        return;
    }
    RenderCommandList *list = s.list.get();
    for (auto _ : state) {
        list->begin();
        // The target is put in the colour-write layout before it is used as a framebuffer
        // attachment.
        RenderTextureBarrier barrier = {s.target.get(), RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        list->setFramebuffer(s.framebuffer.get());
        list->setPipeline(s.pipeline.get());
        list->setGraphicsPipelineLayout(s.layout.get());
        const RenderViewport viewport = {0, 0, float(Size), float(Size), 0, 1};
        list->setViewports(&viewport, 1);
        const RenderRect scissor = {0, 0, int32_t(Size), int32_t(Size)};
        list->setScissors(&scissor, 1);
        const RenderVertexBufferView view = {{s.vertexBuffer.get(), 0}, 64};
        list->setVertexBuffers(0, &view, 1, &s.slot);
        for (uint32_t i = 0; i < DrawCount; i++) {
            // The colour does not change, but it is pushed before each draw so that one draw costs
            // two calls, as in the raw loop.
            list->setGraphicsPushConstants(0, Color);
            list->drawInstanced(3, 1, 0, 0);
        }
        list->end();
    }
    // Items are draws, not command lists: 10 iterations count as 10,000.
    state.SetItemsProcessed(state.iterations() * DrawCount);
}

void BM_Record1000DrawsRawVulkan(benchmark::State &state) {
    Scene &s = scene();
    if (s.device == nullptr) {
        state.SkipWithError("no device");
        return;
    }
    // The handles are unwrapped before the loop, so the casts are not timed.
    const VulkanFramebuffer *framebuffer = static_cast<VulkanFramebuffer *>(s.framebuffer.get());
    const VulkanPipelineLayout *layout = static_cast<VulkanPipelineLayout *>(s.layout.get());
    const VkPipeline pipeline = static_cast<VulkanGraphicsPipeline *>(s.pipeline.get())->vk;
    const VkBuffer vertexBuffer = static_cast<VulkanBuffer *>(s.vertexBuffer.get())->vk;
    const VkImage image = static_cast<VulkanTexture *>(s.target.get())->vk;
    for (auto _ : state) {
        // Resetting is valid only while the buffer is not pending on a queue, which holds because
        // it is never submitted.
        vkResetCommandBuffer(s.raw, 0);
        VkCommandBufferBeginInfo beginInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(s.raw, &beginInfo);
        VkImageMemoryBarrier barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        barrier.srcAccessMask = barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        // Equal layouts make this a memory dependency with no layout transition.
        barrier.oldLayout = barrier.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = image;
        barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        // Recorded before the render pass begins, since barriers inside a pass are restricted to
        // dependencies the pass itself declares.
        vkCmdPipelineBarrier(s.raw, VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT, VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
        VkRenderPassBeginInfo passInfo = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
        passInfo.renderPass = framebuffer->renderPass;
        passInfo.framebuffer = framebuffer->vk;
        passInfo.renderArea = {{0, 0}, {Size, Size}};
        vkCmdBindPipeline(s.raw, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        const VkViewport viewport = {0, 0, float(Size), float(Size), 0, 1};
        vkCmdSetViewport(s.raw, 0, 1, &viewport);
        const VkRect2D scissor = {{0, 0}, {Size, Size}};
        vkCmdSetScissor(s.raw, 0, 1, &scissor);
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(s.raw, 0, 1, &vertexBuffer, &offset);
        // The state bound above carries into the pass, while the draws themselves must lie between
        // its begin and end.
        vkCmdBeginRenderPass(s.raw, &passInfo, VK_SUBPASS_CONTENTS_INLINE);
        for (uint32_t i = 0; i < DrawCount; i++) {
            vkCmdPushConstants(s.raw, layout->vk, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16, Color);
            vkCmdDraw(s.raw, 3, 1, 0, 0);
        }
        vkCmdEndRenderPass(s.raw);
        vkEndCommandBuffer(s.raw);
    }
    state.SetItemsProcessed(state.iterations() * DrawCount);
}

BENCHMARK(BM_Record1000DrawsThroughRhi)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Record1000DrawsRawVulkan)->Unit(benchmark::kMicrosecond);

} // namespace
