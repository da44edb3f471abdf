/*
 * Records the GPU work that moves framebuffer pixels between guest memory, render targets and
 * tile-copy textures. Guest rows pass through a `NativeTargetLink`, which reorders their bytes in
 * a scratch buffer before or after its native target handles them. Operation setup sizes targets
 * and creates tile copies through the `TileCopyTargets` methods, and `record` later turns the
 * decisions into commands: changed rows, copy preparation, discards, copy draws, then compute
 * reinterpretations. `record` needs the worker's command list open and finds tile copies again by
 * id, skipping those that are gone or have no usable texture. Its phases share the `barriers`
 * vector, so each one clears it before collecting its own.
 */
#include "prism/prism_framebuffer_gpu.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "prism/prism_render_target_manager.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_texture.hpp"
#include "prism/prism_texture_cache.hpp"
#include "prism_shader_library.hpp"

namespace Prism {

namespace {

// Filled from a copy's rectangle: the scroll is its left and top, the scale its width and height.
// The asserted 16 bytes must keep matching what the copy pipeline's push constants expect.
struct TextureCopyCB {
    float uvScroll[2];
    float uvScale[2];
};
static_assert(sizeof(TextureCopyCB) == 16);

// The reinterpretation pass's push constants, in the order the pass reads
// them.
struct FbReinterpretCB {
    std::uint32_t width;
    std::uint32_t height;
    float widthFactor;
    std::uint32_t srcSiz;
    std::uint32_t srcFmt;
    std::uint32_t dstSiz;
    std::uint32_t dstFmt;
    std::uint32_t tlut;
    std::uint32_t ditherPattern;
    std::uint32_t sequence;
    std::uint32_t sourceLeft;
    std::uint32_t sourceTop;
    std::uint32_t usesHDR;
};
// Thirteen 4-byte fields without padding give 52 bytes. `record` fills the struct by position, so
// a field added or moved here must change there and in the pass as well.
static_assert(sizeof(FbReinterpretCB) == 52);

// A texture object can exist and still be invalid, so creation counts as successful when both
// checks hold.
bool created(const std::unique_ptr<rhi::RenderTexture>& texture) { return texture != nullptr && texture->isValid(); }

// `siz` is a power-of-two step starting at half a byte per pixel: 320 pixels at `siz` 2 give (320
// << 2) >> 1 = 640 bytes, and at `siz` 0 they give 160. An odd width at `siz` 0 rounds down. The
// shift is done in 64 bits so that a large width cannot overflow.
std::size_t rowBytesOf(std::uint32_t width, std::uint8_t siz) { return std::size_t((std::uint64_t(width) << siz) >> 1); }

// A framebuffer's native target on the worker of a framebuffer GPU side.
class NativeTargetLink : public NativeTargetAccess {
public:
    explicit NativeTargetLink(FramebufferGPU* owner) : owner(owner) {}

    // Copies the rows into the scratch buffer, swaps them there and hands them to the native
    // target, leaving the caller's memory untouched. A null change returns 0 before anything is
    // read or recorded. Otherwise the result is whatever the native target's upload returns.
    std::uint32_t copyFromRAM(FramebufferChange* change, std::uint32_t width, std::uint32_t rowCount,
                              std::uint32_t rowStart, std::uint8_t siz, std::uint8_t fmt, const std::uint8_t* swappedRAM,
                              bool full) override {
        if (change == nullptr) {
            return 0;
        }
        // The tracking hands rows in the console's byte order; native buffers
        // hold guest words in host order.
        const std::size_t bytes = std::size_t(rowCount) * rowBytesOf(width, siz);
        // The swap works on whole 4-byte words, so the length is rounded up: 6 bytes become 8. The
        // extra bytes are zeroed below, so that leftovers of an earlier, larger transfer do not
        // get swapped into the last word.
        const std::size_t words = (bytes + 3) & ~std::size_t(3);
        if (scratch.size() < words) {
            scratch.resize(words);
        }
        std::memcpy(scratch.data(), swappedRAM, bytes);
        std::memset(scratch.data() + bytes, 0, words - bytes);
        swapWords(scratch.data(), scratch.data(), words);
        // With the owner's list open, the upload joins it and runs when the owner executes it. The
        // buffer history must not be reset on this path, because commands already in that list may
        // still read the earlier buffers.
        if (owner->recording) {
            return target.copyFromRAM(owner->worker, *change, width, rowCount, rowStart, siz, fmt, scratch.data(),
                                      full, owner->shaderLibrary);
        }
        // An upload of its own (the screen update's, the RAM check's) is
        // executed before the next one is made, so nothing in flight still
        // reads this target's earlier buffers: it opens a new history window.
        // The latest contents stay the ones a comparing upload reads, and the
        // history no longer grows by a whole-framebuffer buffer per upload
        // between the frames that draw the framebuffer.
        target.resetBufferHistory();
        // Lives until the function returns, so the upload in the return statement is recorded
        // while this execution is open.
        RenderWorkerExecution execution(owner->worker);
        return target.copyFromRAM(owner->worker, *change, width, rowCount, rowStart, siz, fmt, scratch.data(), full,
                                  owner->shaderLibrary);
    }

