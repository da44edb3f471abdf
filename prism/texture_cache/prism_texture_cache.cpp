#include "prism/prism_texture_cache.hpp"

#include <cstring>
#include <string>
#include <utility>

#include "prism/prism_common.hpp"
#include "prism/prism_filesystem.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism_shader_library.hpp"

namespace Prism {

namespace {

// Process-wide counters of the names given to the textures the cache creates.
std::atomic<std::uint64_t> tmemTextureCounter{0};
std::atomic<std::uint64_t> rgba32TextureCounter{0};

}  // namespace

TextureCache::TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, std::uint32_t threadCount,
                           const ShaderLibrary* shaderLibrary)
    : shaderLibrary(shaderLibrary), directWorker(directWorker), copyWorker(copyWorker) {
    replacementCommandList = copyWorker->commandQueue->createCommandList();
    replacementFence = copyWorker->device->createCommandFence();
    uploadSemaphore = directWorker->device->createCommandSemaphore();
    rhi::RenderPoolDesc poolDesc;
    poolDesc.heapType = rhi::RenderHeapType::UPLOAD;
    poolDesc.minBlockCount = 0;
    poolDesc.maxBlockCount = 0;
    poolDesc.useLinearAlgorithm = true;
    poolDesc.bufferOnlyHint = true;
    uploadPool = directWorker->device->createPool(poolDesc);

    // Set before the thread starts, so that a cache destroyed at once still
    // stops it.
    uploadThreadRunning = true;
    uploadThread = std::thread(&TextureCache::uploadThreadLoop, this);

    // Every stream thread counts as busy until it first waits. The workers
    // are created here one after the other, on this thread.
    busyStreamThreadCount = std::int32_t(threadCount);
    for (std::uint32_t i = 0; i < threadCount; i++) {
        streamThreads.push_back(std::make_unique<StreamThread>(this));
    }
}

TextureCache::~TextureCache() {
    waitForAllStreamThreads(true);
    streamThreads.clear();

    if (uploadThread.joinable()) {
        uploadThreadRunning.exchange(false);
        {
            // The thread either has not checked the flag yet or is waiting:
            // taking the lock orders the notification after its check.
            std::lock_guard<std::mutex> lock(uploadQueueMutex);
        }
        uploadQueueChanged.notify_all();
        uploadThread.join();
    }

    decodeDescriptorSets.clear();
    uploadBuffers.clear();
    replacementUploadBuffers.clear();
    uploadPool.reset();
    uploadSemaphore.reset();
    replacementFence.reset();
    replacementCommandList.reset();
    // The texture map (with the cached and evicted textures) and the rest go
    // with the members.
}

void TextureCache::queueGPUUploadTMEM(std::uint64_t hash, std::uint64_t creationFrame, const std::uint8_t* bytes, std::int32_t byteCount,
                                      std::int32_t width, std::int32_t height, std::uint32_t tlut, const LoadTile& loadTile,
                                      bool decodeTMEM) {
    TextureUpload upload;
    upload.hash = hash;
    upload.creationFrame = creationFrame;
    upload.width = std::uint32_t(width);
    upload.height = std::uint32_t(height);
    upload.tlut = tlut;
    upload.loadTile = loadTile;
    if (bytes != nullptr && byteCount > 0) {
        upload.bytesTMEM.assign(bytes, bytes + byteCount);
    }
    upload.decodeTMEM = decodeTMEM;
    {
        std::lock_guard<std::mutex> lock(uploadQueueMutex);
        uploadQueue.push_back(std::move(upload));
    }
    uploadQueueChanged.notify_all();
}

bool TextureCache::useTexture(std::uint64_t hash, std::uint64_t frame, std::uint32_t& textureIndex, interop::float2& textureScale,
                              interop::float3& textureDimensions, bool& textureReplaced, bool& hasMipmaps, bool& shiftedByHalf) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return textureMap.use(hash, frame, textureIndex, textureScale, textureDimensions, textureReplaced, hasMipmaps, shiftedByHalf);
}

