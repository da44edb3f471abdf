/*
 * Owns the textures behind a colour or depth render target and records the GPU commands that fill,
 * clear, convert, resolve and downsample them. A setup call fixes size and format and creates the
 * main texture; framebuffers, descriptor sets and the dummy and downsampled textures are built on
 * first use and dropped together by releaseTextures. Copies and clears set resolvePending, which
 * resolveTarget consumes to refresh the single-sample texture, and downsampleTarget resolves first
 * so that it reads current pixels. When a main, resolved or dummy texture can't be created, the
 * target is emptied and lastError says why, so the recording methods test isEmpty again after
 * their lazy setup. Commands go to the worker's command list, in the order in which the methods
 * are called.
 */
#include "prism/prism_render_target.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "prism/prism_render_worker.hpp"
#include "prism_render_formats.hpp"
#include "prism_shader_library.hpp"

namespace Prism {

namespace {

// Push constants of copyFromTarget: 1 when the destination target uses HDR, otherwise 0. The
// source's own setting is not passed.
struct RenderTargetCopyCB {
    uint32_t usesHDR;
};

// Resolution holds the width and row count of the change in unscaled pixels, not the size of the
// viewport it is drawn into.
struct FbChangesDrawCommonCB {
    uint32_t Resolution[2];
};

// Despite the names, recordRasterResolve fills these with pixel values: the offset of the
// rectangle, then its size.
struct TextureCopyCB {
    float uvScroll[2];
    float uvScale[2];
};

// Resolution is the full input size, ResolutionScale the downsample multiplier on both axes. Only
// the horizontal misalignment is ever non-zero.
struct BoxFilterCB {
    int32_t Resolution[2];
    int32_t ResolutionScale[2];
    int32_t Misalignment[2];
};

// The push constant calls below pass a pointer and no size, so a changed or padded struct would go
// unnoticed there. The sizes are therefore pinned at compile time.
static_assert(sizeof(RenderTargetCopyCB) == 4 && sizeof(FbChangesDrawCommonCB) == 8 && sizeof(TextureCopyCB) == 16 &&
              sizeof(BoxFilterCB) == 24);

// The barrier list of the calling thread, emptied for the next call.
std::vector<rhi::RenderTextureBarrier>& textureBarriers() {
    // Keeping one list per thread reuses its capacity between calls. The returned reference is
    // shared, so a caller must submit its barriers before anything else on the same thread asks
    // for the list again.
    thread_local std::vector<rhi::RenderTextureBarrier> barriers;
    barriers.clear();
    return barriers;
}

// A creation can fail in two ways, with a null pointer or with an object that reports itself
// invalid, and both count as failure.
bool created(const std::unique_ptr<rhi::RenderTexture>& texture) { return texture != nullptr && texture->isValid(); }

// A single-precision product taken to the nearest integer, halves away from
// zero, held to 1 ... MaxDimension.
uint32_t scaledDimension(uint32_t size, float scale) {
    const float product = float(size) * scale;
    // The negated comparison also catches NaN, which fails every ordered comparison and would
    // otherwise reach lround. A product of 0.4 or a negative one gives 1 as well.
    if (!(product >= 1.0f)) {
        return 1;
    }
    // Testing the upper bound before rounding keeps the value within the range of lround and of
    // the cast. For example, 320 at scale 2.5 passes both tests and gives 800.
    if (product >= float(RenderTarget::MaxDimension)) {
        return RenderTarget::MaxDimension;
    }
    return uint32_t(std::lround(product));
}

// N(v) of a scale: at least 1.
int64_t scaleStep(float scale) {
    // As in scaledDimension, the negated test sends NaN and scales below 1 to 1. computeScaledSize
    // uses the result as a divisor, so it must not be 0.
    if (!(scale >= 1.0f)) {
        return 1;
    }
    // The scale is capped before rounding so that a huge or infinite one still fits the integer. A
    // scale of 2.5 gives 3, as halves round away from zero.
    return std::max<int64_t>(1, std::llround(std::min(scale, float(RenderTarget::MaxDimension))));
}

// No vertex buffer is bound, so the vertex shader has to derive the three positions from the
// vertex index. The viewport and scissor set beforehand decide which pixels are covered.
void drawFullScreenTriangle(rhi::RenderCommandList* list) {
    list->setVertexBuffers(0, nullptr, 0, nullptr);
    list->drawInstanced(3, 1, 0, 0);
}

} // namespace

// The set holds a single texture at binding 1. Its index is kept in gTexture because the owner
// writes the actual texture later, once, when resolveTarget or resolveFromTarget first needs the
// set.
TextureCopyDescriptorSet::TextureCopyDescriptorSet(rhi::RenderDevice* device) {
    begin();
    gTexture = addTexture(1);
    end();
    create(device);
}

// Creates the pixel and mask textures of one change and two descriptor sets over the same images:
// one to write them as storage, one to read them while drawing. A 320 x 240 depth change gets a
// 320 x 240 R32_FLOAT pixel texture, an R32_UINT mask of the same size and a 1 x 1 colour
// placeholder.
FramebufferChangeTextures::FramebufferChangeTextures(rhi::RenderDevice* device, FramebufferChange::Type type,
                                                     uint32_t width, uint32_t height, bool usesHDR) {
    const bool depth = type == FramebufferChange::Type::Depth;
    const rhi::RenderFormat colorFormat = colorBufferFormat(usesHDR);
    const rhi::RenderFormat depthFormat = rhi::RenderFormat::R32_FLOAT;
    const uint32_t flags = rhi::RenderTextureFlag::STORAGE;
    pixelTexture = device->createTexture(
        rhi::RenderTextureDesc::Texture2D(width, height, 1, depth ? depthFormat : colorFormat, flags));
    maskTexture =
        device->createTexture(rhi::RenderTextureDesc::Texture2D(width, height, 1, rhi::RenderFormat::R32_UINT, flags));
    // Both sets have a colour and a depth slot, but a change carries only one of the two. The
    // placeholder has the format of the other kind, so the unused slot still names a texture of
    // the matching format.
    placeholderTexture =
        device->createTexture(rhi::RenderTextureDesc::Texture2D(1, 1, 1, depth ? colorFormat : depthFormat, flags));
    rhi::RenderTexture* color = depth ? placeholderTexture.get() : pixelTexture.get();
    rhi::RenderTexture* depthTexture = depth ? pixelTexture.get() : placeholderTexture.get();

    // Used by copyFromChanges with bindings 1 to 3. The textures must be in SHADER_READ when it is
    // bound, which that method's barriers see to for the pixels and the mask.
    drawSet.begin();
    const uint32_t drawColor = drawSet.addTexture(1);
    const uint32_t drawDepth = drawSet.addTexture(2);
    const uint32_t drawMask = drawSet.addTexture(3);
    drawSet.end();
    drawSet.create(device);
    drawSet.descriptorSet->setTexture(drawColor, color, rhi::RenderTextureLayout::SHADER_READ);
    drawSet.descriptorSet->setTexture(drawDepth, depthTexture, rhi::RenderTextureLayout::SHADER_READ);
    drawSet.descriptorSet->setTexture(drawMask, maskTexture.get(), rhi::RenderTextureLayout::SHADER_READ);

    // The same three images as storage at bindings 0 to 2, declared in the GENERAL layout. Going
    // from writing to drawing therefore needs a layout change in between.
    writeSet.begin();
    const uint32_t writeColor = writeSet.addReadWriteTexture(0);
    const uint32_t writeDepth = writeSet.addReadWriteTexture(1);
    const uint32_t writeMask = writeSet.addReadWriteTexture(2);
    writeSet.end();
    writeSet.create(device);
    writeSet.descriptorSet->setTexture(writeColor, color, rhi::RenderTextureLayout::GENERAL);
    writeSet.descriptorSet->setTexture(writeDepth, depthTexture, rhi::RenderTextureLayout::GENERAL);
    writeSet.descriptorSet->setTexture(writeMask, maskTexture.get(), rhi::RenderTextureLayout::GENERAL);
}

// Resetting the sets by hand makes the order independent of how the members are declared in the
// class.
FramebufferChangeTextures::~FramebufferChangeTextures() {
    // The sets go before the textures they name.
    writeSet.descriptorSet.reset();
    drawSet.descriptorSet.reset();
}

// Gives the textures behind a change, or null when the change has no images, holds another
// implementation of them, or had one of its textures fail to create. Callers need only this one
// test before using the three textures.
FramebufferChangeTextures* FramebufferChangeTextures::of(const FramebufferChange& change) {
    auto* textures = dynamic_cast<FramebufferChangeTextures*>(change.images.get());
    if (textures == nullptr || !created(textures->pixelTexture) || !created(textures->maskTexture) ||
        !created(textures->placeholderTexture)) {
        return nullptr;
    }
    return textures;
}

// The result is non-null even when a texture inside could not be created;
// FramebufferChangeTextures::of filters such changes out later.
std::unique_ptr<FramebufferChangeImages> FramebufferChangeTextureFactory::create(FramebufferChange::Type type,
                                                                                 uint32_t width, uint32_t height,
                                                                                 bool usesHDR) {
    return std::make_unique<FramebufferChangeTextures>(device, type, width, height, usesHDR);
}

// No texture is created here. Until setupColor or setupDepth has run, the recording methods find
// the target empty and do nothing.
RenderTarget::RenderTarget(uint32_t address, Framebuffer::Type type, const rhi::RenderMultisampling& multisampling,
                           bool usesHDR)
    : multisampling(multisampling), address(address), type(type), usesHDR(usesHDR) {}

RenderTarget::~RenderTarget() { releaseTextures(); }

// Framebuffers and descriptor sets are reused for as long as they are non-null, so they have to go
// whenever the textures do. One left behind would still refer to a destroyed texture after the
// next setup. Size, format and resolvePending are left as they are.
void RenderTarget::releaseTextures() {
    textureView.reset();
    resolvedTextureView.reset();
    texture.reset();
    resolvedTexture.reset();
    downsampledTexture.reset();
    dummyTexture.reset();
    targetFramebuffer.reset();
    resolveFramebuffer.reset();
    copySourceSet.reset();
    tileCopySet.reset();
    resolveSourceSet.reset();
    downsampleSet.reset();
    nativeWriteSet.reset();
}

// Expects width, height and format to be set already, as setupColor and setupDepth do. On return
// either all textures needed for the sample count exist and lastError is empty, or nothing exists
// and lastError holds the message.
void RenderTarget::createTexture(RenderWorker* worker, bool depth) {
    rhi::RenderDevice* device = worker->device;
    // Releasing first means that a late failure, such as that of the resolved texture, also drops
    // the multisampled texture already made, so a half-built target is never left behind.
    auto fail = [&](const char* what) {
        releaseTextures();
        lastError = std::string("Unable to create the ") + what + " of render target #" + std::to_string(address) +
                    " (" + std::to_string(width) + " x " + std::to_string(height) + ", " +
                    std::to_string(multisampling.sampleCount) + " samples).";
    };

    // A reported limit of 0 skips this test and leaves the decision to the creation itself.
    const uint32_t maxDimension = device->getCapabilities().maxTextureDimension2D;
    if (maxDimension != 0 && (width > maxDimension || height > maxDimension)) {
        fail(depth ? "depth texture" : "colour texture");
        return;
    }
    // Sample counts are powers of two, so a count doubles as its own bit in the mask. With support
    // for 1 and 4 samples the mask is 5: 5 & 4 is non-zero and passes, 5 & 2 is 0 and fails.
    if (multisampling.sampleCount > 1 && (device->getSampleCountsSupported(format) & multisampling.sampleCount) == 0) {
        fail(depth ? "depth texture" : "colour texture");
        return;
    }

    // These values match what clearColorTarget and clearDepthTarget clear to, opaque black and
    // depth 1; keep them in step, since some graphics APIs clear faster when the value equals the
    // one given at creation. The description only points to this object, so it must outlive both
    // createTexture calls.
    rhi::RenderClearValue clearValue;
    clearValue.format = format;
    if (depth) {
        clearValue.depth = 1.0f;
        clearValue.stencil = 0;
    } else {
        clearValue.color[3] = 1.0f;
    }
    rhi::RenderTextureDesc desc = rhi::RenderTextureDesc::Texture2D(
        width, height, 1, format, depth ? rhi::RenderTextureFlag::DEPTH_TARGET : rhi::RenderTextureFlag::RENDER_TARGET);
    desc.multisampling = multisampling;
    desc.committed = true;
    desc.clearValue = &clearValue;
    texture = device->createTexture(desc);
    if (!created(texture)) {
        fail(depth ? "depth texture" : "colour texture");
        return;
    }
    rhi::RenderTextureViewDesc viewDesc;
    viewDesc.format = format;
    viewDesc.dimension = rhi::RenderTextureViewDimension::TEXTURE_2D;
    textureView = texture->createTextureView(viewDesc);
    texture->setName((depth ? "Render Target Depth #" : "Render Target Color #") + std::to_string(address));

    // Only multisampled colour gets a second, single-sample texture. A multisampled depth target
    // has none, so getResolvedTexture returns its multisampled texture directly.
    if (!depth && multisampling.sampleCount > 1) {
        // The rest of the description is reused, so size, format and clear value agree between
        // both ends of the resolve.
        desc.multisampling = rhi::RenderMultisampling();
        resolvedTexture = device->createTexture(desc);
        if (!created(resolvedTexture)) {
            fail("resolved colour texture");
            return;
        }
        resolvedTextureView = resolvedTexture->createTextureView(viewDesc);
        resolvedTexture->setName("Render Target Color Resolved #" + std::to_string(address));
    }
    lastError.clear();
}

// Any earlier contents are lost. The members are assigned before createTexture because it reads
// the size and format from them.
void RenderTarget::setupColor(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight) {
    releaseTextures();
    width = newWidth;
    height = newHeight;
    // 0 never equals a multiplier used by downsampleTarget, which is at least 1, so the next call
    // there starts afresh.
    downsampledTextureMultiplier = 0;
    format = colorBufferFormat(usesHDR);
    createTexture(worker, false);
}

// The depth counterpart of setupColor: the format set here is also what later makes the copy
// methods choose their depth pass.
void RenderTarget::setupDepth(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight) {
    releaseTextures();
    width = newWidth;
    height = newHeight;
    downsampledTextureMultiplier = 0;
    format = depthBufferFormat();
    createTexture(worker, true);
}

// Creates the colour texture that accompanies the depth texture in its framebuffer. A failure
// empties the whole target, depth included, so callers must test isEmpty afterwards.
void RenderTarget::setupDummy(RenderWorker* worker) {
    if (dummyTexture != nullptr || isEmpty()) {
        return;
    }
    rhi::RenderTextureDesc desc = rhi::RenderTextureDesc::Texture2D(width, height, 1, colorBufferFormat(usesHDR),
                                                                    rhi::RenderTextureFlag::RENDER_TARGET);
    // Attachments of one framebuffer need the same sample count, so the dummy follows the depth
    // texture.
    desc.multisampling = multisampling;
    desc.committed = true;
    dummyTexture = worker->device->createTexture(desc);
    if (!created(dummyTexture)) {
        releaseTextures();
        lastError = "Unable to create the dummy colour texture of render target #" + std::to_string(address) + ".";
        return;
    }
    dummyTexture->setName("Render Target Dummy");
}

// targetFramebuffer serves colour and depth targets alike. Whichever setup builds it first fixes
// its attachments until releaseTextures, so the choice has to follow the target's format.
void RenderTarget::setupColorFramebuffer(RenderWorker* worker) {
    if (targetFramebuffer != nullptr || isEmpty()) {
        return;
    }
    const rhi::RenderTexture* colors[] = {texture.get()};
    rhi::RenderFramebufferDesc desc;
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = 1;
    targetFramebuffer = worker->device->createFramebuffer(desc);
}

void RenderTarget::setupDepthFramebuffer(RenderWorker* worker) {
    // The dummy has to exist before the framebuffer that attaches it. If it can't be created, the
    // target is empty by the next test and no framebuffer is made.
    setupDummy(worker);
    if (targetFramebuffer != nullptr || isEmpty()) {
        return;
    }
    const rhi::RenderTexture* colors[] = {dummyTexture.get()};
    rhi::RenderFramebufferDesc desc;
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = 1;
    desc.depthAttachment = texture.get();
    targetFramebuffer = worker->device->createFramebuffer(desc);
}

// Without a resolved texture there is nothing to attach, so this leaves resolveFramebuffer null
// for single-sample targets.
void RenderTarget::setupResolveFramebuffer(RenderWorker* worker) {
    if (resolveFramebuffer != nullptr || resolvedTexture == nullptr) {
        return;
    }
    const rhi::RenderTexture* colors[] = {resolvedTexture.get()};
    rhi::RenderFramebufferDesc desc;
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = 1;
    resolveFramebuffer = worker->device->createFramebuffer(desc);
}

// Targets only grow, each axis on its own: 320 x 240 asked for 300 x 480 becomes 320 x 480. True
// means that the textures were set up anew and the old contents are gone, so the caller has to
// fill the target again.
bool RenderTarget::resize(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight) {
    if (newWidth <= width && newHeight <= height) {
        return false;
    }
    const uint32_t grownWidth = std::max(width, newWidth);
    const uint32_t grownHeight = std::max(height, newHeight);
    if (type == Framebuffer::Type::Depth) {
        setupDepth(worker, grownWidth, grownHeight);
    } else {
        setupColor(worker, grownWidth, grownHeight);
    }
    return true;
}

// Converts between depth and colour by drawing the source as a texture into a rectangle of this
// target. The rectangle is in pixels of this target and isn't clipped to its size here.
void RenderTarget::copyFromTarget(RenderWorker* worker, RenderTarget* src, uint32_t x, uint32_t y, uint32_t copyWidth,
                                  uint32_t copyHeight, const ShaderLibrary* shaderLibrary) {
    if (isEmpty() || src == nullptr || src->isEmpty()) {
        return;
    }
    // The direction comes from the actual formats and not from the type member. Each side is
    // compared using its own usesHDR, since the colour format depends on it.
    const bool toColor = format == colorBufferFormat(usesHDR) && src->format == depthBufferFormat();
    const bool toDepth = format == depthBufferFormat() && src->format == colorBufferFormat(src->usesHDR);
    const ShaderRecord* record = nullptr;
    rhi::RenderTextureLayout layout;
    if (toColor) {
        setupColorFramebuffer(worker);
        layout = rhi::RenderTextureLayout::COLOR_WRITE;
        // Shaders read multisampled textures through a different resource type, so the sample
        // count of the source, not that of this target, picks the pipeline.
        record = src->multisampling.sampleCount <= 1 ? &shaderLibrary->rtCopyDepthToColor
                                                     : &shaderLibrary->rtCopyDepthToColorMS;
    } else if (toDepth) {
        setupDepthFramebuffer(worker);
        layout = rhi::RenderTextureLayout::DEPTH_WRITE;
        record = src->multisampling.sampleCount < 2 ? &shaderLibrary->rtCopyColorToDepth
                                                    : &shaderLibrary->rtCopyColorToDepthMS;
    } else {
        // Only depth to colour and colour to depth have a pass.
        return;
    }
    // isEmpty is tested again because setupDepthFramebuffer releases everything when the dummy
    // can't be created.
    if (isEmpty() || record->pipeline == nullptr || targetFramebuffer == nullptr) {
        return;
    }

    // The set belongs to the source, as it names only the source's texture. It can then serve
    // copies into different targets and is dropped together with that texture.
    if (src->copySourceSet == nullptr) {
        src->copySourceSet = std::make_unique<rhi::RenderDescriptorSetBase>();
        src->copySourceSet->begin();
        const uint32_t index = src->copySourceSet->addTexture(1);
        src->copySourceSet->end();
        src->copySourceSet->create(worker->device);
        src->copySourceSet->descriptorSet->setTexture(index, src->texture.get(), rhi::RenderTextureLayout::SHADER_READ,
                                                      src->textureView.get());
    }

    rhi::RenderCommandList* list = worker->commandList.get();
    std::vector<rhi::RenderTextureBarrier>& barriers = textureBarriers();
    barriers.push_back({texture.get(), layout});
    barriers.push_back({src->texture.get(), rhi::RenderTextureLayout::SHADER_READ});
    // The depth framebuffer also has the dummy as colour attachment, so that must be in its write
    // layout too.
    if (toDepth) {
        barriers.push_back({dummyTexture.get(), rhi::RenderTextureLayout::COLOR_WRITE});
    }
    list->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));

    list->setFramebuffer(targetFramebuffer.get());
    const rhi::RenderViewport viewport = {float(x), float(y), float(copyWidth), float(copyHeight), 0.0f, 1.0f};
    const rhi::RenderRect scissor = {int32_t(x), int32_t(y), int32_t(x + copyWidth), int32_t(y + copyHeight)};
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    list->setPipeline(record->pipeline.get());
    list->setGraphicsPipelineLayout(record->pipelineLayout.get());
    list->setGraphicsDescriptorSet(src->copySourceSet->descriptorSet.get(), 0);
    const RenderTargetCopyCB constants = {usesHDR ? 1u : 0u};
    list->setGraphicsPushConstants(0, &constants);
    drawFullScreenTriangle(list);
    // A resolved texture, if there is one, is now older than the texture just drawn to. The flag
    // makes the next resolveTarget refresh it.
    resolvePending = true;
}

