// The framebuffer renderer's resources and the recording of framebuffer pairs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_framebuffer_manager.hpp"
#include "prism/prism_framebuffer_renderer.hpp"
#include "prism/prism_port_hooks.hpp"
#include "prism/prism_render_target.hpp"
#include "prism/prism_render_target_manager.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_rsp_processor.hpp"
#include "prism/prism_texture.hpp"
#include "prism/prism_texture_cache.hpp"
#include "prism/prism_vertex_processor.hpp"
#include "prism/prism_workload.hpp"
#include "prism_framebuffer_renderer_sets.hpp"
#include "prism_raster_shader.hpp"
#include "prism_raster_shader_cache.hpp"
#include "prism_raster_shader_uber.hpp"
#include "prism_shader_library.hpp"

namespace Prism {

namespace {

// Each framebuffer record owns one upload buffer of this many bytes. addFramebuffer copies a whole
// interop::FramebufferParams into it with memcpy and no size check, so the struct must not grow
// past this value.
constexpr std::uint32_t FramebufferParamsBufferSize = 256;

// Other-mode bits the recording reads.
constexpr std::uint32_t depthCompareBit = 1u << 4;
// submitRasterScene tests this bit to decide when a draw has to take the depth target out of
// read-only mode.
constexpr std::uint32_t depthUpdateBit = 1u << 5;
// Extracts count bits starting at bit shift. bitsOf(0xC00, 10, 2) shifts to 3 and masks with 3,
// giving 3. The count must stay below 32, because the mask is built by shifting a 32-bit one.
std::uint32_t bitsOf(std::uint32_t word, int shift, int count) { return (word >> shift) & ((1u << count) - 1u); }
// Decal draws have both bits of the two-bit depth mode at bits 10 and 11 set, as in omL 0xC00.
// They read the depth already drawn, which is why submitRasterScene switches the depth target to
// read-only for them.
bool isDecal(std::uint32_t omL) { return bitsOf(omL, 10, 2) == 3; }

// The view was created from the texture and refers to it, so it has to go first.
void releaseTexture(std::unique_ptr<rhi::RenderTextureView>& view, std::unique_ptr<rhi::RenderTexture>& texture) {
    view.reset();
    texture.reset();
}

}  // namespace

// The texture range is declared with the fixed upper limit Bound, while the set is created with
// room for only capacity descriptors. An index at or above capacity therefore has no descriptor,
// and updateShaderDescriptorSet builds a larger set before such an index is used.
FramebufferRendererDescriptorTextureSet::FramebufferRendererDescriptorTextureSet(rhi::RenderDevice* device,
                                                                                 std::uint32_t capacity)
    : capacity(capacity) {
    begin();
    gTextures = addTexture(0, Bound);
    end(true, capacity);
    create(device);
}

// Each framebuffer record holds two of these sets, alike except for the depth texture. The values
// returned by the add calls are kept because the later setBuffer and setTexture calls address the
// bindings through them.
FramebufferParamsSet::FramebufferParamsSet(rhi::RenderDevice* device) {
    begin();
    FbParams = addConstantBuffer(0);
    gBackgroundColor = addTexture(1);
    gBackgroundDepth = addTexture(2);
    end();
    create(device);
}

// Compute set 0 of the vertex depth test, which reads screen positions and face indices and writes
// a new index list. The depth it tests against is not here: submitRasterScene binds the
// framebuffer's setWithDepth as set 1 beside it. The binding numbers must match the shader's.
RSPVertexTestZDescriptorSet::RSPVertexTestZDescriptorSet(rhi::RenderDevice* device) {
    begin();
    screenPos = addStructuredBuffer(1);
    srcFaceIndices = addStructuredBuffer(2);
    dstFaceIndices = addReadWriteStructuredBuffer(3);
    end();
    create(device);
}

// Inputs are world positions, packed colours and face indices, and the output is the world
// normals. updateRSPSmoothNormalSet fills the bindings, and the numbers given here must match
// those in the compute shader.
RSPSmoothNormalDescriptorSet::RSPSmoothNormalDescriptorSet(rhi::RenderDevice* device) {
    begin();
    srcWorldPos = addStructuredBuffer(1);
    srcCol = addStructuredBuffer(2);
    srcFaceIndices = addStructuredBuffer(3);
    dstWorldNorm = addReadWriteStructuredBuffer(4);
    end();
    create(device);
}

// Only the uploader and the common set can be built this early. The dummies need the multisampling
// given to resetFramebuffers, and the texture sets are sized from the texture count in
// updateShaderDescriptorSet. The library is kept as a plain pointer and must outlive the renderer.
FramebufferRenderer::FramebufferRenderer(RenderWorker* worker, bool, UserConfiguration::GraphicsAPI,
                                         const ShaderLibrary* library)
    : shaderLibrary(library) {
    uploader = std::make_unique<BufferUploader>(worker->device);
    const bool raytracing = worker->device->getCapabilities().raytracing;
    commonSet = std::make_unique<FramebufferRendererDescriptorCommonSet>(library->samplerLibrary, raytracing,
                                                                         worker->device);
}

// Teardown runs in an explicit order instead of member order: records and descriptor sets that
// refer to textures and buffers go before those resources, and the dummy views go before the dummy
// textures.
FramebufferRenderer::~FramebufferRenderer() {
    framebuffers.clear();
    frameUploaders.clear();
    vertexTestZSet.reset();
    smoothNormalSet.reset();
    depthDummyView.reset();
    colorDummyView.reset();
    depthDummy.reset();
    colorDummy.reset();
    tmemDummy.reset();
    tmemSet.reset();
    textureSet.reset();
    commonSet.reset();
    frameParamsBuffer = BufferPair();
    renderIndicesBuffer = BufferPair();
    uploader.reset();
}

// Starts a new batch of framebuffers and must come before the addFramebuffer calls of that batch.
// Texture slots and pending descriptor writes are not touched here; updateTextureCache resets
// those.
void FramebufferRenderer::resetFramebuffers(RenderWorker* worker, bool viewUbershaders, float ditherNoiseStrength,
                                            const rhi::RenderMultisampling& multisampling) {
    rasterInstances.clear();
    renderIndices.clear();
    smoothNormalJobs.clear();
    frameParams.viewUbershaders = viewUbershaders ? 1u : 0u;
    frameParams.ditherNoiseStrength = ditherNoiseStrength;
    // Only the count goes back to zero. The records stay in the framebuffers vector, so
    // addFramebuffer can reuse their buffers and descriptor sets instead of allocating them again.
    framebufferCount = 0;

    const auto createDummy = [&](bool depth, std::unique_ptr<rhi::RenderTexture>& texture,
                                 std::unique_ptr<rhi::RenderTextureView>& view, bool& ready) {
        const rhi::RenderFormat format = depth ? rhi::RenderFormat::D32_FLOAT
                                               : RenderTarget::colorBufferFormat(shaderLibrary->usesHDR);
        rhi::RenderTextureDesc desc = rhi::RenderTextureDesc::Texture2D(
            4, 4, 1, format, depth ? rhi::RenderTextureFlag::DEPTH_TARGET : rhi::RenderTextureFlag::RENDER_TARGET);
        desc.multisampling = multisampling;
        desc.committed = true;
        texture = worker->device->createTexture(desc);
        texture->setName(depth ? "Framebuffer Renderer Depth Dummy" : "Framebuffer Renderer Color Dummy");
        rhi::RenderTextureViewDesc viewDesc;
        viewDesc.format = format;
        viewDesc.dimension = rhi::RenderTextureViewDimension::TEXTURE_2D;
        view = texture->createTextureView(viewDesc);
        ready = false;
    };
    // An existing dummy is kept even if the multisampling argument differs from the one it was
    // made with. A change of sample count therefore has to go through updateMultisampling first,
    // which drops both dummies.
    if (colorDummy == nullptr) {
        createDummy(false, colorDummy, colorDummyView, colorDummyReady);
    }
    if (depthDummy == nullptr) {
        createDummy(true, depthDummy, depthDummyView, depthDummyReady);
    }
    if (tmemDummy == nullptr) {
        // One row of 4096 one-byte texels, as large as the console's 4 KB texture memory. It does
        // not depend on the sample count, so updateMultisampling leaves it alone.
        tmemDummy = worker->device->createTexture(rhi::RenderTextureDesc::Texture1D(4096, rhi::RenderFormat::R8_UINT));
        tmemDummy->setName("Framebuffer Renderer TMEM Dummy");
        tmemDummyReady = false;
    }
}

// Drops the colour and depth dummies so that the next resetFramebuffers, which creates only those
// that are absent, makes them with the new sample count. No commands still running may refer to
// them at this point.
void FramebufferRenderer::updateMultisampling() {
    colorDummyView.reset();
    depthDummyView.reset();
    releaseTexture(colorDummyView, colorDummy);
    releaseTexture(depthDummyView, depthDummy);
}

// Takes a snapshot of the cache's slot table under its lock, so that the rest of the frame's work
// reads the copies without locking. It has to run before createGPUTiles, because it discards the
// slots and writes queued so far.
void FramebufferRenderer::updateTextureCache(TextureCache* cache) {
    {
        std::lock_guard<std::mutex> lock(cache->textureMapMutex);
        const TextureMap& map = cache->textureMap;
        textureVersions.assign(map.slotVersions.begin(), map.slotVersions.end());
        textures.assign(map.slotTextures.begin(), map.slotTextures.end());
        replacementTextures.assign(map.slotReplacements.begin(), map.slotReplacements.end());
        // The free list is a private copy. Slots popped from it by getDestinationIndex are
        // borrowed until the next snapshot, and the cache's own list does not change.
        freeSlots.assign(map.freeSlots.begin(), map.freeSlots.end());
        textureCount = std::uint32_t(textures.size());
        textureMapVersion = map.mapVersion;
        replacementsEnabled = map.replacementsEnabled;
    }
    // Queued writes hold slot numbers taken from the previous snapshot, so they go out together
    // with it; kept, they could overwrite a slot the cache has since filled.
    pendingTextureWrites.clear();
    tileCopyBarriers.clear();
}

// Passes a usable index through and turns one at or past DummyTextureIndex into DummyTextureIndex.
// Each such case raises slotsPastBound, but the warning text is written only when the counter was
// still zero, so it names the first slot that did not fit.
std::uint32_t FramebufferRenderer::boundedIndex(std::uint32_t index) {
    if (index < DummyTextureIndex) {
        return index;
    }
    if (slotsPastBound++ == 0) {
        warning = "Texture slot " + std::to_string(index) + " lies past the " +
                  std::to_string(FramebufferRendererDescriptorTextureSet::Bound) +
                  " textures the renderer can bind; it is drawn with a blank texture.";
    }
    return DummyTextureIndex;
}

// Reuses a free slot if there is one and otherwise appends a slot at the end. With 100 slots in
// use and none free, it returns 100 and textureCount becomes 101. The callers compare the result
// with DummyTextureIndex before they queue a descriptor write.
std::uint32_t FramebufferRenderer::getDestinationIndex() {
    if (!freeSlots.empty()) {
        const std::uint32_t index = freeSlots.back();
        freeSlots.pop_back();
        return index;
    }
    // Past the bound no descriptor is left to hand out: the caller samples
    // the dummy instead.
    if (textureCount >= DummyTextureIndex) {
        return boundedIndex(textureCount);
    }
    // The raised count is what updateShaderDescriptorSet sizes the texture sets by, so slots have
    // to be handed out before that method runs.
    return textureCount++;
}

// The descriptor is not written here. The write is queued and updateShaderDescriptorSet performs
// it, so the target must stay alive until then. With DummyTextureIndex as the result nothing is
// queued.
std::uint32_t FramebufferRenderer::getTextureIndex(RenderTarget* target) {
    const std::uint32_t index = getDestinationIndex();
    if (index < DummyTextureIndex) {
        pendingTextureWrites.push_back({target->getResolvedTexture(), index, target->getResolvedTextureView()});
    }
    return index;
}

// Takes a new slot on each call, queues its descriptor and, for a real texture, the layout barrier
// as well. A result of DummyTextureIndex means that no slot was left and nothing was queued.
std::uint32_t FramebufferRenderer::getTileCopyTextureIndex(rhi::RenderTexture* texture) {
    // A copy without a texture samples the colour dummy through an index of
    // its own: the dummy's fixed index holds a descriptor only once the set
    // has grown to its bound.
    const std::uint32_t index = getDestinationIndex();
    if (index < DummyTextureIndex) {
        if (texture != nullptr) {
            pendingTextureWrites.push_back({texture, index, nullptr});
            // recordSetup records these barriers together after the uploads and compute work, so a
            // copy can be sampled by the raster draws that follow.
            tileCopyBarriers.push_back({texture, rhi::RenderTextureLayout::SHADER_READ});
        } else {
            pendingTextureWrites.push_back({colorDummy.get(), index, colorDummyView.get()});
        }
    }
    return index;
}

// Completes the GPU tiles in place, reading tiles and out in step, so both need count entries. The
// out entries must already be filled in: their upper flag bits are kept, and their dimensions
// serve as the starting value for cached textures. A valid tile takes one of two paths, a texture
// from the cache or a copy of a framebuffer.
void FramebufferRenderer::createGPUTiles(const DrawCallTile* tiles, std::uint32_t count, interop::GPUTile* out,
                                         const FramebufferManager* manager, TextureCache* cache,
                                         std::uint64_t frame) {
    for (std::uint32_t i = 0; i < count; i++) {
        const DrawCallTile& tile = tiles[i];
        interop::GPUTile& gpu = out[i];
        // An invalid tile leaves its output entry as it was.
        if (!tile.valid) {
            continue;
        }
        if (!tile.tileCopyUsed) {
            // These starting values stand if there is no cache: slot 0, unit scale, the dimensions
            // already in the entry, and no texture flags.
            std::uint32_t textureIndex = 0;
            interop::float2 tcScale = {1.0f, 1.0f};
            interop::float3 dimensions = gpu.textureDimensions;
            bool replaced = false;
            bool hasMipmaps = false;
            bool replacementBit = false;
            if (cache != nullptr) {
                cache->useTexture(tile.tmemHashOrID, frame, textureIndex, tcScale, dimensions, replaced, hasMipmaps,
                                  replacementBit);
            }
            gpu.tcScale = tcScale;
            gpu.ulScale = tcScale;
            gpu.texelShift = {0, 0};
            // A mask of all ones with a shift of zero leaves texel coordinates unchanged. Only
            // framebuffer copies bring their own shift and mask.
            gpu.texelMask = {0xFFFFFFFFu, 0xFFFFFFFFu};
            gpu.textureIndex = boundedIndex(textureIndex);
            gpu.textureDimensions = dimensions;
            // Rebuilds the low byte: bits 6 and 7 survive, bits 1, 3, 4 and 5 are set from the
            // lookup, and bits 0 and 2 end up clear. For example, 0x1C7 with a replaced, mipmapped
            // texture becomes 0x100 + 0xC0 + 0x02 + 0x10 = 0x1D2.
            std::uint32_t flags = gpu.flags & 0xC0u;
            flags |= (replaced ? 1u : 0u) << 1;
            // The overflow bit is kept off for a replaced texture, even if the tile itself
            // overflowed.
            flags |= (!replaced && tile.tmemOverflow ? 1u : 0u) << 3;
            flags |= (hasMipmaps ? 1u : 0u) << 4;
            flags |= (replacementBit ? 1u : 0u) << 5;
            gpu.flags = (gpu.flags & ~0xFFu) | flags;
            continue;
        }
        // A framebuffer tile copy.
        if (manager == nullptr || manager->tileCopies.find(tile.tmemHashOrID) == manager->tileCopies.end()) {
            continue;
        }
        const FramebufferManager::TileCopy& copy = manager->tileCopies.at(tile.tmemHashOrID);
        // Ratio between the copy's real size and the size the tile samples: a copy 640 wide
        // sampled as 320 gives 2.0. A sample size of zero is raised to 1 to avoid dividing by
        // zero.
        const float sx = float(copy.width) / float(std::max<std::uint16_t>(tile.sampleWidth, 1));
        const float sy = float(copy.height) / float(std::max<std::uint16_t>(tile.sampleHeight, 1));
        gpu.tcScale = {sx, sy};
        // The upper-left coordinate follows the copy's scale separately per axis, and only where
        // the copy asks for it; otherwise that axis keeps a scale of 1.
        gpu.ulScale = {copy.scaleXEnabled ? sx : 1.0f, copy.scaleYEnabled ? sy : 1.0f};
        gpu.texelShift = {copy.texelShift[0], copy.texelShift[1]};
        gpu.texelMask = {copy.texelMask[0], copy.texelMask[1]};
        // This takes a texture slot as a side effect, so two tiles that sample the same copy use
        // two slots. A copy without images still gets a slot, which then shows the colour dummy.
        gpu.textureIndex = getTileCopyTextureIndex(copy.images != nullptr ? copy.images->sampledTexture() : nullptr);
        gpu.textureDimensions = {float(copy.textureWidth), float(copy.textureHeight), 1.0f};
        // Replaces the low five flag bits and keeps the rest. Bits 1 and 2 are set for a copy, and
        // bit 0 is added when the tile has no TLUT, giving 7 or 6. Bit 2 is the one that the
        // cached-texture path leaves clear.
        const std::uint32_t low = tile.tlut == 0 ? 7u : 6u;
        gpu.flags = (gpu.flags & ~0x1Fu) | low;
    }
}

// Brings the descriptor sets in line with the current snapshot: it grows the texture sets if
// needed, rebinds the shared buffers, refreshes the slots whose version changed and applies the
// queued writes last. It must run after createGPUTiles and getTextureIndex, since both can add
// slots and writes.
void FramebufferRenderer::updateShaderDescriptorSet(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                                    const OutputBuffers*, bool) {
    constexpr std::uint32_t bound = FramebufferRendererDescriptorTextureSet::Bound;
    if (textureSet == nullptr || textureSet->capacity < std::min(textureCount + 1, bound)) {
        // Half as much again is reserved so that a few new textures do not force a rebuild. With
        // 100 textures the need is 101 and the new capacity is 101 * 3 / 2 = 151, cut to the bound
        // if that is lower.
        const std::uint32_t capacity = std::min(((textureCount + 1) * 3) / 2, bound);
        textureSet = std::make_unique<FramebufferRendererDescriptorTextureSet>(worker->device, capacity);
        tmemSet = std::make_unique<FramebufferRendererDescriptorTextureSet>(worker->device, capacity);
        // New sets start without descriptors, so everything recorded as bound is forgotten. Slots
        // with a non-zero version then differ from the zeros filled in below and are written
        // again.
        boundTextureVersions.clear();
        boundMapVersion = 0;
        boundReplacementsEnabled = replacementsEnabled;
        // The dummy's fixed index lies inside the set only once it has its full size. Below that
        // size boundedIndex has no cause to return this index for the slots in use.
        if (capacity == bound && colorDummy != nullptr) {
            textureSet->descriptorSet->setTexture(textureSet->gTextures + DummyTextureIndex, colorDummy.get(),
                                                  rhi::RenderTextureLayout::SHADER_READ, colorDummyView.get());
        }
        if (capacity == bound && tmemDummy != nullptr) {
            tmemSet->descriptorSet->setTexture(tmemSet->gTextures + DummyTextureIndex, tmemDummy.get(),
                                               rhi::RenderTextureLayout::SHADER_READ);
        }
    } else if (boundReplacementsEnabled != replacementsEnabled) {
        // Switching replacements on or off changes which texture a slot shows without changing the
        // slot's version, so the versions are forgotten to force a rewrite.
        boundTextureVersions.clear();
        boundMapVersion = 0;
        boundReplacementsEnabled = replacementsEnabled;
    }

    rhi::RenderDescriptorSet* common = commonSet->descriptorSet.get();
    // Binds a whole allocation as an array of stride-sized elements. If the pair has no buffer,
    // the call leaves the existing descriptor alone instead of binding null.
    const auto structured = [&](std::uint32_t index, const BufferPair& pair, std::uint32_t stride) {
        if (pair.buffer == nullptr) {
            return;
        }
        const rhi::RenderBufferStructuredView view = {stride, 0};
        common->setBuffer(index, pair.buffer.get(), pair.allocatedSize, &view);
    };
    if (frameParamsBuffer.buffer != nullptr) {
        common->setBuffer(commonSet->frParams, frameParamsBuffer.buffer.get(), sizeof(interop::FrameParams));
    }
    structured(commonSet->instanceRenderIndices, renderIndicesBuffer, sizeof(interop::RenderIndices));
    if (drawBuffers != nullptr) {
        structured(commonSet->instanceRDPParams, (*drawBuffers)[DrawBufferSlot::RDPParams], sizeof(interop::RDPParams));
        structured(commonSet->RDPTiles, (*drawBuffers)[DrawBufferSlot::RDPTiles], sizeof(interop::RDPTile));
        structured(commonSet->GPUTiles, (*drawBuffers)[DrawBufferSlot::GPUTiles], sizeof(interop::GPUTile));
        structured(commonSet->DynamicRenderParams, (*drawBuffers)[DrawBufferSlot::RenderParams],
                   sizeof(interop::RenderParams));
    }

    // textureCount covers the snapshot's slots and those appended since, so the version list gets
    // an entry for both. New entries start at 0, meaning that nothing is bound there yet.
    boundTextureVersions.resize(textureCount, 0);
    rhi::RenderDescriptorSet* set = textureSet->descriptorSet.get();
    rhi::RenderDescriptorSet* tmem = tmemSet->descriptorSet.get();
    // An unchanged map version skips the whole scan. The two resets above set boundMapVersion to 0
    // so that a map with a non-zero version is scanned again.
    if (boundMapVersion != textureMapVersion) {
        const std::uint32_t slots = std::min<std::uint32_t>(std::uint32_t(textureVersions.size()), DummyTextureIndex);
        for (std::uint32_t i = 0; i < slots; i++) {
            if (textureVersions[i] == boundTextureVersions[i]) {
                continue;
            }
            // Noted before the null test, so an emptied slot is passed over until its version
            // changes again. Its old descriptor stays in the set.
            boundTextureVersions[i] = textureVersions[i];
            const Texture* texture = textures[i];
            if (texture == nullptr) {
                continue;
            }
            // The TMEM set takes the original texture even when a replacement is shown; only the
            // colour texture below is swapped.
            if (texture->gpuTMEM != nullptr) {
                tmem->setTexture(tmemSet->gTextures + i, texture->gpuTMEM.get(), rhi::RenderTextureLayout::SHADER_READ);
            }
            const Texture* replacement = replacementTextures.size() > i ? replacementTextures[i] : nullptr;
            const Texture* source = replacementsEnabled && replacement != nullptr ? replacement : texture;
            if (source->gpuTexture != nullptr) {
                set->setTexture(textureSet->gTextures + i, source->gpuTexture.get(),
                                rhi::RenderTextureLayout::SHADER_READ);
            }
        }
        boundMapVersion = textureMapVersion;
    }
    // Queued writes come after the scan so that they win over whatever the scan placed in a
    // borrowed slot.
    for (const PendingTextureWrite& write : pendingTextureWrites) {
        if (write.index >= DummyTextureIndex || write.texture == nullptr) {
            continue;
        }
        set->setTexture(textureSet->gTextures + write.index, write.texture, rhi::RenderTextureLayout::SHADER_READ,
                        write.view);
        if (write.index < boundTextureVersions.size()) {
            // Version 0 marks the slot as holding a borrowed texture. Once the cache fills the
            // slot under a non-zero version and the map version moves on, the mismatch makes the
            // scan write the cache's texture over it.
            boundTextureVersions[write.index] = 0;
        }
    }
}

// Creates the set on first use, even when there are no buffers to bind yet, and then binds each
// buffer that exists. The output, testZIndexBuffer, is the same buffer that addFramebuffer exposes
// as an index buffer, so the shader's result feeds straight into the indexed draws.
void FramebufferRenderer::updateRSPVertexTestZSet(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                                  const OutputBuffers* outputBuffers) {
    if (vertexTestZSet == nullptr) {
        vertexTestZSet = std::make_unique<RSPVertexTestZDescriptorSet>(worker->device);
    }
    if (drawBuffers == nullptr || outputBuffers == nullptr) {
        return;
    }
    rhi::RenderDescriptorSet* set = vertexTestZSet->descriptorSet.get();
    // Strides in bytes: a screen position is four floats, 16 bytes, and an index is one 32-bit
    // integer, 4 bytes.
    const rhi::RenderBufferStructuredView float4View = {16, 0};
    const rhi::RenderBufferStructuredView uintView = {4, 0};
    if (outputBuffers->screenPosBuffer.buffer != nullptr) {
        set->setBuffer(vertexTestZSet->screenPos, outputBuffers->screenPosBuffer.buffer.get(),
                       outputBuffers->screenPosBuffer.allocatedSize, &float4View);
    }
    const BufferPair& faces = (*drawBuffers)[DrawBufferSlot::FaceIndices];
    if (faces.buffer != nullptr) {
        set->setBuffer(vertexTestZSet->srcFaceIndices, faces.buffer.get(), faces.allocatedSize, &uintView);
    }
    if (outputBuffers->testZIndexBuffer.buffer != nullptr) {
        set->setBuffer(vertexTestZSet->dstFaceIndices, outputBuffers->testZIndexBuffer.buffer.get(),
                       outputBuffers->testZIndexBuffer.allocatedSize, &uintView);
    }
}

// Neither endFramebuffers nor updateShaderViews calls this. It has to be called separately before
// submitRSPSmoothNormalCompute, which does nothing while the set is absent.
void FramebufferRenderer::updateRSPSmoothNormalSet(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                                   const OutputBuffers* outputBuffers) {
    if (smoothNormalSet == nullptr) {
        smoothNormalSet = std::make_unique<RSPSmoothNormalDescriptorSet>(worker->device);
    }
    if (drawBuffers == nullptr || outputBuffers == nullptr) {
        return;
    }
    rhi::RenderDescriptorSet* set = smoothNormalSet->descriptorSet.get();
    const rhi::RenderBufferStructuredView float4View = {16, 0};
    const rhi::RenderBufferStructuredView uintView = {4, 0};
    if (outputBuffers->worldPosBuffer.buffer != nullptr) {
        set->setBuffer(smoothNormalSet->srcWorldPos, outputBuffers->worldPosBuffer.buffer.get(),
                       outputBuffers->worldPosBuffer.allocatedSize, &float4View);
    }
    const BufferPair& colors = (*drawBuffers)[DrawBufferSlot::ColorNormalBytes];
    if (colors.buffer != nullptr) {
        set->setBuffer(smoothNormalSet->srcCol, colors.buffer.get(), colors.allocatedSize, &uintView);
    }
    const BufferPair& faces = (*drawBuffers)[DrawBufferSlot::FaceIndices];
    if (faces.buffer != nullptr) {
        set->setBuffer(smoothNormalSet->srcFaceIndices, faces.buffer.get(), faces.allocatedSize, &uintView);
    }
    if (outputBuffers->worldNormBuffer.buffer != nullptr) {
        set->setBuffer(smoothNormalSet->dstWorldNorm, outputBuffers->worldNormBuffer.buffer.get(),
                       outputBuffers->worldNormBuffer.allocatedSize, &float4View);
    }
}

// Repeats the binding half of endFramebuffers without uploading anything, for use when buffers or
// textures changed but the render indices did not.
void FramebufferRenderer::updateShaderViews(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                            const OutputBuffers* outputBuffers, bool flag) {
    updateShaderDescriptorSet(worker, drawBuffers, outputBuffers, flag);
    updateRSPVertexTestZSet(worker, drawBuffers, outputBuffers);
}

// Closes the batch after the last addFramebuffer: it uploads the render indices and frame
// parameters and then refreshes the descriptors. The submit comes first because the descriptor
// update binds the buffers of the very pairs given as upload destinations.
void FramebufferRenderer::endFramebuffers(RenderWorker* worker, const DrawBuffers* drawBuffers,
                                          const OutputBuffers* outputBuffers, bool flag) {
    // The batch is kept between frames so that a steady frame allocates
    // nothing.
    static thread_local std::vector<BufferUploader::Upload> batch(2);
    batch.resize(2);
    // The batch holds raw pointers into renderIndices and frameParams, not copies. Neither may be
    // changed or reallocated while the uploader is still reading them.
    batch[0].data = renderIndices.data();
    batch[0].begin = 0;
    batch[0].end = renderIndices.size();
    batch[0].stride = sizeof(interop::RenderIndices);
    batch[0].bufferFlags = rhi::RenderBufferFlag::STORAGE;
    batch[0].destination = &renderIndicesBuffer;
    batch[1].data = &frameParams;
    batch[1].begin = 0;
    batch[1].end = 1;
    batch[1].stride = sizeof(interop::FrameParams);
    batch[1].bufferFlags = rhi::RenderBufferFlag::CONSTANT;
    batch[1].destination = &frameParamsBuffer;
    uploader->submit(worker, batch);
    updateShaderDescriptorSet(worker, drawBuffers, outputBuffers, flag);
    updateRSPVertexTestZSet(worker, drawBuffers, outputBuffers);
}

// Records the work that must precede the draws of recordFramebuffer. The order matters: dummy
// layouts, barriers before the copies, the copies, barriers after them, then the RSP and vertex
// work that reads the uploaded data, and finally the tile copy barriers. Moving the compute work
// ahead of the copies would make it read old data.
void FramebufferRenderer::recordSetup(RenderWorker* worker, const std::vector<BufferUploader*>& uploaders,
                                      RSPProcessor* rsp, VertexProcessor* vertex, const OutputBuffers* outputBuffers,
                                      bool) {
    rhi::RenderCommandList* list = worker->commandList.get();
    // The flag is cleared when the dummy is created and set once its transition is recorded, so
    // each new dummy is transitioned a single time.
    if (!colorDummyReady && colorDummy != nullptr) {
        const rhi::RenderTextureBarrier barrier = {colorDummy.get(), rhi::RenderTextureLayout::SHADER_READ};
        list->barriers(rhi::RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, &barrier, 1);
        colorDummyReady = true;
    }
    if (!depthDummyReady && depthDummy != nullptr) {
        // This layout must match the DEPTH_READ that addFramebuffer states when it binds the depth
        // dummy in its descriptor sets.
        const rhi::RenderTextureBarrier barrier = {depthDummy.get(), rhi::RenderTextureLayout::DEPTH_READ};
        list->barriers(rhi::RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, &barrier, 1);
        depthDummyReady = true;
    }
    if (!tmemDummyReady && tmemDummy != nullptr) {
        const rhi::RenderTextureBarrier barrier = {tmemDummy.get(), rhi::RenderTextureLayout::SHADER_READ};
        list->barriers(rhi::RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, &barrier, 1);
        tmemDummyReady = true;
    }
    // Each step loops over the uploaders separately, so that their barriers are all recorded
    // before the first copy begins.
    for (BufferUploader* u : uploaders) {
        u->commandListBeforeBarriers(worker);
    }
    uploader->commandListBeforeBarriers(worker);
    for (BufferUploader* u : uploaders) {
        u->commandListCopyResources(worker);
    }
    uploader->commandListCopyResources(worker);
    for (BufferUploader* u : uploaders) {
        u->commandListAfterBarriers(worker);
    }
    if (rsp != nullptr) {
        rsp->recordCommandList(worker, shaderLibrary, outputBuffers);
    }
    if (vertex != nullptr) {
        vertex->recordCommandList(worker, shaderLibrary, outputBuffers);
    }
    uploader->commandListAfterBarriers(worker);
    // Kept as plain pointers for waitForUploaders, so the uploaders must live until that wait is
    // over.
    frameUploaders.assign(uploaders.begin(), uploaders.end());
    if (!tileCopyBarriers.empty()) {
        list->barriers(rhi::RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, tileCopyBarriers.data(),
                       std::uint32_t(tileCopyBarriers.size()));
    }
}

// Waits for the renderer's own uploader and for those passed to the latest recordSetup. Before a
// new recordSetup, the list still names the uploaders of the previous one.
void FramebufferRenderer::waitForUploaders() {
    uploader->wait();
    for (BufferUploader* u : frameUploaders) {
        u->wait();
    }
}

// The new count reaches the shaders only when endFramebuffers next uploads frameParams.
void FramebufferRenderer::advanceFrame(bool) { frameParams.frameCount++; }

// Runs the queued jobs, and returns without recording anything if there are none or if
// updateRSPSmoothNormalSet has not created the set. The outputs must be non-null once there are
// jobs.
void FramebufferRenderer::submitRSPSmoothNormalCompute(RenderWorker* worker, const OutputBuffers* outputBuffers) {
    if (smoothNormalJobs.empty() || smoothNormalSet == nullptr) {
        return;
    }
    rhi::RenderCommandList* list = worker->commandList.get();
    // One barrier covers the whole run of jobs and none is recorded between them, so a job must
    // not depend on normals written by another.
    const rhi::RenderBufferBarrier barrier = {outputBuffers->worldNormBuffer.buffer.get(),
                                              rhi::RenderBufferAccess::WRITE};
    list->barriers(rhi::RenderBarrierStage::COMPUTE, &barrier, 1, nullptr, 0);
    for (const RSPSmoothNormalCB& job : smoothNormalJobs) {
        list->setPipeline(shaderLibrary->rspSmoothNormal.pipeline.get());
        list->setComputePipelineLayout(shaderLibrary->rspSmoothNormal.pipelineLayout.get());
        list->setComputePushConstants(0, &job);
        list->setComputeDescriptorSet(smoothNormalSet->descriptorSet.get(), 0);
        // Three indices make a triangle, and groups of 64 triangles are rounded up: 600 indices
        // are 200 triangles, and (200 + 63) / 64 gives 4 groups. Fewer than three indices give 0
        // groups.
        list->dispatch(((job.indexCount / 3) + 63) / 64, 1, 1);
    }
}

// Recording of framebuffer pairs.

void FramebufferRenderer::addFramebuffer(const DrawParams& p) {
    rhi::RenderDevice* device = p.worker->device;
    // The count rises even if the pair turns out to have nothing to draw, so the index given to
    // recordFramebuffer matches the order of the addFramebuffer calls.
    framebufferCount++;
    // Runs only when the batch is larger than the ones before it; otherwise an existing record is
    // reused. The records are held by pointer, so growing the vector does not move them.
    while (framebuffers.size() < framebufferCount) {
        auto record = std::make_unique<Framebuffer>();
        record->paramsBuffer = device->createBuffer(
            rhi::RenderBufferDesc::UploadBuffer(FramebufferParamsBufferSize, rhi::RenderBufferFlag::CONSTANT));
        record->setWithDepth = std::make_unique<FramebufferParamsSet>(device);
        record->setWithoutDepth = std::make_unique<FramebufferParamsSet>(device);
        framebuffers.push_back(std::move(record));
    }
    Framebuffer& fb = *framebuffers[framebufferCount - 1];
    const hlslpp::float2 scale = p.resolutionScale;

    // Parameters.
    interop::FramebufferParams params;
    // Converts target pixels back to native ones: a target 1280 pixels wide at scale 4 has a
    // native resolution of 320. Neither scale may be zero.
    params.resolution = {float(p.targetWidth) / scale.x, float(p.targetHeight) / scale.y};
    params.resolutionScale = {scale.x, scale.y};
    params.horizontalMisalignment = p.horizontalMisalignment;
    void* mapped = fb.paramsBuffer->map();
    // The write goes straight into memory the GPU reads, so commands that used this record in an
    // earlier batch must have finished.
    std::memcpy(mapped, &params, sizeof(params));
    fb.paramsBuffer->unmap();

    // Background bindings.
    RenderTarget* colorTarget = p.fbStorage != nullptr ? p.fbStorage->colorTarget : nullptr;
    RenderTarget* depthTarget = p.fbStorage != nullptr ? p.fbStorage->depthTarget : nullptr;
    // Starts from the dummy, so the binding refers to an existing texture when the target is
    // missing or empty.
    const rhi::RenderTexture* colorTexture = colorDummy.get();
    const rhi::RenderTextureView* colorView = colorDummyView.get();
    if (colorTarget != nullptr && !colorTarget->isEmpty()) {
        colorTexture = colorTarget->getResolvedTexture();
        colorView = colorTarget->getResolvedTextureView();
    }
    // Both sets share the parameters and the background colour and differ only in depth. One
    // exposes the real depth target for read-only mode, the other the dummy.
    for (FramebufferParamsSet* set : {fb.setWithDepth.get(), fb.setWithoutDepth.get()}) {
        rhi::RenderDescriptorSet* s = set->descriptorSet.get();
        s->setBuffer(set->FbParams, fb.paramsBuffer.get(), sizeof(interop::FramebufferParams));
        s->setTexture(set->gBackgroundColor, colorTexture, rhi::RenderTextureLayout::SHADER_READ, colorView);
    }
    if (depthTarget != nullptr && !depthTarget->isEmpty()) {
        fb.setWithDepth->descriptorSet->setTexture(fb.setWithDepth->gBackgroundDepth, depthTarget->texture.get(),
                                                   rhi::RenderTextureLayout::DEPTH_READ,
                                                   depthTarget->textureView.get());
    } else {
        fb.setWithDepth->descriptorSet->setTexture(fb.setWithDepth->gBackgroundDepth, depthDummy.get(),
                                                   rhi::RenderTextureLayout::DEPTH_READ, depthDummyView.get());
    }
    // While the depth target is being written it cannot be sampled in the DEPTH_READ layout, so
    // the set used in that mode points to the dummy instead.
    fb.setWithoutDepth->descriptorSet->setTexture(fb.setWithoutDepth->gBackgroundDepth, depthDummy.get(),
                                                  rhi::RenderTextureLayout::DEPTH_READ, depthDummyView.get());

    // Ubershader pipelines.
    if (const RasterShaderUber* uber = p.rasterShaderCache != nullptr ? p.rasterShaderCache->getGPUShaderUber() : nullptr) {
        // bindRasterSets uses this layout for specialised pipelines as well as for the ubershader,
        // so their layouts must be compatible with it. Without an ubershader the pointers keep
        // their earlier values.
        rasterPipelineLayout = uber->pipelineLayout.get();
        postBlendAddPipeline = uber->postBlendDitherNoiseAddPipeline.get();
        postBlendSubPipeline = uber->postBlendDitherNoiseSubPipeline.get();
        postBlendSubNegativePipeline = uber->postBlendDitherNoiseSubNegativePipeline.get();
    }

    // Vertex input.
    const Workload& workload = *p.workload;
    const OutputBuffers& out = workload.outputBuffers;
    const DrawBuffers& draw = workload.drawBuffers;
    const std::uint64_t vertexCount = workload.drawData.worldIndices.size();
    // Limits the view to the bytes the vertices really use, and never more than was allocated. A
    // missing buffer gives a view of size 0.
    const auto vertexView = [](const rhi::RenderBuffer* buffer, std::uint64_t bytes, std::uint64_t allocated) {
        rhi::RenderVertexBufferView view;
        view.buffer = rhi::RenderBufferReference(buffer);
        view.size = buffer != nullptr ? std::uint32_t(std::min(bytes, allocated)) : 0;
        return view;
    };
    // Positions and colours take 16 bytes per vertex and texture coordinates 8, so 1000 vertices
    // give views of 16000, 8000 and 16000 bytes. These views are shared members that each
    // addFramebuffer overwrites, so the framebuffers recorded from one batch have to use the same
    // workload buffers.
    indexedVertexViews[0] = vertexView(out.screenPosBuffer.buffer.get(), 16 * vertexCount, out.screenPosBuffer.allocatedSize);
    indexedVertexViews[1] = vertexView(out.screenTcBuffer.buffer.get(), 8 * vertexCount, out.screenTcBuffer.allocatedSize);
    indexedVertexViews[2] = vertexView(out.screenColBuffer.buffer.get(), 16 * vertexCount, out.screenColBuffer.allocatedSize);
    // Each raw position has four components, so the element count divided by four is the number of
    // vertices.
    const std::uint64_t rawCount = workload.drawData.triPositions.size() / 4;
    const BufferPair& triPositions = draw[DrawBufferSlot::TriPositions];
    const BufferPair& triTexcoords = draw[DrawBufferSlot::TriTexcoords];
    const BufferPair& triColors = draw[DrawBufferSlot::TriColors];
    rawVertexViews[0] = vertexView(triPositions.buffer.get(), 16 * rawCount, triPositions.allocatedSize);
    rawVertexViews[1] = vertexView(triTexcoords.buffer.get(), 8 * rawCount, triTexcoords.allocatedSize);
    rawVertexViews[2] = vertexView(triColors.buffer.get(), 16 * rawCount, triColors.allocatedSize);
    const BufferPair& faces = draw[DrawBufferSlot::FaceIndices];
    faceIndexView.buffer = rhi::RenderBufferReference(faces.buffer.get());
    faceIndexView.size = std::uint32_t(faces.allocatedSize);
    faceIndexView.format = rhi::RenderFormat::R32_UINT;
    // Kept beside its view because submitRasterScene needs the buffer itself for the barriers
    // around the compute pass that fills it.
    testZIndexBuffer = out.testZIndexBuffer.buffer.get();
    testZIndexView.buffer = rhi::RenderBufferReference(testZIndexBuffer);
    testZIndexView.size = std::uint32_t(out.testZIndexBuffer.allocatedSize);
    testZIndexView.format = rhi::RenderFormat::R32_UINT;

    // Reset the record.
    fb.rasterSceneCount = 0;
    // Clearing the order is what empties a reused record: recordFramebuffer walks this list, while
    // the old scene data may remain in place.
    fb.sceneOrder.clear();
    fb.fbStorage = p.fbStorage;

    const FramebufferPair& pair = workload.fbPairs[p.fbPairIndex];
    const FixedRect& pairRect = pair.drawColorRect;
    const float extension = aspectExtension(pairRect, p.aspectRatioSource, p.aspectRatioTarget);
    const float invExtension = 1.0f / extension;
    const float ext = p.extendedAspectPercentage;
    const int fbWidth = int(p.fbWidth);

    // The viewport covers the framebuffer's width at the current scale and the full target height.
    // With a width of 320, a scale of 4 and a height of 960, W is 1280 and one native pixel spans
    // 2 * 4 / 1280 = 0.00625 clip units, which is 2 / 320.
    const float W = float(p.fbWidth) * scale.x;
    const float H = float(p.targetHeight);
    fb.viewport = {0.0f, 0.0f, W, H, 0.0f, 1.0f};
    fb.pixelToClip = {2.0f * scale.x / W, 2.0f * scale.y / H};
    const float halfW = 0.5f * W;
    const float halfH = 0.5f * H;
    // Extra width on each side when the horizontal scale exceeds the vertical one; with equal
    // scales it is 0. For a width of 320 with scales 6 and 4 it is 960 - 640 = 320.
    const float margin = 0.5f * W - 0.5f * float(p.fbWidth) * scale.y;
    // Clip space is 2 units wide, so 1 / W is half a pixel. The y part is negative because
    // placements have y pointing up, which makes this a shift to the right and down.
    const interop::float2 pixelOffset = {1.0f / W, -1.0f / H};

    // The record stays valid but holds no scene, so recordFramebuffer sets up its targets and
    // draws nothing.
    if (pair.projectionCount == 0) {
        return;
    }
    if (fb.rasterScenes.empty()) {
        fb.rasterScenes.emplace_back();
    }
    // Only scene 0 is filled here. Its index list is cleared instead of replaced, so its capacity
    // carries over between batches.
    std::vector<std::uint32_t>& indexList = fb.rasterScenes[0].instanceIndices;
    indexList.clear();

    // Counted across all projections of the pair, so maxCallCount limits the pair as a whole.
    // Projections skipped for a null scissor do not add to it.
    std::uint32_t callCount = 0;
    // Index of the vertex depth test that later draws belong to, or -1 when none is open. The
    // wider signed type holds both -1 and any 32-bit instance index.
    std::int64_t openTestZ = -1;
    // Next free position, counted in indices, in the buffer that the vertex depth tests write.
    std::uint32_t testZDst = 0;
    rhi::RenderViewport projViewport = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const bool hasColor = colorTarget != nullptr;
    const DrawData& data = workload.drawData;

    for (std::uint32_t pi = 0; pi < pair.projectionCount && callCount < p.maxCallCount; pi++) {
        const Projection& projection = pair.projections[pi];
        if (projection.scissorRect.isNull()) {
            continue;
        }
        interop::float2 screenOffset = pixelOffset;
        interop::float2 screenScale = {1.0f, 1.0f};
        float aspect = invExtension;
        if (projection.usesViewport()) {
            const std::uint32_t v = projection.transformIndex;
            const interop::RSPViewport& viewport = data.rspViewports[v];
            const hlslpp::float3 vpScale(viewport.scale.x, viewport.scale.y, viewport.scale.z);
            const hlslpp::float3 vpTranslate(viewport.translate.x, viewport.translate.y, viewport.translate.z);
            // Each viewport owns four consecutive clip ratios, so viewport 2 starts at entry 8.
            const FixedRect vpRect = viewportFixedRect(vpScale, vpTranslate, &data.clipRatios[4 * std::size_t(v)]);
            const FixedRect clipped = vpRect.intersection(projection.scissorRect);
            const std::uint16_t origin = data.viewportOrigins[v];
            const ProjectionPlacement placement =
                placeProjection(clipped, pairRect, origin, scale, invExtension, ext, margin, halfW, pixelOffset.x);
            screenScale.x = placement.screenScaleX;
            // An offset of exactly 0 means the placement does not move the picture, and the
            // half-pixel offset set above stays.
            if (placement.screenOffsetX != 0.0f) {
                screenOffset.x = placement.screenOffsetX;
            }
            aspect = placement.aspect;
            // Kept for the draws of this projection, whose scissors are cut to it below.
            projViewport =
                convertViewportRect(vpRect, scale, fbWidth, aspect, ext, 0.0f, placement.usedOrigin, placement.usedOrigin);
        }

        for (std::uint32_t ci = 0; ci < projection.gameCallCount && callCount < p.maxCallCount; ci++, callCount++) {
            const GameCall& call = projection.gameCalls[ci];
            const DrawCall& c = call.callDesc;
            // This number indexes rasterInstances and renderIndices alike. Each call appends one
            // entry to both, including fills and skipped calls, because rasterPush sends the
            // instance index to the shader as its render index. Adding to only one of them would
            // give every later draw the wrong parameters.
            const std::uint32_t n = std::uint32_t(rasterInstances.size());
            const std::uint32_t highlightColor = loadHighlightColor(call);
            renderIndices.push_back({c.callIndex, call.faceIndicesStart, c.tileIndex, c.tileCount, highlightColor});
            indexList.push_back(n);
            rasterInstances.emplace_back();
            // The reference holds only until the next emplace_back, so nothing below may add
            // another instance while it is in use.
            RasterInstance& instance = rasterInstances.back();
            instance.screenScale = screenScale;
            instance.screenOffset = screenOffset;

            if (isFillCall(c.otherMode.H)) {
                instance.type = RasterInstance::Type::ClearTarget;
                const hlslpp::float4 color = fillClearColor(highlightColor, c.fillColor, hasColor, pair.colorSiz);
                // A fill as wide as the pair's drawn area is stretched over the whole extended
                // width and ignores the misalignment. With a drawn area from 0 to 320, a fill from
                // 0 to 320 qualifies, while one from 8 to 312 keeps the picture's own aspect.
                const bool covers = c.rect.ulx <= pairRect.ulx && c.rect.lrx >= pairRect.lrx;
                const float a = covers ? 1.0f : invExtension;
                const int m = covers ? 0 : int(p.horizontalMisalignment);
                const rhi::RenderRect r =
                    convertFixedRect(c.rect, scale, fbWidth, a, ext, m, c.rectLeftOrigin, c.rectRightOrigin);
                instance.clear = {{r.left, r.top, r.right, r.bottom}, {color.x, color.y, color.z, color.w}};
                continue;
            }
            if (c.vertexTestZ == 1) {
                instance.type = RasterInstance::Type::VertexTestZ;
                // Opens a test with an index count of 0, which the draws after it increase.
                // Reading starts three indices after the call's own start, past its first
                // triangle, and writing starts at the next free output position.
                instance.testZ = {{scale.x, scale.y}, c.vertexTestZIndex, call.faceIndicesStart + 3, testZDst, 0};
                openTestZ = n;
                continue;
            }
            if (c.vertexTestZ == 2) {
                // Closes the open test. The instance draws nothing but keeps its place, so that
                // instance and render indices stay aligned.
                instance.type = RasterInstance::Type::Skip;
                openTestZ = -1;
                continue;
            }

            // Pipeline choice.
            const rhi::RenderPipeline* pipeline = nullptr;
            // A specialised shader is preferred. If none is ready for this description, or only
            // ubershaders are wanted, the pipeline stays null and the ubershader takes over below.
            if (!p.ubershadersOnly && p.rasterShaderCache != nullptr) {
                const RasterShader* shader = p.rasterShaderCache->getGPUShader(call.shaderDesc);
                pipeline = shader != nullptr ? shader->pipeline.get() : nullptr;
            }
            const RasterShaderUber* uber = p.rasterShaderCache != nullptr ? p.rasterShaderCache->getGPUShaderUber() : nullptr;
            if (pipeline == nullptr && uber != nullptr) {
                const UberPipelineChoice choice = uberPipelineChoice(call.shaderDesc.omL, call.shaderDesc.omH);
                pipeline = uber->getPipeline(choice.depthTest, choice.depthWrite, choice.bit8);
                // A slot the device could not fill: the draw is skipped.
                if (pipeline == nullptr) {
                    uber->reportMissingPipeline(
                        uber->pipelineStateIndex(choice.depthTest, choice.depthWrite, choice.bit8));
                }
            }
            // A null pipeline is stored as it is; submitRasterScene checks for it and passes over
            // the draw.
            instance.draw = {call.shaderDesc, pipeline};
            instance.triangleCount = c.triangleCount;

            if (projection.usesViewport()) {
                instance.type = RasterInstance::Type::DrawIndexed;
                // While a test is open the draw reads the indices written by the compute pass, at
                // the position reserved for it. This has to be read before testZDst moves on
                // below.
                instance.start = openTestZ >= 0 ? testZDst : call.faceIndicesStart;
                rhi::RenderRect s = convertFixedRect(c.scissorRect, scale, fbWidth, aspect, ext, 0,
                                                     c.scissorLeftOrigin, c.scissorRightOrigin);
                // Cuts the scissor to the projection's viewport, rounding outwards so that partly
                // covered pixels are kept. A viewport from 10.5 with a width of 100 limits the
                // scissor to 10 on the left and 111 on the right.
                s.left = std::max(s.left, int(std::floor(projViewport.x)));
                s.top = std::max(s.top, int(std::floor(projViewport.y)));
                s.right = std::min(s.right, int(std::ceil(projViewport.x + projViewport.width)));
                s.bottom = std::min(s.bottom, int(std::ceil(projViewport.y + projViewport.height)));
                instance.scissor = s;
                if (openTestZ >= 0) {
                    // Bit 0 tells submitRasterScene to bind the index buffer of the depth test
                    // instead of the face indices.
                    instance.flags |= 1u;
                    // Enlarges the open test to cover this draw. After a test opened at 0, draws
                    // of 2 and 5 triangles start at 0 and 6, and the test ends up with 21 indices.
                    // The test has just one source start and one count, so the face indices of its
                    // draws have to follow one another without gaps.
                    rasterInstances[std::size_t(openTestZ)].testZ.indexCount += 3 * c.triangleCount;
                    testZDst += 3 * c.triangleCount;
                }
            } else if (projection.type == Projection::Type::Triangle) {
                instance.type = RasterInstance::Type::DrawTriangles;
                instance.start = call.rdpVertexStart;
                instance.scissor = convertFixedRect(c.scissorRect, scale, fbWidth, invExtension, ext, 0,
                                                    c.scissorLeftOrigin, c.scissorRightOrigin);
            } else {
                instance.type = RasterInstance::Type::DrawRectangles;
                instance.start = call.rdpVertexStart;
                bool anyCopy = false;
                for (std::uint32_t t = 0; t < c.tileCount; t++) {
                    // The wider type keeps the sum from wrapping at 32 bits, and tiles past the
                    // end of the list are ignored.
                    const std::size_t ti = std::size_t(c.tileIndex) + t;
                    if (ti < data.callTiles.size() && data.callTiles[ti].tileCopyUsed) {
                        anyCopy = true;
                    }
                }
                const SpriteRule rule = spriteRule(c, call.shaderDesc.flags, anyCopy, pairRect, fbWidth, invExtension,
                                                   p.horizontalMisalignment);
                rhi::RenderViewport vp =
                    kesvara_sprite_viewport_rect(c.rect, scale, fbWidth, rule.aspect, ext, rule.misalignment,
                                                 c.rectLeftOrigin, c.rectRightOrigin, rule.centredPixelSprite,
                                                 rule.edgeBar);
                // These defaults matter only as the hook's starting values, since the blend runs
                // only when the hook returns true.
                MenuRectPrevious previous;
                previous.rect = FixedRect(0, 0, 0, 0);
                previous.weight = 1.0f;
                if (portHooks().menuRectPrev(&workload, c.callIndex, previous)) {
                    // The previous rectangle goes through the same rule, scale and origins as the
                    // current one, so the blend mixes two placements that differ only in their
                    // rectangle.
                    const rhi::RenderViewport pv = kesvara_sprite_viewport_rect(
                        previous.rect, scale, fbWidth, rule.aspect, ext, rule.misalignment, c.rectLeftOrigin,
                        c.rectRightOrigin, rule.centredPixelSprite, rule.edgeBar);
                    vp = blendSpriteViewport(vp, pv, previous.weight);
                }
                // Places the unit quad over the sprite's viewport. In a 1280 by 960 framebuffer, a
                // sprite of 640 by 480 at the top left gets scale 0.5 on both axes and, before the
                // half-pixel shift, the offset -0.5 in x and 0.5 in y, with y pointing up.
                instance.screenScale = {vp.width / fb.viewport.width, vp.height / fb.viewport.height};
                instance.screenOffset = {((vp.x + 0.5f * vp.width) - halfW) / halfW + 1.0f / W,
                                         (halfH - (vp.y + 0.5f * vp.height)) / halfH - 1.0f / H};
                if (p.postBlendNoise) {
                    const std::uint32_t omH = call.shaderDesc.omH;
                    const std::uint32_t omL = call.shaderDesc.omL;
                    // Bit 1 requests the noise pass: the colour dither field of the high word must
                    // select noise, which is 2, and the draw must neither compare nor update
                    // depth.
                    if (bitsOf(omH, 6, 2) == 2 && bitsOf(omL, 4, 2) == 0) {
                        instance.flags |= 2u;
                    }
                    if (p.postBlendNoiseNegative) {
                        // Bit 2 selects the variant of the noise pass and has an effect only if
                        // bit 1 is set as well.
                        instance.flags |= 4u;
                    }
                }
                // A noise pass missing one of its pipelines is skipped whole.
                if ((instance.flags & 2u) != 0 && uber != nullptr) {
                    if ((instance.flags & 4u) != 0) {
                        if (uber->postBlendDitherNoiseSubNegativePipeline == nullptr) {
                            uber->reportMissingPipeline(RasterShaderUber::DitherSubNegativeSlot);
                        }
                    } else {
                        if (uber->postBlendDitherNoiseAddPipeline == nullptr) {
                            uber->reportMissingPipeline(RasterShaderUber::DitherAddSlot);
                        }
                        if (uber->postBlendDitherNoiseSubPipeline == nullptr) {
                            uber->reportMissingPipeline(RasterShaderUber::DitherSubSlot);
                        }
                    }
                }
                // Uses the rule's aspect and misalignment, as the sprite's own rectangle does, so
                // the scissor moves along with the sprite instead of cutting it off.
                instance.scissor = convertFixedRect(c.scissorRect, scale, fbWidth, rule.aspect, ext,
                                                    int(rule.misalignment), c.scissorLeftOrigin, c.scissorRightOrigin);
            }
        }
    }
    if (!indexList.empty()) {
        fb.rasterSceneCount = 1;
        fb.sceneOrder.push_back({0, false});
    }
}

// Binds everything the raster draws share. It runs at the start of a scene and again after a
// compute pass. Set 3 depends on the depth mode: the real depth in read-only mode, the dummy
// otherwise. The viewport covers the whole framebuffer, since single draws are placed through
// their push constants.
void FramebufferRenderer::bindRasterSets(rhi::RenderCommandList* list, const Framebuffer& framebuffer,
                                         bool depthReadMode) {
    list->setGraphicsPipelineLayout(rasterPipelineLayout);
    list->setGraphicsDescriptorSet(commonSet->descriptorSet.get(), 0);
    list->setGraphicsDescriptorSet(textureSet->descriptorSet.get(), 1);
    list->setGraphicsDescriptorSet(tmemSet->descriptorSet.get(), 2);
    list->setGraphicsDescriptorSet(
        (depthReadMode ? framebuffer.setWithDepth : framebuffer.setWithoutDepth)->descriptorSet.get(), 3);
    list->setViewports(&framebuffer.viewport, 1);
}

// Replays the record that the addFramebuffer call of this index filled in. The index must be below
// the batch's count, and the storage given to that call must be non-null here.
void FramebufferRenderer::recordFramebuffer(RenderWorker* worker, std::uint32_t index) {
    const Framebuffer& fb = *framebuffers[index];
    RenderFramebufferStorage* storage = fb.fbStorage;
    rhi::RenderCommandList* list = worker->commandList.get();
    // Reused per call; its capacity stays once grown.
    static thread_local std::vector<rhi::RenderTextureBarrier> barriers;
    barriers.clear();
    // Targets that the draws sample are moved to a readable layout, and the attachments then to
    // writable ones, all in one barrier call before the framebuffer is set.
    for (RenderTarget* target : fb.sampledTargets) {
        barriers.push_back({target->getResolvedTexture(), rhi::RenderTextureLayout::SHADER_READ});
    }
    if (storage->colorTarget != nullptr && storage->colorTarget->texture != nullptr) {
        barriers.push_back({storage->colorTarget->texture.get(), rhi::RenderTextureLayout::COLOR_WRITE});
    }
    if (storage->depthTarget != nullptr && storage->depthTarget->texture != nullptr) {
        barriers.push_back({storage->depthTarget->texture.get(), rhi::RenderTextureLayout::DEPTH_WRITE});
    }
    if (!barriers.empty()) {
        list->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), std::uint32_t(barriers.size()));
    }
    list->setFramebuffer(storage->framebuffer.get());
    // Matches the DEPTH_WRITE layout recorded just above. From here on the flag and the layout
    // change together in submitDepthAccess.
    bool depthReadMode = false;
    for (const SceneEntry& entry : fb.sceneOrder) {
        // A scene may end in read-only mode, so a following scene begins by switching back to
        // writing.
        if (depthReadMode) {
            submitDepthAccess(worker, storage, false, depthReadMode);
        }
        submitRasterScene(worker, fb, storage, fb.rasterScenes[entry.sceneIndex], depthReadMode);
    }
}

