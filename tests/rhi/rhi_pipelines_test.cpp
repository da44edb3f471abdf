// Shaders, descriptor sets, pipeline layouts and pipelines, checked by what a
// dispatch writes and what a draw puts on the pixels.
#include <cstdint>
#include <cstring>

#include "fill_cs.spv.h"
#include "texel_copy_cs.spv.h"
#include "triangle_ps.spv.h"
#include "triangle_vs.spv.h"
#include "rhi_test_device.hpp"

using namespace rhi;
using rhi_test::GpuTest;
using rhi_test::makeShader;
using rhi_test::rgba;

namespace {

using PipelineTest = GpuTest;

// The fill shader's set: one read-write structured buffer at binding 0.
struct FillSet : RenderDescriptorSetBase {
    // Index returned by the builder, which setBuffer expects; it is not the shader's binding
    // number, even though that is also 0 here.
    uint32_t outputIndex = 0;
    // Ranges can be added only between begin and end, and create needs the finished description.
    // The same description is later given to the pipeline layout, so that set and layout agree.
    explicit FillSet(RenderDevice *device) {
        begin();
        outputIndex = addReadWriteStructuredBuffer(0);
        end();
        create(device);
    }
};

// Each output element should be its index times the specialisation constant plus the first push
// constant, so a wrong value shows which of the two inputs failed to arrive.
TEST_F(PipelineTest, ComputeDispatchWritesABufferWithSpecialisationAndPushConstants) {
    FillSet set(device);
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    // Eight bytes hold the two 32-bit values pushed before the dispatch.
    layoutBuilder.addPushConstant({0, 0, 0, 8, RenderShaderStageFlag::COMPUTE});
    layoutBuilder.addDescriptorSet(set.descriptorSetDesc);
    layoutBuilder.end();
    auto layout = layoutBuilder.create(device);
    auto shader = makeShader(device, FillCS, "CSMain");
    // Sets specialisation constant 0 to 3, the factor expected in the final loop.
    const RenderSpecConstant multiplier = {0, 3};
    RenderComputePipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.computeShader = shader.get();
    // The description holds a pointer, so multiplier has to stay alive until the pipeline is
    // created.
    pipelineDesc.specConstants = &multiplier;
    pipelineDesc.specConstantsCount = 1;
    auto pipeline = device->createComputePipeline(pipelineDesc);
    ASSERT_NE(static_cast<VulkanComputePipeline *>(pipeline.get())->vk, VK_NULL_HANDLE);
    // A compute pipeline has no named programs to look up, so an arbitrary name must give 0.
    EXPECT_EQ(pipeline->getProgram("anything"), 0u);

    const uint32_t count = 200;
    // Room for 1024 elements, well over the 16 skipped plus 200 checked, so the offset view stays
    // within the buffer.
    auto output = device->createBuffer(RenderBufferDesc::DefaultBuffer(1024 * 4, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS));
    auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(1024 * 4));
    // The view starts at element 16: the shader's element 0 is the buffer's 16th.
    const RenderBufferStructuredView view = {4, 16};
    set.descriptorSet->setBuffer(set.outputIndex, output.get(), 0, &view, nullptr);

