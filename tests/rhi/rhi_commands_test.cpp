// Command lists: barriers and layout tracking, lazy render passes, clears,
// copies, resolves and timestamps, checked by the pixels read back.
#include <cstring>

#include "rhi_test_device.hpp"

using namespace rhi;
using rhi_test::GpuTest;
using rhi_test::rgba;

namespace {

using CommandTest = GpuTest;

// Side length in texels of most textures here. The rectangles and offsets in the tests are literal
// numbers chosen to fit 32.
constexpr uint32_t Size = 32;

// Joins each four bytes into one value that can be compared with rgba(). On a little-endian host
// red is the low byte. Up to three bytes left over at the end are dropped.
std::vector<uint32_t> asPixels(const std::vector<uint8_t> &bytes) {
    std::vector<uint32_t> pixels(bytes.size() / 4);
    memcpy(pixels.data(), bytes.data(), pixels.size() * 4);
    return pixels;
}

// The description points to arrays local to this function, so it serves this one createFramebuffer
// call. Without a view the view array is left null altogether, rather than passed with a null
// entry.
std::unique_ptr<RenderFramebuffer> framebufferOf(RenderDevice *device, const RenderTexture *texture, const RenderTextureView *view = nullptr) {
    RenderFramebufferDesc desc;
    const RenderTexture *textures[] = {texture};
    const RenderTextureView *views[] = {view};
    desc.colorAttachments = textures;
    desc.colorAttachmentViews = view != nullptr ? views : nullptr;
    desc.colorAttachmentsCount = 1;
    return device->createFramebuffer(desc);
}

TEST_F(CommandTest, ClearWholeAndRectanglesThenReadPixels) {
    auto texture = device->createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    auto framebuffer = framebufferOf(device, texture.get());
    EXPECT_EQ(framebuffer->getWidth(), Size);
    EXPECT_EQ(framebuffer->getHeight(), Size);

    list->begin();
    // The texture has to be in the color-write layout before the framebuffer that uses it is
    // cleared.
    RenderTextureBarrier barrier = {texture.get(), RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, {0.0f, 0.0f, 1.0f, 1.0f});
    // Left, top, right, bottom, with right and bottom exclusive: the first covers x 4 to 11 and y
    // 8 to 19, the second x 20 to 31 and y 0 to 1. The second touches the right edge of the
    // texture.
    const RenderRect rects[] = {{4, 8, 12, 20}, {20, 0, 32, 2}};
    list->clearColor(0, {1.0f, 0.0f, 0.0f, 1.0f}, rects, 2);
    submitAndWait();

    const auto pixels = asPixels(readTexture(texture.get(), Size, Size, RenderFormat::R8G8B8A8_UNORM));
    for (uint32_t y = 0; y < Size; y++) {
        for (uint32_t x = 0; x < Size; x++) {
            const bool inRect = (x >= 4 && x < 12 && y >= 8 && y < 20) || (x >= 20 && y < 2);
            ASSERT_EQ(pixels[y * Size + x], inRect ? rgba(255, 0, 0, 255) : rgba(0, 0, 255, 255)) << x << "," << y;
        }
    }
}

// Looks into the Vulkan command list after each call to see whether a render pass is open, then
// uses the pixels to show that closing and reopening a pass keeps what was drawn.
TEST_F(CommandTest, RenderPassesOpenLazilyAndCloseForBarriersAndCopies) {
    auto texture = device->createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    auto other = device->createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM));
    auto framebuffer = framebufferOf(device, texture.get());
    auto *vulkanList = static_cast<VulkanCommandList *>(list.get());
    const VkRenderPass renderPass = static_cast<VulkanFramebuffer *>(framebuffer.get())->renderPass;

    list->begin();
    RenderTextureBarrier barrier = {texture.get(), RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    list->setFramebuffer(framebuffer.get());
    // Setting the framebuffer just notes the target; the clear that follows is what begins the
    // pass.
    EXPECT_EQ(vulkanList->activeRenderPass, VK_NULL_HANDLE);
    list->clearColor(0, {0.0f, 1.0f, 0.0f, 1.0f});
    EXPECT_EQ(vulkanList->activeRenderPass, renderPass);
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, nullptr, 0);
    EXPECT_EQ(vulkanList->activeRenderPass, renderPass) << "an empty barrier call keeps the pass open";
    list->setFramebuffer(framebuffer.get());
    EXPECT_EQ(vulkanList->activeRenderPass, VK_NULL_HANDLE) << "setting the framebuffer again closes it";
    // One texel is cleared in the reopened pass, so the green of the first pass has to survive
    // everywhere else.
    const RenderRect corner = {0, 0, 1, 1};
    list->clearColor(0, {1.0f, 1.0f, 1.0f, 1.0f}, &corner, 1);
    EXPECT_EQ(vulkanList->activeRenderPass, renderPass);

    // Copy into another texture: the copy closes the pass, the contents survive.
    RenderTextureBarrier copyBarriers[] = {{texture.get(), RenderTextureLayout::COPY_SOURCE}, {other.get(), RenderTextureLayout::COPY_DEST}};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, copyBarriers, 2);
    EXPECT_EQ(vulkanList->activeRenderPass, VK_NULL_HANDLE);
    list->copyTexture(other.get(), texture.get());
    list->end();
    // Ending the list forgets the framebuffer, so a later recording has to set its own.
    EXPECT_EQ(vulkanList->targetFramebuffer, nullptr);
    const RenderCommandList *lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());

    // Checked ahead of readTexture, which has to read from the same texture and may move it to
    // another layout.
    EXPECT_EQ(static_cast<VulkanTexture *>(other.get())->textureLayout, RenderTextureLayout::COPY_DEST);
    const auto pixels = asPixels(readTexture(other.get(), Size, Size, RenderFormat::R8G8B8A8_UNORM));
    // White in the corner comes from the second pass. Green beside it and in the last texel shows
    // that reopening the pass did not discard the first clear.
    EXPECT_EQ(pixels[0], rgba(255, 255, 255, 255));
    EXPECT_EQ(pixels[1], rgba(0, 255, 0, 255));
    EXPECT_EQ(pixels[Size * Size - 1], rgba(0, 255, 0, 255));
}

