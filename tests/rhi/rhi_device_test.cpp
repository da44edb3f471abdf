// Instance, device, queues, fences and semaphores on lavapipe.
#include <cstring>

#include "rhi_test_device.hpp"

using namespace rhi;
using rhi_test::GpuTest;

namespace {

using DeviceTest = GpuTest;

// Checks the adapter against the raw Vulkan properties where it can, so most expectations follow
// the driver rather than fixed numbers.
TEST_F(DeviceTest, InterfaceAndDeviceComeUp) {
    RenderInterface *renderInterface = rhi_test::testDevice().renderInterface.get();
    EXPECT_EQ(renderInterface->getCapabilities().shaderFormat, RenderShaderFormat::SPIRV);
    ASSERT_FALSE(renderInterface->getDeviceNames().empty());

    const RenderDeviceDescription &description = device->getDescription();
    // A substring match, since the driver may add details around the name. On a hardware GPU this
    // fails, and so does the CPU type check below.
    EXPECT_NE(description.name.find("llvmpipe"), std::string::npos) << description.name;
    EXPECT_EQ(description.type, RenderDeviceType::CPU);
    // The fixture's device must be the first one listed; the device selection test below also uses
    // entry 0 as its reference.
    EXPECT_EQ(renderInterface->getDeviceNames()[0], description.name);
    EXPECT_GT(description.dedicatedVideoMemory, 0u);

    const RenderDeviceCapabilities &capabilities = device->getCapabilities();
    EXPECT_TRUE(capabilities.resolveModes);
    EXPECT_FALSE(capabilities.raytracingStateUpdate);
    // lavapipe of Vulkan 1.4 reports these through the core 1.2 features.
    EXPECT_TRUE(capabilities.descriptorIndexing);
    EXPECT_TRUE(capabilities.scalarBlockLayout);
    EXPECT_TRUE(capabilities.bufferDeviceAddress);
    // The threshold is 512 MiB and the comparison is strict, so a device with exactly 0x20000000
    // bytes must not prefer HDR.
    EXPECT_EQ(capabilities.preferHDR, description.dedicatedVideoMemory > 0x20000000ull);
    EXPECT_EQ(capabilities.maxTextureDimension2D, vulkanDevice->physicalDeviceProperties.limits.maxImageDimension2D);
    // 4096 is the smallest 2D image limit a conforming Vulkan implementation may report.
    EXPECT_GE(capabilities.maxTextureDimension2D, 4096u);
    EXPECT_TRUE(vulkanDevice->enabledExtensions.count("VK_KHR_swapchain"));

    EXPECT_FALSE(device->beginCapture());
    EXPECT_FALSE(device->endCapture());
}

TEST_F(DeviceTest, SampleCountsForColourAndDepth) {
    const VkPhysicalDeviceLimits &limits = vulkanDevice->physicalDeviceProperties.limits;
    // The result is compared directly with Vulkan flags, so the RHI's sample count bits must keep
    // Vulkan's values, where the bit's value is the count itself.
    EXPECT_EQ(device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM), limits.framebufferColorSampleCounts);
    // Depth formats must be answered from the depth limits and not the colour ones; two formats
    // are tried so that one special case is not enough.
    EXPECT_EQ(device->getSampleCountsSupported(RenderFormat::D16_UNORM), limits.framebufferDepthSampleCounts);
    EXPECT_EQ(device->getSampleCountsSupported(RenderFormat::D32_FLOAT), limits.framebufferDepthSampleCounts);
    // Bit 4 means four samples per pixel, the count that the multi-target pipeline test asks for.
    EXPECT_TRUE(device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & 4u);
}

