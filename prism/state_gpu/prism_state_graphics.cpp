/*
 * Drives the GPU work of a workload along two roads that share one worker's command list.
 * uploadDrawData submits the data; then finishUploads records and runs the uploads by themselves,
 * or the immediate road (beginImmediate, renderPairs, endImmediate) carries them in its first
 * batch. On that road the list stays open between calls: renderPairs closes it, runs it, waits and
 * opens it again. firstBatch, tilesUploaded and framebufferIndex hold the progress between those
 * calls. Wherever a render target is resized or dropped, the cached framebuffers over it are
 * dropped too, so none names a stale target.
 */
#include "prism/prism_state_graphics.hpp"

#include <algorithm>

#include "prism/prism_framebuffer_renderer.hpp"
#include "prism/prism_present_queue.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_rsp_processor.hpp"
#include "prism/prism_texture_cache.hpp"
#include "prism_raster_shader.hpp"
#include "prism_raster_shader_cache.hpp"
#include "prism_raster_shader_uber.hpp"
#include "prism_shader_library.hpp"

namespace Prism {

namespace {

// The key of the dummy depth target among the GPU framebuffers: no guest
// framebuffer has width 0.
const RenderTargetKey dummyDepthKey(0, 0, 2, Framebuffer::Type::Depth);

// A pair's targets: its colour or depth address at the pair's own width (one
// colour image may be drawn at two widths in one frame; its framebuffer record
// holds only the last).
RenderTargetKey keyOf(const PairRender& render, Framebuffer::Type type) {
    // A depth key reads render.depth, so callers check it for null first. Depth keys take the
    // fixed size 2, while colour keys take the pair's own size, so one address drawn at two colour
    // sizes gives two targets.
    return type == Framebuffer::Type::Depth
               ? RenderTargetKey(render.depth->addressStart, render.width, 2, Framebuffer::Type::Depth)
               : RenderTargetKey(render.color->addressStart, render.width, render.colorSiz, type);
}

}  // namespace

void StateGraphics::TextureCacheLink::queueGPUUploadTMEM(std::uint64_t hash, std::uint64_t creationFrame,
                                                         const std::uint8_t* bytes, int byteCount, int width,
                                                         int height, std::uint32_t tlut, const LoadTile& loadTile,
                                                         bool decodeTMEM) {
    // cache is not checked here: textureCache() hands this link out only when the bundle has a
    // texture cache, and the constructor has set the pointer by then.
    cache->queueGPUUploadTMEM(hash, creationFrame, bytes, byteCount, width, height, tlut, loadTile, decodeTMEM);
}

bool StateGraphics::TextureCacheLink::hasReplacement(std::uint64_t hash) const { return cache->hasReplacement(hash); }

// framebuffers keeps the address of renderTargetManager, which is declared before it and so is
// constructed first. The State is given `this` only once the processor, the renderer and the
// managers exist.
StateGraphics::StateGraphics(State& state, const State::External& external)
    : state(state),
      ext(external),
      framebuffers(external.framebufferGraphicsWorker, external.shaderLibrary, &renderTargetManager,
                   external.textureCache) {
    textureCacheLink.cache = ext.textureCache;
    rhi::RenderDevice* device = ext.framebufferGraphicsWorker->device;
    rspProcessor = std::make_unique<RSPProcessor>(device);
    framebufferRenderer =
        std::make_unique<FramebufferRenderer>(ext.framebufferGraphicsWorker, false, ext.graphicsAPI, ext.shaderLibrary);
    renderFramebufferManager = std::make_unique<RenderFramebufferManager>(device);
    // The pattern and the HDR choice are set before any target is made. The sample count reported
    // to the State below is read back from the manager, so it has to follow this call.
    renderTargetManager.setMultisampling(multisamplingPattern());
    renderTargetManager.setUsesHDR(ext.shaderLibrary->usesHDR);
    state.useGPU(this, &framebuffers.changeFactory, ext.shaderLibrary->usesHDR);
    state.updateRenderFlagSampleCount(renderTargetManager.multisampling.sampleCount);

    // uploadDrawData fills exactly two transform uploads and renderPairs one tile upload, by
    // index, so both vectors get their final size here and are reused each frame.
    transformUploads.resize(2);
    tileUploads.resize(1);
}

StateGraphics::~StateGraphics() {
    // If another GPU side has been installed since, the State keeps it; only this object's own
    // registration is undone.
    if (state.gpu == this) {
        state.useGPU(nullptr, nullptr, false);
    }
    // GPU framebuffers go before the targets they name.
    renderFramebufferManager.reset();
    dummyDepthTarget.reset();
    renderTargetManager.destroyAll();
}

rhi::RenderMultisampling StateGraphics::multisamplingPattern() const {
    const std::uint32_t samples = state.userConfiguration().msaaSampleCount();
    const bool sampleLocations = ext.framebufferGraphicsWorker->device->getCapabilities().sampleLocations;
    return RasterShader::generateMultisamplingPattern(samples, sampleLocations);
}

// Drops everything that was built for the old sample count: framebuffers first, because they name
// the targets, then the targets and the dummy depth target, which beginImmediate makes again when
// a pair needs it. The contents of the targets are lost. The State is not told from here; the
// caller gets the new count as the result.
std::uint32_t StateGraphics::updateMultisampling() {
    const rhi::RenderMultisampling pattern = multisamplingPattern();
    renderFramebufferManager->destroyAll();
    renderTargetManager.destroyAll();
    renderTargetManager.setMultisampling(pattern);
    dummyDepthTarget.reset();
    framebufferRenderer->updateMultisampling();
    return renderTargetManager.multisampling.sampleCount;
}

TextureCacheInterface* StateGraphics::textureCache() {
    // Null tells the State that there is no texture cache, which keeps the link from being used
    // without one.
    return ext.textureCache != nullptr ? &textureCacheLink : nullptr;
}

void StateGraphics::submitShader(const ShaderDescription& description) {
    if (ext.rasterShaderCache != nullptr) {
        ext.rasterShaderCache->submit(description);
    }
}

// Only submits work to two uploaders, drawDataUploader and workloadUploader. Their copies reach a
// command list later, in finishUploads, in the first renderPairs batch or, when no pair was
// rendered, in endImmediate. The arrays in workload.drawData must stay in place until those
// uploaders have been waited for.
void StateGraphics::uploadDrawData(Workload& workload) {
    RenderWorker* worker = ext.framebufferGraphicsWorker;
    workload.uploadDrawData(worker, ext.drawDataUploader);
    workload.updateOutputBuffers(worker);
    // The projection and world transforms, as matrices of 64 bytes.
    DrawData& data = workload.drawData;
    const DrawDataRangePair& viewProj = workload.drawRange(DrawDataRange::ViewProjTransforms);
    const DrawDataRangePair& world = workload.drawRange(DrawDataRange::WorldTransforms);
    // data points at the start of the whole array, not at the range: begin and end are element
    // indices into it. With first = 10 and end = 14, four matrices are sent, starting 640 bytes
    // into the array.
    BufferUploader::Upload& first = transformUploads[0];
    first.data = data.viewProjTransforms.data();
    first.begin = viewProj.first;
    first.end = viewProj.end;
    first.stride = 64;
    first.bufferFlags = rhi::RenderBufferFlag::STORAGE;
    first.destination = &workload.drawBuffers[DrawBufferSlot::ViewProjTransforms];
    BufferUploader::Upload& second = transformUploads[1];
    second.data = data.worldTransforms.data();
    second.begin = world.first;
    second.end = world.end;
    second.stride = 64;
    second.bufferFlags = rhi::RenderBufferFlag::STORAGE;
    second.destination = &workload.drawBuffers[DrawBufferSlot::WorldTransforms];
    ext.workloadUploader->submit(worker, transformUploads);
}

void StateGraphics::waitForUbershaders() {
    if (ext.rasterShaderCache != nullptr) {
        if (RasterShaderUber* uber = ext.rasterShaderCache->getGPUShaderUber()) {
            uber->waitForPipelineCreation();
        }
    }
}

// Runs the uploads on their own, without any drawing. It opens the command list itself, so it must
// not be called between beginImmediate and endImmediate, where the list is already open.
void StateGraphics::finishUploads(Workload&) {
    RenderWorker* worker = ext.framebufferGraphicsWorker;
    BufferUploader* uploaders[] = {ext.drawDataUploader, ext.workloadUploader};
    worker->commandList->begin();
    BufferUploader::recordCommandLists(worker, uploaders);
    worker->commandList->end();
    // The copies are already recorded, but the list may not run before the uploaders have finished
    // their side of the work, so the waits stand between recording and execution.
    for (BufferUploader* uploader : uploaders) {
        uploader->wait();
    }
    worker->execute();
    worker->wait();
    if (ext.textureCache != nullptr) {
        ext.textureCache->waitForGPUUploads();
    }
}

void StateGraphics::evictTextures(std::uint64_t frame, std::vector<std::uint64_t>& evicted) {
    if (ext.textureCache != nullptr) {
        ext.textureCache->evict(frame, evicted);
    }
}

// Opens the immediate frame: sizes the targets of all pairs, drops outdated framebuffers, locks
// the texture cache and starts the first batch. Every pair needs a colour framebuffer here, since
// its key is built from it; depth may be null. Each call must be matched by endImmediate, which
// closes the list and releases the lock.
void StateGraphics::beginImmediate(Workload& workload, const std::vector<PairRender>& pairs) {
    RenderWorker* worker = ext.framebufferGraphicsWorker;
    framebuffers.attachNativeTargets(state.framebufferManager);

    // The vertex pass of the whole frame, recorded with the first batch.
    RSPProcessor::ProcessParams process;
    process.worker = worker;
    process.drawData = &workload.drawData;
    process.drawBuffers = &workload.drawBuffers;
    process.outputBuffers = &workload.outputBuffers;
    // The weights 0 and 1 leave the previous frame out: nothing is interpolated on this road.
    process.prevFrameWeight = 0.0f;
    process.curFrameWeight = 1.0f;
    rspProcessor->process(process);

    // Every target is sized once for the frame before anything draws. A
    // target that grows is made anew and holds nothing: its framebuffer's
    // rows are loaded again from the start (after a clear) by the pair that
    // draws into it first.
    resizedTargets.clear();
    colorDepthTargets.clear();
    auto grow = [&](RenderTarget* target, std::uint32_t width, std::uint32_t height, Framebuffer* framebuffer) {
        if (!target->resize(worker, width, height)) {
            return;
        }
        if (framebuffer != nullptr) {
            framebuffer->loadedHeight = 0;
        }
        // Several pairs can share a target, so it is listed once however often it grows.
        if (std::find(resizedTargets.begin(), resizedTargets.end(), target) == resizedTargets.end()) {
            resizedTargets.push_back(target);
        }
    };
    for (const PairRender& render : pairs) {
        Framebuffer* color = render.color;
        Framebuffer* depth = render.depth;
        RenderTarget* colorTarget = renderTargetManager.get(keyOf(render, Framebuffer::Type::Color));
        RenderTarget* depthTarget =
            depth != nullptr ? renderTargetManager.get(keyOf(render, Framebuffer::Type::Depth)) : nullptr;
        // Sizes start from what the target already has, so a smaller pair never asks for less.
        // Colour and depth are then given one common size: a 320x240 colour image with a 320x480
        // depth image makes both targets 480 high.
        std::uint32_t width = std::max(render.width, colorTarget->width);
        std::uint32_t height = std::max(render.colorHeight, colorTarget->height);
        if (depthTarget != nullptr) {
            // The depth framebuffer's own size counts too: a depth image the
            // game also drew into as a colour image may be taller than this
            // pair's colour image, and a target that grew later (a copy of the
            // depth image read as a texture) would lose what this pair drew.
            width = std::max(width, depthTarget->width);
            height = std::max({height, render.depthHeight, depthTarget->height});
        }
        for (Framebuffer* framebuffer : {color, depth}) {
            if (framebuffer != nullptr) {
                if (NativeTarget* native = framebuffers.nativeTarget(*framebuffer)) {
                    native->resetBufferHistory();
                }
            }
        }
        grow(colorTarget, width, height, color);
        // All pairs without depth share one dummy target, which grows to the largest of them. It
        // has no guest framebuffer behind it, hence the null: there is no loadedHeight to reset.
        if (depthTarget == nullptr) {
            if (dummyDepthTarget == nullptr) {
                dummyDepthTarget = std::make_unique<RenderTarget>(0, Framebuffer::Type::Depth,
                                                                  renderTargetManager.multisampling,
                                                                  renderTargetManager.usesHDR);
                dummyDepthTarget->setupDepth(worker, width, height);
                resizedTargets.push_back(dummyDepthTarget.get());
            } else {
                grow(dummyDepthTarget.get(), width, height, nullptr);
            }
            depthTarget = dummyDepthTarget.get();
        }
        colorDepthTargets.push_back({colorTarget, depthTarget, depth});
    }
    // A second pass is needed because a colour target may grow after an earlier pair has sized its
    // depth. If pair A uses colour C with depth D at 240 rows and pair B then grows C to 480 with
    // another depth, D is still at 240; here it is brought up to C's size.
    for (const ColorDepthTargets& targets : colorDepthTargets) {
        grow(targets.depth, targets.color->width, targets.color->height, targets.depthFramebuffer);
    }
    // Cached framebuffers still refer to what the targets held before they were resized. They go
    // now, and renderPairs gets new ones on demand.
    for (RenderTarget* target : resizedTargets) {
        renderFramebufferManager->destroyAllWithRenderTarget(target);
    }
    resizedTargets.clear();

    // Held over the whole immediate frame, across all its batches, and released in endImmediate
    // once the GPU has finished.
    if (ext.textureCache != nullptr) {
        ext.textureCache->incrementLock();
    }
    firstBatch = true;
    // Tiles go up in pieces, batch by batch. This mark is the index of the first tile not yet sent
    // and starts at the beginning of this workload's own range.
    tilesUploaded = workload.drawRange(DrawDataRange::CallTiles).first;
    beginBatch(workload);
}

// Leaves the command list open with an empty set of framebuffers. framebufferIndex restarts with
// it, because it counts the framebuffers added since this reset.
void StateGraphics::beginBatch(Workload& workload) {
    RenderWorker* worker = ext.framebufferGraphicsWorker;
    worker->commandList->begin();
    framebuffers.recording = true;
    framebufferRenderer->resetFramebuffers(worker, false, workload.ditherNoiseStrength,
                                           renderTargetManager.multisampling);
    framebufferIndex = 0;
}

// Makes the same choice as beginImmediate. For a pair without depth the dummy exists only because
// beginImmediate saw that pair, so renderPairs must be given pairs from the same frame.
RenderTarget* StateGraphics::depthTargetOf(const PairRender& render) {
    if (render.depth != nullptr) {
        return renderTargetManager.get(keyOf(render, Framebuffer::Type::Depth));
    }
    return dummyDepthTarget.get();
}

// Renders one batch in two passes over the pairs. The first gathers tiles and describes each
// framebuffer to the renderer; the second records operations, loads, draws and copies in pair
// order. Between them the uploads are recorded, plus the vertex pass in the first batch. The list
// is then run and waited for, so the batch is complete on return, and a new list is open.
void StateGraphics::renderPairs(Workload& workload, FramebufferManager& manager, std::vector<PairRender>& pairs,
                                PairLoads& loads) {
    RenderWorker* worker = ext.framebufferGraphicsWorker;
    const ShaderLibrary* library = ext.shaderLibrary;
    const bool usesHDR = library->usesHDR;
    const std::uint64_t frame = state.frameCounter;
    DrawData& data = workload.drawData;

    // Tile copies and reinterpretations are sized before anything records.
    for (const PairRender& render : pairs) {
        const FramebufferPair& pair = workload.fbPairs[render.pairIndex];
        manager.setupOperations(pair.startOperations, 1.0f, 1.0f, framebuffers, usesHDR);
        manager.setupOperations(pair.endOperations, 1.0f, 1.0f, framebuffers, usesHDR);
    }
    // Setting up the operations may have resized targets. Their framebuffers must go before the
    // loop below asks the manager for framebuffers by key, or it could be given one over an old
    // target.
    for (RenderTarget* target : framebuffers.resizedTargets) {
        renderFramebufferManager->destroyAllWithRenderTarget(target);
    }
    framebuffers.resizedTargets.clear();

    // Finds the end of the tiles this batch needs. With 100 tiles sent and calls using tiles
    // 100-101 and 110-113, tileEnd becomes 114 and 100 to 113 go up in one piece, gaps included.
    // Pairs without colour count as well, as the scan comes before they are skipped.
    std::uint64_t tileEnd = tilesUploaded;
    for (const PairRender& render : pairs) {
        const FramebufferPair& pair = workload.fbPairs[render.pairIndex];
        for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
            const Projection& projection = pair.projections[j];
            for (std::uint32_t k = 0; k < projection.gameCallCount; k++) {
                const DrawCall& call = projection.gameCalls[k].callDesc;
                if (call.tileCount > 0) {
                    tileEnd = std::max<std::uint64_t>(tileEnd, std::uint64_t(call.tileIndex) + call.tileCount);
                }
            }
        }
        if (render.color == nullptr) {
            continue;
        }
        RenderTarget* colorTarget = renderTargetManager.get(keyOf(render, Framebuffer::Type::Color));
        RenderTarget* depthTarget = depthTargetOf(render);
        RenderFramebufferKey key;
        key.colorTargetKey = keyOf(render, Framebuffer::Type::Color);
        // The dummy has no address of its own, so its fixed key stands in. It must agree with
        // depthTargetOf, which picks the dummy under the same condition.
        key.depthTargetKey = render.depth != nullptr ? keyOf(render, Framebuffer::Type::Depth) : dummyDepthKey;
        FramebufferRenderer::DrawParams params;
        params.worker = worker;
        params.fbStorage = renderFramebufferManager->get(key, colorTarget, depthTarget);
        params.workload = &workload;
        params.fbPairIndex = render.pairIndex;
        params.fbWidth = pair.colorWidth;
        params.fbHeight = render.height;
        params.targetWidth = pair.colorWidth;
        params.targetHeight = render.height;
        params.rasterShaderCache = ext.rasterShaderCache;
        params.postBlendNoise = state.emulatorConfiguration().ditherPostBlendNoise;
        params.postBlendNoiseNegative = state.emulatorConfiguration().ditherPostBlendNoiseNegative;
        // The largest 32-bit value, so the number of calls drawn is not limited.
        params.maxCallCount = 0xFFFFFFFFu;
        framebufferRenderer->addFramebuffer(params);
    }

