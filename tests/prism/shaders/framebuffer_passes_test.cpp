// The framebuffer passes against the CPU framebuffer reference: the change
// counter and comparing decode, the full decode of every 16-bit RGBA value,
// 32-bit colours and depth words, the change draws into colour and depth
// targets, the encode back into native words (from a 4x depth target too) and
// reinterpretation at another pixel size and format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "shader_pass_test.hpp"
#include "support/framebuffer_reference.hpp"

using namespace rhi;
using namespace shader_pass_test;
using test_support::Rgba8;
using test_support::framebuffer::NativeImage;
namespace fbref = test_support::framebuffer;
namespace texel = test_support::texel;

namespace {

// The ditherPattern value for an encode without dithering. recordWrite uses it by default, because
// the byte-exact round trips would fail if a dither offset pushed a channel over a step before the
// cut.
constexpr uint32_t DitherNone = 3;

// Push constants shared by the decode and encode passes. recordDecode and recordWrite fill it by
// position, and all nine fields have the same type, so reordering the fields compiles without
// complaint and sends wrong values to the shaders.
struct FbCommonCB {
    uint32_t offsetX, offsetY, width, height, fmt, siz, ditherPattern, ditherRandomSeed, usesHDR;
};
// Nine 4-byte fields make 36, the constant size that SetUp passes to makeComputePass for these
// passes. A new field needs both numbers changed, and the shader's own block as well.
static_assert(sizeof(FbCommonCB) == 36);

// Push constants of the reinterpretation, again filled by position. sampleScale is the number of
// source pixels per output pixel: 2 when going from 16 to 32 bits, 0.5 from 16 to 8. tlutFormat is
// 0 without a palette and the palette mode plus one with one.
struct FbReinterpretCB {
    uint32_t width, height;
    float sampleScale;
    uint32_t srcSiz, srcFmt, dstSiz, dstFmt, tlutFormat, ditherPattern, ditherRandomSeed, ditherOffsetX, ditherOffsetY, usesHDR;
};
static_assert(sizeof(FbReinterpretCB) == 52);

// Picks the typed view format for a pixel size code, where 0 to 3 stand for 4, 8, 16 and 32 bits.
// A 4-bit pixel has no typed format of its own, so it goes through bytes that hold two pixels
// each.
RenderFormat bufferFormat(uint32_t siz) {
    switch (siz) {
    case 0:
    case 1: return RenderFormat::R8_UINT;
    case 2: return RenderFormat::R16_UINT;
    default: return RenderFormat::R32_UINT;
    }
}

// Steps a linear congruential generator, updating the caller's state, and returns its upper 24
// bits. The low bits of such a generator repeat quickly (the lowest simply alternates here), so
// they are shifted out before the callers cut the result to a byte or a word. The unsigned
// multiplication wraps by definition.
uint32_t lcg(uint32_t &state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Fills the whole byte array of the image, any padding included, from the seed. The seed is a
// copy, so equal arguments give equal images and a failing case can be repeated.
NativeImage patternedImage(uint32_t width, uint32_t height, uint32_t siz, uint32_t seed) {
    NativeImage image(width, height, siz);
    for (uint8_t &b : image.bytes) {
        b = uint8_t(lcg(seed));
    }
    return image;
}

// A decoded change: colour, depth and mask images written by the decode
// passes, drawn by the change draws.
struct Change {
    // The mask holds 1 for a pixel the draw should write and 0 for one it should leave. Recorded
    // commands refer to these textures without owning them, so a Change has to live until the list
    // has run.
    std::unique_ptr<RenderTexture> color, depth, mask;
    // Binds the three images as decode outputs, as set 1 next to the buffers in set 0. The draw
    // reads the same images through another set, made in recordChangeDraw.
    RenderDescriptorSetBase writeSet;
    uint32_t width = 0, height = 0;
};

// Builds the passes once per test and offers helpers that record into one command list. A test
// opens the list, records uploads, decode, draw and encode in that order, and then submits through
// submitAndWait, readCount or readNative. Objects the recorded commands need are parked in the
// fixture's vectors until TearDown, since the list runs long after the helper that made them has
// returned.
class FramebufferPassTest : public rhi_test::GpuTest {
protected:
    void SetUp() override {
        // The base goes first here and last in TearDown, so that everything this fixture creates
        // lives inside the base fixture's lifetime.
        GpuTest::SetUp();
        // These builders only supply the layouts for the pipelines. The sets bound at run time are
        // built again in the record methods with the same bindings in the same order, so a binding
        // changed here must be changed there too.
        readSet.begin();
        readSet.addFormattedBuffer(1);
        readSet.addFormattedBuffer(2);
        readSet.addReadWriteStructuredBuffer(3);
        readSet.end();
        changeSetDesc.begin();
        changeSetDesc.addReadWriteTexture(0);
        changeSetDesc.addReadWriteTexture(1);
        changeSetDesc.addReadWriteTexture(2);
        changeSetDesc.end();
        // Unlike the builders around it, this one also becomes a real descriptor set: each clear
        // writes the same counter, so a single set serves the whole test.
        countSet.begin();
        countSet.addReadWriteStructuredBuffer(0);
        countSet.end();
        countSet.create(device);
        writeSet0.begin();
        writeSet0.addReadWriteFormattedBuffer(1);
        writeSet0.end();
        writeSet1.begin();
        writeSet1.addTexture(0);
        writeSet1.end();
        drawSet.begin();
        drawSet.addTexture(1);
        drawSet.addTexture(2);
        drawSet.addTexture(3);
        drawSet.end();
        reinterpretSet.begin();
        reinterpretSet.addTexture(1);
        reinterpretSet.addTexture(2);
        reinterpretSet.addReadWriteTexture(3);
        reinterpretSet.end();

        // The clear works on one value, so it needs a single thread and no constants. The other
        // passes use 8 by 8 groups, which is why their dispatches divide by 8 and round up.
        clearPass = makeComputePass(device, FbChangesClearCSBlobSPIRV, FbChangesClearCSBlobSPIRV_size, 1, 1, 0, {&countSet.descriptorSetDesc});
        readChangesPass = makeComputePass(device, FbReadAnyChangesCSBlobSPIRV, FbReadAnyChangesCSBlobSPIRV_size, 8, 8, 36,
                                          {&readSet.descriptorSetDesc, &changeSetDesc.descriptorSetDesc});
        readFullPass = makeComputePass(device, FbReadAnyFullCSBlobSPIRV, FbReadAnyFullCSBlobSPIRV_size, 8, 8, 36,
                                       {&readSet.descriptorSetDesc, &changeSetDesc.descriptorSetDesc});
        writeColorPass = makeComputePass(device, FbWriteColorCSBlobSPIRV, FbWriteColorCSBlobSPIRV_size, 8, 8, 36,
                                         {&writeSet0.descriptorSetDesc, &writeSet1.descriptorSetDesc});
        writeDepthPass = makeComputePass(device, FbWriteDepthCSBlobSPIRV, FbWriteDepthCSBlobSPIRV_size, 8, 8, 36,
                                         {&writeSet0.descriptorSetDesc, &writeSet1.descriptorSetDesc});
        // A multisampled texture is a different resource type in a shader, so a 4x depth target
        // needs its own pipeline although the descriptor layouts are the same as for the
        // single-sample pass.
        writeDepthMSPass = makeComputePass(device, FbWriteDepthCSMSBlobSPIRV, FbWriteDepthCSMSBlobSPIRV_size, 8, 8, 36,
                                           {&writeSet0.descriptorSetDesc, &writeSet1.descriptorSetDesc});
        reinterpretPass = makeComputePass(device, FbReinterpretCSBlobSPIRV, FbReinterpretCSBlobSPIRV_size, 8, 8, 52,
                                          {&reinterpretSet.descriptorSetDesc});
        // One 4-byte counter serves all decodes of a test. A comparing decode clears it first, so
        // readCount gives the count of the latest comparing decode only, and a test that wants an
        // earlier one must read it before recording the next.
        countBuffer = device->createBuffer(RenderBufferDesc::DefaultBuffer(4, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS));
        const RenderBufferStructuredView countView = {4, 0};
        countSet.descriptorSet->setBuffer(0, countBuffer.get(), 4, &countView);
    }

    void TearDown() override {
        clearPass = {};
        readChangesPass = {};
        readFullPass = {};
        writeColorPass = {};
        writeDepthPass = {};
        writeDepthMSPass = {};
        reinterpretPass = {};
        // The descriptor set refers to the counter buffer, so it is released before the buffer.
        countSet.descriptorSet.reset();
        countBuffer.reset();
        keep.clear();
        graphicsObjects.clear();
        sets.clear();
        // The views were made from the owned buffers and have to go first. Swapping these two
        // lines would leave views on buffers that no longer exist.
        views.clear();
        ownedBuffers.clear();
        GpuTest::TearDown();
    }

    // A native buffer holding the image as the GPU keeps it (words reversed),
    // usable as a typed buffer for reading and writing.
    // The fixture owns it, so that it outlives the views made of it.
    RenderBuffer *nativeBuffer(const NativeImage &image) {
        // readNative applies the same reversal to what it reads, so the two cancel out and the
        // tests can compare plain image bytes.
        const std::vector<uint8_t> bytes = fbref::reverseWords(image.bytes);
        // The upload is recorded into the list, which must therefore be open, and its staging
        // memory stays in keep until TearDown.
        ownedBuffers.push_back(
            makeFilledBuffer(device, list.get(), bytes.data(), bytes.size(), RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED, keep));
        // The raw pointer stays valid when later calls grow the vector: growth moves the owning
        // pointers, not the buffers they own.
        return ownedBuffers.back().get();
    }

    // A native buffer of `size` bytes for an encode to fill.
    RenderBuffer *outputBuffer(size_t size) {
        // The new buffer has no defined contents, so a test may only compare bytes that the encode
        // has written. Tests that check untouched bytes start from nativeBuffer instead.
        ownedBuffers.push_back(device->createBuffer(RenderBufferDesc::DefaultBuffer(size, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED)));
        return ownedBuffers.back().get();
    }

    // Creates the three images and their output set but records nothing. The images have no usable
    // layout until recordDecode moves them to GENERAL. The colour format is a parameter so that
    // the round trip can also go through 16-bit channels.
    std::unique_ptr<Change> makeChange(uint32_t width, uint32_t height, RenderFormat colorFormat = RenderFormat::R8G8B8A8_UNORM) {
        auto change = std::make_unique<Change>();
        change->width = width;
        change->height = height;
        change->color = device->createTexture(RenderTextureDesc::Texture2D(width, height, 1, colorFormat, RenderTextureFlag::STORAGE));
        change->depth = device->createTexture(RenderTextureDesc::Texture2D(width, height, 1, RenderFormat::R32_FLOAT, RenderTextureFlag::STORAGE));
        change->mask = device->createTexture(RenderTextureDesc::Texture2D(width, height, 1, RenderFormat::R32_UINT, RenderTextureFlag::STORAGE));
        change->writeSet.begin();
        change->writeSet.addReadWriteTexture(0);
        change->writeSet.addReadWriteTexture(1);
        change->writeSet.addReadWriteTexture(2);
        change->writeSet.end();
        change->writeSet.create(device);
        // Storage images are written in the GENERAL layout, so the set names the layout that
        // recordDecode's barrier establishes before the dispatch.
        change->writeSet.descriptorSet->setTexture(0, change->color.get(), RenderTextureLayout::GENERAL);
        change->writeSet.descriptorSet->setTexture(1, change->depth.get(), RenderTextureLayout::GENERAL);
        change->writeSet.descriptorSet->setTexture(2, change->mask.get(), RenderTextureLayout::GENERAL);
        return change;
    }

    // Records the decode of `input` (compared with `current` when given) into
    // the change, as the native target does: clear the counter first when
    // comparing. The list must be open.
    void recordDecode(Change &change, RenderBuffer *input, RenderBuffer *current, uint32_t siz, uint32_t fmt, RenderDescriptorSetBase &set) {
        // The set belongs to the caller because the dispatch refers to it when the list runs,
        // after this method has returned. The caller must keep it, and the change, until the
        // submission has finished.
        set.begin();
        set.addFormattedBuffer(1);
        set.addFormattedBuffer(2);
        set.addReadWriteStructuredBuffer(3);
        set.end();
        set.create(device);
        auto inputView = input->createBufferFormattedView(bufferFormat(siz));
        // The first argument counts the add calls above and is not the shader binding: index 0 is
        // binding 1, index 1 is binding 2 and index 2 is binding 3.
        set.descriptorSet->setBuffer(0, input, 0, nullptr, inputView.get());
        std::unique_ptr<RenderBufferFormattedView> currentView;
        // The layout shared by both decodes has a second buffer at binding 2. Without a current
        // image the input is bound there as well, so that the descriptor is filled in for the full
        // decode too.
        RenderBuffer *compared = current != nullptr ? current : input;
        currentView = compared->createBufferFormattedView(bufferFormat(siz));
        set.descriptorSet->setBuffer(1, compared, 0, nullptr, currentView.get());
        const RenderBufferStructuredView countView = {4, 0};
        set.descriptorSet->setBuffer(2, countBuffer.get(), 4, &countView);
        // The descriptors keep pointing at these views, so ownership moves to the fixture. Moving
        // the owner leaves the view itself where it is.
        views.push_back(std::move(inputView));
        views.push_back(std::move(currentView));
        if (current != nullptr) {
            // This barrier orders the clear after earlier writes to the counter, such as the stale
            // value one test copies in. Without it the copy could land after the clear.
            RenderBufferBarrier toWrite = {countBuffer.get(), RenderBufferAccess::WRITE};
            list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
            list->setPipeline(clearPass.pipeline.get());
            list->setComputePipelineLayout(clearPass.layout.get());
            list->setComputeDescriptorSet(countSet.descriptorSet.get(), 0);
            list->dispatch(1, 1, 1);
            // A second write barrier between clear and count: both passes write the same word, and
            // without it the count could start from the old value or be wiped by a late clear.
            list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
        }
        // For a full decode this is the only barrier on the counter, because the clear branch was
        // skipped. The images move to GENERAL in the same call.
        RenderBufferBarrier countWrite = {countBuffer.get(), RenderBufferAccess::WRITE};
        RenderTextureBarrier toGeneral[] = {{change.color.get(), RenderTextureLayout::GENERAL},
                                            {change.depth.get(), RenderTextureLayout::GENERAL},
                                            {change.mask.get(), RenderTextureLayout::GENERAL}};
        list->barriers(RenderBarrierStage::COMPUTE, &countWrite, 1, toGeneral, 3);
        const Pass &pass = current != nullptr ? readChangesPass : readFullPass;
        list->setPipeline(pass.pipeline.get());
        list->setComputePipelineLayout(pass.layout.get());
        // Set 0 holds the buffers and set 1 the output images, in the order in which SetUp listed
        // the layouts for these passes.
        list->setComputeDescriptorSet(set.descriptorSet.get(), 0);
        list->setComputeDescriptorSet(change.writeSet.descriptorSet.get(), 1);
        // The struct takes fmt before siz, while this method's parameters come as siz, then fmt;
        // recordWrite takes them the other way round. All are plain uint32_t, so a swap compiles
        // and only shows up as wrong pixels.
        const FbCommonCB constants = {0, 0, change.width, change.height, fmt, siz, 0, 0, 0};
        list->setComputePushConstants(0, &constants);
        // Rounds up to whole 8 by 8 groups: 14 by 5 pixels give (14 + 7) / 8 = 2 groups across and
        // (5 + 7) / 8 = 1 down. Plain division would lose the last six columns and all rows.
        list->dispatch((change.width + 7) / 8, (change.height + 7) / 8, 1);
        // recordChangeDraw binds the images as SHADER_READ and has no barrier of its own for them,
        // so the change must leave here in that layout. The stage is ALL since the next reader may
        // be a pixel shader.
        RenderTextureBarrier toRead[] = {{change.color.get(), RenderTextureLayout::SHADER_READ},
                                         {change.depth.get(), RenderTextureLayout::SHADER_READ},
                                         {change.mask.get(), RenderTextureLayout::SHADER_READ}};
        list->barriers(RenderBarrierStage::ALL, nullptr, 0, toRead, 3);
    }

    // Appends a copy of the counter to the open list, runs everything recorded so far and waits.
    // More recording after this needs a new list->begin().
    uint32_t readCount() {
        auto readback = copyOut(device, list.get(), countBuffer.get(), 4);
        submitAndWait();
        return mappedValues<uint32_t>(readback.get(), 1)[0];
    }

    // Reads a texture after the list has been submitted and returns its texels row by row, so
    // pixel (x, y) is at y * width + x. T must match the texel layout of the format: the element
    // count comes from the format's size divided by sizeof(T), and the memcpy relies on both sides
    // having the same number of bytes.
    template <typename T> std::vector<T> readImage(RenderTexture *texture, uint32_t width, uint32_t height, RenderFormat format) {
        const std::vector<uint8_t> bytes = readTexture(texture, width, height, format);
        std::vector<T> values(size_t(width) * height * RenderFormatSize(format) / sizeof(T));
        memcpy(values.data(), bytes.data(), bytes.size());
        return values;
    }

    // Fits 8-bit RGBA textures only. The 16-bit round trip is therefore checked through its
    // encoded bytes and not through this method.
    std::vector<Rgba8> readColors(RenderTexture *texture, uint32_t width, uint32_t height) {
        return readImage<Rgba8>(texture, width, height, RenderFormat::R8G8B8A8_UNORM);
    }

    // Draws a change into a target of its size through the change draw of
    // the colour or depth kind (depth when `depthTarget` is given), with the
    // given multisampling. The list must be open.
    void recordChangeDraw(Change &change, RenderTexture *colorTarget, RenderTexture *depthTarget, uint32_t samples,
                          RenderFormat colorFormat = RenderFormat::R8G8B8A8_UNORM) {
        // Allocated on the heap because the draw needs it when the list runs; the last line of
        // this method hands it to graphicsObjects with the other objects of the draw.
        auto set = std::make_unique<RenderDescriptorSetBase>();
        set->begin();
        set->addTexture(1);
        set->addTexture(2);
        set->addTexture(3);
        set->end();
        set->create(device);
        set->descriptorSet->setTexture(0, change.color.get(), RenderTextureLayout::SHADER_READ);
        set->descriptorSet->setTexture(1, change.depth.get(), RenderTextureLayout::SHADER_READ);
        set->descriptorSet->setTexture(2, change.mask.get(), RenderTextureLayout::SHADER_READ);

        // The 8 bytes of constants are the two resolution values set before the draw. The layout
        // comes from drawSet, whose bindings 1 to 3 the set above repeats.
        auto layout = makeLayout(device, 8, RenderShaderStageFlag::PIXEL, {&drawSet.descriptorSetDesc});
        // The shader objects are needed only while the pipeline is created, so they may be
        // released when this method returns, unlike the layout and the pipeline.
        auto vertexShader = makeShader(device, FullScreenVSBlobSPIRV, FullScreenVSBlobSPIRV_size, "VSMain");
        auto pixelShader = depthTarget != nullptr ? makeShader(device, FbChangesDrawDepthPSBlobSPIRV, FbChangesDrawDepthPSBlobSPIRV_size, "PSMain")
                                                  : makeShader(device, FbChangesDrawColorPSBlobSPIRV, FbChangesDrawColorPSBlobSPIRV_size, "PSMain");
        RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = layout.get();
        desc.vertexShader = vertexShader.get();
        desc.pixelShader = pixelShader.get();
        // The pipeline has a colour attachment for depth draws too, so a caller that draws depth
        // must pass a dummy colour target of the same size and sample count.
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = colorFormat;
        desc.multisampling.sampleCount = samples;
        if (depthTarget != nullptr) {
            // Depth writes happen only with the depth test on, so the test is enabled and made to
            // pass always. With a LESS test, a change of depth 0.5 over a stored 0.25 would be
            // thrown away.
            desc.depthEnabled = true;
            desc.depthWriteEnabled = true;
            desc.depthFunction = RenderComparisonFunction::ALWAYS;
            desc.depthTargetFormat = RenderFormat::D32_FLOAT;
        }
        auto pipeline = device->createGraphicsPipeline(desc);

        const RenderTexture *colors[] = {colorTarget};
        RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = colors;
        framebufferDesc.colorAttachmentsCount = 1;
        framebufferDesc.depthAttachment = depthTarget;
        auto framebuffer = device->createFramebuffer(framebufferDesc);

        std::vector<RenderTextureBarrier> barriers = {{colorTarget, RenderTextureLayout::COLOR_WRITE}};
        if (depthTarget != nullptr) {
            barriers.push_back({depthTarget, RenderTextureLayout::DEPTH_WRITE});
        }
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
        // Nothing is cleared here, so pixels the mask leaves out keep what the target held before.
        // A target that was never cleared has defined contents only if the mask covers every
        // pixel.
        list->setFramebuffer(framebuffer.get());
        const RenderViewport viewport = {0, 0, float(change.width), float(change.height), 0, 1};
        const RenderRect scissor = {0, 0, int32_t(change.width), int32_t(change.height)};
        list->setViewports(&viewport, 1);
        list->setScissors(&scissor, 1);
        list->setPipeline(pipeline.get());
        list->setGraphicsPipelineLayout(layout.get());
        list->setGraphicsDescriptorSet(set->descriptorSet.get(), 0);
        const uint32_t resolution[2] = {change.width, change.height};
        list->setGraphicsPushConstants(0, resolution);
        // Three vertices without a vertex buffer: the vertex shader makes one triangle that covers
        // the viewport.
        list->drawInstanced(3, 1, 0, 0);
        // Unbinding the framebuffer ends rendering to the target, so the next recorded step may
        // change its layout and read it.
        list->setFramebuffer(nullptr);
        // The list has only recorded the draw at this point. Letting these objects go out of scope
        // here would destroy them before the GPU uses them.
        graphicsObjects.push_back({std::move(set), std::move(layout), std::move(pipeline), std::move(framebuffer)});
    }

    // Encodes rows [rowStart, rowEnd) of `input` into `output` (holding rows 0 to
    // rowEnd) with the given pass. The list must be open.
    void recordWrite(const Pass &pass, RenderTexture *input, RenderBuffer *output, uint32_t width, uint32_t rowStart, uint32_t rowEnd,
                     uint32_t fmt, uint32_t siz, uint32_t ditherPattern = DitherNone) {
        auto set0 = std::make_unique<RenderDescriptorSetBase>();
        set0->begin();
        set0->addReadWriteFormattedBuffer(1);
        set0->end();
        set0->create(device);
        auto view = output->createBufferFormattedView(bufferFormat(siz));
        set0->descriptorSet->setBuffer(0, output, 0, nullptr, view.get());
        auto set1 = std::make_unique<RenderDescriptorSetBase>();
        set1->begin();
        set1->addTexture(0);
        set1->end();
        set1->create(device);
        set1->descriptorSet->setTexture(0, input, RenderTextureLayout::SHADER_READ);
        // Waits for earlier writes to the output, such as an upload of its old contents, and moves
        // the target from its colour, depth or copy layout to one the encode can read.
        RenderBufferBarrier toWrite = {output, RenderBufferAccess::WRITE};
        RenderTextureBarrier toRead = {input, RenderTextureLayout::SHADER_READ};
        list->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, &toRead, 1);
        list->setPipeline(pass.pipeline.get());
        list->setComputePipelineLayout(pass.layout.get());
        list->setComputeDescriptorSet(set0->descriptorSet.get(), 0);
        list->setComputeDescriptorSet(set1->descriptorSet.get(), 1);
        // The offset selects the first row and the height is a count, not an end: rows 3 to 6
        // become offset 3 and height 3. The output buffer still begins at row 0, so its size
        // follows rowEnd.
        const FbCommonCB constants = {0, rowStart, width, rowEnd - rowStart, fmt, siz, ditherPattern, 0, 0};
        list->setComputePushConstants(0, &constants);
        list->dispatch((width + 7) / 8, (rowEnd - rowStart + 7) / 8, 1);
        // The view and both sets stay with the fixture until TearDown, since the dispatch uses
        // them only when the list is submitted.
        views.push_back(std::move(view));
        sets.push_back(std::move(set0));
        sets.push_back(std::move(set1));
    }

    // The native bytes of a buffer after the list ran, words turned back.
    std::vector<uint8_t> readNative(RenderBuffer *buffer, size_t size) {
        // Submits the list and waits, so it ends the recording like readCount. The size should be
        // that of the padded image, because the reversal works on whole words; trimming comes
        // after it.
        auto readback = copyOut(device, list.get(), buffer, size);
        submitAndWait();
        return fbref::reverseWords(mappedValues<uint8_t>(readback.get(), size));
    }

    // Runs the reinterpretation of a tile copy holding `colors` with the given
    // constants and palette bytes (none: a 4-byte palette that is never read).
    std::vector<Rgba8> reinterpret(const std::vector<Rgba8> &colors, uint32_t srcWidth, uint32_t height, uint32_t dstWidth,
                                   const FbReinterpretCB &constants, std::vector<uint8_t> palette) {
        if (palette.empty()) {
            palette.assign(4, 0);
        }
        RenderDescriptorSetBase set;
        set.begin();
        set.addTexture(1);
        set.addTexture(2);
        set.addReadWriteTexture(3);
        set.end();
        set.create(device);
        auto source = device->createTexture(RenderTextureDesc::Texture2D(srcWidth, height, 1, RenderFormat::R8G8B8A8_UNORM));
        // The palette is a one-dimensional texture with one byte per texel, so its width is the
        // byte count and a 16-bit entry spans two neighbouring texels.
        RenderTextureDesc paletteDesc;
        paletteDesc.dimension = RenderTextureDimension::TEXTURE_1D;
        paletteDesc.width = uint32_t(palette.size());
        paletteDesc.height = 1;
        paletteDesc.depth = 1;
        paletteDesc.mipLevels = 1;
        paletteDesc.arraySize = 1;
        paletteDesc.format = RenderFormat::R8_UINT;
        auto paletteTexture = device->createTexture(paletteDesc);
        auto output = device->createTexture(RenderTextureDesc::Texture2D(dstWidth, height, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::STORAGE));
        set.descriptorSet->setTexture(0, source.get(), RenderTextureLayout::SHADER_READ);
        set.descriptorSet->setTexture(1, paletteTexture.get(), RenderTextureLayout::SHADER_READ);
        set.descriptorSet->setTexture(2, output.get(), RenderTextureLayout::GENERAL);
        // This method opens and submits the list by itself, so it must be called while no
        // recording is open. In return its textures and its set can be locals: the GPU has
        // finished with them before the method returns.
        list->begin();
        // No barrier for the source or the palette follows these fills, so the dispatch relies on
        // fillTexture leaving both in the SHADER_READ layout named in the set.
        fillTexture(device, list.get(), source.get(), RenderFormat::R8G8B8A8_UNORM, srcWidth, height, colors.data(), keep);
        fillTexture(device, list.get(), paletteTexture.get(), RenderFormat::R8_UINT, uint32_t(palette.size()), 1, palette.data(), keep);
        RenderTextureBarrier toGeneral = {output.get(), RenderTextureLayout::GENERAL};
        list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toGeneral, 1);
        list->setPipeline(reinterpretPass.pipeline.get());
        list->setComputePipelineLayout(reinterpretPass.layout.get());
        list->setComputeDescriptorSet(set.descriptorSet.get(), 0);
        list->setComputePushConstants(0, &constants);
        // The groups cover the output, not the source: 16 source pixels read at a quarter of their
        // size give 64 output columns and 8 groups.
        list->dispatch((dstWidth + 7) / 8, (height + 7) / 8, 1);
        submitAndWait();
        return readColors(output.get(), dstWidth, height);
    }