// The name passed to createDevice is a preference: a match selects that device, and a name that
// matches nothing still yields a device instead of null.
TEST_F(DeviceTest, AnExactlyNamedDeviceIsChosen) {
    RenderInterface *renderInterface = rhi_test::testDevice().renderInterface.get();
    auto named = renderInterface->createDevice(renderInterface->getDeviceNames()[0]);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->getDescription().name, renderInterface->getDeviceNames()[0]);
    auto unknown = renderInterface->createDevice("no such device");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->getDescription().name, renderInterface->getDeviceNames()[0]);
}

// Creates more command queues than a family has Vulkan queues, then counts the attachments on each
// Vulkan queue, before and after the command queues are destroyed.
TEST_F(DeviceTest, CommandQueuesShareTheVulkanQueues) {
    const VulkanQueueFamily &family = vulkanDevice->queueFamilies[vulkanDevice->queueFamilyIndices[0]];
    ASSERT_FALSE(family.queues.empty());
    EXPECT_LE(family.queues.size(), 4u);

    std::vector<std::unique_ptr<RenderCommandQueue>> queues;
    // Five DIRECT requests are one more than the limit of four checked above, so some have to
    // share. UNKNOWN comes last so that queues.back() finds it later.
    for (RenderCommandListType type : {RenderCommandListType::DIRECT, RenderCommandListType::DIRECT, RenderCommandListType::DIRECT,
                                       RenderCommandListType::DIRECT, RenderCommandListType::DIRECT, RenderCommandListType::COMPUTE,
                                       RenderCommandListType::COPY, RenderCommandListType::UNKNOWN}) {
        queues.push_back(device->createCommandQueue(type));
    }
    // Every queue is attached to exactly one Vulkan queue, spread evenly.
    size_t attached = 0;
    // Starting fewest at SIZE_MAX lets the first queue visited set it. A family without queues
    // adds nothing to any of the three figures.
    size_t most = 0, fewest = SIZE_MAX;
    for (const VulkanQueueFamily &f : vulkanDevice->queueFamilies) {
        for (const VulkanQueue &q : f.queues) {
            attached += q.virtualQueues.size();
            most = std::max(most, q.virtualQueues.size());
            fewest = std::min(fewest, q.virtualQueues.size());
        }
    }
    // Eight queues from the loop plus the fixture's one make nine.
    EXPECT_EQ(attached, queues.size() + 1); // and the fixture's own queue
    // Nine attachments over four Vulkan queues, for example, must fall as 3, 2, 2, 2, which is a
    // difference of one.
    EXPECT_LE(most - fewest, 1u);
    auto *unknown = static_cast<VulkanCommandQueue *>(queues.back().get());
    // A type with no family of its own falls back to the first entry of queueFamilyIndices.
    EXPECT_EQ(unknown->familyIndex, vulkanDevice->queueFamilyIndices[0]);
    // Vulkan requires submissions to one VkQueue to be externally synchronised, so command queues
    // that share it need a common lock.
    EXPECT_NE(unknown->queue->mutex, nullptr);
    // Destroying a command queue must detach it from its Vulkan queue. Otherwise the count below
    // would stay above the one left for the fixture.
    queues.clear();
    size_t remaining = 0;
    for (const VulkanQueueFamily &f : vulkanDevice->queueFamilies) {
        for (const VulkanQueue &q : f.queues) {
            remaining += q.virtualQueues.size();
        }
    }
    EXPECT_EQ(remaining, 1u);
}