// Draws the stored pixels of a change into rows starting at rowStart, scaled by resolutionScale.
// changeWidth, rowCount and rowStart are in unscaled pixels. An incomplete change or an empty area
// draws nothing.
void RenderTarget::copyFromChanges(RenderWorker* worker, const FramebufferChange& change, uint32_t changeWidth,
                                   uint32_t rowCount, uint32_t rowStart, const ShaderLibrary* shaderLibrary) {
    FramebufferChangeTextures* textures = FramebufferChangeTextures::of(change);
    if (isEmpty() || textures == nullptr || changeWidth == 0 || rowCount == 0) {
        return;
    }
    const bool color = format == colorBufferFormat(usesHDR);
    const bool depth = format == depthBufferFormat();
    const ShaderRecord* record;
    rhi::RenderTextureLayout layout;
    if (color) {
        setupColorFramebuffer(worker);
        layout = rhi::RenderTextureLayout::COLOR_WRITE;
        record = &shaderLibrary->fbChangesDrawColor;
    } else if (depth) {
        setupDepthFramebuffer(worker);
        layout = rhi::RenderTextureLayout::DEPTH_WRITE;
        record = &shaderLibrary->fbChangesDrawDepth;
    } else {
        return;
    }
    if (isEmpty() || record->pipeline == nullptr || targetFramebuffer == nullptr) {
        return;
    }

    rhi::RenderCommandList* list = worker->commandList.get();
    std::vector<rhi::RenderTextureBarrier>& barriers = textureBarriers();
    barriers.push_back({texture.get(), layout});
    barriers.push_back({textures->pixelTexture.get(), rhi::RenderTextureLayout::SHADER_READ});
    barriers.push_back({textures->maskTexture.get(), rhi::RenderTextureLayout::SHADER_READ});
    if (depth) {
        barriers.push_back({dummyTexture.get(), rhi::RenderTextureLayout::COLOR_WRITE});
    }
    list->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));

    list->setFramebuffer(targetFramebuffer.get());
    // One uniform scale, the image centred along the longer axis.
    const float sx = resolutionScale.x;
    const float sy = resolutionScale.y;
    float left, top, viewportWidth, viewportHeight;
    // The smaller scale is used on both axes. With 320 x 20 pixels at row 10 and a scale of 3 by
    // 2, the viewport is 640 x 40 at top 20, and left is (960 - 640) / 2 = 160.
    if (sx > sy) {
        left = (sx * float(changeWidth) - sy * float(changeWidth)) * 0.5f;
        top = float(rowStart) * sy;
        viewportWidth = sy * float(changeWidth);
        viewportHeight = sy * float(rowCount);
    } else {
        left = 0.0f;
        // Here the vertical scale is the larger or equal one, so the spare height is split. The
        // same change at a scale of 2 by 3 has top = 30 + (60 - 40) / 2 = 40 and a size of 640 x
        // 40. With equal scales the second term is 0.
        top = float(rowStart) * sy + (sy * float(rowCount) - sx * float(rowCount)) * 0.5f;
        viewportWidth = sx * float(changeWidth);
        viewportHeight = sx * float(rowCount);
    }
    const rhi::RenderViewport viewport = {left, top, viewportWidth, viewportHeight, 0.0f, 1.0f};
    // Rounding outwards keeps pixels that the viewport covers only in part: a left edge of 10.5
    // and a width of 640 give a scissor from 10 to 651.
    const rhi::RenderRect scissor = {int32_t(std::floor(left)), int32_t(std::floor(top)),
                                     int32_t(std::ceil(left + viewportWidth)), int32_t(std::ceil(top + viewportHeight))};
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    list->setPipeline(record->pipeline.get());
    list->setGraphicsPipelineLayout(record->pipelineLayout.get());
    const FbChangesDrawCommonCB constants = {{changeWidth, rowCount}};
    list->setGraphicsPushConstants(0, &constants);
    list->setGraphicsDescriptorSet(textures->drawSet.descriptorSet.get(), 0);
    drawFullScreenTriangle(list);
    resolvePending = true;
}