    // What one recorded draw needs until the list has run. Entries for plain clears hold only a
    // framebuffer and leave the other pointers null.
    struct GraphicsObjects {
        std::unique_ptr<RenderDescriptorSetBase> set;
        std::unique_ptr<RenderPipelineLayout> layout;
        std::unique_ptr<RenderPipeline> pipeline;
        std::unique_ptr<RenderFramebuffer> framebuffer;
    };

    RenderDescriptorSetBuilder readSet, changeSetDesc, writeSet0, writeSet1, drawSet, reinterpretSet;
    RenderDescriptorSetBase countSet;
    Pass clearPass, readChangesPass, readFullPass, writeColorPass, writeDepthPass, writeDepthMSPass, reinterpretPass;
    std::unique_ptr<RenderBuffer> countBuffer;
    // Staging memory of the uploads made by nativeBuffer and fillTexture. It is released only in
    // TearDown, so it grows with each case of a looping test.
    std::vector<std::unique_ptr<RenderBuffer>> keep;
    std::vector<std::unique_ptr<RenderBuffer>> ownedBuffers;
    std::vector<std::unique_ptr<RenderBufferFormattedView>> views;
    std::vector<std::unique_ptr<RenderDescriptorSetBase>> sets;
    std::vector<GraphicsObjects> graphicsObjects;
};

