// Recording, submission and descriptor updates allocate nothing once warm.
// Allocations made on behalf of the Vulkan loader, driver or validation layer
// are left out (the layer allocates for its bookkeeping on every call, at
// times through the string code of this executable).

#include "fill_cs.spv.h"
#include "triangle_ps.spv.h"
#include "triangle_vs.spv.h"
#include "rhi_test_device.hpp"
#include "support/allocation_counter.hpp"

using namespace rhi;
using namespace test_support::allocation_counter;
using rhi_test::GpuTest;

namespace {

using AllocationTest = GpuTest;

// Proves that the counter sees an allocation at all; without this, the zero expected by the next
// test could also come from a counter that does not work.
TEST(AllocationCounter, CountsAllocationsOfThisExecutable) {
    counting = true;
    const uint64_t before = allocations.load();
    auto *p = new int(5);
    const uint64_t after = allocations.load();
    // Counting stops before the delete and the EXPECT, so nothing the test framework allocates
    // falls between the two readings.
    counting = false;
    delete p;
    EXPECT_EQ(after - before, 1u);
}

// Creates every object up front, then repeats one frame that records, submits and waits. Three
// frames warm things up and ten more are counted, so an allocation anywhere in the calls of the
// frame makes the test fail.
TEST_F(AllocationTest, SteadyRecordingSubmissionAndDescriptorUpdatesAllocateNothing) {
    leave_out_vulkan = true;
    constexpr uint32_t Size = 16;
    auto target = device->createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    auto sampled = device->createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM));
    // The description holds a pointer to this array, which therefore has to exist until
    // createFramebuffer has run.
    const RenderTexture *targets[] = {target.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = targets;
    framebufferDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferDesc);

    RenderDescriptorSetBase set;
    set.begin();
    // The frame passes these returned indices, not the binding numbers, to setBuffer and
    // setTexture.
    const uint32_t outputIndex = set.addReadWriteStructuredBuffer(0);
    const uint32_t textureIndex = set.addTexture(1);
    set.end();
    set.create(device);
    RenderPipelineLayoutBuilder computeLayoutBuilder;
    computeLayoutBuilder.begin();
    // Eight bytes, the size of the two 32-bit constants the frame pushes before its dispatch.
    computeLayoutBuilder.addPushConstant({0, 0, 0, 8, RenderShaderStageFlag::COMPUTE});
    computeLayoutBuilder.addDescriptorSet(set.descriptorSetDesc);
    computeLayoutBuilder.end();
    auto computeLayout = computeLayoutBuilder.create(device);
    auto computeShader = rhi_test::makeShader(device, FillCS, "CSMain");
    RenderComputePipelineDesc computeDesc;
    computeDesc.pipelineLayout = computeLayout.get();
    computeDesc.computeShader = computeShader.get();
    auto computePipeline = device->createComputePipeline(computeDesc);

    RenderPipelineLayoutBuilder graphicsLayoutBuilder;
    graphicsLayoutBuilder.begin();
    // Sixteen bytes, the size of the four-float color pushed before each pair of draws.
    graphicsLayoutBuilder.addPushConstant({0, 0, 0, 16, RenderShaderStageFlag::PIXEL});
    graphicsLayoutBuilder.end();
    auto graphicsLayout = graphicsLayoutBuilder.create(device);
    auto vertexShader = rhi_test::makeShader(device, TriangleVS, "VSMain");
    auto pixelShader = rhi_test::makeShader(device, TrianglePS, "PSMain");
    // The 8 is the size of one vertex, two floats, and agrees with the R32G32_FLOAT element below.
    const RenderInputSlot slot = {0, 8, RenderInputSlotClassification::PER_VERTEX_DATA};
    const RenderInputElement element = {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0};
    RenderGraphicsPipelineDesc graphicsDesc;
    graphicsDesc.pipelineLayout = graphicsLayout.get();
    graphicsDesc.vertexShader = vertexShader.get();
    graphicsDesc.pixelShader = pixelShader.get();
    graphicsDesc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    graphicsDesc.renderTargetCount = 1;
    graphicsDesc.inputSlots = &slot;
    graphicsDesc.inputSlotsCount = 1;
    graphicsDesc.inputElements = &element;
    graphicsDesc.inputElementsCount = 1;
    auto graphicsPipeline = device->createGraphicsPipeline(graphicsDesc);

    // Four corners of the whole viewport. The six indices make two triangles that share the edge
    // between vertices 1 and 2; the unindexed draw uses the first three vertices.
    const float vertices[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
    const uint16_t indices[] = {0, 1, 2, 2, 1, 3};
    auto vertexBuffer = uploadBuffer(vertices, sizeof(vertices), RenderBufferFlag::VERTEX);
    auto indexBuffer = uploadBuffer(indices, sizeof(indices), RenderBufferFlag::INDEX);
    // Room for 256 four-byte values: the same 256 is pushed as a constant, and the copy into
    // copyTarget moves all 1024 bytes.
    auto output = device->createBuffer(RenderBufferDesc::DefaultBuffer(256 * 4, RenderBufferFlag::STORAGE));
    auto copyTarget = device->createBuffer(RenderBufferDesc::DefaultBuffer(256 * 4));
    auto queryPool = device->createQueryPool(2);
    auto semaphore = device->createCommandSemaphore();
    auto secondQueue = device->createCommandQueue(RenderCommandListType::COMPUTE);
    auto secondList = secondQueue->createCommandList();
    auto secondFence = device->createCommandFence();

    // One complete frame over two queues. It returns after both fences, so the next call can
    // update the descriptor set and record the same lists again while the GPU no longer uses them.
    auto frame = [&](int i) {
        set.descriptorSet->setBuffer(outputIndex, output.get(), 0, nullptr, nullptr);
        set.descriptorSet->setTexture(textureIndex, sampled.get(), RenderTextureLayout::SHADER_READ, nullptr);

        list->begin();
        // Vulkan requires a query to be reset before it is written again, and every frame writes
        // the same two.
        list->resetQueryPool(queryPool.get(), 0, 2);
        list->writeTimestamp(queryPool.get(), 0);
        RenderTextureBarrier barriers[] = {{target.get(), RenderTextureLayout::COLOR_WRITE}, {sampled.get(), RenderTextureLayout::SHADER_READ}};
        RenderBufferBarrier bufferBarrier = {output.get(), RenderBufferAccess::WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, &bufferBarrier, 1, barriers, 2);
        list->setFramebuffer(framebuffer.get());
        list->clearColor(0, {0.1f * i, 0.0f, 0.0f, 1.0f});
        list->setPipeline(graphicsPipeline.get());
        list->setGraphicsPipelineLayout(graphicsLayout.get());
        const RenderViewport viewports[] = {{0, 0, float(Size), float(Size), 0, 1}};
        const RenderRect scissors[] = {{0, 0, int32_t(Size), int32_t(Size)}};
        list->setViewports(viewports, 1);
        list->setScissors(scissors, 1);
        const RenderVertexBufferView vertexView = {{vertexBuffer.get(), 0}, sizeof(vertices)};
        list->setVertexBuffers(0, &vertexView, 1, &slot);
        const RenderIndexBufferView indexView = {{indexBuffer.get(), 0}, sizeof(indices), RenderFormat::R16_UINT};
        list->setIndexBuffer(&indexView);
        const float color[4] = {0.0f, 1.0f, 0.0f, 1.0f};
        // Pushes the constants again for each pair, so 40 draws per frame go through the draw path
        // with state that has just changed.
        for (int draw = 0; draw < 20; draw++) {
            list->setGraphicsPushConstants(0, color);
            list->drawIndexedInstanced(6, 1, 0, 0, 0);
            list->drawInstanced(3, 1, 0, 0);
        }
        list->setPipeline(computePipeline.get());
        list->setComputePipelineLayout(computeLayout.get());
        list->setComputeDescriptorSet(set.descriptorSet.get(), 0);
        const uint32_t constants[2] = {uint32_t(i), 256};
        list->setComputePushConstants(0, constants);
        list->dispatch(4, 1, 1);
        // Makes the writes of the dispatch visible to the copy that reads the same buffer next.
        RenderBufferBarrier copyBarrier = {output.get(), RenderBufferAccess::READ};
        list->barriers(RenderBarrierStage::COPY, &copyBarrier, 1, nullptr, 0);
        list->copyBufferRegion({copyTarget.get(), 0}, {output.get(), 0}, 256 * 4);
        list->writeTimestamp(queryPool.get(), 1);
        list->end();

        secondList->begin();
        // This barrier is all the second list holds; it gives the other queue something to record
        // and submit.
        RenderBufferBarrier secondBarrier = {copyTarget.get(), RenderBufferAccess::READ};
        secondList->barriers(RenderBarrierStage::COPY, &secondBarrier, 1, nullptr, 0);
        secondList->end();

        RenderCommandSemaphore *semaphores[] = {semaphore.get()};
        const RenderCommandList *firstLists[] = {list.get()};
        const RenderCommandList *secondLists[] = {secondList.get()};
        // The first queue signals the semaphore and the second waits for it. Each signal is paired
        // with one wait, which leaves the semaphore unsignaled for the next frame.
        queue->executeCommandLists(firstLists, 1, nullptr, 0, semaphores, 1, fence.get());
        secondQueue->executeCommandLists(secondLists, 1, semaphores, 1, nullptr, 0, secondFence.get());
        queue->waitForCommandFence(fence.get());
        secondQueue->waitForCommandFence(secondFence.get());
        // Comes after the fence wait, when both timestamps have been written.
        queryPool->queryResults();
    };

    // Lets storage that grows on first use reach its lasting size before counting starts.
    for (int i = 0; i < 3; i++) {
        frame(i);
    }
    counting = true;
    const uint64_t before = allocations.load();
    // Ten frames rather than one, so that an allocation made just once every few frames is caught
    // too.
    for (int i = 0; i < 10; i++) {
        frame(i);
    }
    // The reading is taken and counting switched off before the EXPECTs, whose own allocations
    // must not enter the result.
    const uint64_t after = allocations.load();
    counting = false;
    EXPECT_EQ(after - before, 0u);
    // Also shows that the frames really ran on the GPU: the end timestamp is not earlier than the
    // start.
    EXPECT_GE(queryPool->getResults()[1], queryPool->getResults()[0]);
}

} // namespace