// Clears the whole texture, with no rectangle. The framebuffer is bound first because the clear
// acts on attachment 0 of the bound framebuffer.
void RenderTarget::clearColorTarget(RenderWorker* worker) {
    setupColorFramebuffer(worker);
    if (isEmpty() || targetFramebuffer == nullptr) {
        return;
    }
    rhi::RenderCommandList* list = worker->commandList.get();
    const rhi::RenderTextureBarrier barrier = {texture.get(), rhi::RenderTextureLayout::COLOR_WRITE};
    list->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    list->setFramebuffer(targetFramebuffer.get());
    list->clearColor(0, rhi::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
    resolvePending = true;
}

void RenderTarget::clearDepthTarget(RenderWorker* worker) {
    setupDepthFramebuffer(worker);
    if (isEmpty() || targetFramebuffer == nullptr) {
        return;
    }
    rhi::RenderCommandList* list = worker->commandList.get();
    const rhi::RenderTextureBarrier barriers[] = {{texture.get(), rhi::RenderTextureLayout::DEPTH_WRITE},
                                                  {dummyTexture.get(), rhi::RenderTextureLayout::COLOR_WRITE}};
    list->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
    list->setFramebuffer(targetFramebuffer.get());
    // Only depth is cleared; the second flag leaves stencil untouched. The dummy isn't cleared
    // either, though it needs its barrier as part of the framebuffer.
    list->clearDepthStencil(true, false, 1.0f, 0);
    resolvePending = true;
}

// Records the shader-based resolve from the texture in the given set. The output is
// resolvedTexture when this target has one, otherwise its main texture. No barriers are recorded
// here: the caller must already have moved the source to SHADER_READ and the output to
// COLOR_WRITE.
void RenderTarget::recordRasterResolve(RenderWorker* worker, const TextureCopyDescriptorSet* set, uint32_t x,
                                       uint32_t y, uint32_t resolveWidth, uint32_t resolveHeight,
                                       const ShaderLibrary* shaderLibrary) {
    if (isEmpty() || set == nullptr || shaderLibrary->textureResolve.pipeline == nullptr) {
        return;
    }
    const rhi::RenderFramebuffer* framebuffer;
    if (resolvedTexture != nullptr) {
        setupResolveFramebuffer(worker);
        framebuffer = resolveFramebuffer.get();
    } else {
        setupColorFramebuffer(worker);
        framebuffer = targetFramebuffer.get();
    }
    if (framebuffer == nullptr) {
        return;
    }
    rhi::RenderCommandList* list = worker->commandList.get();
    list->setFramebuffer(framebuffer);
    list->setPipeline(shaderLibrary->textureResolve.pipeline.get());
    list->setGraphicsPipelineLayout(shaderLibrary->textureResolve.pipelineLayout.get());
    list->setVertexBuffers(0, nullptr, 0, nullptr);
    const rhi::RenderViewport viewport = {float(x), float(y), float(resolveWidth), float(resolveHeight), 0.0f, 1.0f};
    const rhi::RenderRect scissor = {int32_t(x), int32_t(y), int32_t(x + resolveWidth), int32_t(y + resolveHeight)};
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    list->setGraphicsDescriptorSet(set->descriptorSet.get(), 0);
    const TextureCopyCB constants = {{float(x), float(y)}, {float(resolveWidth), float(resolveHeight)}};
    list->setGraphicsPushConstants(0, &constants);
    list->drawInstanced(3, 1, 0, 0);
}

// Brings resolvedTexture up to date with the multisampled texture. It costs nothing when nothing
// was drawn since the last resolve or when the target has no resolved texture.
void RenderTarget::resolveTarget(RenderWorker* worker, const ShaderLibrary* shaderLibrary) {
    if (!resolvePending || resolvedTexture == nullptr) {
        return;
    }
    rhi::RenderCommandList* list = worker->commandList.get();
    // The two ways need different layouts and stages: the fixed resolve is a copy operation on the
    // whole texture, the other one a draw that samples it.
    if (shaderLibrary->usesHardwareResolve) {
        const rhi::RenderTextureBarrier barriers[] = {{texture.get(), rhi::RenderTextureLayout::RESOLVE_SOURCE},
                                                      {resolvedTexture.get(), rhi::RenderTextureLayout::RESOLVE_DEST}};
        list->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, barriers, 2);
        list->resolveTexture(resolvedTexture.get(), texture.get());
    } else {
        const rhi::RenderTextureBarrier barriers[] = {{texture.get(), rhi::RenderTextureLayout::SHADER_READ},
                                                      {resolvedTexture.get(), rhi::RenderTextureLayout::COLOR_WRITE}};
        list->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
        if (resolveSourceSet == nullptr) {
            resolveSourceSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
            resolveSourceSet->descriptorSet->setTexture(resolveSourceSet->gTexture, texture.get(),
                                                        rhi::RenderTextureLayout::SHADER_READ, textureView.get());
        }
        recordRasterResolve(worker, resolveSourceSet.get(), 0, 0, width, height, shaderLibrary);
    }
    // Repeated calls record nothing more until a draw or clear sets the flag again.
    resolvePending = false;
}