    // Pending texture uploads have to finish before the renderer takes over the cache's state and
    // before createGPUTiles below looks textures up.
    if (ext.textureCache != nullptr) {
        ext.textureCache->waitForGPUUploads();
        framebufferRenderer->updateTextureCache(ext.textureCache);
    }

    batchUploaders.clear();
    // Draw data, transforms and the vertex pass cover the whole frame and go up once; later
    // batches add only their new tiles.
    if (firstBatch) {
        batchUploaders.push_back(ext.drawDataUploader);
        batchUploaders.push_back(ext.workloadUploader);
    }
    // createGPUTiles reads callTiles and writes gpuTiles at the same indices, so the range is cut
    // to the shorter array.
    tileEnd = std::min<std::uint64_t>(tileEnd, std::min(data.callTiles.size(), data.gpuTiles.size()));
    BufferPair& tileBuffer = workload.drawBuffers[DrawBufferSlot::GPUTiles];
    // A frame without tiles still gets the tile buffer the raster programs
    // bind: an empty upload makes it.
    if (tileEnd > tilesUploaded || tileBuffer.buffer == nullptr) {
        // After the cut tileEnd can lie below tilesUploaded; taking the smaller value gives an
        // empty range instead of a negative length.
        const std::uint64_t first = std::min(tilesUploaded, tileEnd);
        if (tileEnd > first) {
            framebufferRenderer->createGPUTiles(data.callTiles.data() + first, std::uint32_t(tileEnd - first),
                                                data.gpuTiles.data() + first, &manager, ext.textureCache, frame);
        }
        BufferUploader::Upload& upload = tileUploads[0];
        upload.data = data.gpuTiles.data();
        upload.begin = first;
        upload.end = tileEnd;
        upload.stride = sizeof(interop::GPUTile);
        upload.bufferFlags = rhi::RenderBufferFlag::STORAGE;
        upload.destination = &tileBuffer;
        ext.tilesUploader->submit(worker, tileUploads);
        batchUploaders.push_back(ext.tilesUploader);
        // The mark never moves back, so a later batch that reuses earlier tiles does not send them
        // again.
        tilesUploaded = std::max(tilesUploaded, tileEnd);
    }