// Flips single pixels between two images and expects the counter, the mask and the decoded values
// to show exactly those. The images are compared as stored words: for depth the flipped bit is a
// slope bit, which leaves the decoded depth as it was, yet the pixel must still count as changed.
TEST_F(FramebufferPassTest, ComparingDecodeCountsExactlyThePixelsThatDiffer) {
    struct Case {
        uint32_t siz, fmt;
    };
    const Case cases[] = {{0, texel::I}, {1, texel::I}, {2, texel::RGBA}, {3, texel::RGBA}, {2, fbref::Depth}};
    for (const Case &c : cases) {
        // Neither side is a multiple of 8, so the last groups are only partly inside the image,
        // and threads outside it must not add to the count.
        const uint32_t width = 14, height = 5;
        const NativeImage previous = patternedImage(width, height, c.siz, 40 + c.siz);
        NativeImage next = previous;
        // The positions include corners, the last column of the first 8-wide group, and neighbours
        // such as (6, 2) and (7, 2) that share a byte at 4 bits. They must all be distinct: a
        // repeated one would flip its bit back and make the expected count wrong.
        const uint32_t changed[][2] = {{0, 0}, {1, 0}, {13, 0}, {6, 2}, {7, 2}, {3, 4}, {13, 4}};
        for (const auto &p : changed) {
            next.set(p[0], p[1], next.get(p[0], p[1]) ^ 1);
        }
        // The counter starts at a stale value: the clear pass resets it.
        list->begin();
        const uint32_t stale = 12345;
        auto staleUpload = uploadBuffer(&stale, 4);
        RenderBufferBarrier toWrite = {countBuffer.get(), RenderBufferAccess::WRITE};
        list->barriers(RenderBarrierStage::COPY, &toWrite, 1, nullptr, 0);
        list->copyBufferRegion(countBuffer.get(), staleUpload.get(), 4);
        auto current = nativeBuffer(previous);
        auto input = nativeBuffer(next);
        auto change = makeChange(width, height);
        RenderDescriptorSetBase set;
        recordDecode(*change, input, current, c.siz, c.fmt, set);
        // This also submits the list, so it has to come before the image reads below and while
        // staleUpload is still alive.
        EXPECT_EQ(readCount(), std::size(changed)) << "siz " << c.siz;

        const auto mask = readImage<uint32_t>(change->mask.get(), width, height, RenderFormat::R32_UINT);
        const auto colors = readColors(change->color.get(), width, height);
        const auto depths = readImage<float>(change->depth.get(), width, height, RenderFormat::R32_FLOAT);
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t x = 0; x < width; x++) {
                const bool differs = next.get(x, y) != previous.get(x, y);
                EXPECT_EQ(mask[y * width + x], differs ? 1u : 0u) << "siz " << c.siz << " at " << x << ", " << y;
                // For unchanged pixels only the mask is checked. Their colour and depth are not
                // compared, since the draw skips them.
                if (!differs) {
                    continue;
                }
                if (c.fmt == fbref::Depth) {
                    EXPECT_NEAR(depths[y * width + x], fbref::decodeDepth(next.get(x, y)), 1e-6);
                } else {
                    EXPECT_EQ(colors[y * width + x], fbref::decodeColor(c.fmt, c.siz, next.get(x, y))) << "siz " << c.siz;
                }
            }
        }
    }
}