// Resolves the multisampled texture of another target straight into this one's main texture,
// without using the source's own resolvedTexture. This target should be single-sampled, as
// recordRasterResolve would otherwise write to its resolved texture.
void RenderTarget::resolveFromTarget(RenderWorker* worker, RenderTarget* src, const ShaderLibrary* shaderLibrary) {
    if (isEmpty() || src == nullptr || src->isEmpty()) {
        return;
    }
    // Only the area common to both is resolved, from the top left: 640 x 480 and 320 x 960 share
    // 320 x 480. Pixels of this target outside it are not written.
    const uint32_t resolveWidth = std::min(width, src->width);
    const uint32_t resolveHeight = std::min(height, src->height);
    rhi::RenderCommandList* list = worker->commandList.get();
    // resolveModes: the device can resolve a rectangle of a multisampled texture.
    if (shaderLibrary->usesHardwareResolve && worker->device->getCapabilities().resolveModes) {
        const rhi::RenderTextureBarrier barriers[] = {{src->texture.get(), rhi::RenderTextureLayout::RESOLVE_SOURCE},
                                                      {texture.get(), rhi::RenderTextureLayout::RESOLVE_DEST}};
        list->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, barriers, 2);
        const rhi::RenderRect rect = {0, 0, int32_t(resolveWidth), int32_t(resolveHeight)};
        list->resolveTextureRegion(texture.get(), 0, 0, src->texture.get(), &rect, rhi::RenderResolveMode::AVERAGE);
    } else {
        const rhi::RenderTextureBarrier barriers[] = {{src->texture.get(), rhi::RenderTextureLayout::SHADER_READ},
                                                      {texture.get(), rhi::RenderTextureLayout::COLOR_WRITE}};
        list->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
        // This is the same set that the source's own resolveTarget uses, with the same texture and
        // layout, so whichever runs first may build it.
        if (src->resolveSourceSet == nullptr) {
            src->resolveSourceSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
            src->resolveSourceSet->descriptorSet->setTexture(src->resolveSourceSet->gTexture, src->texture.get(),
                                                             rhi::RenderTextureLayout::SHADER_READ,
                                                             src->textureView.get());
        }
        recordRasterResolve(worker, src->resolveSourceSet.get(), 0, 0, resolveWidth, resolveHeight, shaderLibrary);
    }
    // The pixels keep the scale and alignment they were drawn with, so the values that describe
    // them must come along. A later downsampleTarget on this target depends on them.
    resolutionScale = src->resolutionScale;
    downsampleMultiplier = src->downsampleMultiplier;
    horizontalMisalignment = src->horizontalMisalignment;
    misalignmentComplement = src->misalignmentComplement;
}