    // Closes the set of framebuffers added above. The setup recorded next puts uploads and vertex
    // work into the list ahead of the draws that read them.
    framebufferRenderer->endFramebuffers(worker, &workload.drawBuffers, &workload.outputBuffers, false);
    framebufferRenderer->recordSetup(worker, batchUploaders, firstBatch ? rspProcessor.get() : nullptr, nullptr,
                                     &workload.outputBuffers, false);

    // The pairs' operations draw the changes the RAM checks of this frame
    // left in the workload's pool.
    auto recordOperations = [&](const std::vector<FramebufferOperation>& operations, std::uint32_t pairIndex) {
        if (operations.empty()) {
            return;
        }
        const FramebufferManager::Recording& recording =
            manager.recordOperations(framebuffers.changeFactory, workload.fbChangePool, &workload.fbStorage,
                                     operations, framebuffers, pairIndex, frame, usesHDR);
        framebuffers.record(manager, recording, frame);
    };

    for (PairRender& render : pairs) {
        const FramebufferPair& pair = workload.fbPairs[render.pairIndex];
        recordOperations(pair.startOperations, render.pairIndex);
        if (render.color != nullptr) {
            // Decided only now, after the earlier pairs and this pair's start operations have been
            // recorded. The load, row and copy fields of render are read after this call, which is
            // why the pairs are passed as mutable.
            loads.decide(render);
            Framebuffer& color = *render.color;
            RenderTarget* colorTarget = renderTargetManager.get(keyOf(render, Framebuffer::Type::Color));
            RenderTarget* depthTarget = depthTargetOf(render);
            // Everything at the pair's own width and the heights its records
            // had when its loads were decided.
            auto load = [&](RenderTarget* target, PairRender::Load how, Framebuffer& framebuffer,
                            std::uint32_t framebufferHeight, Framebuffer::Type otherType, FramebufferChange* rows,
                            std::uint32_t rowStart) {
                // Loading has two steps: first the base (cleared, copied from the target of the
                // other type at the same address, or left as it is), then rows from guest memory
                // on top. The order matters, since a clear or copy after the rows would overwrite
                // them.
                if (how == PairRender::Load::Clear) {
                    if (target->type == Framebuffer::Type::Depth) {
                        target->clearDepthTarget(worker);
                    } else {
                        target->clearColorTarget(worker);
                    }
                } else if (how == PairRender::Load::CopyFromOtherTarget) {
                    RenderTarget* other = renderTargetManager.get(
                        RenderTargetKey(framebuffer.addressStart, render.width, framebuffer.siz, otherType));
                    // The lookup may return a target that holds nothing, and then there is nothing
                    // to copy. Otherwise only the area both share is copied: from 320x240 into
                    // 320x480, the lower 240 rows are not touched.
                    if (!other->isEmpty()) {
                        target->copyFromTarget(worker, other, 0, 0, std::min(target->width, other->width),
                                               std::min(target->height, other->height), library);
                    }
                }
                // Only rows from rowStart on are written: height 240 with rowStart 200 copies 40
                // rows to row 200 and below. The comparison also keeps the unsigned subtraction
                // from wrapping when rowStart is at or past the height.
                if (rows != nullptr && framebufferHeight > rowStart) {
                    target->copyFromChanges(worker, *rows, render.width, framebufferHeight - rowStart, rowStart,
                                            library);
                }
            };
            load(colorTarget, render.colorLoad, color, render.colorHeight, Framebuffer::Type::Depth, render.colorRows,
                 render.colorRowStart);
            if (render.depth != nullptr) {
                load(depthTarget, render.depthLoad, *render.depth, render.depthHeight, Framebuffer::Type::Color,
                     render.depthRows, render.depthRowStart);
            }
            // The index must follow the order of the addFramebuffer calls. Both loops skip pairs
            // without colour and walk the pairs in the same order, which keeps the two in step.
            framebufferRenderer->recordFramebuffer(worker, framebufferIndex++);
            // At the targets' own width: the encoder scales target pixels to
            // the native width it is given. A pair drawn in one row reads
            // back only the start of that row.
            framebuffers.copyRenderTargetToNative(color, colorTarget, render.width,
                                                  std::min(render.colorHeight, render.height), pair.colorFmt,
                                                  render.colorCopy);
            // A depthWidth of 0 leaves out the copy back even though the pair has a depth target.
            if (render.depth != nullptr && render.depthWidth != 0) {
                framebuffers.copyRenderTargetToNative(*render.depth, depthTarget, render.width,
                                                      std::min(render.depthHeight, render.height), 5,
                                                      render.depthCopy);
            }
        }
        // Outside the colour check: a pair without a colour image draws nothing but still has its
        // start and end operations recorded.
        recordOperations(pair.endOperations, render.pairIndex);
    }
    worker->commandList->setFramebuffer(nullptr);