    list->begin();
    list->setPipeline(pipeline.get());
    list->setComputePipelineLayout(layout.get());
    list->setComputeDescriptorSet(set.descriptorSet.get(), 0);
    // The order matters: 1000 is the value added to each element, and the element count follows
    // it.
    const uint32_t constants[2] = {1000, count};
    list->setComputePushConstants(0, constants);
    // Rounds up to whole groups of 64: (200 + 63) / 64 is 4, while plain division would give 3 and
    // leave the last 8 elements unwritten.
    list->dispatch((count + 63) / 64, 1, 1);
    // The copy reads what the dispatch writes. Without this barrier the GPU could copy the buffer
    // before the shader's writes are visible.
    RenderBufferBarrier barrier = {output.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
    list->copyBuffer(readback.get(), output.get());
    RenderBufferBarrier readBarrier = {readback.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &readBarrier, 1, nullptr, 0);
    submitAndWait();

    const auto bytes = readBuffer(readback.get(), 1024 * 4);
    // Copied into a typed vector so that the bytes can be read as 32-bit values without alignment
    // or aliasing trouble.
    std::vector<uint32_t> values(1024);
    memcpy(values.data(), bytes.data(), bytes.size());
    // Element 16 must hold 1000, element 17 holds 1003 and element 215, the last one checked,
    // holds 199 * 3 + 1000 = 1597.
    for (uint32_t i = 0; i < count; i++) {
        ASSERT_EQ(values[16 + i], i * 3 + 1000) << i;
    }
}

// Draws one flat-coloured triangle whose colour depends on a specialisation constant and two push
// constant updates, then checks both its colour and the area it covers.
TEST_F(PipelineTest, DrawsATriangleWithSpecialisationAndPushConstants) {
    constexpr uint32_t Size = 32;
    auto target = device->createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    // The framebuffer description points at this array, so it has to outlive the createFramebuffer
    // call.
    const RenderTexture *targets[] = {target.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = targets;
    framebufferDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferDesc);

    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    // Sixteen bytes for one colour of four floats, visible to the pixel shader alone.
    layoutBuilder.addPushConstant({0, 0, 0, 16, RenderShaderStageFlag::PIXEL});
    layoutBuilder.end();
    auto layout = layoutBuilder.create(device);
    auto vertexShader = makeShader(device, TriangleVS, "VSMain");
    auto pixelShader = makeShader(device, TrianglePS, "PSMain");

    // The stride of 8 bytes is one vertex: two 32-bit floats, as the R32G32_FLOAT element below
    // describes. The same slot is passed again when the vertex buffer is bound.
    const RenderInputSlot slot = {0, 8, RenderInputSlotClassification::PER_VERTEX_DATA};
    const RenderInputElement element = {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0};
    float half = 0.5f;
    // Specialisation constants are passed as 32-bit integers, so the float's bit pattern is handed
    // over: 0.5 becomes 0x3F000000. Converting the value instead would give 0.
    uint32_t halfBits;
    memcpy(&halfBits, &half, 4);
    const RenderSpecConstant scale = {0, halfBits};
    RenderGraphicsPipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.vertexShader = vertexShader.get();
    pipelineDesc.pixelShader = pixelShader.get();
    // Has to match the format of the framebuffer's attachment, or the pipeline could not be used
    // with it.
    pipelineDesc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    pipelineDesc.renderTargetCount = 1;
    pipelineDesc.inputSlots = &slot;
    pipelineDesc.inputSlotsCount = 1;
    pipelineDesc.inputElements = &element;
    pipelineDesc.inputElementsCount = 1;
    pipelineDesc.specConstants = &scale;
    pipelineDesc.specConstantsCount = 1;
    auto pipeline = device->createGraphicsPipeline(pipelineDesc);
    ASSERT_NE(static_cast<VulkanGraphicsPipeline *>(pipeline.get())->vk, VK_NULL_HANDLE);

    // A triangle over the left half of the target: (-1,-1), (0,-1), (-1,1),
    // drawn through an index buffer with its vertices in reverse.
    const float vertices[] = {-1.0f, 1.0f, 0.0f, -1.0f, -1.0f, -1.0f};
    // Index 2 picks (-1,-1), index 1 picks (0,-1) and index 0 picks (-1,1), which gives the order
    // listed above.
    const uint16_t indices[] = {2, 1, 0};
    auto vertexBuffer = uploadBuffer(vertices, sizeof(vertices), RenderBufferFlag::VERTEX);
    auto indexBuffer = uploadBuffer(indices, sizeof(indices), RenderBufferFlag::INDEX);

    list->begin();
    // The texture must be in the colour write layout before the clear and the draw touch it.
    RenderTextureBarrier barrier = {target.get(), RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    list->setFramebuffer(framebuffer.get());
    // Opaque black is the background that the pixel loop compares with, and it differs from the
    // drawn colour in red and green.
    list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
    list->setPipeline(pipeline.get());
    list->setGraphicsPipelineLayout(layout.get());
    // The viewport covers the whole target, so x from -1 to 0 maps to columns 0 to 15 and the
    // right half must remain untouched.
    const RenderViewport viewport = {0.0f, 0.0f, float(Size), float(Size), 0.0f, 1.0f};
    list->setViewports(&viewport, 1);
    const RenderRect scissor = {0, 0, int32_t(Size), int32_t(Size)};
    list->setScissors(&scissor, 1);
    const RenderVertexBufferView vertexView = {{vertexBuffer.get(), 0}, sizeof(vertices)};
    list->setVertexBuffers(0, &vertexView, 1, &slot);
    const RenderIndexBufferView indexView = {{indexBuffer.get(), 0}, sizeof(indices), RenderFormat::R16_UINT};
    list->setIndexBuffer(&indexView);
    // Alpha is 2 so that halving it gives exactly 1. Green and blue are deliberately the opposite
    // of the final values, so a lost second push shows up in the pixels.
    const float color[4] = {1.0f, 0.0f, 1.0f, 2.0f};
    list->setGraphicsPushConstants(0, color);
    // Size 0 pushed the whole range; now 8 bytes at offset 4: green and blue.
    const float greenBlue[2] = {1.0f, 0.0f};
    // Red and alpha must survive from the first push. Replacing the two middle floats turns (1, 0,
    // 1, 2) into (1, 1, 0, 2).
    list->setGraphicsPushConstants(0, greenBlue, 4, 8);
    list->drawIndexedInstanced(3, 1, 0, 0, 0);
    submitAndWait();

    const auto bytes = readTexture(target.get(), Size, Size, RenderFormat::R8G8B8A8_UNORM);
    std::vector<uint32_t> pixels(Size * Size);
    memcpy(pixels.data(), bytes.data(), bytes.size());
    // (1, 1, 0, 2) scaled by 0.5 from the specialisation constant: (128, 128, 0, 255).
    const uint32_t drawn = pixels[1 * Size + 1];
    // Red is the lowest byte. Half of 255 is 127.5, which may be stored as 127 or 128, hence the
    // tolerance of one.
    EXPECT_NEAR(double(drawn & 0xFF), 127.5, 1.0);
    EXPECT_NEAR(double((drawn >> 8) & 0xFF), 127.5, 1.0);
    EXPECT_EQ((drawn >> 16) & 0xFF, 0u);
    // Alpha is 2 * 0.5 = 1, stored as 255; without the scaling it would be clamped to the same
    // value, so red and green are what prove the constant.
    EXPECT_EQ(drawn >> 24, 255u);
    // Counts covered pixels. The triangle should cover about 32 * 32 / 4 = 256 of them, and the
    // check allows 32 either way for its sloping edge.
    uint32_t inside = 0;
    for (uint32_t y = 0; y < Size; y++) {
        for (uint32_t x = 0; x < Size; x++) {
            const uint32_t pixel = pixels[y * Size + x];
            // Without blending or multisampling a pixel is either fully drawn or still clear, so a
            // third colour means a fault.
            ASSERT_TRUE(pixel == drawn || pixel == rgba(0, 0, 0, 255)) << x << "," << y;
            // The right half stays clear.
            if (x >= Size / 2) {
                ASSERT_EQ(pixel, rgba(0, 0, 0, 255)) << x << "," << y;
            }
            inside += pixel == drawn;
        }
    }
    // Half of a half: a quarter of the pixels, give or take the diagonal.
    EXPECT_NEAR(double(inside), Size * Size / 4.0, Size);
}

// Uploads a texture, lets a compute shader copy its texels to a buffer, and expects the original
// bytes back. This covers descriptor writes and the layout changes around them.
TEST_F(PipelineTest, ComputeReadsASampledTextureThroughItsDescriptor) {
    constexpr uint32_t Size = 8;
    RenderDescriptorSetBase set;
    set.begin();
    // Keep both returned indices: the descriptor writes below address the set by them, not by
    // binding number.
    const uint32_t textureIndex = set.addTexture(0);
    const uint32_t outputIndex = set.addReadWriteStructuredBuffer(1);
    set.end();
    set.create(device);
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addDescriptorSet(set.descriptorSetDesc);
    layoutBuilder.end();
    auto layout = layoutBuilder.create(device);
    auto shader = makeShader(device, TexelCopyCS, "CSMain");
    RenderComputePipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.computeShader = shader.get();
    auto pipeline = device->createComputePipeline(pipelineDesc);

    std::vector<uint32_t> texels(Size * Size);
    for (uint32_t i = 0; i < texels.size(); i++) {
        // Green falls by one per texel, so all 64 differ and a swapped or misplaced texel is
        // noticed. Blue wraps at 256: texel 37 gives 259, stored as 3.
        texels[i] = rgba(uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 7), 255);
    }
    auto upload = uploadBuffer(texels.data(), texels.size() * 4);
    auto texture = device->createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM));
    auto output = device->createBuffer(RenderBufferDesc::DefaultBuffer(Size * Size * 4, RenderBufferFlag::STORAGE));
    auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(Size * Size * 4));
    // The layout recorded here must be the one the texture is in at the dispatch, which the toRead
    // barrier below ensures.
    set.descriptorSet->setTexture(textureIndex, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    set.descriptorSet->setBuffer(outputIndex, output.get(), 0, nullptr, nullptr);
    // Writes with a null resource or past the set change nothing.
    set.descriptorSet->setTexture(textureIndex, nullptr, RenderTextureLayout::SHADER_READ, nullptr);
    // outputIndex + 1 is the first index past the set, and 1000 is far beyond it. The null write
    // above uses a valid index instead, so the final comparison would fail if it had replaced the
    // texture.
    set.descriptorSet->setBuffer(outputIndex + 1, output.get(), 0, nullptr, nullptr);
    set.descriptorSet->setTexture(1000, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);

    list->begin();
    RenderTextureBarrier toDest = {texture.get(), RenderTextureLayout::COPY_DEST};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
    // The last Size is the row width in texels, equal to the image width, so the source rows are
    // tightly packed at 8 * 4 = 32 bytes each.
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()),
                            RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8G8B8A8_UNORM, Size, Size, 1, Size));
    // Waits for the upload and moves the texture out of the copy layout before the compute stage
    // samples it.
    RenderTextureBarrier toRead = {texture.get(), RenderTextureLayout::SHADER_READ};
    list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
    list->setPipeline(pipeline.get());
    list->setComputePipelineLayout(layout.get());
    list->setComputeDescriptorSet(set.descriptorSet.get(), 0);
    // A single group has to write all 64 texels for the comparison at the end to succeed.
    list->dispatch(1, 1, 1);
    RenderBufferBarrier barrier = {output.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
    list->copyBuffer(readback.get(), output.get());
    RenderBufferBarrier readBarrier = {readback.get(), RenderBufferAccess::READ};
    list->barriers(RenderBarrierStage::COPY, &readBarrier, 1, nullptr, 0);
    submitAndWait();

    const auto bytes = readBuffer(readback.get(), Size * Size * 4);
    // An exact comparison: each 8-bit channel must come back unchanged after being read through
    // the texture and packed again.
    EXPECT_EQ(memcmp(bytes.data(), texels.data(), bytes.size()), 0);
}