// Two separate buffers with equal bytes must give a count of zero and an empty mask. The counter
// is not written beforehand here, so the zero also depends on the clear pass having run.
TEST_F(FramebufferPassTest, IdenticalContentsCountNothing) {
    const NativeImage image = patternedImage(16, 4, 2, 9);
    list->begin();
    auto current = nativeBuffer(image);
    auto input = nativeBuffer(image);
    auto change = makeChange(16, 4);
    RenderDescriptorSetBase set;
    recordDecode(*change, input, current, 2, texel::RGBA, set);
    EXPECT_EQ(readCount(), 0u);
    for (uint32_t m : readImage<uint32_t>(change->mask.get(), 16, 4, RenderFormat::R32_UINT)) {
        EXPECT_EQ(m, 0u);
    }
}

TEST_F(FramebufferPassTest, FullDecodeOfEvery16BitRgbaValue) {
    NativeImage image(256, 256, 2);
    for (uint32_t v = 0; v < 65536; v++) {
        // Value v sits at column v % 256 of row v / 256, so in row order its index is v again and
        // the check below can use colors[v] directly.
        image.set(v % 256, v / 256, v);
    }
    list->begin();
    auto input = nativeBuffer(image);
    auto change = makeChange(256, 256);
    RenderDescriptorSetBase set;
    recordDecode(*change, input, nullptr, 2, texel::RGBA, set);
    submitAndWait();
    const auto colors = readColors(change->color.get(), 256, 256);
    const auto mask = readImage<uint32_t>(change->mask.get(), 256, 256, RenderFormat::R32_UINT);
    uint32_t wrong = 0;
    for (uint32_t v = 0; v < 65536; v++) {
        // Without an image to compare with, the decode has to mark every pixel, so a mask other
        // than 1 counts as wrong too. Adding up the failures gives one message in place of up to
        // 65536.
        wrong += (colors[v] == texel::rgba5551(v) && mask[v] == 1) ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(FramebufferPassTest, FullDecodeOfColoursAndDepthWords) {
    struct Case {
        uint32_t siz, fmt;
    };
    const Case cases[] = {{3, texel::RGBA}, {2, texel::IA}, {1, texel::IA}, {1, texel::I}, {1, texel::CI}, {0, texel::I}, {0, texel::IA}, {2, fbref::Depth}};
    for (const Case &c : cases) {
        // At 4 bits an odd width ends a row in the middle of a byte, and 21 columns also leave the
        // third group partly filled.
        const uint32_t width = 21, height = 6;
        const NativeImage image = patternedImage(width, height, c.siz, 100 + c.siz * 7 + c.fmt);
        list->begin();
        auto input = nativeBuffer(image);
        auto change = makeChange(width, height);
        RenderDescriptorSetBase set;
        recordDecode(*change, input, nullptr, c.siz, c.fmt, set);
        submitAndWait();
        const auto colors = readColors(change->color.get(), width, height);
        const auto depths = readImage<float>(change->depth.get(), width, height, RenderFormat::R32_FLOAT);
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t x = 0; x < width; x++) {
                const uint32_t v = image.get(x, y);
                // Depth words are decoded into the depth image and the other formats into the
                // colour image, so each case checks only the one it fills.
                if (c.fmt == fbref::Depth) {
                    EXPECT_NEAR(depths[y * width + x], fbref::decodeDepth(v), 1e-6) << std::hex << v;
                } else {
                    EXPECT_EQ(colors[y * width + x], fbref::decodeColor(c.fmt, c.siz, v)) << "siz " << c.siz << " fmt " << c.fmt << " value " << v;
                }
            }
        }
    }
}