// The tracked layout and stages change while the list is being recorded, so they are checked here
// before anything is submitted.
TEST_F(CommandTest, BarriersTrackLayoutsAndStages) {
    auto texture = device->createTexture(RenderTextureDesc::Texture2D(8, 8, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::STORAGE));
    auto buffer = device->createBuffer(RenderBufferDesc::DefaultBuffer(64, RenderBufferFlag::STORAGE));
    auto *vulkanTexture = static_cast<VulkanTexture *>(texture.get());
    auto *vulkanBuffer = static_cast<VulkanBuffer *>(buffer.get());
    EXPECT_EQ(vulkanTexture->textureLayout, RenderTextureLayout::UNKNOWN);
    EXPECT_EQ(vulkanTexture->barrierStages, RenderBarrierStage::NONE);

    list->begin();
    // The same texture appears twice in one call; the entries apply in order, so the second layout
    // is the one that remains.
    RenderTextureBarrier twice[] = {{texture.get(), RenderTextureLayout::GENERAL}, {texture.get(), RenderTextureLayout::SHADER_READ}};
    RenderBufferBarrier bufferBarrier = {buffer.get(), RenderBufferAccess::WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, &bufferBarrier, 1, twice, 2);
    EXPECT_EQ(vulkanTexture->textureLayout, RenderTextureLayout::SHADER_READ);
    EXPECT_EQ(vulkanTexture->barrierStages, RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE);
    EXPECT_EQ(vulkanBuffer->barrierStages, RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE);
    RenderTextureBarrier toCopy = {texture.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(RenderBarrierStage::COPY, &bufferBarrier, 1, &toCopy, 1);
    EXPECT_EQ(vulkanTexture->textureLayout, RenderTextureLayout::COPY_SOURCE);
    // Stages are replaced, not accumulated: after the copy barrier neither GRAPHICS nor COMPUTE is
    // left.
    EXPECT_EQ(vulkanBuffer->barrierStages, RenderBarrierStage::COPY);
    submitAndWait();
}

TEST_F(CommandTest, UploadThroughFootprintAndCopyRegionsBetweenTextures) {
    // A 10 x 6 upload with a row pitch of 16 texels, placed at (3, 5).
    std::vector<uint32_t> source(16 * 6);
    for (uint32_t y = 0; y < 6; y++) {
        for (uint32_t x = 0; x < 16; x++) {
            // Fills all 16 columns although 10 are copied, so a wrong row pitch or width brings
            // visible wrong values into the texture. The largest components, 150 and 200, fit in a
            // byte.
            source[y * 16 + x] = rgba(uint8_t(x * 10), uint8_t(y * 40), 7, 255);
        }
    }
    auto upload = uploadBuffer(source.data(), source.size() * 4);
    auto first = device->createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM));
    auto second = device->createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM));

    list->begin();
    RenderTextureBarrier toDest[] = {{first.get(), RenderTextureLayout::COPY_DEST}, {second.get(), RenderTextureLayout::COPY_DEST}};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, toDest, 2);
    // A new texture has undefined contents, so both are first filled with zeros; the checks rely
    // on that outside the copied areas. The buffer has to exist until the list has finished
    // executing.
    const uint32_t zero[Size * Size] = {};
    auto zeros = uploadBuffer(zero, sizeof(zero));
    for (RenderTexture *texture : {first.get(), second.get()}) {
        list->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture),
                                RenderTextureCopyLocation::PlacedFootprint(zeros.get(), RenderFormat::R8G8B8A8_UNORM, Size, Size, 1, Size));
    }
    // The footprint gives a size of 10 x 6 x 1 and then a row width of 16 texels, so source row 1
    // starts at element 16. The last three arguments are the destination offset.
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(first.get()),
                            RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8G8B8A8_UNORM, 10, 6, 1, 16), 3, 5, 0);
    // The first texture was a copy destination and becomes the source of the next copy; this
    // barrier also makes the upload visible to that copy.
    RenderTextureBarrier toSource = {first.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
    // Texel (4, 6) of the first texture - source texel (1, 1) - lands at (0, 0) of the second.
    const RenderBox box = {4, 6, 0, 6, 8, 1};
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(second.get()), RenderTextureCopyLocation::Subresource(first.get()), 0, 0, 0, &box);
    submitAndWait();

    const auto firstPixels = asPixels(readTexture(first.get(), Size, Size, RenderFormat::R8G8B8A8_UNORM));
    for (uint32_t y = 0; y < Size; y++) {
        for (uint32_t x = 0; x < Size; x++) {
            const bool inside = x >= 3 && x < 13 && y >= 5 && y < 11;
            // Takes the upload offset away again: texel (4, 6) comes from row 1, column 1 of the
            // source, element 17.
            const uint32_t expected = inside ? source[(y - 5) * 16 + (x - 3)] : 0;
            ASSERT_EQ(firstPixels[y * Size + x], expected) << x << "," << y;
        }
    }
    const auto secondPixels = asPixels(readTexture(second.get(), Size, Size, RenderFormat::R8G8B8A8_UNORM));
    EXPECT_EQ(secondPixels[0], source[1 * 16 + 1]);
    EXPECT_EQ(secondPixels[1], source[1 * 16 + 2]);
    EXPECT_EQ(secondPixels[Size], source[2 * 16 + 1]);
    // The box is two texels wide, so the third texel of the row still has its zero. Copied texels
    // cannot be zero, as their alpha is 255.
    EXPECT_EQ(secondPixels[2], 0u);
}