bool TextureCache::useTexture(std::uint64_t hash, std::uint64_t frame, std::uint32_t& textureIndex) {
    interop::float2 textureScale;
    interop::float3 textureDimensions;
    bool textureReplaced = false;
    bool hasMipmaps = false;
    bool shiftedByHalf = false;
    return useTexture(hash, frame, textureIndex, textureScale, textureDimensions, textureReplaced, hasMipmaps, shiftedByHalf);
}

Texture* TextureCache::getTexture(std::uint32_t textureIndex) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return textureMap.get(textureIndex);
}

bool TextureCache::evict(std::uint64_t frame, std::vector<std::uint64_t>& evictedHashes) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return textureMap.evict(frame, evictedHashes);
}

void TextureCache::incrementLock() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    lockCounter++;
}

void TextureCache::decrementLock() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    lockCounter--;
    if (lockCounter == 0) {
        for (Texture* texture : textureMap.evictedTextures) {
            delete texture;
        }
        textureMap.evictedTextures.clear();
    }
}

void TextureCache::waitForGPUUploads() {
    std::unique_lock<std::mutex> lock(uploadQueueMutex);
    uploadQueueFinished.wait(lock, [this] { return uploadQueue.empty(); });
}

void TextureCache::uploadThreadLoop() {
    Thread::setCurrentThreadName("Prism Texture");

    // Kept for the thread's life and reused by every batch.
    // The batch: the entries of uploadQueue when the thread took the work.
    // Producers only append to the deque, which never moves its elements, and
    // only this thread removes them, after publication; so the entries are
    // read in place without the lock, which is held only to take their
    // addresses.
    std::vector<const TextureUpload*> batch;
    std::vector<TextureUpload> retired;
    std::vector<rhi::RenderTextureBarrier> copyBarriers;
    std::vector<rhi::RenderTextureBarrier> decodeBarriers;
    std::vector<rhi::RenderTextureBarrier> afterDecodeBarriers;
    std::vector<std::pair<std::uint64_t, std::unique_ptr<Texture>>> newTextures;
    // Per batch position: a GPU object of the upload could not be created.
    // The render interface has printed why; the upload is retired with the
    // batch and its hash stays out of the map.
    std::vector<bool> creationFailed;
    // Replacement work of the batch.
    std::vector<PendingResolvedPath> resolvedPaths;
    std::vector<StreamResult> results;
    std::vector<ReplacementResolvedPath> foundPaths;
    struct FileRead {
        ReplacementResolvedPath path;
        std::shared_ptr<const FileSystem> fileSystem;
        std::unique_ptr<Texture> texture;
    };
    std::vector<FileRead> fileReads;
    struct Replacement {
        std::uint64_t hash = 0;
        Texture* texture = nullptr;
        bool shiftedByHalf = false;
        bool referenced = false;
    };
    std::vector<Replacement> replacements;
    // New textures never shown, destroyed once the batch's GPU work is done.
    std::vector<std::unique_ptr<Texture>> discarded;
    std::vector<std::uint8_t> fileBytes;

    while (true) {
        if (!uploadThreadRunning) {
            break;
        }
        afterDecodeBarriers.clear();
        resolvedPaths.clear();
        results.clear();
        fileReads.clear();
        replacements.clear();

        {
            std::unique_lock<std::mutex> lock(uploadQueueMutex);
            uploadQueueChanged.wait(lock, [this] {
                return !uploadThreadRunning || !uploadQueue.empty() || !pendingResolvedPaths.empty() || !streamResults.empty();
            });
            // The shared queue keeps its entries until the batch is published.
            batch.clear();
            for (const TextureUpload& upload : uploadQueue) {
                batch.push_back(&upload);
            }
            for (PendingResolvedPath& path : pendingResolvedPaths) {
                resolvedPaths.push_back(std::move(path));
            }
            pendingResolvedPaths.clear();
            for (StreamResult& result : streamResults) {
                results.push_back(std::move(result));
            }
            streamResults.clear();
        }

        // A batch with replacement work holds a lock on the evicted textures
        // until its GPU work is done: a pack unloaded meanwhile hands its
        // textures to the evicted list, and they must outlive this batch's
        // barriers and copies.
        bool holdsLock = false;
        auto holdLock = [&] {
            if (!holdsLock) {
                lockCounter++;
                holdsLock = true;
            }
        };

        // Register the finished stream results; the paths waiting for them
        // join the batch's paths.
        if (!results.empty()) {
            std::lock_guard<std::mutex> lock(textureMapMutex);
            holdLock();
            ReplacementMap& map = textureMap.replacementMap;
            for (StreamResult& result : results) {
                if (result.generation != replacementGeneration || result.directoryIndex >= map.streamPendingPaths.size()) {
                    // Of a pack no longer loaded; its copy finished before it
                    // was handed over.
                    result.texture.reset();
                    continue;
                }
                Texture* texture = result.texture.get();
                if (map.addLoadedTexture(texture, result.directoryIndex, result.relativePath, !result.fromPreload)) {
                    result.texture.release();
                    if (result.fromPreload) {
                        map.usedTextureBytes += texture->memorySize;
                        map.cachedTextureBytes += texture->memorySize;
                    }
                    afterDecodeBarriers.push_back({texture->gpuTexture.get(), rhi::RenderTextureLayout::SHADER_READ});
                } else {
                    // The file is loaded already (read on demand meanwhile):
                    // the loaded texture stays.
                    result.texture.reset();
                }
                auto& pending = map.streamPendingPaths[result.directoryIndex];
                auto [first, last] = pending.equal_range(result.relativePath);
                for (auto it = first; it != last; ++it) {
                    resolvedPaths.push_back({std::move(it->second), replacementGeneration});
                }
                pending.erase(first, last);
            }
        }
        results.clear();

        const std::size_t batchSize = batch.size();
        if (batchSize == 0 && resolvedPaths.empty() && afterDecodeBarriers.empty()) {
            if (holdsLock) {
                decrementLock();
            }
            continue;
        }

        {
            std::lock_guard<std::mutex> lock(uploadPoolMutex);
            while (uploadBuffers.size() < batchSize) {
                uploadBuffers.push_back(uploadPool->createBuffer(rhi::RenderBufferDesc::UploadBuffer(TMEMSize)));
            }
            // A position whose buffer failed is tried again, so that one
            // failure does not fail every later upload at that position.
            for (std::size_t i = 0; i < batchSize; i++) {
                if (!uploadBuffers[i]->isValid()) {
                    uploadBuffers[i] = uploadPool->createBuffer(rhi::RenderBufferDesc::UploadBuffer(TMEMSize));
                }
            }
        }
        while (decodeDescriptorSets.size() < batchSize) {
            decodeDescriptorSets.push_back(std::make_unique<TextureDecodeDescriptorSet>(directWorker->device));
        }

        // Copy pass: every upload's bytes into its own one-dimensional texture.
        rhi::RenderCommandList* copyList = copyWorker->commandList.get();
        copyList->begin();
        newTextures.clear();
        creationFailed.assign(batchSize, false);
        copyBarriers.clear();
        for (std::size_t i = 0; i < batchSize; i++) {
            const TextureUpload& upload = *batch[i];
            auto texture = std::make_unique<Texture>();
            texture->creationFrame = upload.creationFrame;
            texture->format = rhi::RenderFormat::R8_UINT;
            texture->width = upload.width;
            texture->height = upload.height;

            rhi::RenderTextureDesc tmemDesc;
            tmemDesc.dimension = rhi::RenderTextureDimension::TEXTURE_1D;
            tmemDesc.width = upload.bytesTMEM.empty() ? 1 : std::uint32_t(upload.bytesTMEM.size());
            tmemDesc.height = 1;
            tmemDesc.depth = 1;
            tmemDesc.mipLevels = 1;
            tmemDesc.arraySize = 1;
            tmemDesc.format = rhi::RenderFormat::R8_UINT;
            texture->gpuTMEM = copyWorker->device->createTexture(tmemDesc);
            const bool bufferUsable = upload.bytesTMEM.empty() || uploadBuffers[i]->isValid();
            if (!texture->gpuTMEM->isValid() || !bufferUsable) {
                creationFailed[i] = true;
                newTextures.emplace_back(upload.hash, std::move(texture));
                continue;
            }
            texture->gpuTMEM->setName("Texture Cache TMEM #" + std::to_string(tmemTextureCounter++));

            texture->bytesTMEM = upload.bytesTMEM;
            texture->loadTile = upload.loadTile;
            texture->tlut = upload.tlut;
            texture->decodeTMEM = upload.decodeTMEM;
            if (!upload.bytesTMEM.empty()) {
                void* mapped = uploadBuffers[i]->map();
                std::memcpy(mapped, upload.bytesTMEM.data(), upload.bytesTMEM.size());
                uploadBuffers[i]->unmap();
            }

            copyBarriers.push_back({texture->gpuTMEM.get(), rhi::RenderTextureLayout::COPY_DEST});
            newTextures.emplace_back(upload.hash, std::move(texture));
        }
        copyList->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, copyBarriers.data(), std::uint32_t(copyBarriers.size()));
        copyBarriers.clear();

        decodeBarriers.clear();
        for (std::size_t i = 0; i < batchSize; i++) {
            const TextureUpload& upload = *batch[i];
            Texture* texture = newTextures[i].second.get();
            if (creationFailed[i]) {
                continue;
            }
            if (!upload.bytesTMEM.empty()) {
                const std::uint32_t byteCount = std::uint32_t(upload.bytesTMEM.size());
                copyList->copyTextureRegion(
                    rhi::RenderTextureCopyLocation::Subresource(texture->gpuTMEM.get()),
                    rhi::RenderTextureCopyLocation::PlacedFootprint(uploadBuffers[i].get(), rhi::RenderFormat::R8_UINT, byteCount, 1, 1,
                                                                    byteCount));
            }
            decodeBarriers.push_back({texture->gpuTMEM.get(), rhi::RenderTextureLayout::SHADER_READ});
            if (upload.decodeTMEM) {
                texture->format = rhi::RenderFormat::R8G8B8A8_UNORM;
                texture->gpuTexture = directWorker->device->createTexture(
                    rhi::RenderTextureDesc::Texture2D(upload.width, upload.height, 1, rhi::RenderFormat::R8G8B8A8_UNORM,
                                                      rhi::RenderTextureFlag::STORAGE | rhi::RenderTextureFlag::STORAGE_HINT));
                if (!texture->gpuTexture->isValid()) {
                    // Its texture-memory copy still runs and ends with the
                    // batch.
                    creationFailed[i] = true;
                    continue;
                }
                texture->gpuTexture->setName("Texture Cache RGBA32 #" + std::to_string(rgba32TextureCounter++));
                TextureDecodeDescriptorSet& set = *decodeDescriptorSets[i];
                set.descriptorSet->setTexture(set.TMEM, texture->gpuTMEM.get(), rhi::RenderTextureLayout::SHADER_READ);
                set.descriptorSet->setTexture(set.RGBA32, texture->gpuTexture.get(), rhi::RenderTextureLayout::GENERAL);
                decodeBarriers.push_back({texture->gpuTexture.get(), rhi::RenderTextureLayout::GENERAL});
            }
        }

        // Find the replacements of the new textures and resolve every path:
        // loaded images apply at once, streamed ones are requested (with
        // their low-mip substitute meanwhile), the others are read below.
        bool requested = false;
        std::uint64_t batchGeneration = 0;
        {
            std::lock_guard<std::mutex> lock(textureMapMutex);
            ReplacementMap& map = textureMap.replacementMap;
            const std::uint64_t generation = replacementGeneration;
            batchGeneration = generation;
            if (!map.resolvedPathMaps.empty()) {
                for (std::size_t i = 0; i < batchSize; i++) {
                    if (creationFailed[i]) {
                        continue;
                    }
                    const TextureUpload& upload = *batch[i];
                    foundPaths.clear();
                    addResolvedPaths(upload.hash, upload.width, upload.height, upload.tlut, upload.loadTile, upload.bytesTMEM,
                                     upload.decodeTMEM, foundPaths);
                    for (ReplacementResolvedPath& path : foundPaths) {
                        // Applied to the texture that asked, whatever hash
                        // version named it in the pack.
                        path.hash = upload.hash;
                        resolvedPaths.push_back({std::move(path), generation});
                    }
                }
            }
            if (!resolvedPaths.empty()) {
                holdLock();
            }
            for (PendingResolvedPath& pending : resolvedPaths) {
                const ReplacementResolvedPath& path = pending.path;
                if (pending.generation != generation || path.directoryIndex >= map.fileSystems.size()) {
                    continue;
                }
                const bool shiftedByHalf = path.shift == ReplacementShift::Half;
                if (Texture* loaded = map.getFromRelativePath(path.directoryIndex, path.relativePath)) {
                    // Only pooled images are reference counted.
                    const bool pooled = map.loadedTextureReverseMap.count(loaded) != 0;
                    replacements.push_back({path.hash, loaded, shiftedByHalf, pooled});
                } else if (path.operation == ReplacementOperation::Stream) {
                    Texture* substitute = nullptr;
                    const auto lowMip = map.lowMipCacheTextures.find(path.relativePath);
                    if (lowMip != map.lowMipCacheTextures.end() && lowMip->second.texture != nullptr) {
                        substitute = lowMip->second.texture;
                        if (!lowMip->second.transitioned) {
                            afterDecodeBarriers.push_back({substitute->gpuTexture.get(), rhi::RenderTextureLayout::SHADER_READ});
                            lowMip->second.transitioned = true;
                        }
                    }
                    if (map.streamedRelativePaths[path.directoryIndex].insert(path.relativePath).second) {
                        StreamDescription request;
                        request.directoryIndex = path.directoryIndex;
                        request.relativePath = path.relativePath;
                        request.fromPreload = false;
                        request.fileSystem = map.fileSystems[path.directoryIndex];
                        request.generation = generation;
                        std::lock_guard<std::mutex> requestLock(streamRequestMutex);
                        streamRequestStack.push_back(std::move(request));
                        requested = true;
                    }
                    map.streamPendingPaths[path.directoryIndex].emplace(path.relativePath, path);
                    if (substitute != nullptr) {
                        replacements.push_back({path.hash, substitute, shiftedByHalf, false});
                    }
                } else {
                    fileReads.push_back({path, map.fileSystems[path.directoryIndex], nullptr});
                }
            }
        }
        if (requested) {
            streamRequestChanged.notify_all();
        }

        // Preload and Stall files needed now are read here; they enter the
        // replacement map when the batch is published.
        for (FileRead& read : fileReads) {
            if (!read.fileSystem->load(read.path.relativePath, fileBytes)) {
                continue;
            }
            replacementUploadBuffers.emplace_back();
            read.texture = loadTextureFromBytes(copyWorker->device, copyList, fileBytes, replacementUploadBuffers.back());
            if (read.texture != nullptr) {
                afterDecodeBarriers.push_back({read.texture->gpuTexture.get(), rhi::RenderTextureLayout::SHADER_READ});
            }
        }

        copyList->end();
        {
            const rhi::RenderCommandList* lists[] = {copyList};
            rhi::RenderCommandSemaphore* signal[] = {uploadSemaphore.get()};
            copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, signal, 1, nullptr);
        }

        // Decode pass, on the direct queue once the copies are done.
        rhi::RenderCommandList* directList = directWorker->commandList.get();
        directList->begin();
        directList->barriers(rhi::RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, decodeBarriers.data(),
                             std::uint32_t(decodeBarriers.size()));
        for (std::size_t i = 0; i < batchSize; i++) {
            const TextureUpload& upload = *batch[i];
            if (!upload.decodeTMEM || creationFailed[i]) {
                continue;
            }
            TextureDecodeCB constants;
            constants.Resolution[0] = upload.width;
            constants.Resolution[1] = upload.height;
            constants.fmt = upload.loadTile.fmt;
            constants.siz = upload.loadTile.siz;
            constants.address = std::uint32_t(upload.loadTile.tmem) * 8;
            constants.stride = std::uint32_t(upload.loadTile.line) * 8;
            constants.tlut = upload.tlut;
            constants.palette = upload.loadTile.palette;
            directList->setPipeline(shaderLibrary->textureDecode.pipeline.get());
            directList->setComputePipelineLayout(shaderLibrary->textureDecode.pipelineLayout.get());
            directList->setComputePushConstants(0, &constants);
            directList->setComputeDescriptorSet(decodeDescriptorSets[i]->descriptorSet.get(), 0);
            directList->dispatch((upload.width + 7) / 8, (upload.height + 7) / 8, 1);
            afterDecodeBarriers.push_back({newTextures[i].second->gpuTexture.get(), rhi::RenderTextureLayout::SHADER_READ});
        }
        if (!afterDecodeBarriers.empty()) {
            directList->barriers(rhi::RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, afterDecodeBarriers.data(),
                                 std::uint32_t(afterDecodeBarriers.size()));
        }
        directList->end();
        {
            const rhi::RenderCommandList* lists[] = {directList};
            rhi::RenderCommandSemaphore* wait[] = {uploadSemaphore.get()};
            directWorker->commandQueue->executeCommandLists(lists, 1, wait, 1, nullptr, 0, directWorker->commandFence.get());
        }
        directWorker->wait();

        replacementUploadBuffers.clear();

        // Publish: the batch becomes visible only now that its GPU work is
        // done, then its replacements apply and the pool is trimmed.
        {
            std::lock_guard<std::mutex> lock(textureMapMutex);
            for (std::size_t i = 0; i < batchSize; i++) {
                if (creationFailed[i]) {
                    continue;
                }
                auto& [hash, texture] = newTextures[i];
                const std::uint64_t creationFrame = texture->creationFrame;
                textureMap.add(hash, creationFrame, texture.release());
            }

            ReplacementMap& map = textureMap.replacementMap;
            // Packs unloaded since the paths were resolved take their
            // replacements with them.
            if (batchGeneration == replacementGeneration) {
                for (FileRead& read : fileReads) {
                    if (read.texture == nullptr) {
                        continue;
                    }
                    const ReplacementResolvedPath& path = read.path;
                    const bool shiftedByHalf = path.shift == ReplacementShift::Half;
                    // A Preload file read here stays resident like a preloaded one.
                    const bool pooled = path.operation != ReplacementOperation::Preload;
                    Texture* texture = read.texture.get();
                    if (map.addLoadedTexture(texture, path.directoryIndex, path.relativePath, pooled)) {
                        read.texture.release();
                        if (!pooled) {
                            map.usedTextureBytes += texture->memorySize;
                            map.cachedTextureBytes += texture->memorySize;
                        }
                        replacements.push_back({path.hash, texture, shiftedByHalf, pooled});
                    } else if (Texture* loaded = map.getFromRelativePath(path.directoryIndex, path.relativePath)) {
                        // Read twice (or streamed meanwhile): the loaded image stays.
                        discarded.push_back(std::move(read.texture));
                        replacements.push_back({path.hash, loaded, shiftedByHalf, map.loadedTextureReverseMap.count(loaded) != 0});
                    }
                }
                for (const Replacement& replacement : replacements) {
                    textureMap.replace(replacement.hash, replacement.texture, replacement.shiftedByHalf, replacement.referenced);
                }
                map.evict(textureMap.evictedTextures);
            }
        }
        newTextures.clear();
        fileReads.clear();
        discarded.clear();
        replacements.clear();
        if (holdsLock) {
            decrementLock();
        }

        // Retire exactly this batch; entries queued meanwhile stay, in order.
        // The retired entries' bytes are released after the lock.
        {
            std::lock_guard<std::mutex> lock(uploadQueueMutex);
            for (std::size_t i = 0; i < batchSize; i++) {
                retired.push_back(std::move(uploadQueue.front()));
                uploadQueue.pop_front();
            }
        }
        uploadQueueFinished.notify_all();
        batch.clear();
        retired.clear();
    }
}