// Chains the three steps, decode into a change, draw into a target and encode back to words, and
// expects the bytes it started from. A loss in one step shows up as a difference at the end.
TEST_F(FramebufferPassTest, ColourDecodedDrawnAndEncodedComesBackUnchanged) {
    struct Case {
        uint32_t siz, fmt;
    };
    const Case cases[] = {{2, texel::RGBA}, {3, texel::RGBA}, {2, texel::IA}, {1, texel::IA}, {1, texel::I}, {0, texel::I}, {0, texel::IA}};
    // 8-bit targets, and 16-bit ones (HDR) for the 16- and 32-bit RGBA formats.
    for (const Case &c : cases) {
        for (RenderFormat format : {RenderFormat::R8G8B8A8_UNORM, RenderFormat::R16G16B16A16_UNORM}) {
            if (format == RenderFormat::R16G16B16A16_UNORM && c.fmt != texel::RGBA) {
                continue;
            }
            const uint32_t width = 18, height = 7;
            const NativeImage image = patternedImage(width, height, c.siz, 300 + c.siz * 5 + c.fmt);
            list->begin();
            auto input = nativeBuffer(image);
            auto change = makeChange(width, height, format);
            RenderDescriptorSetBase set;
            recordDecode(*change, input, nullptr, c.siz, c.fmt, set);
            auto target = device->createTexture(RenderTextureDesc::Texture2D(width, height, 1, format, RenderTextureFlag::RENDER_TARGET));
            // The target has not been cleared, so this works only because a full decode marks
            // every pixel and the draw therefore covers the whole target.
            recordChangeDraw(*change, target.get(), nullptr, 1, format);
            RenderBuffer *output = outputBuffer(image.bytes.size());
            recordWrite(writeColorPass, target.get(), output, width, 0, height, c.fmt, c.siz);
            // The image's own bytes, without the padding to a whole word.
            const size_t imageBytes = size_t(fbref::rowBytes(width, c.siz)) * height;
            // At 8 bits the image has 18 * 7 = 126 bytes in a buffer of 128. The whole buffer is
            // read so that the last word can be turned back, and then the two padding bytes are
            // dropped, because they carry no pixel.
            auto bytes = readNative(output, image.bytes.size());
            bytes.resize(imageBytes);
            EXPECT_EQ(bytes, std::vector<uint8_t>(image.bytes.begin(), image.bytes.begin() + long(imageBytes)))
                << "siz " << c.siz << " fmt " << c.fmt << " format " << uint32_t(format);
        }
    }
}