// Switches the depth target between writing and read-only use, with the framebuffer object that
// fits. It returns true only if the mode changed, which tells the caller to bind the matching set
// 3. Without a depth texture the barrier is left out, but the mode and the framebuffer still
// change.
bool FramebufferRenderer::submitDepthAccess(RenderWorker* worker, RenderFramebufferStorage* storage, bool read,
                                            bool& depthReadMode) {
    if (read == depthReadMode) {
        return false;
    }
    rhi::RenderCommandList* list = worker->commandList.get();
    if (storage->depthTarget != nullptr && storage->depthTarget->texture != nullptr) {
        const rhi::RenderTextureBarrier barrier = {
            storage->depthTarget->texture.get(),
            read ? rhi::RenderTextureLayout::DEPTH_READ : rhi::RenderTextureLayout::DEPTH_WRITE};
        list->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    }
    list->setFramebuffer(read ? storage->readOnlyDepthFramebuffer.get() : storage->framebuffer.get());
    depthReadMode = read;
    return true;
}

// Turns an instance's placement into the scale and offset that the vertex shader applies. The
// instance index doubles as the render index, which relies on addFramebuffer growing both lists in
// step.
static interop::RasterParams rasterPush(std::uint32_t instanceIndex, const RasterInstance& instance,
                                        interop::float2 pixelToClip) {
    interop::RasterParams push = {};
    push.renderIndex = instanceIndex;
    const interop::float2 s = instance.screenScale;
    const interop::float2 o = instance.screenOffset;
    // Placements have y pointing up, Vulkan's clip space down: the raster
    // programs get them mirrored.
    if (instance.type == RasterInstance::Type::DrawRectangles) {
        // The unit quad is in clip units already.
        push.screenScale = {s.x, -s.y};
        push.screenOffset = {o.x, -o.y};
    } else {
        // Native pixels, y down: clip x = (x·px − 1)·s.x + o.x and, mirrored,
        // clip y = −((1 − y·py)·s.y + o.y).
        push.screenScale = {pixelToClip.x * s.x, pixelToClip.y * s.y};
        // With 320 native pixels across, a scale of 1 and no offset, x = 160 gives 160 * 0.00625 -
        // 1 = 0, the centre, and y = 0 gives -1, the top edge in Vulkan.
        push.screenOffset = {o.x - s.x, -(s.y + o.y)};
    }
    return push;
}

