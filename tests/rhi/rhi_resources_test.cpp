// Buffers, textures, views, pools, samplers and the memory behind them.
#include <cstring>

#include "rhi_test_device.hpp"

using namespace rhi;
using rhi_test::GpuTest;

namespace {

using ResourceTest = GpuTest;

// The upload goes through device memory and back: the halves are written to `gpu` crosswise, and
// the readback buffer then receives a plain copy. A wrong offset in either buffer reference
// therefore shows as a mismatch in one of the two comparisons at the end.
TEST_F(ResourceTest, BufferUploadCopyAndReadBack) {
    std::vector<uint32_t> values(1000);
    for (uint32_t i = 0; i < values.size(); i++) {
        // The product wraps modulo 2^32. The multiplier is odd, so different indices give
        // different words, and a shifted or repeated range cannot match by chance as it could with
        // constant data.
        values[i] = i * 2654435761u;
    }
    const size_t size = values.size() * sizeof(uint32_t);
    auto upload = uploadBuffer(values.data(), size);
    auto gpu = device->createBuffer(RenderBufferDesc::DefaultBuffer(size, RenderBufferFlag::STORAGE));
    auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(size));
    ASSERT_NE(static_cast<VulkanBuffer *>(gpu.get())->vk, VK_NULL_HANDLE);