TEST_F(FramebufferPassTest, ScaledTargetEncodesThePixelUnderEachNativePixelCentre) {
    // A target at twice the native size: native pixel (x, y) covers target
    // pixels (2x .. 2x + 1, 2y .. 2y + 1); only the one under its centre,
    // (2x + 1, 2y + 1), decides the encoded value.
    const uint32_t width = 6, height = 4;
    const NativeImage image = patternedImage(width, height, 3, 71);
    // The filler colour goes into the three pixels of each 2 by 2 block that must not matter. An
    // encode that averaged the block or took another corner would give different words.
    std::vector<Rgba8> colors(size_t(width) * height * 4, Rgba8{1, 2, 3, 4});
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            // A target row is 2 * width = 12 pixels long, so native pixel (1, 0) lands at 1 * 12 +
            // 3 = 15, which is row 1, column 3.
            colors[(2 * y + 1) * (2 * width) + 2 * x + 1] = fbref::decodeColor(texel::RGBA, 3, image.get(x, y));
        }
    }
    list->begin();
    auto target = device->createTexture(RenderTextureDesc::Texture2D(width * 2, height * 2, 1, RenderFormat::R8G8B8A8_UNORM));
    fillTexture(device, list.get(), target.get(), RenderFormat::R8G8B8A8_UNORM, width * 2, height * 2, colors.data(), keep);
    RenderBuffer *output = outputBuffer(image.bytes.size());
    // The size passed is the native one, 6 by 4. The constants carry no scale factor, so the pass
    // has to work out the scale itself.
    recordWrite(writeColorPass, target.get(), output, width, 0, height, texel::RGBA, 3);
    EXPECT_EQ(readNative(output, image.bytes.size()), image.bytes);
}