// Replays the scene's instances in order, mixing raster draws, clears and compute passes in one
// command list. Bound state is tracked in local variables, so a step that disturbs the command
// list's state must also reset the variables that describe it.
void FramebufferRenderer::submitRasterScene(RenderWorker* worker, const Framebuffer& framebuffer,
                                            RenderFramebufferStorage* storage, const RasterScene& scene,
                                            bool& depthReadMode) {
    rhi::RenderCommandList* list = worker->commandList.get();
    RenderTarget* colorTarget = storage->colorTarget;
    RenderTarget* depthTarget = storage->depthTarget;
    const bool hasColor = colorTarget != nullptr;
    if (hasColor) {
        bindRasterSets(list, framebuffer, depthReadMode);
    }

    // What is bound, so that only changes are recorded.
    bool haveKind = false;
    RasterInstance::Type lastKind = RasterInstance::Type::Skip;
    bool lastTestZIndices = false;
    bool haveScissor = false;
    rhi::RenderRect lastScissor;
    const rhi::RenderPipeline* lastPipeline = nullptr;

    // Set 3 is bound again only if the mode really changed, since the set for writing mode shows
    // the dummy instead of the real depth.
    const auto enterDepthRead = [&]() {
        if (submitDepthAccess(worker, storage, true, depthReadMode) && hasColor) {
            list->setGraphicsDescriptorSet(framebuffer.setWithDepth->descriptorSet.get(), 3);
        }
    };

    for (const std::uint32_t instanceIndex : scene.instanceIndices) {
        const RasterInstance& instance = rasterInstances[instanceIndex];
        switch (instance.type) {
        case RasterInstance::Type::DrawIndexed:
        case RasterInstance::Type::DrawTriangles:
        case RasterInstance::Type::DrawRectangles: {
            const bool indexed = instance.type == RasterInstance::Type::DrawIndexed;
            const bool testZIndices = (instance.flags & 1u) != 0;
            if (indexed) {
                // Indexed draws need new bindings when the previous draw was of another kind or
                // when the index buffer changes between the face indices and the tested ones.
                if (!haveKind || lastKind != RasterInstance::Type::DrawIndexed || lastTestZIndices != testZIndices) {
                    list->setVertexBuffers(0, indexedVertexViews, 3, RasterInputSlots);
                    list->setIndexBuffer(testZIndices ? &testZIndexView : &faceIndexView);
                }
            } else if (!haveKind || lastKind != instance.type) {
                list->setVertexBuffers(0, rawVertexViews, 3, RasterInputSlots);
                list->setIndexBuffer(nullptr);
            }
            // Updated before the checks that may skip the draw, because the buffers above have
            // been bound by then either way.
            haveKind = true;
            lastKind = instance.type;
            lastTestZIndices = testZIndices;

            const rhi::RenderRect& s = instance.scissor;
            if (s.right <= s.left || s.bottom <= s.top || instance.draw.pipeline == nullptr) {
                break;
            }
            const std::uint32_t omL = instance.draw.description.omL;
            if (isDecal(omL)) {
                enterDepthRead();
            } else if ((omL & depthUpdateBit) != 0 && depthReadMode) {
                // Only a draw that updates depth forces the return to writing mode. Other draws
                // stay in read-only mode, which saves a barrier and a framebuffer switch between
                // neighbouring decals.
                if (submitDepthAccess(worker, storage, false, depthReadMode) && hasColor) {
                    list->setGraphicsDescriptorSet(framebuffer.setWithoutDepth->descriptorSet.get(), 3);
                }
            }
            if (!haveScissor || std::memcmp(&lastScissor, &s, sizeof(s)) != 0) {
                list->setScissors(&s, 1);
                lastScissor = s;
                haveScissor = true;
            }
            if (lastPipeline != instance.draw.pipeline) {
                list->setPipeline(instance.draw.pipeline);
                lastPipeline = instance.draw.pipeline;
            }
            interop::RasterParams push = rasterPush(instanceIndex, instance, framebuffer.pixelToClip);
            list->setGraphicsPushConstants(0, &push, 0, sizeof(push));
            const auto drawOnce = [&]() {
                if (indexed) {
                    list->drawIndexedInstanced(3 * instance.triangleCount, 1, instance.start, 0, 0);
                } else {
                    list->drawInstanced(3 * instance.triangleCount, 1, instance.start, 0);
                }
            };
            drawOnce();
            // Repeats the same geometry with the push constants already set, changing only the
            // pipeline.
            if ((instance.flags & 2u) != 0) {
                // The noise pass only with every pipeline it binds: adding the
                // noise without subtracting it again would brighten the draw.
                if ((instance.flags & 4u) != 0) {
                    if (postBlendSubNegativePipeline != nullptr) {
                        list->setPipeline(postBlendSubNegativePipeline);
                        drawOnce();
                    }
                } else if (postBlendAddPipeline != nullptr && postBlendSubPipeline != nullptr) {
                    list->setPipeline(postBlendAddPipeline);
                    drawOnce();
                    list->setPipeline(postBlendSubPipeline);
                    drawOnce();
                }
                // The noise pass may have left its own pipeline bound, so the next draw has to set
                // its pipeline again even if it equals the one used before the noise.
                lastPipeline = nullptr;
            }
            break;
        }
        case RasterInstance::Type::ClearTarget: {
            const RasterInstance::Clear& c = instance.clear;
            rhi::RenderRect rect = {c.rect[0], c.rect[1], c.rect[2], c.rect[3]};
            // A fill goes to the colour target if there is one and otherwise to the depth target,
            // the same choice that addFramebuffer made when it computed the clear value.
            const RenderTarget* target = hasColor ? colorTarget : depthTarget;
            // A clear never leaves the target: a fill rectangle may reach past
            // the framebuffer's width or drawn height.
            if (target != nullptr) {
                rect.left = std::max(rect.left, 0);
                rect.top = std::max(rect.top, 0);
                rect.right = std::min(rect.right, std::int32_t(target->width));
                rect.bottom = std::min(rect.bottom, std::int32_t(target->height));
            }
            // Tested after the limits are applied, so a fill reaching to 1300 on a target 1280
            // wide can still count as whole and be recorded without a rectangle.
            const bool whole = target != nullptr && rect.left == 0 && rect.top == 0 &&
                               rect.right == std::int32_t(target->width) && rect.bottom == std::int32_t(target->height);
            // A fill entirely outside the target has a negative or zero extent after the limits
            // are applied and is dropped here.
            if (rect.right <= rect.left || rect.bottom <= rect.top) {
                break;
            }
            if (hasColor) {
                list->clearColor(0, {c.color[0], c.color[1], c.color[2], c.color[3]}, whole ? nullptr : &rect,
                                 whole ? 0 : 1);
            } else if (depthTarget != nullptr) {
                // Without a colour target the first colour component carries the depth value. Only
                // depth is cleared; the stencil is left alone.
                list->clearDepthStencil(true, false, c.color[0], 0, whole ? nullptr : &rect, whole ? 0 : 1);
            }
            break;
        }
        case RasterInstance::Type::VertexTestZ: {
            // The compute shader reads the depth through setWithDepth, which expects the
            // DEPTH_READ layout, so the mode has to change before the dispatch.
            enterDepthRead();
            if (testZIndexBuffer == nullptr || vertexTestZSet == nullptr) {
                break;
            }
            // The barrier hands the index buffer to the shader for writing. A second barrier after
            // the dispatch returns it for reading, so the indexed draws that follow do not fetch
            // indices before they are written.
            const rhi::RenderBufferBarrier toWrite = {const_cast<rhi::RenderBuffer*>(testZIndexBuffer),
                                                      rhi::RenderBufferAccess::WRITE};
            list->barriers(rhi::RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
            // A multisampled depth texture needs a shader variant that reads it as such. The
            // colour target's sample count decides, so without a colour target the plain variant
            // runs.
            const bool multisampled = hasColor && colorTarget->multisampling.sampleCount > 1;
            const ShaderRecord& record = multisampled ? shaderLibrary->rspVertexTestZMS : shaderLibrary->rspVertexTestZ;
            list->setPipeline(record.pipeline.get());
            list->setComputePipelineLayout(record.pipelineLayout.get());
            list->setComputePushConstants(0, &instance.testZ);
            list->setComputeDescriptorSet(vertexTestZSet->descriptorSet.get(), 0);
            list->setComputeDescriptorSet(framebuffer.setWithDepth->descriptorSet.get(), 1);
            // A single group is dispatched whatever the index count; the count reaches the shader
            // through the push constants.
            list->dispatch(1, 1, 1);
            const rhi::RenderBufferBarrier toRead = {const_cast<rhi::RenderBuffer*>(testZIndexBuffer),
                                                     rhi::RenderBufferAccess::READ};
            list->barriers(rhi::RenderBarrierStage::GRAPHICS, &toRead, 1, nullptr, 0);
            if (hasColor) {
                // The compute pass has replaced the pipeline, so the raster layout, its sets and
                // the viewport are bound anew.
                bindRasterSets(list, framebuffer, depthReadMode);
            }
            // Forgetting the buffers, scissor and pipeline makes the next draw record them all
            // again. If the old values stayed, a draw equal to the one before the test would skip
            // bindings it needs.
            haveKind = false;
            haveScissor = false;
            lastPipeline = nullptr;
            break;
        }
        case RasterInstance::Type::Skip:
            break;
        }
    }
    // The scene has drawn into the targets, so the resolved copies that getResolvedTexture hands
    // out for sampling have to be brought up to date before their next use.
    if (colorTarget != nullptr) {
        colorTarget->markForResolve();
    }
    if (depthTarget != nullptr) {
        depthTarget->markForResolve();
    }
}

}  // namespace Prism