TEST_F(CommandTest, BlockCompressedFootprintRoundTrip) {
    // A 10 x 6 BC1 texture is 3 x 2 blocks; rows of the footprint are whole
    // blocks, so a row width of 10 texels stands for 3 blocks.
    const uint32_t blocks = 3 * 2;
    // A BC1 block takes 8 bytes, so the six blocks make 48 bytes.
    std::vector<uint8_t> data(blocks * 8);
    for (size_t i = 0; i < data.size(); i++) {
        // An odd step keeps all 48 bytes different modulo 256, so swapped or shifted blocks are
        // noticed. The bytes need not form a meaningful picture, because copies do not decode
        // them.
        data[i] = uint8_t(i * 37 + 11);
    }
    auto upload = uploadBuffer(data.data(), data.size());
    RenderTextureDesc desc = RenderTextureDesc::Texture2D(10, 6, 1, RenderFormat::BC1_UNORM);
    auto texture = device->createTexture(desc);
    auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(data.size()));

    list->begin();
    RenderTextureBarrier toDest = {texture.get(), RenderTextureLayout::COPY_DEST};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
    // The 6 texel rows round up to 2 block rows of 24 bytes each. The readback below uses the same
    // footprint, so its bytes can be compared directly with the upload.
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()),
                            RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::BC1_UNORM, 10, 6, 1, 10));
    RenderTextureBarrier toSource = {texture.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
    list->copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::BC1_UNORM, 10, 6, 1, 10),
                            RenderTextureCopyLocation::Subresource(texture.get()));
    // Makes the copied bytes available for reading once the list has completed.
    RenderBufferBarrier readBarrier = {readback.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &readBarrier, 1, nullptr, 0);
    submitAndWait();

    EXPECT_EQ(readBuffer(readback.get(), data.size()), data);
}