    // The reverse of `copyFromRAM`: rows [rowStart, rowEnd) come out of the native target into
    // scratch, are swapped and then copied to `dst`. `bytes` is the room left at `dst`: with 640
    // bytes of rows and room for 600, the last 40 are dropped.
    void copyToRAM(std::uint32_t rowStart, std::uint32_t rowEnd, std::uint32_t width, std::uint8_t siz,
                   std::uint8_t* dst, std::size_t bytes) override {
        // An empty or reversed range gives length 0; without the test, the unsigned subtraction
        // would wrap to a huge row count.
        const std::size_t length = rowEnd > rowStart ? std::size_t(rowEnd - rowStart) * rowBytesOf(width, siz) : 0;
        const std::size_t words = (length + 3) & ~std::size_t(3);
        if (scratch.size() < words) {
            scratch.resize(words);
        }
        // Zeroes the padding after the last row, so the swap of a partly filled final word does
        // not read stale bytes.
        std::memset(scratch.data() + length, 0, words - length);
        target.copyToRAM(rowStart, rowEnd, width, siz, scratch.data());
        // Back to the console's byte order; only the bytes before the end of
        // guest memory are written.
        swapWords(scratch.data(), scratch.data(), words);
        std::memcpy(dst, scratch.data(), std::min(bytes, length));
    }