// Draws a partial change over a cleared target and expects the clear value to survive wherever the
// mask is 0, first for colour and then for depth.
TEST_F(FramebufferPassTest, ChangeDrawWritesOnlyWhereTheMaskIsSet) {
    const uint32_t width = 12, height = 6;
    NativeImage previous(width, height, 2);
    NativeImage next(width, height, 2);
    // In 5-5-5-1 words, 0xF801 is full red with alpha and 0x07C1 full green with alpha. Unchanged
    // pixels are red while the target is cleared to blue, so a pixel drawn in spite of its mask is
    // visible at once.
    const uint32_t red = 0xF801, green = 0x07C1;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            previous.set(x, y, red);
            next.set(x, y, (x + y) % 3 == 0 ? green : red);
        }
    }
    list->begin();
    auto current = nativeBuffer(previous);
    auto input = nativeBuffer(next);
    auto change = makeChange(width, height);
    RenderDescriptorSetBase set;
    recordDecode(*change, input, current, 2, texel::RGBA, set);
    // Colour target cleared to blue; depth target cleared to 0.25.
    auto target = device->createTexture(RenderTextureDesc::Texture2D(width, height, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    {
        const RenderTexture *colors[] = {target.get()};
        RenderFramebufferDesc desc;
        desc.colorAttachments = colors;
        desc.colorAttachmentsCount = 1;
        auto framebuffer = device->createFramebuffer(desc);
        RenderTextureBarrier barrier = {target.get(), RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        list->setFramebuffer(framebuffer.get());
        list->clearColor(0, {0, 0, 1, 1});
        list->setFramebuffer(nullptr);
        // The clear is only recorded so far, so its framebuffer must outlive this block.
        graphicsObjects.push_back({nullptr, nullptr, nullptr, std::move(framebuffer)});
    }
    recordChangeDraw(*change, target.get(), nullptr, 1);
    submitAndWait();
    const auto colors = readColors(target.get(), width, height);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const Rgba8 expected = (x + y) % 3 == 0 ? Rgba8{0, 255, 0, 255} : Rgba8{0, 0, 255, 255};
            EXPECT_EQ(colors[y * width + x], expected) << x << ", " << y;
        }
    }

    // Depth: words differ where (x + y) % 3 == 0, the rest keeps the clear value.
    NativeImage depthBefore(width, height, 2);
    NativeImage depthAfter(width, height, 2);
    // Both depths differ from the clear value 0.25: a skipped draw leaves 0.25 where 0.5 belongs,
    // and an ignored mask puts 0.75 where 0.25 belongs.
    const uint32_t nearWord = fbref::encodeDepth(0.5), farWord = fbref::encodeDepth(0.75);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            depthBefore.set(x, y, farWord);
            depthAfter.set(x, y, (x + y) % 3 == 0 ? nearWord : farWord);
        }
    }
    // The colour half has submitted the list, so the depth half starts a new recording.
    list->begin();
    auto depthCurrent = nativeBuffer(depthBefore);
    auto depthInput = nativeBuffer(depthAfter);
    auto depthChange = makeChange(width, height);
    RenderDescriptorSetBase depthSet;
    recordDecode(*depthChange, depthInput, depthCurrent, 2, fbref::Depth, depthSet);
    RenderTextureDesc depthDesc = RenderTextureDesc::Texture2D(width, height, 1, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
    auto depthTarget = device->createTexture(depthDesc);
    // The depth draw's pipeline has a colour attachment as well, so it needs a colour target,
    // whose contents are not checked.
    auto dummy = device->createTexture(RenderTextureDesc::Texture2D(width, height, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    {
        const RenderTexture *colors[] = {dummy.get()};
        RenderFramebufferDesc desc;
        desc.colorAttachments = colors;
        desc.colorAttachmentsCount = 1;
        desc.depthAttachment = depthTarget.get();
        auto framebuffer = device->createFramebuffer(desc);
        RenderTextureBarrier barriers[] = {{dummy.get(), RenderTextureLayout::COLOR_WRITE}, {depthTarget.get(), RenderTextureLayout::DEPTH_WRITE}};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
        list->setFramebuffer(framebuffer.get());
        list->clearDepthStencil(true, false, 0.25f);
        list->setFramebuffer(nullptr);
        graphicsObjects.push_back({nullptr, nullptr, nullptr, std::move(framebuffer)});
    }
    recordChangeDraw(*depthChange, dummy.get(), depthTarget.get(), 1);
    submitAndWait();
    const auto depths = readImage<float>(depthTarget.get(), width, height, RenderFormat::D32_FLOAT);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            // The expectation is the decoded word and not 0.5 itself, because encoding rounds the
            // depth to what a word can hold.
            const double expected = (x + y) % 3 == 0 ? fbref::decodeDepth(nearWord) : 0.25;
            EXPECT_NEAR(depths[y * width + x], expected, 1e-6) << x << ", " << y;
        }
    }
}

TEST_F(FramebufferPassTest, DepthWordsComeBackUnchangedFromSingleAndFourSampleTargets) {
    const uint32_t width = 16, height = 9;
    // Depth words with their slope bits clear: the depth image keeps no slope.
    NativeImage image(width, height, 2);
    uint32_t seed = 77;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            // Clears the two slope bits. If they were set, the encoded words could not match, as
            // the draw passes on only the depth.
            image.set(x, y, lcg(seed) & 0xFFFC);
        }
    }
    // Puts both ends of the range into the image whatever the generator gives: the smallest word,
    // and the largest one with clear slope bits.
    image.set(0, 0, 0x0000);
    image.set(1, 0, 0xFFFC);
    for (uint32_t samples : {1u, 4u}) {
        list->begin();
        auto input = nativeBuffer(image);
        auto change = makeChange(width, height);
        RenderDescriptorSetBase set;
        recordDecode(*change, input, nullptr, 2, fbref::Depth, set);
        RenderTextureDesc depthDesc = RenderTextureDesc::Texture2D(width, height, 1, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
        depthDesc.multisampling.sampleCount = samples;
        auto depthTarget = device->createTexture(depthDesc);
        RenderTextureDesc dummyDesc = RenderTextureDesc::Texture2D(width, height, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
        // All attachments of a framebuffer need the same sample count, so the dummy follows the
        // depth target.
        dummyDesc.multisampling.sampleCount = samples;
        auto dummy = device->createTexture(dummyDesc);
        recordChangeDraw(*change, dummy.get(), depthTarget.get(), samples);
        RenderBuffer *output = outputBuffer(image.bytes.size());
        // One pixel shader run sets the depth of all samples its pixel covers, and the full-screen
        // triangle covers them all. The four samples therefore agree, and the word does not depend
        // on which one the pass reads.
        recordWrite(samples > 1 ? writeDepthMSPass : writeDepthPass, depthTarget.get(), output, width, 0, height, fbref::Depth, 2);
        const auto bytes = readNative(output, image.bytes.size());
        EXPECT_EQ(bytes, image.bytes) << samples << " samples";
    }
}

// Encodes rows 3 to 5 of an 8-row image into a buffer already filled with a known byte, then
// checks that the rows on both sides keep it. The colours come from the CPU reference, so only the
// encode is under test.
TEST_F(FramebufferPassTest, EncodingRowsLeavesTheOtherRowsAlone) {
    const uint32_t width = 10, height = 8;
    const NativeImage image = patternedImage(width, height, 2, 55);
    std::vector<Rgba8> colors(size_t(width) * height);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            colors[y * width + x] = fbref::decodeColor(texel::RGBA, 2, image.get(x, y));
        }
    }
    NativeImage before(width, height, 2);
    for (uint8_t &b : before.bytes) {
        b = 0xA5;
    }
    list->begin();
    auto target = device->createTexture(RenderTextureDesc::Texture2D(width, height, 1, RenderFormat::R8G8B8A8_UNORM));
    fillTexture(device, list.get(), target.get(), RenderFormat::R8G8B8A8_UNORM, width, height, colors.data(), keep);
    // Filled through nativeBuffer and not outputBuffer, because the check needs defined contents
    // in the rows that are not encoded.
    auto output = nativeBuffer(before);
    recordWrite(writeColorPass, target.get(), output, width, 3, 6, texel::RGBA, 2);
    const auto bytes = readNative(output, before.bytes.size());
    NativeImage result(width, height, 2);
    result.bytes = bytes;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            EXPECT_EQ(result.get(x, y), (y >= 3 && y < 6) ? image.get(x, y) : before.get(x, y)) << x << ", " << y;
        }
    }
}