bool TextureCache::setRGBA32(Texture* dstTexture, rhi::RenderDevice* device, rhi::RenderCommandList* commandList, const std::uint8_t* bytes,
                             std::uint64_t byteCount, std::uint32_t width, std::uint32_t height, std::uint32_t rowPitch,
                             std::unique_ptr<rhi::RenderBuffer>& dstUploadBuffer, rhi::RenderPool* pool, std::mutex* poolMutex) {
    // Sizes in 64 bits: a tall image of narrow rows must not wrap the upload
    // size around to a small buffer that the row copy then overruns.
    const std::uint32_t maxSide = device->getCapabilities().maxTextureDimension2D;
    if (width == 0 || height == 0 || width > maxSide || height > maxSide) {
        return false;
    }
    if (std::uint64_t(rowPitch) < std::uint64_t(width) * 4) {
        return false;
    }
    if (bytes == nullptr || byteCount < std::uint64_t(rowPitch) * height) {
        return false;
    }

    // A texture or staging buffer the device fails to give leaves the image
    // undecoded, and the texture and the caller's buffer as they were.
    std::unique_ptr<rhi::RenderTexture> gpuTexture =
        device->createTexture(rhi::RenderTextureDesc::Texture2D(width, height, 1, rhi::RenderFormat::R8G8B8A8_UNORM));
    if (gpuTexture == nullptr || !gpuTexture->isValid()) {
        return false;
    }
    const std::uint64_t alignedPitch = (std::uint64_t(rowPitch) + 255) & ~std::uint64_t(255);
    const std::uint64_t uploadSize = alignedPitch * height;
    const rhi::RenderBufferDesc bufferDesc = rhi::RenderBufferDesc::UploadBuffer(uploadSize);
    std::unique_ptr<rhi::RenderBuffer> uploadBuffer;
    if (pool != nullptr) {
        std::unique_lock<std::mutex> lock;
        if (poolMutex != nullptr) {
            lock = std::unique_lock<std::mutex>(*poolMutex);
        }
        uploadBuffer = pool->createBuffer(bufferDesc);
    } else {
        uploadBuffer = device->createBuffer(bufferDesc);
    }
    if (uploadBuffer == nullptr || !uploadBuffer->isValid()) {
        return false;
    }
    auto* mapped = static_cast<std::uint8_t*>(uploadBuffer->map());
    if (mapped == nullptr) {
        return false;
    }
    if (rowPitch >= alignedPitch) {
        std::memcpy(mapped, bytes, uploadSize);
    } else {
        for (std::uint32_t row = 0; row < height; row++) {
            std::memcpy(mapped + row * alignedPitch, bytes + std::uint64_t(row) * rowPitch, rowPitch);
        }
    }
    uploadBuffer->unmap();

    dstUploadBuffer = std::move(uploadBuffer);
    dstTexture->gpuTexture = std::move(gpuTexture);
    dstTexture->width = width;
    dstTexture->height = height;
    dstTexture->format = rhi::RenderFormat::R8G8B8A8_UNORM;
    dstTexture->mipmaps = 1;
    dstTexture->memorySize = uploadSize;

    const rhi::RenderTextureBarrier toCopy = {dstTexture->gpuTexture.get(), rhi::RenderTextureLayout::COPY_DEST};
    commandList->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    commandList->copyTextureRegion(rhi::RenderTextureCopyLocation::Subresource(dstTexture->gpuTexture.get()),
                                   rhi::RenderTextureCopyLocation::PlacedFootprint(dstUploadBuffer.get(), rhi::RenderFormat::R8G8B8A8_UNORM,
                                                                                   width, height, 1, std::uint32_t(alignedPitch / 4)));
    return true;
}

}  // namespace Prism