    // Not owned. `FramebufferGPU::nativeTarget` also compares this pointer to tell its own links
    // from those of another worker's side.
    FramebufferGPU* owner;
    NativeTarget target;
    // Shared by both directions and grown on demand without shrinking, so its size can exceed the
    // current transfer; lengths must come from the row computation, not from `scratch.size()`.
    std::vector<std::uint8_t> scratch;
};

}  // namespace

// The framebuffer was created over the texture, so it is released first.
TileCopyTextures::~TileCopyTextures() {
    framebuffer.reset();
    texture.reset();
}

// Gives null when the tile copy has no images, when they are of another `TileCopyImages` type, or
// when the texture is not valid. Callers treat null as "skip this tile copy".
TileCopyTextures* TileCopyTextures::of(const FramebufferManager::TileCopy& tileCopy) {
    auto* textures = dynamic_cast<TileCopyTextures*>(tileCopy.images.get());
    return textures != nullptr && created(textures->texture) ? textures : nullptr;
}

// `worker` must not be null: the change factory is built from its device right here.
FramebufferGPU::FramebufferGPU(RenderWorker* worker, const ShaderLibrary* shaderLibrary,
                               RenderTargetManager* renderTargets, TextureCache* textureCache)
    : worker(worker),
      shaderLibrary(shaderLibrary),
      renderTargets(renderTargets),
      textureCache(textureCache),
      changeFactory(worker->device) {}

// Links point back at this object, so those on the attached manager's framebuffers are removed
// before it goes away. `nativeTarget` filters by owner, which leaves links made by another side in
// place. The manager must therefore still exist at this point.
FramebufferGPU::~FramebufferGPU() {
    if (attachedManager != nullptr) {
        for (auto& [address, framebuffer] : attachedManager->framebuffers) {
            if (nativeTarget(framebuffer) != nullptr) {
                framebuffer.nativeTarget.reset();
            }
        }
    }
    reinterpretSets.clear();
    dummyPaletteTexture.reset();
}

// Framebuffers that already have a native target keep it, so this can be called again to cover
// ones tracked since the last call. The manager's address is kept for the destructor, which takes
// back the links of the manager attached last.
void FramebufferGPU::attachNativeTargets(FramebufferManager& manager) {
    attachedManager = &manager;
    for (auto& [address, framebuffer] : manager.framebuffers) {
        if (framebuffer.nativeTarget == nullptr) {
            framebuffer.nativeTarget = std::make_unique<NativeTargetLink>(this);
        }
    }
}

// The framebuffer is not remembered here, so the destructor does not take this link back. The link
// holds a plain pointer to this object and must not be used for transfers after it is destroyed.
void FramebufferGPU::attachNativeTarget(Framebuffer& framebuffer) {
    if (framebuffer.nativeTarget == nullptr) {
        framebuffer.nativeTarget = std::make_unique<NativeTargetLink>(this);
    }
}

// Null covers three cases: no native target, one of another kind, and a link that belongs to a
// different `FramebufferGPU`. The returned pointer lasts as long as the framebuffer keeps its
// link.
NativeTarget* FramebufferGPU::nativeTarget(const Framebuffer& framebuffer) const {
    auto* link = dynamic_cast<NativeTargetLink*>(framebuffer.nativeTarget.get());
    return link != nullptr && link->owner == this ? &link->target : nullptr;
}

// The height is not part of the key, so framebuffers that share address, width, pixel size and
// type share one target even when their heights differ.
RenderTarget* FramebufferGPU::target(const Framebuffer& framebuffer, Framebuffer::Type type) {
    return renderTargets->get(RenderTargetKey(framebuffer.addressStart, framebuffer.width, framebuffer.siz, type));
}

// Does nothing when the framebuffer has no native target from this side. The pixel size comes from
// the framebuffer, while the format comes from the caller.
void FramebufferGPU::copyRenderTargetToNative(Framebuffer& framebuffer, RenderTarget* renderTarget,
                                              std::uint32_t width, std::uint32_t rowEnd, std::uint8_t fmt,
                                              std::uint32_t copyCounter) {
    NativeTarget* native = nativeTarget(framebuffer);
    if (native == nullptr) {
        return;
    }
    native->copyToNative(worker, renderTarget, width, 0, rowEnd, framebuffer.siz, fmt,
                         framebuffer.bestDitherPattern(), copyCounter, shaderLibrary);
}

bool FramebufferGPU::resizeTarget(const Framebuffer& framebuffer, Framebuffer::Type type, float scaleX, float scaleY) {
    RenderTarget* renderTarget = target(framebuffer, type);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t misalignment = 0;
    RenderTarget::computeScaledSize(framebuffer.width, framebuffer.height, {scaleX, scaleY}, width, height,
                                    misalignment);
    // When `resize` returns false, the scale and the list of resized targets stay as they were, so
    // both describe sizes that were really applied.
    if (!renderTarget->resize(worker, width, height)) {
        return false;
    }
    renderTarget->resolutionScale = {scaleX, scaleY};
    // A target can be resized several times before the owner empties the list; it is entered once,
    // so its framebuffers are rebuilt once.
    if (std::find(resizedTargets.begin(), resizedTargets.end(), renderTarget) == resizedTargets.end()) {
        resizedTargets.push_back(renderTarget);
    }
    return true;
}

void FramebufferGPU::targetSize(const Framebuffer& framebuffer, Framebuffer::Type type, std::uint32_t& width,
                                std::uint32_t& height) {
    const RenderTarget* renderTarget = target(framebuffer, type);
    width = renderTarget->width;
    height = renderTarget->height;
}

// Returns null when the texture cannot be created. With `copy` false no framebuffer is made, and
// `record` then skips copy draws into this texture, though a reinterpretation can still write it.
std::unique_ptr<TileCopyImages> FramebufferGPU::createTileCopy(std::uint32_t width, std::uint32_t height,
                                                               bool usesHDR, bool copy) {
    auto textures = std::make_unique<TileCopyTextures>();
    // Both uses are requested up front: render target for the copy draw, storage for the compute
    // pass that writes reinterpreted pixels.
    textures->texture = worker->device->createTexture(rhi::RenderTextureDesc::Texture2D(
        width, height, 1, RenderTarget::colorBufferFormat(usesHDR),
        rhi::RenderTextureFlag::RENDER_TARGET | rhi::RenderTextureFlag::STORAGE));
    if (!created(textures->texture)) {
        return nullptr;
    }
    textures->texture->setName("Tile Copy");
    if (copy) {
        const rhi::RenderTexture* colors[] = {textures->texture.get()};
        rhi::RenderFramebufferDesc desc;
        desc.colorAttachments = colors;
        desc.colorAttachmentsCount = 1;
        textures->framebuffer = worker->device->createFramebuffer(desc);
    }
    return textures;
}

// The cache index is dropped because setup needs just the yes or no; `record` asks again with the
// same hash to get the index. Without a cache the answer is false.
bool FramebufferGPU::useTexture(std::uint64_t hash, std::uint64_t frame) {
    std::uint32_t index = 0;
    return textureCache != nullptr && textureCache->useTexture(hash, frame, index);
}

// Sets are created up to the requested index and reused by later recordings. A set is rewritten
// right before its dispatch, and the GPU reads it when the list runs, so reinterpretations in one
// list need different indices or a later one would change what an earlier one reads.
rhi::RenderDescriptorSet* FramebufferGPU::reinterpretSet(std::uint32_t index) {
    while (reinterpretSets.size() <= index) {
        auto set = std::make_unique<rhi::RenderDescriptorSetBase>();
        set->begin();
        // The arguments are shader bindings 1 to 3, while `setTexture` in `record` uses positions
        // 0 to 2 in the order of these calls: source, palette, destination.
        set->addTexture(1);
        set->addTexture(2);
        set->addReadWriteTexture(3);
        set->end();
        set->create(worker->device);
        reinterpretSets.push_back(std::move(set));
    }
    return reinterpretSets[index]->descriptorSet.get();
}

// Stands in where a reinterpretation has no palette texture to bind. The first successful call
// also records a layout change, so the command list must be open. A failed creation clears the
// pointer and returns null, and the next call tries again.
const rhi::RenderTexture* FramebufferGPU::dummyPalette() {
    if (dummyPaletteTexture == nullptr) {
        dummyPaletteTexture = worker->device->createTexture(rhi::RenderTextureDesc::Texture1D(4, rhi::RenderFormat::R8_UINT));
        if (!created(dummyPaletteTexture)) {
            dummyPaletteTexture.reset();
            return nullptr;
        }
        dummyPaletteTexture->setName("Dummy Palette");
        const rhi::RenderTextureBarrier barrier = {dummyPaletteTexture.get(), rhi::RenderTextureLayout::SHADER_READ};
        worker->commandList->barriers(rhi::RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
    }
    return dummyPaletteTexture.get();
}

// Brings the framebuffer's color target up to date before it is sampled. The order matters: a
// reload clears the target and then writes the known rows over it, pixels last written as depth
// are converted on top, and the resolve comes last so that the resolved texture includes all of
// it.
void FramebufferGPU::recordCopyPreparation(const FramebufferManager::Recording::Copy& copy) {
    Framebuffer& framebuffer = *copy.framebuffer;
    RenderTarget* color = target(framebuffer, Framebuffer::Type::Color);
    if (copy.reloadColor) {
        color->clearColorTarget(worker);
        if (copy.colorRows != nullptr) {
            color->copyFromChanges(worker, *copy.colorRows, framebuffer.width, framebuffer.height, 0, shaderLibrary);
        }
    }
    if (copy.fromDepth) {
        RenderTarget* depth = target(framebuffer, Framebuffer::Type::Depth);
        // Depth is reloaded before the conversion below reads it; in the other order, stale depth
        // would end up in the color target.
        if (copy.reloadDepth) {
            depth->clearDepthTarget(worker);
            if (copy.depthRows != nullptr) {
                depth->copyFromChanges(worker, *copy.depthRows, framebuffer.width, framebuffer.height, 0,
                                       shaderLibrary);
            }
        }
        if (!copy.depthRect.isEmpty()) {
            // A last-write rectangle: already in target pixels.
            const FixedRect& written = copy.depthRect;
            // Clamping is done in signed integers before the unsigned casts. On a 320-pixel-wide
            // target, a left of -4 and a right of 330 become 0 and 320. A rectangle entirely
            // outside ends with right <= left or bottom <= top and is skipped, where the
            // subtraction would otherwise wrap.
            const std::int32_t left = std::max(written.left(false), 0);
            const std::int32_t top = std::max(written.top(false), 0);
            const std::int32_t right = std::min<std::int32_t>(written.right(true), std::int32_t(color->width));
            const std::int32_t bottom = std::min<std::int32_t>(written.bottom(true), std::int32_t(color->height));
            if (right > left && bottom > top) {
                color->copyFromTarget(worker, depth, std::uint32_t(left), std::uint32_t(top),
                                      std::uint32_t(right - left), std::uint32_t(bottom - top), shaderLibrary);
            }
        }
    }
    color->resolveTarget(worker, shaderLibrary);
}

// Phases run in dependency order: changed rows reach the render targets before copies sample them,
// discards come before the draws that fill the same textures, and reinterpretations come last
// because they may read tile copies those draws have just written.
void FramebufferGPU::record(FramebufferManager& manager, const FramebufferManager::Recording& recording,
                            std::uint64_t frame) {
    rhi::RenderCommandList* list = worker->commandList.get();

    for (const FramebufferManager::Recording::WriteChanges& write : recording.writeChanges) {
        Framebuffer& framebuffer = *write.framebuffer;
        // The changed rows go to the color or depth target according to the framebuffer's last
        // write type. An empty target has nothing to update and is passed over.
        RenderTarget* renderTarget = target(framebuffer, framebuffer.lastWriteType);
        if (!renderTarget->isEmpty()) {
            renderTarget->copyFromChanges(worker, *write.change, framebuffer.width, framebuffer.height, 0,
                                          shaderLibrary);
        }
    }

    copyDraws.clear();
    copySources.clear();
    // Preparation records its commands at once, while the draws are just collected, so that one
    // barrier batch and one pipeline bind can serve them all. Preparation also runs for copies
    // whose draw is then skipped.
    for (const FramebufferManager::Recording::Copy& copy : recording.copies) {
        recordCopyPreparation(copy);
        const auto found = manager.tileCopies.find(copy.tileCopyId);
        TileCopyTextures* destination = found != manager.tileCopies.end() ? TileCopyTextures::of(found->second)
                                                                         : nullptr;
        RenderTarget* source = target(*copy.framebuffer, Framebuffer::Type::Color);
        // Written as `!(x > 0)` so that a NaN size is rejected along with zero and negative ones.
        if (destination == nullptr || destination->framebuffer == nullptr || source->isEmpty() ||
            !(copy.rect[2] > 0.0f) || !(copy.rect[3] > 0.0f)) {
            continue;
        }
        // Built on first use and kept with the target. It refers to the resolved texture of that
        // moment, so code that replaces that texture must also drop this set.
        if (source->tileCopySet == nullptr) {
            source->tileCopySet = std::make_unique<rhi::RenderDescriptorSetBase>();
            source->tileCopySet->begin();
            const std::uint32_t index = source->tileCopySet->addTexture(1);
            source->tileCopySet->end();
            source->tileCopySet->create(worker->device);
            source->tileCopySet->descriptorSet->setTexture(index, source->getResolvedTexture(),
                                                           rhi::RenderTextureLayout::SHADER_READ,
                                                           source->getResolvedTextureView());
        }
        // Several copies can read one target; listing it once gives one barrier per resolved
        // texture.
        if (std::find(copySources.begin(), copySources.end(), source) == copySources.end()) {
            copySources.push_back(source);
        }
        CopyDraw draw;
        draw.destination = destination;
        draw.set = source->tileCopySet->descriptorSet.get();
        std::copy(std::begin(copy.rect), std::end(copy.rect), draw.rect);
        copyDraws.push_back(draw);
    }

    // New tile-copy textures are discarded once before their first use.
    barriers.clear();
    // Ids that are no longer tracked, or whose texture is unusable, are left out. This must stay
    // ahead of the copy draws, since a discard after them would throw away the copied pixels.
    for (std::uint64_t id : recording.discards) {
        const auto found = manager.tileCopies.find(id);
        if (found != manager.tileCopies.end()) {
            if (TileCopyTextures* textures = TileCopyTextures::of(found->second)) {
                barriers.push_back({textures->texture.get(), rhi::RenderTextureLayout::COLOR_WRITE});
            }
        }
    }
    if (!barriers.empty()) {
        list->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), std::uint32_t(barriers.size()));
        for (const rhi::RenderTextureBarrier& barrier : barriers) {
            list->discardTexture(barrier.texture);
        }
    }