TEST_F(CommandTest, MultisampledTargetResolvesIntoSingleSample) {
    RenderTextureDesc msaaDesc = RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    msaaDesc.multisampling.sampleCount = 4;
    auto msaa = device->createTexture(msaaDesc);
    auto resolved = device->createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    auto msaaFramebuffer = framebufferOf(device, msaa.get());
    auto resolvedFramebuffer = framebufferOf(device, resolved.get());

    list->begin();
    RenderTextureBarrier toWrite[] = {{msaa.get(), RenderTextureLayout::COLOR_WRITE}, {resolved.get(), RenderTextureLayout::COLOR_WRITE}};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toWrite, 2);
    // Black goes in first, so that the texels outside the resolved region have a known value to
    // compare with.
    list->setFramebuffer(resolvedFramebuffer.get());
    list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
    list->setFramebuffer(msaaFramebuffer.get());
    // Fills all four samples of every texel with one color, so averaging them must give that same
    // color.
    list->clearColor(0, {1.0f, 0.5f, 0.0f, 1.0f});
    RenderTextureBarrier toResolve[] = {{msaa.get(), RenderTextureLayout::RESOLVE_SOURCE}, {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
    // A region: source (8, 8)-(16, 12) to destination (0, 20).
    const RenderRect rect = {8, 8, 16, 12};
    // Eight texels wide and four high, so the result covers x 0 to 7 and y 20 to 23 of the
    // destination.
    list->resolveTextureRegion(resolved.get(), 0, 20, msaa.get(), &rect, RenderResolveMode::AVERAGE);
    submitAndWait();

    const auto pixels = asPixels(readTexture(resolved.get(), Size, Size, RenderFormat::R8G8B8A8_UNORM));
    // Takes the resolved color from the result and uses it as the reference further down. Half
    // intensity is 127.5 of 255 and may round either way, which is also why green has a tolerance
    // of 1.
    const uint32_t orange = pixels[20 * Size + 0];
    EXPECT_EQ(orange & 0xFF, 255u);
    EXPECT_NEAR(double((orange >> 8) & 0xFF), 128.0, 1.0);
    for (uint32_t y = 0; y < Size; y++) {
        for (uint32_t x = 0; x < Size; x++) {
            const bool inside = x < 8 && y >= 20 && y < 24;
            ASSERT_EQ(pixels[y * Size + x], inside ? orange : rgba(0, 0, 0, 255)) << x << "," << y;
        }
    }

    // The whole texture.
    list->begin();
    // The pixels were read back in between, so the destination is moved to the resolve layout
    // again. The multisampled texture has not been used since and is still a resolve source.
    RenderTextureBarrier again = {resolved.get(), RenderTextureLayout::RESOLVE_DEST};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &again, 1);
    list->resolveTexture(resolved.get(), msaa.get());
    submitAndWait();
    const auto whole = asPixels(readTexture(resolved.get(), Size, Size, RenderFormat::R8G8B8A8_UNORM));
    for (uint32_t pixel : whole) {
        // Covers the area that was black after the first resolve, so a resolve limited to the
        // earlier region would fail here.
        ASSERT_EQ(pixel, orange);
    }
}