    list->begin();
    // Two halves in swapped order, to check the offsets of both references.
    list->copyBufferRegion({gpu.get(), size / 2}, {upload.get(), 0}, size / 2);
    list->copyBufferRegion({gpu.get(), 0}, {upload.get(), size / 2}, size / 2);
    // The two region copies write separate halves and need no ordering between them, but the next
    // copy reads what both wrote. Without a barrier here Vulkan would let that read overtake the
    // writes.
    RenderBufferBarrier barrier = {gpu.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
    list->copyBuffer(readback.get(), gpu.get());
    // The mapped read on the CPU comes after the submission has finished, but the copied bytes
    // must also be made available to it, so the readback buffer gets a barrier of its own as the
    // last command.
    RenderBufferBarrier readBarrier = {readback.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &readBarrier, 1, nullptr, 0);
    submitAndWait();

    const auto bytes = readBuffer(readback.get(), size);
    // With 1000 words the size is 4000 bytes and a half is 2000. Bytes 0 to 1999 of the result
    // must be values[500] to values[999], and bytes 2000 to 3999 must be values[0] to values[499].
    EXPECT_EQ(memcmp(bytes.data(), reinterpret_cast<const uint8_t *>(values.data()) + size / 2, size / 2), 0);
    EXPECT_EQ(memcmp(bytes.data() + size / 2, values.data(), size / 2), 0);
}

// copyBuffer takes no size, so the length has to come from the two buffers. Here the source has 16
// bytes and the destination 64, and a copy sized by the destination would read past the source.
TEST_F(ResourceTest, CopyBufferCopiesTheSmallerOfBothSizes) {
    const uint32_t small[4] = {11, 22, 33, 44};
    auto source = uploadBuffer(small, sizeof(small));
    auto bigger = device->createBuffer(RenderBufferDesc::ReadbackBuffer(64));
    void *mapped = bigger->map(0, nullptr);
    // The fill is done through the mapping before anything is recorded, so that the 48 bytes
    // behind the copied part hold a known value. The loop at the end finds a copy that wrote too
    // far by the first byte that is no longer 0xEE.
    memset(mapped, 0xEE, 64);
    bigger->unmap(0, nullptr);

    list->begin();
    list->copyBuffer(bigger.get(), source.get());
    RenderBufferBarrier barrier = {bigger.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
    submitAndWait();

    const auto bytes = readBuffer(bigger.get(), 64);
    EXPECT_EQ(memcmp(bytes.data(), small, sizeof(small)), 0);
    for (size_t i = sizeof(small); i < 64; i++) {
        ASSERT_EQ(bytes[i], 0xEE) << i;
    }
}

// Two maps need two unmaps: the memory stays mapped until the count returns to zero. The write
// between the two unmaps relies on this, because it uses the pointer from the first map.
TEST_F(ResourceTest, MappingNestsAndReturnsTheSamePointer) {
    auto buffer = device->createBuffer(RenderBufferDesc::UploadBuffer(256));
    void *first = buffer->map(0, nullptr);
    void *second = buffer->map(0, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    buffer->unmap(0, nullptr);
    static_cast<uint8_t *>(first)[255] = 7; // still mapped after one unmap
    buffer->unmap(0, nullptr);
    // This map starts from a fully unmapped buffer, so its pointer is not compared with the
    // earlier one. Just the contents must have survived, checked at index 255, the last byte of
    // the buffer.
    void *again = buffer->map(0, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(static_cast<uint8_t *>(again)[255], 7);
    buffer->unmap(0, nullptr);
}

TEST_F(ResourceTest, SmallResourcesShareDeviceMemory) {
    VulkanMemoryAllocator &allocator = *vulkanDevice->allocator;
    // The device may already hold memory blocks when this test starts, so the count is taken first
    // and only the growth is judged.
    const uint32_t before = allocator.getDeviceMemoryCount();
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    std::vector<std::unique_ptr<RenderTexture>> textures;
    for (int i = 0; i < 100; i++) {
        // The sizes run from 4096 to 4195 bytes, so most of them are no multiple of a usual
        // alignment. Offsets then need padding between neighbours, which is where an overlap would
        // be likely to appear.
        buffers.push_back(device->createBuffer(RenderBufferDesc::DefaultBuffer(4096 + i, RenderBufferFlag::STORAGE)));
        textures.push_back(device->createTexture(RenderTextureDesc::Texture2D(16, 16, 1, RenderFormat::R8G8B8A8_UNORM)));
    }
    // Two hundred resources, at most a block for buffers and one for images.
    EXPECT_LE(allocator.getDeviceMemoryCount() - before, 2u);

    // No two buffers overlap within their memory.
    std::vector<std::pair<VkDeviceSize, VkDeviceSize>> ranges;
    for (const auto &buffer : buffers) {
        const VulkanAllocation *allocation = static_cast<VulkanBuffer *>(buffer.get())->allocation;
        ASSERT_NE(allocation, nullptr);
        ranges.emplace_back(allocation->offset, allocation->offset + allocation->size);
    }
    // Sorted by start, it is enough to compare neighbours: if each range ends at or before the
    // start of the next, no two can overlap. The ends are exclusive, so an end equal to the next
    // start is allowed. The pairs hold offsets without their memory, so the check expects the
    // buffers to share one block.
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); i++) {
        EXPECT_LE(ranges[i - 1].second, ranges[i].first);
    }

    buffers.clear();
    textures.clear();
    // The bound is an upper one because the allocator may keep emptied blocks for later use.
    // Releasing the resources must merely not leave more memory behind than they were allowed to
    // take.
    EXPECT_LE(allocator.getDeviceMemoryCount(), before + 2);
}

// A null `block` marks an allocation that has device memory to itself. The test reaches that state
// in two ways, by the committed flag and by size, and then shows that a plain 1024-byte buffer, as
// small as the committed one, does get a block.
TEST_F(ResourceTest, CommittedAndLargeResourcesGetMemoryOfTheirOwn) {
    RenderBufferDesc committed = RenderBufferDesc::DefaultBuffer(1024);
    committed.committed = true;
    auto buffer = device->createBuffer(committed);
    EXPECT_EQ(static_cast<VulkanBuffer *>(buffer.get())->allocation->block, nullptr);

    // The block size depends on the memory type, so it is asked for the type the first buffer
    // landed in. Half a block plus 4096 bytes is just above half a block, with room to spare for
    // rounding.
    const VkDeviceSize blockSize = vulkanDevice->allocator->getBlockSize(static_cast<VulkanBuffer *>(buffer.get())->allocation->memoryTypeIndex);
    auto large = device->createBuffer(RenderBufferDesc::DefaultBuffer(blockSize / 2 + 4096));
    EXPECT_EQ(static_cast<VulkanBuffer *>(large.get())->allocation->block, nullptr);
    auto small = device->createBuffer(RenderBufferDesc::DefaultBuffer(1024));
    EXPECT_NE(static_cast<VulkanBuffer *>(small.get())->allocation->block, nullptr);
}

TEST_F(ResourceTest, ZeroSizedTextureIsReportedAndEmpty) {
    // The capture has to start before the creation and end right after it, since the whole of
    // stderr is compared and a further line would fail the test.
    testing::internal::CaptureStderr();
    auto texture = device->createTexture(RenderTextureDesc::Texture2D(0, 16, 1, RenderFormat::R8G8B8A8_UNORM));
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_NE(texture, nullptr);
    // The code is a VkResult printed as an unsigned number: 0xFFFFFFFD is -3,
    // VK_ERROR_INITIALIZATION_FAILED. Creation still returns an object, with null image and view
    // handles.
    EXPECT_EQ(printed, "vmaCreateImage failed with error code 0xFFFFFFFD.\n");
    EXPECT_EQ(static_cast<VulkanTexture *>(texture.get())->vk, VK_NULL_HANDLE);
    EXPECT_EQ(static_cast<VulkanTexture *>(texture.get())->imageView, VK_NULL_HANDLE);
    EXPECT_FALSE(texture->isValid());
}

// A failed creation prints its line and hands back an object that says it is
// invalid, so that the caller can leave it out; a created one says it is valid.
TEST_F(ResourceTest, CreatedObjectsTellWhetherTheyAreValid) {
    auto texture = device->createTexture(RenderTextureDesc::Texture2D(4, 4, 1, RenderFormat::R8G8B8A8_UNORM));
    auto buffer = device->createBuffer(RenderBufferDesc::UploadBuffer(256));
    EXPECT_TRUE(texture->isValid());
    EXPECT_TRUE(buffer->isValid());

    testing::internal::CaptureStderr();
    auto emptyTexture = device->createTexture(RenderTextureDesc::Texture2D(16, 0, 1, RenderFormat::R8G8B8A8_UNORM));
    auto emptyBuffer = device->createBuffer(RenderBufferDesc::UploadBuffer(0));
    const std::string printed = testing::internal::GetCapturedStderr();
    // One string holds both lines, so it also fixes their order: the texture is created first,
    // then the buffer. Here the height is zero, where the test above used a zero width.
    EXPECT_EQ(printed, "vmaCreateImage failed with error code 0xFFFFFFFD.\nvmaCreateBuffer failed with error code 0xFFFFFFFD.\n");
    ASSERT_NE(emptyTexture, nullptr);
    ASSERT_NE(emptyBuffer, nullptr);
    EXPECT_FALSE(emptyTexture->isValid());
    EXPECT_FALSE(emptyBuffer->isValid());
}

TEST_F(ResourceTest, DefaultViewsAndViewRanges) {
    // The last five members are the range that the view should end up with. They are worked out by
    // hand from the two descriptions, so that the code under test does not supply its own
    // expectation.
    struct Case {
        RenderTextureDesc desc;
        RenderTextureViewDesc view;
        VkImageAspectFlags aspect;
        uint32_t baseLevel, levels, baseLayer, layers;
    };
    // Five levels give 32, 16, 8, 4 and 2 pixels. The view sets just its first level, 2, so it
    // should cover the remaining 5 - 2 = 3 levels.
    RenderTextureDesc mipped = RenderTextureDesc::Texture2D(32, 32, 5, RenderFormat::R8G8B8A8_UNORM);
    RenderTextureDesc cube = RenderTextureDesc::Texture2D(8, 8, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::CUBE);
    // Twelve layers are two cubes of six faces. The cube view names no layer range and is expected
    // to cover all 12.
    cube.arraySize = 12;
    // The format carries depth and stencil, yet the expected aspect is depth alone, both for the
    // view made here and for the range stored in the texture itself.
    RenderTextureDesc depth = RenderTextureDesc::Texture2D(8, 8, 1, RenderFormat::D32_FLOAT_S8_UINT, RenderTextureFlag::DEPTH_TARGET);
    RenderTextureViewDesc fromLevel2;
    fromLevel2.format = RenderFormat::R8G8B8A8_UNORM;
    fromLevel2.dimension = RenderTextureViewDimension::TEXTURE_2D;
    fromLevel2.mipSlice = 2;
    RenderTextureViewDesc cubeArray;
    cubeArray.format = RenderFormat::R8G8B8A8_UNORM;
    cubeArray.dimension = RenderTextureViewDimension::TEXTURE_CUBE;
    RenderTextureViewDesc depthView;
    depthView.format = RenderFormat::D32_FLOAT_S8_UINT;
    depthView.dimension = RenderTextureViewDimension::TEXTURE_2D;
    const Case cases[] = {
        {mipped, fromLevel2, VK_IMAGE_ASPECT_COLOR_BIT, 2, 3, 0, 1},
        {cube, cubeArray, VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 12},
        {depth, depthView, VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1},
    };
    for (const Case &c : cases) {
        auto texture = device->createTexture(c.desc);
        ASSERT_NE(static_cast<VulkanTexture *>(texture.get())->imageView, VK_NULL_HANDLE);
        auto view = texture->createTextureView(c.view);
        const VulkanTextureView *vulkanView = static_cast<VulkanTextureView *>(view.get());
        EXPECT_NE(vulkanView->vk, VK_NULL_HANDLE);
        EXPECT_EQ(vulkanView->subresourceRange.aspectMask, c.aspect);
        EXPECT_EQ(vulkanView->subresourceRange.baseMipLevel, c.baseLevel);
        EXPECT_EQ(vulkanView->subresourceRange.levelCount, c.levels);
        EXPECT_EQ(vulkanView->subresourceRange.baseArrayLayer, c.baseLayer);
        EXPECT_EQ(vulkanView->subresourceRange.layerCount, c.layers);
        EXPECT_EQ(static_cast<VulkanTexture *>(texture.get())->imageSubresourceRange.aspectMask, c.aspect);
    }
}

TEST_F(ResourceTest, FormattedViewsAndSamplers) {
    auto buffer = device->createBuffer(RenderBufferDesc::DefaultBuffer(256, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED));
    // The element sizes are 4, 4, 2, 1 and 1 bytes, so the same 256 bytes are seen as 64, 64, 128,
    // 256 and 256 elements.
    for (RenderFormat format : {RenderFormat::R32_FLOAT, RenderFormat::R32_UINT, RenderFormat::R16_UINT, RenderFormat::R8_UINT,
                                RenderFormat::R8_SINT}) {
        auto view = buffer->createBufferFormattedView(format);
        EXPECT_NE(static_cast<VulkanBufferFormattedView *>(view.get())->vk, VK_NULL_HANDLE);
    }
    RenderSamplerDesc samplerDesc;
    samplerDesc.addressU = RenderTextureAddressMode::MIRROR_ONCE;
    samplerDesc.addressV = RenderTextureAddressMode::BORDER;
    samplerDesc.borderColor = RenderBorderColor::OPAQUE_WHITE;
    samplerDesc.comparisonEnabled = true;
    auto sampler = device->createSampler(samplerDesc);
    EXPECT_NE(static_cast<VulkanSampler *>(sampler.get())->vk, VK_NULL_HANDLE);
    // Constant buffers carry device addresses on a device that has them.
    auto constants = device->createBuffer(RenderBufferDesc::DefaultBuffer(256, RenderBufferFlag::CONSTANT));
    EXPECT_NE(constants->getDeviceAddress(), 0u);
}

TEST_F(ResourceTest, PoolPlacesTexturesInItsBlocksUpToItsLimit) {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::DEFAULT;
    // With the minimum and maximum both 1, the pool owns its block from the start and cannot add
    // another. That makes blocks[0] valid before the first texture and gives the pool a limit the
    // test can reach.
    poolDesc.minBlockCount = 1;
    poolDesc.maxBlockCount = 1;
    auto pool = device->createPool(poolDesc);
    const VulkanMemoryPool *memoryPool = static_cast<VulkanPool *>(pool.get())->vk.get();
    ASSERT_NE(memoryPool, nullptr);
    ASSERT_EQ(memoryPool->blocks.size(), 1u);
    const VkDeviceSize blockSize = memoryPool->blocks[0]->size;

    // Textures of a quarter block each: four fit, the fifth does not.
    uint32_t width = 1;
    // The factors 4 * 4 are four bytes per pixel and four textures. For a block of 64 MiB the
    // width doubles up to 2048, since 2048 * 2048 * 16 is exactly 64 MiB, while 4096 would need
    // four times that. The cast on the first factor keeps the product in 64 bits.
    while (uint64_t(width * 2) * (width * 2) * 4 * 4 <= blockSize) {
        width *= 2;
    }
    std::vector<std::unique_ptr<RenderTexture>> textures;
    for (int i = 0; i < 3; i++) {
        textures.push_back(pool->createTexture(RenderTextureDesc::Texture2D(width, width, 1, RenderFormat::R8G8B8A8_UNORM)));
        const VulkanTexture *texture = static_cast<VulkanTexture *>(textures.back().get());
        ASSERT_NE(texture->vk, VK_NULL_HANDLE);
        EXPECT_EQ(texture->allocation->memory, memoryPool->blocks[0]->memory);
    }
    testing::internal::CaptureStderr();
    std::vector<std::unique_ptr<RenderTexture>> more;
    // Together with the three above this asks for six textures. Which one is the first to fail is
    // left open, so the output is searched for the line instead of compared as a whole, and just
    // the last texture must be invalid.
    for (int i = 0; i < 3; i++) {
        more.push_back(pool->createTexture(RenderTextureDesc::Texture2D(width, width, 1, RenderFormat::R8G8B8A8_UNORM)));
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    // 0xFFFFFFFE is -2 as a VkResult, VK_ERROR_OUT_OF_DEVICE_MEMORY: the pool has reached its
    // limit, and the block count checked below shows that it did not grow.
    EXPECT_NE(printed.find("vmaCreateImage failed with error code 0xFFFFFFFE.\n"), std::string::npos) << printed;
    EXPECT_EQ(static_cast<VulkanTexture *>(more.back().get())->vk, VK_NULL_HANDLE);
    EXPECT_FALSE(more.back()->isValid());
    EXPECT_EQ(memoryPool->blocks.size(), 1u);

    // Freed room is used again.
    textures.clear();
    auto reused = pool->createTexture(RenderTextureDesc::Texture2D(width, width, 1, RenderFormat::R8G8B8A8_UNORM));
    EXPECT_NE(static_cast<VulkanTexture *>(reused.get())->vk, VK_NULL_HANDLE);
    EXPECT_TRUE(reused->isValid());

    // Buffers made through a pool take general memory with their own heap type.
    auto buffer = pool->createBuffer(RenderBufferDesc::UploadBuffer(64));
    const VulkanBuffer *vulkanBuffer = static_cast<VulkanBuffer *>(buffer.get());
    // Two different pool fields are checked: the buffer remembers the pool it was made through,
    // while its allocation belongs to none. Being able to map it confirms the upload heap,
    // although the pool itself is on the default heap.
    EXPECT_EQ(vulkanBuffer->pool, pool.get());
    EXPECT_EQ(vulkanBuffer->allocation->pool, nullptr);
    EXPECT_NE(buffer->map(0, nullptr), nullptr);
    buffer->unmap(0, nullptr);
}

TEST_F(ResourceTest, LinearPoolReusesItsBlockOnceEmpty) {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::DEFAULT;
    poolDesc.minBlockCount = 1;
    poolDesc.maxBlockCount = 1;
    poolDesc.useLinearAlgorithm = true;
    auto pool = device->createPool(poolDesc);
    const VulkanMemoryPool *memoryPool = static_cast<VulkanPool *>(pool.get())->vk.get();
    ASSERT_NE(memoryPool, nullptr);
    auto a = pool->createTexture(RenderTextureDesc::Texture2D(64, 64, 1, RenderFormat::R8G8B8A8_UNORM));
    auto b = pool->createTexture(RenderTextureDesc::Texture2D(64, 64, 1, RenderFormat::R8G8B8A8_UNORM));
    // The offset is read while `b` is alive, because the allocation is reached through the texture
    // and goes away with it.
    const VkDeviceSize offsetB = static_cast<VulkanTexture *>(b.get())->allocation->offset;
    EXPECT_GT(offsetB, static_cast<VulkanTexture *>(a.get())->allocation->offset);
    a.reset();
    b.reset();
    auto c = pool->createTexture(RenderTextureDesc::Texture2D(64, 64, 1, RenderFormat::R8G8B8A8_UNORM));
    // Offset 0 shows that the pool went back to the start of its block once both textures were
    // gone. Had it only moved forward, `c` would lie behind the old place of `b`.
    EXPECT_EQ(static_cast<VulkanTexture *>(c.get())->allocation->offset, 0u);
}

} // namespace