// Runs the same list and fence three times. Vulkan accepts only an unsignalled fence in a
// submission, so the second round already depends on the first wait having reset it.
TEST_F(DeviceTest, FenceWaitsForTheGpuAndIsResetAfterwards) {
    const uint32_t pattern[4] = {1, 2, 3, 4};
    auto source = uploadBuffer(pattern, sizeof(pattern));
    auto target = device->createBuffer(RenderBufferDesc::ReadbackBuffer(sizeof(pattern)));
    for (int round = 0; round < 3; round++) {
        list->begin();
        list->copyBufferRegion({target.get(), 0}, {source.get(), 0}, sizeof(pattern));
        // Makes the copied data visible to later reads, as the CPU reads this buffer once the
        // rounds are over.
        RenderBufferBarrier barrier = {target.get(), RenderBufferAccess::READ};
        list->barriers(RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
        submitAndWait();
        VkFence vkFence = static_cast<VulkanCommandFence *>(fence.get())->vk;
        // VK_NOT_READY is the unsignalled state. A fence left signalled would return VK_SUCCESS
        // here.
        EXPECT_EQ(vkGetFenceStatus(vulkanDevice->vk, vkFence), VK_NOT_READY) << "the wait resets the fence";
    }
    const auto bytes = readBuffer(target.get(), sizeof(pattern));
    EXPECT_EQ(memcmp(bytes.data(), pattern, sizeof(pattern)), 0);
}

// Data goes from upload to middle on the direct queue, then from middle to readback on the copy
// queue, so correct bytes at the end need both copies in that order.
TEST_F(DeviceTest, SemaphoresOrderWorkAcrossQueues) {
    // The copy queue waits for the direct queue through a semaphore; only the
    // second submission carries a fence.
    const uint32_t first[2] = {0xAAAAAAAA, 0xBBBBBBBB};
    auto upload = uploadBuffer(first, sizeof(first));
    auto middle = device->createBuffer(RenderBufferDesc::DefaultBuffer(sizeof(first)));
    auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(sizeof(first)));
    auto semaphore = device->createCommandSemaphore();
    auto copyQueue = device->createCommandQueue(RenderCommandListType::COPY);
    auto copyList = copyQueue->createCommandList();

    list->begin();
    list->copyBuffer(middle.get(), upload.get());
    // Covers the write to middle inside the first list; the order between the two queues comes
    // from the semaphore.
    RenderBufferBarrier barrier = {middle.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
    list->end();

    copyList->begin();
    copyList->copyBuffer(readback.get(), middle.get());
    RenderBufferBarrier readBarrier = {readback.get(), RenderBufferAccess::READ};
    copyList->barriers(RenderBarrierStage::COPY, &readBarrier, 1, nullptr, 0);
    copyList->end();

    RenderCommandSemaphore *semaphores[] = {semaphore.get()};
    const RenderCommandList *firstLists[] = {list.get()};
    const RenderCommandList *secondLists[] = {copyList.get()};
    // Semaphores to wait for come before those to signal in the arguments, so this call signals
    // and the next one waits on the same array.
    queue->executeCommandLists(firstLists, 1, nullptr, 0, semaphores, 1, nullptr);
    copyQueue->executeCommandLists(secondLists, 1, semaphores, 1, nullptr, 0, fence.get());
    // One wait covers both submissions, because the second cannot start its work until the first
    // has signalled the semaphore.
    copyQueue->waitForCommandFence(fence.get());

    const auto bytes = readBuffer(readback.get(), sizeof(first));
    EXPECT_EQ(memcmp(bytes.data(), first, sizeof(first)), 0);
    // The first submission has no fence of its own, so the device is drained before the semaphore,
    // lists and buffers go out of scope.
    vkDeviceWaitIdle(vulkanDevice->vk);
}

TEST_F(DeviceTest, ValidationMessagesAreCaught) {
    // The harness itself: an invalid call must reach the log.
    VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Vulkan forbids a buffer of size zero, which makes this a simple call that the validation
    // layer has to report.
    info.size = 0;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    // The driver may still accept the call, so a buffer that does get created is destroyed here
    // rather than leaked.
    if (vkCreateBuffer(vulkanDevice->vk, &info, nullptr, &buffer) == VK_SUCCESS && buffer != VK_NULL_HANDLE) {
        vkDestroyBuffer(vulkanDevice->vk, buffer, nullptr);
    }
    const std::string messages = rhi_test::takeValidationMessages();
    EXPECT_NE(messages.find("VUID-VkBufferCreateInfo-size"), std::string::npos) << messages;
}

} // namespace