TEST_F(CommandTest, FramebufferOfAMipViewTakesTheViewsExtent) {
    // Three mip levels of 32, 16 and 8 texels a side.
    auto texture = device->createTexture(RenderTextureDesc::Texture2D(Size, Size, 3, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    RenderTextureViewDesc viewDesc;
    viewDesc.format = RenderFormat::R8G8B8A8_UNORM;
    viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
    // Selects the second level alone, so the framebuffer has to report 16 x 16 instead of the 32 x
    // 32 of the texture.
    viewDesc.mipSlice = 1;
    viewDesc.mipLevels = 1;
    auto view = texture->createTextureView(viewDesc);
    auto framebuffer = framebufferOf(device, texture.get(), view.get());
    EXPECT_EQ(framebuffer->getWidth(), Size / 2);
    EXPECT_EQ(framebuffer->getHeight(), Size / 2);

    list->begin();
    RenderTextureBarrier barrier = {texture.get(), RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, {0.0f, 1.0f, 1.0f, 1.0f});
    RenderTextureBarrier toSource = {texture.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
    const uint32_t half = Size / 2;
    auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(half * half * 4));
    // Reads level 1 directly: the subresource below names it, and a row is 16 texels wide, 1024
    // bytes for the whole level. Had the clear gone to level 0, these pixels would not match.
    list->copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM, half, half, 1, half),
                            RenderTextureCopyLocation::Subresource(texture.get(), 1));
    RenderBufferBarrier readBarrier = {readback.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &readBarrier, 1, nullptr, 0);
    submitAndWait();
    for (uint32_t pixel : asPixels(readBuffer(readback.get(), half * half * 4))) {
        ASSERT_EQ(pixel, rgba(0, 255, 255, 255));
    }
}

// A buffer region names one aspect of the image: for a depth-and-stencil
// texture that is its depth, four bytes per texel each way.
TEST_F(CommandTest, DepthStencilTextureCopiesItsDepthThroughBuffers) {
    constexpr uint32_t W = 16, H = 8;
    auto depth = device->createTexture(RenderTextureDesc::Texture2D(W, H, 1, RenderFormat::D32_FLOAT_S8_UINT, RenderTextureFlag::DEPTH_TARGET));
    std::vector<float> values(W * H);
    // Multiples of 1/128 from 0 up to 127/128: within the depth range and exact in a float, so the
    // comparison at the end can demand equality.
    for (uint32_t i = 0; i < W * H; i++) values[i] = float(i) / float(W * H);
    auto upload = uploadBuffer(values.data(), values.size() * sizeof(float));
    auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(values.size() * sizeof(float)));

    list->begin();
    RenderTextureBarrier toDest = {depth.get(), RenderTextureLayout::COPY_DEST};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
    // The buffer side is described as D32_FLOAT, without stencil, although the texture has both.
    // That makes a row 16 floats, with no stencil bytes between them.
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(depth.get()),
                            RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::D32_FLOAT, W, H, 1, W));
    RenderTextureBarrier toSource = {depth.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
    list->copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::D32_FLOAT, W, H, 1, W),
                            RenderTextureCopyLocation::Subresource(depth.get()));
    RenderBufferBarrier readBarrier = {readback.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &readBarrier, 1, nullptr, 0);
    submitAndWait();

    const auto bytes = readBuffer(readback.get(), values.size() * sizeof(float));
    std::vector<float> read(W * H);
    memcpy(read.data(), bytes.data(), bytes.size());
    EXPECT_EQ(read, values);
}