// Shrinks the resolved image by downsampleMultiplier with a compute pass into downsampledTexture.
// The pending resolve goes first, since otherwise a multisampled target would be filtered from old
// pixels.
void RenderTarget::downsampleTarget(RenderWorker* worker, const ShaderLibrary* shaderLibrary) {
    resolveTarget(worker, shaderLibrary);
    if (isEmpty() || shaderLibrary->boxFilter.pipeline == nullptr) {
        return;
    }
    // A multiplier of 0 would divide by zero: it downsamples like 1.
    const uint32_t m = std::max(downsampleMultiplier, 1u);
    // Only the multiplier needs comparing. A change of size goes through a setup, which has
    // already released the texture.
    if (downsampledTextureMultiplier != m) {
        downsampledTexture.reset();
        downsampledTextureMultiplier = 0;
    }
    // The division drops a remainder, so 1281 at multiplier 2 gives 640. A side shorter than the
    // multiplier still gets one pixel, as a texture can't have a size of 0.
    const uint32_t dw = width >= m ? width / m : 1;
    const uint32_t dh = height >= m ? height / m : 1;
    if (downsampledTexture == nullptr) {
        rhi::RenderTextureDesc desc = rhi::RenderTextureDesc::Texture2D(
            dw, dh, 1, colorBufferFormat(usesHDR), rhi::RenderTextureFlag::STORAGE | rhi::RenderTextureFlag::STORAGE_HINT);
        downsampledTexture = worker->device->createTexture(desc);
        // This failure drops only the downsampled texture. The target itself stays usable, unlike
        // after a failure in createTexture or setupDummy.
        if (!created(downsampledTexture)) {
            downsampledTexture.reset();
            lastError = "Unable to create the downsampled texture of render target #" + std::to_string(address) + ".";
            return;
        }
        downsampledTexture->setName("Render Target Downsampled");
        downsampledTextureMultiplier = m;
    }
    // Bindings 1 and 2 are what the shader sees, while setTexture below takes the order of adding,
    // 0 and 1.
    if (downsampleSet == nullptr) {
        downsampleSet = std::make_unique<rhi::RenderDescriptorSetBase>();
        downsampleSet->begin();
        downsampleSet->addTexture(1);
        downsampleSet->addReadWriteTexture(2);
        downsampleSet->end();
        downsampleSet->create(worker->device);
    }
    rhi::RenderTexture* input = getResolvedTexture();
    // Both entries are written on each call because the set outlives a downsampled texture that
    // was recreated for another multiplier.
    downsampleSet->descriptorSet->setTexture(0, input, rhi::RenderTextureLayout::SHADER_READ);
    downsampleSet->descriptorSet->setTexture(1, downsampledTexture.get(), rhi::RenderTextureLayout::GENERAL);

    rhi::RenderCommandList* list = worker->commandList.get();
    const rhi::RenderTextureBarrier barriers[] = {{input, rhi::RenderTextureLayout::SHADER_READ},
                                                  {downsampledTexture.get(), rhi::RenderTextureLayout::GENERAL}};
    list->barriers(rhi::RenderBarrierStage::COMPUTE, nullptr, 0, barriers, 2);
    list->setPipeline(shaderLibrary->boxFilter.pipeline.get());
    list->setComputePipelineLayout(shaderLibrary->boxFilter.pipelineLayout.get());
    const BoxFilterCB constants = {{int32_t(width), int32_t(height)},
                                   {int32_t(m), int32_t(m)},
                                   {int32_t(misalignmentComplement), 0}};
    list->setComputePushConstants(0, &constants);
    list->setComputeDescriptorSet(downsampleSet->descriptorSet.get(), 0);
    // One group is dispatched per 8 x 8 block of output, rounded up so that the edge is covered: a
    // width of 641 needs 81 groups.
    list->dispatch((dw + 7) / 8, (dh + 7) / 8, 1);
}