    if (!copyDraws.empty() && shaderLibrary->textureCopy.pipeline != nullptr) {
        barriers.clear();
        for (const CopyDraw& draw : copyDraws) {
            barriers.push_back({draw.destination->texture.get(), rhi::RenderTextureLayout::COLOR_WRITE});
        }
        for (RenderTarget* source : copySources) {
            barriers.push_back({source->getResolvedTexture(), rhi::RenderTextureLayout::SHADER_READ});
        }
        list->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), std::uint32_t(barriers.size()));
        list->setPipeline(shaderLibrary->textureCopy.pipeline.get());
        list->setGraphicsPipelineLayout(shaderLibrary->textureCopy.pipelineLayout.get());
        // No vertex data is bound, so the vertex shader has to derive the three vertices of each
        // draw from their index.
        list->setVertexBuffers(0, nullptr, 0, nullptr);
        const rhi::RenderDescriptorSet* boundSet = nullptr;
        for (const CopyDraw& draw : copyDraws) {
            list->setFramebuffer(draw.destination->framebuffer.get());
            // The rectangle selects the source area, but the output starts at the texture's
            // origin. A rect of {16, 8, 64, 32} draws a 64x32 viewport at (0, 0) with scroll (16,
            // 8) and scale (64, 32). The scissor needs integers: a width of 63.5 rounds to 64
            // there and stays 63.5 in the viewport.
            const rhi::RenderViewport viewport = {0.0f, 0.0f, draw.rect[2], draw.rect[3], 0.0f, 1.0f};
            const rhi::RenderRect scissor = {0, 0, std::int32_t(std::lround(draw.rect[2])),
                                             std::int32_t(std::lround(draw.rect[3]))};
            list->setViewports(&viewport, 1);
            list->setScissors(&scissor, 1);
            // Consecutive draws from the same target share its set, so it is bound again just when
            // the source changes.
            if (draw.set != boundSet) {
                list->setGraphicsDescriptorSet(draw.set, 0);
                boundSet = draw.set;
            }
            const TextureCopyCB constants = {{draw.rect[0], draw.rect[1]}, {draw.rect[2], draw.rect[3]}};
            list->setGraphicsPushConstants(0, &constants);
            list->drawInstanced(3, 1, 0, 0);
        }
        // The destinations are unbound as attachments before the barriers below change their
        // layout.
        list->setFramebuffer(nullptr);
        barriers.clear();
        for (const CopyDraw& draw : copyDraws) {
            // Readable by both graphics and compute, because later draws sample these copies and
            // the reinterpretations below may take them as source.
            barriers.push_back({draw.destination->texture.get(), rhi::RenderTextureLayout::SHADER_READ});
        }
        list->barriers(rhi::RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, barriers.data(),
                       std::uint32_t(barriers.size()));
    }

    if (recording.reinterpretations.empty() || shaderLibrary->fbReinterpret.pipeline == nullptr) {
        return;
    }
    // From here `barriers` holds the reinterpretation destinations until the end of the function,
    // where the same entries are turned into the final transition. Nothing in between may clear or
    // refill it; `dummyPalette` uses a barrier of its own.
    barriers.clear();
    for (const FramebufferManager::Recording::Reinterpretation& record : recording.reinterpretations) {
        const auto destination = manager.tileCopies.find(record.dstTileCopyId);
        if (destination != manager.tileCopies.end()) {
            if (TileCopyTextures* textures = TileCopyTextures::of(destination->second)) {
                barriers.push_back({textures->texture.get(), rhi::RenderTextureLayout::GENERAL});
            }
        }
    }
    const rhi::RenderTexture* palette = dummyPalette();
    // Stops before any pipeline is bound when no destination is usable or no fallback palette
    // could be created.
    if (barriers.empty() || palette == nullptr) {
        return;
    }
    list->barriers(rhi::RenderBarrierStage::COMPUTE, nullptr, 0, barriers.data(), std::uint32_t(barriers.size()));
    list->setPipeline(shaderLibrary->fbReinterpret.pipeline.get());
    list->setComputePipelineLayout(shaderLibrary->fbReinterpret.pipelineLayout.get());
    for (const FramebufferManager::Recording::Reinterpretation& record : recording.reinterpretations) {
        const auto source = manager.tileCopies.find(record.srcTileCopyId);
        const auto destination = manager.tileCopies.find(record.dstTileCopyId);
        TileCopyTextures* sourceTextures =
            source != manager.tileCopies.end() ? TileCopyTextures::of(source->second) : nullptr;
        TileCopyTextures* destinationTextures =
            destination != manager.tileCopies.end() ? TileCopyTextures::of(destination->second) : nullptr;
        if (sourceTextures == nullptr || destinationTextures == nullptr) {
            continue;
        }
        rhi::RenderDescriptorSet* set = reinterpretSet(record.setIndex);
        set->setTexture(0, sourceTextures->texture.get(), rhi::RenderTextureLayout::SHADER_READ);
        // Starts from the dummy so that the palette binding is filled even when the
        // reinterpretation uses no palette, the cache no longer has the hash, or the cached entry
        // has no GPU texture yet.
        const rhi::RenderTexture* recordPalette = palette;
        if (record.palette == FramebufferManager::Recording::Reinterpretation::Palette::Cached &&
            textureCache != nullptr) {
            std::uint32_t index = 0;
            if (textureCache->useTexture(record.paletteHash, frame, index)) {
                // A palette is cached as the raw texture-memory bytes it was
                // hashed from (never decoded): the pass reads those.
                const Texture* cached = textureCache->getTexture(index);
                if (cached != nullptr && cached->gpuTexture != nullptr) {
                    recordPalette = cached->gpuTexture.get();
                } else if (cached != nullptr && cached->gpuTMEM != nullptr) {
                    recordPalette = cached->gpuTMEM.get();
                }
            }
        }
        set->setTexture(1, recordPalette, rhi::RenderTextureLayout::SHADER_READ);
        set->setTexture(2, destinationTextures->texture.get(), rhi::RenderTextureLayout::GENERAL);
        list->setComputeDescriptorSet(set, 0);
        const FbReinterpretCB constants = {record.width,    record.height,        record.widthFactor, record.srcSiz,
                                           record.srcFmt,   record.dstSiz,        record.dstFmt,      record.tlut,
                                           record.ditherPattern, record.sequence, record.sourceLeft,  record.sourceTop,
                                           record.usesHDR};
        list->setComputePushConstants(0, &constants);
        // Rounds up to groups of 8 by 8 pixels, so a partial group at the edge is still run: a
        // width of 320 gives 40 groups, 321 gives 41. The exact size travels in the constants, as
        // the groups can reach up to 7 pixels past it.
        list->dispatch((record.width + 7) / 8, (record.height + 7) / 8, 1);
    }
    // Reuses the collected destinations, including any whose dispatch was skipped for lack of a
    // source, so that they all leave the GENERAL layout and can be sampled.
    for (rhi::RenderTextureBarrier& barrier : barriers) {
        barrier.layout = rhi::RenderTextureLayout::SHADER_READ;
    }
    list->barriers(rhi::RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, barriers.data(),
                   std::uint32_t(barriers.size()));
}

}  // namespace Prism