// A boundless range declares an upper limit in the layout, while the set allocates only the
// requested part. The test checks both numbers and then writes on each side of the allocated end.
TEST_F(PipelineTest, BoundlessLastRangeAllocatesOnlyWhatIsAsked) {
    struct Case {
        uint32_t boundlessRangeSize;
        uint32_t writable;
    };
    // The writable count is one sampler plus the requested textures, held between 1 and 4096: a
    // request of 0 gives 1 + 1 = 2, 3 gives 4, and 10000 gives 1 + 4096 = 4097.
    const Case cases[] = {{0, 2}, {3, 4}, {10000, 4097}};
    for (const Case &c : cases) {
        RenderDescriptorSetBuilder builder;
        builder.begin();
        // The sampler takes index 0, so the texture range starts at index 1 and its last writable
        // index is c.writable - 1.
        builder.addSampler(0);
        builder.addTexture(1, 4096);
        // Only the last range of a set can vary in size in Vulkan, so the textures must be added
        // after the sampler.
        builder.end(true, c.boundlessRangeSize);
        auto set = device->createDescriptorSet(builder.descriptorSetDesc);
        auto *vulkanSet = static_cast<VulkanDescriptorSet *>(set.get());
        ASSERT_NE(vulkanSet->vk, VK_NULL_HANDLE);
        EXPECT_EQ(vulkanSet->descriptorCount, c.writable);
        // The layout keeps the declared 4096 whatever was requested; shrinking it would make
        // layouts differ between sets of the same description.
        EXPECT_EQ(vulkanSet->setLayout->setBindings[1].descriptorCount, 4096u);
        auto texture = device->createTexture(RenderTextureDesc::Texture2D(4, 4, 1, RenderFormat::R8G8B8A8_UNORM));
        // The sampler handle stays null because this descriptor holds a sampled image only; the
        // sampler has its own at index 0.
        const VkDescriptorImageInfo imageInfo = {VK_NULL_HANDLE, static_cast<VulkanTexture *>(texture.get())->imageView,
                                                 VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        // For a request of 3 the set holds 4 descriptors: index 3 is accepted, and index 4 is
        // refused on the next line.
        EXPECT_TRUE(vulkanSet->setDescriptor(c.writable - 1, nullptr, &imageInfo, nullptr, nullptr));
        EXPECT_FALSE(vulkanSet->setDescriptor(c.writable, nullptr, nullptr, nullptr, nullptr));
    }
}

// Builds two pipelines from one description that is changed in between, so the second inherits the
// vertex input, depth settings, topology and slope bias of the first.
TEST_F(PipelineTest, DepthOnlyAndMultiTargetPipelinesAreCreated) {
    RenderPipelineLayoutBuilder layoutBuilder;
    // No ranges are added: neither pipeline has a pixel shader, so the pixel stage's push
    // constants are not needed.
    layoutBuilder.begin();
    layoutBuilder.end();
    auto layout = layoutBuilder.create(device);
    auto vertexShader = makeShader(device, TriangleVS, "VSMain");
    const RenderInputSlot slot = {0, 8, RenderInputSlotClassification::PER_VERTEX_DATA};
    const RenderInputElement element = {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0};
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout.get();
    desc.vertexShader = vertexShader.get();
    desc.inputSlots = &slot;
    desc.inputSlotsCount = 1;
    desc.inputElements = &element;
    desc.inputElementsCount = 1;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT;
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    desc.slopeScaledDepthBias = 1.5f;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_STRIP;
    // No pixel shader and no render target have been set at this point, so the pipeline writes
    // depth alone.
    auto depthOnly = device->createGraphicsPipeline(desc);
    EXPECT_NE(static_cast<VulkanGraphicsPipeline *>(depthOnly.get())->vk, VK_NULL_HANDLE);

    // Two targets, without a pixel shader that would leave the second unwritten.
    desc.renderTargetCount = 2;
    desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    desc.renderTargetFormat[1] = RenderFormat::R16G16B16A16_FLOAT;
    // Blending is switched on for target 1 only. Attachments with different blend states need
    // Vulkan's independentBlend feature, so this also depends on the device having enabled it.
    desc.renderTargetBlend[1].blendEnabled = true;
    desc.renderTargetBlend[1].srcBlend = RenderBlend::SRC_ALPHA;
    desc.renderTargetBlend[1].dstBlend = RenderBlend::INV_SRC_ALPHA;
    // With dynamic bias, Vulkan takes the depth bias from the command list and ignores the 1.5
    // still set in the description.
    desc.dynamicDepthBiasEnabled = true;
    desc.multisampling.sampleCount = 4;
    auto twoTargets = device->createGraphicsPipeline(desc);
    EXPECT_NE(static_cast<VulkanGraphicsPipeline *>(twoTargets.get())->vk, VK_NULL_HANDLE);
}

// Passes a null entry point name, which must be stored as an empty string; building a std::string
// directly from a null pointer would be undefined behaviour.
TEST_F(PipelineTest, ShaderWithoutEntryPointNameKeepsAnEmptyName) {
    auto shader = device->createShader(FillCS, sizeof(FillCS), nullptr, RenderShaderFormat::SPIRV);
    const VulkanShader *vulkanShader = static_cast<VulkanShader *>(shader.get());
    EXPECT_NE(vulkanShader->vk, VK_NULL_HANDLE);
    EXPECT_EQ(vulkanShader->entryPointName, "");
    EXPECT_EQ(vulkanShader->format, RenderShaderFormat::SPIRV);
}

} // namespace