TEST_F(FramebufferPassTest, DitheredEncodeRaisesAChannelOnlyByTheMatrixValue) {
    // A colour halfway between two 5-bit steps: the magic-square dither adds 0
    // to 7 to the 8-bit channel before the cut, so both neighbouring steps
    // appear, and dithering off gives the lower one everywhere.
    const uint32_t width = 4, height = 4;
    const Rgba8 color = {132, 132, 132, 255};  // 5-bit 16 is 132, 17 is 140
    std::vector<Rgba8> colors(size_t(width) * height, color);
    // Runs the same colour with and without dithering. The cut keeps the upper five bits: 132 plus
    // 0 to 3 stays at 16, while 132 plus 4 to 7 reaches 136 or more and gives 17.
    for (uint32_t pattern : {0u, DitherNone}) {
        list->begin();
        auto target = device->createTexture(RenderTextureDesc::Texture2D(width, height, 1, RenderFormat::R8G8B8A8_UNORM));
        fillTexture(device, list.get(), target.get(), RenderFormat::R8G8B8A8_UNORM, width, height, colors.data(), keep);
        NativeImage blank(width, height, 2);
        auto output = nativeBuffer(blank);
        recordWrite(writeColorPass, target.get(), output, width, 0, height, texel::RGBA, 2, pattern);
        NativeImage result(width, height, 2);
        result.bytes = readNative(output, blank.bytes.size());
        uint32_t raised = 0;
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t x = 0; x < width; x++) {
                // Red takes the top five bits of the 16-bit word, so the shift by 11 leaves the
                // value from 0 to 31.
                const uint32_t red = result.get(x, y) >> 11;
                EXPECT_TRUE(red == 16 || red == 17) << red;
                raised += red == 17 ? 1 : 0;
            }
        }
        if (pattern == DitherNone) {
            EXPECT_EQ(raised, 0u);
        } else {
            // The two bounds together demand a mix of both steps. Adding the same amount to every
            // pixel would raise none or all 16 and fail one of them.
            EXPECT_GT(raised, 0u);
            EXPECT_LT(raised, width * height);
        }
    }
}

// Gives the shader decoded colours and expects it to recover the stored bits, regroup them at the
// other pixel size and decode them again. The reference does the regrouping on the original words.
TEST_F(FramebufferPassTest, ReinterpretationEqualsTheByteLevelReinterpretation) {
    struct Case {
        uint32_t srcSiz, srcFmt, dstSiz, dstFmt;
    };
    const Case cases[] = {
        {2, texel::RGBA, 1, texel::I},  {1, texel::I, 2, texel::RGBA}, {2, texel::RGBA, 3, texel::RGBA},
        {3, texel::RGBA, 2, texel::IA}, {2, texel::IA, 0, texel::IA},  {0, texel::I, 1, texel::IA},
    };
    for (const Case &c : cases) {
        const uint32_t srcWidth = 16, height = 3;
        const NativeImage source = patternedImage(srcWidth, height, c.srcSiz, 900 + c.srcSiz * 3 + c.dstSiz);
        std::vector<Rgba8> colors(size_t(srcWidth) * height);
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t x = 0; x < srcWidth; x++) {
                colors[y * srcWidth + x] = fbref::decodeColor(c.srcFmt, c.srcSiz, source.get(x, y));
            }
        }
        // The bytes per row stay the same, so the width changes by a factor of two per size step:
        // 16 pixels become 8 from 16 to 32 bits and 64 from 16 to 4. The two branches keep the
        // unsigned difference from wrapping below zero.
        const uint32_t dstWidth = c.dstSiz > c.srcSiz ? srcWidth >> (c.dstSiz - c.srcSiz) : srcWidth << (c.srcSiz - c.dstSiz);
        // Matches the width above, so that dstWidth * scale equals srcWidth: 8 * 2 = 16 when
        // growing one step, 64 * 0.25 = 16 when shrinking two.
        const float scale = c.dstSiz > c.srcSiz ? float(1u << (c.dstSiz - c.srcSiz)) : 1.0f / float(1u << (c.srcSiz - c.dstSiz));
        const auto output = reinterpret(colors, srcWidth, height, dstWidth, {dstWidth, height, scale, c.srcSiz, c.srcFmt, c.dstSiz, c.dstFmt, 0,
                                                                            DitherNone, 0, 0, 0, 0},
                                        {});
        for (uint32_t y = 0; y < height; y++) {
            std::vector<uint32_t> row;
            for (uint32_t x = 0; x < srcWidth; x++) {
                row.push_back(source.get(x, y));
            }
            const std::vector<uint32_t> expected = fbref::reinterpretRow(row, c.srcSiz, c.dstSiz);
            // An ASSERT, since the loop below indexes expected up to dstWidth and a shorter row
            // would be read past its end.
            ASSERT_EQ(expected.size(), dstWidth);
            for (uint32_t x = 0; x < dstWidth; x++) {
                EXPECT_EQ(output[y * dstWidth + x], fbref::decodeColor(c.dstFmt, c.dstSiz, expected[x]))
                    << c.srcSiz << "/" << c.srcFmt << " to " << c.dstSiz << "/" << c.dstFmt << " at " << x << ", " << y;
            }
        }
    }
}

TEST_F(FramebufferPassTest, ReinterpretationAsColourIndicesReadsThePalette) {
    // 16-bit RGBA read as 8-bit colour indices through an RGBA16 palette whose
    // entries lie 8 bytes apart in the upper half of texture memory.
    const uint32_t srcWidth = 8, height = 2, dstWidth = 16;
    const NativeImage source = patternedImage(srcWidth, height, 2, 4242);
    std::vector<Rgba8> colors(size_t(srcWidth) * height);
    // Walks the pixels in row order, taking the column from the remainder and the row from the
    // quotient of the source width.
    for (uint32_t i = 0; i < colors.size(); i++) {
        colors[i] = fbref::decodeColor(texel::RGBA, 2, source.get(i % srcWidth, i / srcWidth));
    }
    std::vector<uint8_t> palette(4096);
    uint32_t seed = 8;
    for (uint8_t &b : palette) {
        b = uint8_t(lcg(seed));
    }
    // The same palette bytes are read once as RGBA16 and once as IA16 entries. The constant gets
    // tlutMode + 1, because 0 stands for no palette.
    for (uint32_t tlutMode : {texel::TlutRgba16, texel::TlutIa16}) {
        const auto output = reinterpret(colors, srcWidth, height, dstWidth,
                                        {dstWidth, height, 0.5f, 2, texel::RGBA, 1, texel::CI, tlutMode + 1, DitherNone, 0, 0, 0, 0}, palette);
        for (uint32_t y = 0; y < height; y++) {
            std::vector<uint32_t> row;
            for (uint32_t x = 0; x < srcWidth; x++) {
                row.push_back(source.get(x, y));
            }
            const auto indices = fbref::reinterpretRow(row, 2, 1);
            for (uint32_t x = 0; x < dstWidth; x++) {
                // The palette starts at byte 2048. The highest index, 255, gives 2048 + 2040 =
                // 4088, so the two bytes of each entry stay within the 4096.
                const uint32_t at = 2048 + indices[x] * 8;
                // Entries are stored with the high byte first, so bytes 0x12 and 0x34 make 0x1234.
                const uint32_t entry = (uint32_t(palette[at]) << 8) | palette[at + 1];
                EXPECT_EQ(output[y * dstWidth + x], texel::paletteEntry(tlutMode, entry)) << x << ", " << y;
            }
        }
    }
}

} // namespace