    worker->commandList->end();
    framebuffers.recording = false;
    // Recorded copies depend on the uploaders, so these are waited for before the list runs. The
    // worker is waited for afterwards, which lets the next batch reuse the same list.
    framebufferRenderer->waitForUploaders();
    worker->execute();
    worker->wait();
    executedBatches++;
    firstBatch = false;
    // Rows of guest memory the next pairs load are recorded before their
    // batch: the list stays open between batches.
    beginBatch(workload);
}

// Closes and runs the list that beginImmediate or the last renderPairs left open. It may hold rows
// recorded since then, so it is executed even when no further pair follows.
void StateGraphics::endImmediate(Workload&) {
    RenderWorker* worker = ext.framebufferGraphicsWorker;
    if (firstBatch) {
        // No pair was rendered: the draw data still goes up for the render
        // thread, and each uploader is waited for before its next batch.
        BufferUploader* uploaders[] = {ext.drawDataUploader, ext.workloadUploader};
        BufferUploader::recordCommandLists(worker, uploaders);
        for (BufferUploader* uploader : uploaders) {
            uploader->wait();
        }
        firstBatch = false;
    }
    worker->commandList->end();
    framebuffers.recording = false;
    worker->execute();
    worker->wait();
    // Released only after the worker's wait, when no submitted draw can still be using the cache's
    // textures.
    if (ext.textureCache != nullptr) {
        ext.textureCache->decrementLock();
    }
    framebufferRenderer->advanceFrame(false);
}