TEST_F(CommandTest, DepthFramebufferClearsDepthAndStencil) {
    auto depth = device->createTexture(RenderTextureDesc::Texture2D(16, 8, 1, RenderFormat::D32_FLOAT_S8_UINT, RenderTextureFlag::DEPTH_TARGET));
    RenderFramebufferDesc desc;
    // With no color attachment, the framebuffer has to take its extent from the depth texture.
    desc.depthAttachment = depth.get();
    auto framebuffer = device->createFramebuffer(desc);
    EXPECT_EQ(framebuffer->getWidth(), 16u);
    EXPECT_EQ(framebuffer->getHeight(), 8u);
    auto *vulkanFramebuffer = static_cast<VulkanFramebuffer *>(framebuffer.get());
    EXPECT_NE(vulkanFramebuffer->depthStencilView, nullptr);
    EXPECT_TRUE(vulkanFramebuffer->contains(static_cast<VulkanTexture *>(depth.get())));

    list->begin();
    RenderTextureBarrier barrier = {depth.get(), RenderTextureLayout::DEPTH_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    list->setFramebuffer(framebuffer.get());
    // Stencil is cleared along with depth, but the checks read depth alone. The value 0.25 is
    // exact in a float, so it can be compared without a tolerance.
    list->clearDepthStencil(true, true, 0.25f, 7);
    RenderTextureBarrier toSource = {depth.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
    // The depth aspect read through a raw copy.
    auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(16 * 8 * 4));
    // The zeroed buffer row length and image height mean tightly packed rows in Vulkan, so 16 x 8
    // floats fill the 512 bytes exactly.
    VkBufferImageCopy region = {};
    region.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
    region.imageExtent = {16, 8, 1};
    list->end();
    // Record the depth read in a second list of the same queue.
    auto extra = queue->createCommandList();
    extra->begin();
    // The layout named here has to be the one the texture is in when the copy executes; the
    // COPY_SOURCE barrier at the end of the first list puts it there.
    vkCmdCopyImageToBuffer(static_cast<VulkanCommandList *>(extra.get())->vk, static_cast<VulkanTexture *>(depth.get())->vk,
                           VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, static_cast<VulkanBuffer *>(readback.get())->vk, 1, &region);
    RenderBufferBarrier readBarrier = {readback.get(), RenderBufferAccess::READ};
    extra->barriers(RenderBarrierStage::COPY, &readBarrier, 1, nullptr, 0);
    extra->end();
    // The order matters: the list that clears and changes the layout comes before the one that
    // copies.
    const RenderCommandList *lists[] = {list.get(), extra.get()};
    queue->executeCommandLists(lists, 2, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
    const auto bytes = readBuffer(readback.get(), 16 * 8 * 4);
    std::vector<float> depths(16 * 8);
    memcpy(depths.data(), bytes.data(), bytes.size());
    for (float value : depths) {
        ASSERT_EQ(value, 0.25f);
    }
}

// Puts a copy of 1 MiB between two timestamps and checks their order and scale, not an exact
// duration, which depends on the device.
TEST_F(CommandTest, TimestampsAreConvertedToNanoseconds) {
    auto pool = device->createQueryPool(2);
    ASSERT_EQ(pool->getCount(), 2u);
    auto buffer = device->createBuffer(RenderBufferDesc::DefaultBuffer(1 << 20));
    auto other = device->createBuffer(RenderBufferDesc::DefaultBuffer(1 << 20));
    list->begin();
    // Both queries are reset in the same list before they are written, as Vulkan requires.
    list->resetQueryPool(pool.get(), 0, 2);
    list->writeTimestamp(pool.get(), 0);
    list->copyBuffer(other.get(), buffer.get());
    list->writeTimestamp(pool.get(), 1);
    submitAndWait();
    // Fetches the values after the wait, when both have been written; getResults then gives access
    // to what was fetched.
    pool->queryResults();
    const uint64_t *results = pool->getResults();
    EXPECT_GT(results[0], 0u);
    // Equal values are accepted, since a coarse timestamp clock need not advance during a short
    // copy.
    EXPECT_GE(results[1], results[0]);
    // Both are nanoseconds of the same clock: a copy takes well under a minute.
    EXPECT_LT(results[1] - results[0], 60ull * 1000 * 1000 * 1000);
}

} // namespace