// For a multisampled colour target the result is only current after resolveTarget has run. Other
// targets hand out their main texture.
rhi::RenderTexture* RenderTarget::getResolvedTexture() const {
    return resolvedTexture != nullptr ? resolvedTexture.get() : texture.get();
}

// Makes the same choice as getResolvedTexture, so the view belongs to the texture returned there.
rhi::RenderTextureView* RenderTarget::getResolvedTextureView() const {
    return resolvedTexture != nullptr ? resolvedTextureView.get() : textureView.get();
}

// Besides the scaled size, this finds how far the centred image's left margin is from a multiple
// of the vertical scale step. With 320 pixels at a scale of 4 by 3, the width is 1280 against a
// uniform 960. The margin d is 160, s is 3, and the misalignment is 2, since 162 divides by 3.
void RenderTarget::computeScaledSize(uint32_t width, uint32_t height, hlslpp::float2 scale, uint32_t& scaledWidth,
                                     uint32_t& scaledHeight, uint32_t& misalignment) {
    scaledWidth = scaledDimension(width, scale.x);
    scaledHeight = scaledDimension(height, scale.y);
    const uint32_t uniformWidth = scaledDimension(width, scale.y);
    const int64_t s = scaleStep(scale.y);
    // The absolute value covers a horizontal scale smaller than the vertical one. The shift halves
    // the difference, as the spare width is split between both sides.
    const int64_t d = std::abs(int64_t(scaledWidth) - int64_t(uniformWidth)) >> 1;
    // The outer remainder turns s into 0 when the margin is already a multiple, so the result
    // stays between 0 and s - 1.
    misalignment = uint32_t((s - (d % s)) % s);
}

// Adjusts the horizontal scale so that the scaled width is even; the vertical scale passes
// through. A width of 320 at 1.34 rounds to 429, goes up to 430 and returns 1.34375. The width
// must not be 0, as it is the divisor.
hlslpp::float2 RenderTarget::computeFixedResolutionScale(uint32_t width, hlslpp::float2 scale) {
    uint32_t w = scaledDimension(width, scale.x);
    w = (w + 1) & ~1u;
    return {float(w) / float(width), scale.y};
}

// The Prism qualifier is needed: inside the class the bare name would find this member and call
// itself.
rhi::RenderFormat RenderTarget::colorBufferFormat(bool usesHDR) { return Prism::colorBufferFormat(usesHDR); }

rhi::RenderFormat RenderTarget::depthBufferFormat() { return Prism::depthBufferFormat(); }

} // namespace Prism