// Records the screen update's operations in a list of its own and clears framebuffers.recording at
// the end, so it must not run inside an open immediate frame. Without operations or a present
// queue it returns before touching the worker.
void StateGraphics::performPresentOperations(FramebufferManager& manager, Present& present) {
    if (present.fbOperations.empty() || ext.presentQueue == nullptr) {
        return;
    }
    RenderWorker* worker = ext.framebufferGraphicsWorker;
    framebuffers.attachNativeTargets(manager);
    RenderWorkerExecution execution(worker);
    framebuffers.recording = true;
    // The changes come from the present queue's pool, not a workload's, so there is no workload
    // storage to pass and the pair index is just 0.
    const FramebufferManager::Recording& recording =
        manager.performOperations(framebuffers.changeFactory, ext.presentQueue->changePool, nullptr,
                                  present.fbOperations, framebuffers, 1.0f, 1.0f, 0, state.frameCounter,
                                  ext.shaderLibrary->usesHDR);
    framebuffers.record(manager, recording, state.frameCounter);
    // Unlike in renderPairs, sizing happens inside performOperations, so the resized targets are
    // known only now. Their cached framebuffers are dropped before a later frame can ask for them.
    for (RenderTarget* target : framebuffers.resizedTargets) {
        renderFramebufferManager->destroyAllWithRenderTarget(target);
    }
    framebuffers.resizedTargets.clear();
    framebuffers.recording = false;
}

}  // namespace Prism
