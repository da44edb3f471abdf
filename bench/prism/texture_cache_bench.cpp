// The texture cache on the GPU and on the CPU, each beside a reference:
//   upload to visible: 1, 64 and 512 decoded uploads queued then waited for,
//   beside a hand-written render-interface loop that creates the same
//   textures, copies on the copy queue signalling a semaphore and dispatches
//   the decode pass on the direct queue behind it with a fence (goals: at
//   most 1.1 times at 512, 1.5 times at 1);
//   the decode pass beside a shader with the same bindings that copies one
//   byte per texel, timed on the GPU (goal: at most 1.3 times);
//   queueGPUUploadTMEM with the upload thread busy beside a 4 KiB memcpy, an
//   uncontended lock and a notify (goal: at most 2 times);
//   useTexture beside an unordered_map find and a list splice under a mutex
//   (goal: at most 1.3 times).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "prism/prism_render_worker.hpp"
#include "prism/prism_texture_cache.hpp"
#include "prism/prism_texture_decode.hpp"
#include "prism_shader_library.hpp"
#include "texture_cache_gpu.hpp"
#include "rhi/rhi_builders.h"
#include "tmem_byte_copy_cs.spv.h"

using namespace rhi;

namespace {

constexpr uint32_t TextureWidth = 32;
constexpr uint32_t TextureHeight = 32;

using bench_texture_cache::Gpu;
using bench_texture_cache::gpu;

// A linear congruential generator with a fixed seed, so each call gives the same bytes and the
// compared benchmarks get equal input. The unsigned product wraps by definition, and the top byte
// is taken because the low bits of such a generator repeat after short periods.
std::vector<uint8_t> tmemBytes() {
    std::vector<uint8_t> bytes(Prism::TextureCache::TMEMSize);
    uint32_t state = 17;
    for (uint8_t &b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = uint8_t(state >> 24);
    }
    return bytes;
}

Prism::LoadTile rgba16Tile() {
    Prism::LoadTile tile;
    tile.fmt = 0;
    tile.siz = 2;
    // Row length in units of 8 bytes: 32 texels of 2 bytes are 64 bytes, so 8. The reference loop
    // multiplies by 8 again to get its stride.
    tile.line = TextureWidth * 2 / 8;
    return tile;
}

// The evicted textures of a finished iteration are destroyed outside the
// measured time, as the reference loop destroys its own.
void dropAll(Prism::TextureCache &cache, uint64_t &frame) {
    std::vector<uint64_t> evicted;
    // Moves the caller's frame as well, from 1 to 1001 to 2001, so textures queued before the call
    // lie far behind the frame given to evict, and later uploads carry the new value. Call this
    // once the queued uploads have been waited for.
    frame += 1000;
    cache.evict(frame, evicted);
    cache.incrementLock();
    cache.decrementLock();
}

void BM_UploadToVisibleCache(benchmark::State &state) {
    Gpu &g = gpu();
    if (g.device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const int64_t count = state.range(0);
    const std::vector<uint8_t> bytes = tmemBytes();
    const Prism::LoadTile tile = rgba16Tile();
    Prism::TextureCache cache(g.directWorker.get(), g.copyWorker.get(), 1, g.library.get());
    // Keeps counting across iterations, so no upload repeats the hash of an earlier one.
    uint64_t hash = 1;
    uint64_t frame = 1;
    for (auto _ : state) {
        for (int64_t i = 0; i < count; i++) {
            cache.queueGPUUploadTMEM(hash++, frame, bytes.data(), int32_t(bytes.size()), TextureWidth, TextureHeight, 0, tile, true);
        }
        // Part of the measured time, since the goal is set for textures that are ready and not
        // just queued.
        cache.waitForGPUUploads();
        state.PauseTiming();
        dropAll(cache, frame);
        state.ResumeTiming();
    }
    // Counts textures rather than iterations, so the rates for 1, 64 and 512 can be compared.
    state.SetItemsProcessed(state.iterations() * count);
}
// Wall-clock time is needed because much of the work runs on another thread and on the GPU, which
// the CPU time of this thread would miss.
BENCHMARK(BM_UploadToVisibleCache)->Arg(1)->Arg(64)->Arg(512)->UseRealTime();

void BM_UploadToVisibleRhi(benchmark::State &state) {
    Gpu &g = gpu();
    if (g.device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const size_t count = size_t(state.range(0));
    RenderDevice *device = g.device.get();
    const std::vector<uint8_t> bytes = tmemBytes();
    auto semaphore = device->createCommandSemaphore();
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::UPLOAD;
    poolDesc.useLinearAlgorithm = true;
    poolDesc.bufferOnlyHint = true;
    auto pool = device->createPool(poolDesc);
    // Declared after the pool, so the buffers are destroyed before the pool they came from.
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    std::vector<std::unique_ptr<Prism::TextureDecodeDescriptorSet>> sets;
    // Upload buffers and descriptor sets are made once and reused by every iteration. The textures
    // are created anew inside the loop, as part of the measured work.
    for (size_t i = 0; i < count; i++) {
        buffers.push_back(pool->createBuffer(RenderBufferDesc::UploadBuffer(bytes.size())));
        sets.push_back(std::make_unique<Prism::TextureDecodeDescriptorSet>(device));
    }
    std::vector<std::unique_ptr<RenderTexture>> tmem(count);
    std::vector<std::unique_ptr<RenderTexture>> decoded(count);
    std::vector<RenderTextureBarrier> barriers;
    RenderTextureDesc tmemDesc;
    tmemDesc.dimension = RenderTextureDimension::TEXTURE_1D;
    // One texel per byte, so the whole block of bytes becomes a single row.
    tmemDesc.width = uint32_t(bytes.size());
    tmemDesc.height = 1;
    tmemDesc.depth = 1;
    tmemDesc.mipLevels = 1;
    tmemDesc.arraySize = 1;
    tmemDesc.format = RenderFormat::R8_UINT;
    const Prism::LoadTile tile = rgba16Tile();
    Prism::TextureDecodeCB constants;
    constants.Resolution[0] = TextureWidth;
    constants.Resolution[1] = TextureHeight;
    constants.fmt = tile.fmt;
    constants.siz = tile.siz;
    // From 8-byte units to bytes: 8 * 8 = 64, which is one row of 32 texels at 2 bytes.
    constants.stride = uint32_t(tile.line) * 8;
    RenderCommandList *copyList = g.copyWorker->commandList.get();
    RenderCommandList *directList = g.directWorker->commandList.get();
    RenderCommandSemaphore *semaphores[] = {semaphore.get()};
    for (auto _ : state) {
        for (size_t i = 0; i < count; i++) {
            tmem[i] = device->createTexture(tmemDesc);
            void *mapped = buffers[i]->map();
            memcpy(mapped, bytes.data(), bytes.size());
            buffers[i]->unmap();
        }
        copyList->begin();
        barriers.clear();
        // All textures change layout in one barrier call ahead of the copies, which need their
        // target in COPY_DEST.
        for (size_t i = 0; i < count; i++) {
            barriers.push_back({tmem[i].get(), RenderTextureLayout::COPY_DEST});
        }
        copyList->barriers(RenderBarrierStage::COPY, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
        barriers.clear();
        // Three jobs share this loop: recording the copy, creating the output texture and pointing
        // the descriptor set at both. The barriers gathered here are for the direct list further
        // down, two per texture, so 1024 for a count of 512.
        for (size_t i = 0; i < count; i++) {
            copyList->copyTextureRegion(RenderTextureCopyLocation::Subresource(tmem[i].get()),
                                        RenderTextureCopyLocation::PlacedFootprint(buffers[i].get(), RenderFormat::R8_UINT,
                                                                                   uint32_t(bytes.size()), 1, 1, uint32_t(bytes.size())));
            decoded[i] = device->createTexture(RenderTextureDesc::Texture2D(TextureWidth, TextureHeight, 1, RenderFormat::R8G8B8A8_UNORM,
                                                                            RenderTextureFlag::STORAGE | RenderTextureFlag::STORAGE_HINT));
            // Names the layout the texture will have when the dispatch runs, not the one it has
            // now. Rewriting the set is possible because the previous iteration waited until the
            // GPU had finished with it.
            sets[i]->descriptorSet->setTexture(sets[i]->TMEM, tmem[i].get(), RenderTextureLayout::SHADER_READ);
            sets[i]->descriptorSet->setTexture(sets[i]->RGBA32, decoded[i].get(), RenderTextureLayout::GENERAL);
            barriers.push_back({tmem[i].get(), RenderTextureLayout::SHADER_READ});
            barriers.push_back({decoded[i].get(), RenderTextureLayout::GENERAL});
        }
        copyList->end();
        const RenderCommandList *copyLists[] = {copyList};
        // Signals the semaphore but no fence. The direct submission waits on that semaphore, so
        // the fence wait at the end covers the copy too, and both command lists can be begun
        // again.
        g.copyWorker->commandQueue->executeCommandLists(copyLists, 1, nullptr, 0, semaphores, 1, nullptr);

        directList->begin();
        // Recorded on the direct list, so it takes effect after the semaphore wait: sources become
        // readable by the shader and outputs writable.
        directList->barriers(RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
        barriers.clear();
        for (size_t i = 0; i < count; i++) {
            directList->setPipeline(g.library->textureDecode.pipeline.get());
            directList->setComputePipelineLayout(g.library->textureDecode.pipelineLayout.get());
            directList->setComputePushConstants(0, &constants);
            directList->setComputeDescriptorSet(sets[i]->descriptorSet.get(), 0);
            // Rounds up to whole groups of 8 by 8 texels: (32 + 7) / 8 = 4, so 4 by 4 groups cover
            // the 32 by 32 texture.
            directList->dispatch((TextureWidth + 7) / 8, (TextureHeight + 7) / 8, 1);
            // Readable by shaders is the state that counts as visible here, so this last
            // transition belongs to the measured work.
            barriers.push_back({decoded[i].get(), RenderTextureLayout::SHADER_READ});
        }
        directList->barriers(RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
        directList->end();
        const RenderCommandList *directLists[] = {directList};
        g.directWorker->commandQueue->executeCommandLists(directLists, 1, semaphores, 1, nullptr, 0, g.directWorker->commandFence.get());
        // The textures may be released only after this wait, because the GPU reads and writes them
        // until then.
        g.directWorker->wait();
        state.PauseTiming();
        for (size_t i = 0; i < count; i++) {
            tmem[i].reset();
            decoded[i].reset();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(count));
}
BENCHMARK(BM_UploadToVisibleRhi)->Arg(1)->Arg(64)->Arg(512)->UseRealTime();

// 64 decodes of 64 x 32 texels of each pass into their own textures, between
// timestamps in one command list.
void BM_DecodePassBesideByteCopy(benchmark::State &state) {
    Gpu &g = gpu();
    if (g.device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    constexpr uint32_t Dispatches = 64, Width = 64, Height = 32;
    RenderDevice *device = g.device.get();
    auto shader = device->createShader(TmemByteCopyCS, sizeof(TmemByteCopyCS), "CSMain", RenderShaderFormat::SPIRV);
    RenderComputePipelineDesc pipelineDesc;
    // Built on the decode pass's own layout, so one kind of descriptor set and one push constant
    // block serve both pipelines, and the passes differ in the shader alone.
    pipelineDesc.pipelineLayout = g.library->textureDecode.pipelineLayout.get();
    pipelineDesc.computeShader = shader.get();
    pipelineDesc.threadGroupSizeX = 8;
    pipelineDesc.threadGroupSizeY = 8;
    pipelineDesc.threadGroupSizeZ = 1;
    auto byteCopy = device->createComputePipeline(pipelineDesc);
    // A start and an end timestamp for each of the two passes.
    auto queries = device->createQueryPool(4);

    const std::vector<uint8_t> bytes = tmemBytes();
    RenderTextureDesc tmemDesc;
    tmemDesc.dimension = RenderTextureDimension::TEXTURE_1D;
    tmemDesc.width = uint32_t(bytes.size());
    tmemDesc.height = 1;
    tmemDesc.depth = 1;
    tmemDesc.mipLevels = 1;
    tmemDesc.arraySize = 1;
    tmemDesc.format = RenderFormat::R8_UINT;
    auto tmem = device->createTexture(tmemDesc);
    auto staging = device->createBuffer(RenderBufferDesc::UploadBuffer(bytes.size()));
    memcpy(staging->map(), bytes.data(), bytes.size());
    staging->unmap();
    std::vector<std::unique_ptr<RenderTexture>> outputs;
    std::vector<std::unique_ptr<Prism::TextureDecodeDescriptorSet>> sets;
    std::vector<RenderTextureBarrier> barriers;
    // The first 64 outputs and sets belong to the decode pass and the next 64 to the byte copy.
    // All of them read the same source texture.
    for (uint32_t i = 0; i < 2 * Dispatches; i++) {
        outputs.push_back(device->createTexture(
            RenderTextureDesc::Texture2D(Width, Height, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::STORAGE | RenderTextureFlag::STORAGE_HINT)));
        sets.push_back(std::make_unique<Prism::TextureDecodeDescriptorSet>(device));
        sets.back()->descriptorSet->setTexture(sets.back()->TMEM, tmem.get(), RenderTextureLayout::SHADER_READ);
        sets.back()->descriptorSet->setTexture(sets.back()->RGBA32, outputs.back().get(), RenderTextureLayout::GENERAL);
        barriers.push_back({outputs.back().get(), RenderTextureLayout::GENERAL});
    }
    RenderCommandList *list = g.directWorker->commandList.get();
    // Uploads the source and sets the layouts once, before timing, so the measured lists hold no
    // copies or layout changes.
    list->begin();
    const RenderTextureBarrier toCopy = {tmem.get(), RenderTextureLayout::COPY_DEST};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(tmem.get()),
                            RenderTextureCopyLocation::PlacedFootprint(staging.get(), RenderFormat::R8_UINT, uint32_t(bytes.size()), 1, 1,
                                                                       uint32_t(bytes.size())));
    // Appended to the barriers of the 128 outputs, so one call readies everything the dispatches
    // touch.
    barriers.push_back({tmem.get(), RenderTextureLayout::SHADER_READ});
    list->barriers(RenderBarrierStage::ALL, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    list->end();
    g.directWorker->execute();
    // After this wait the command list can be recorded again, and the staging buffer is no longer
    // in use by the GPU.
    g.directWorker->wait();

    // A mix of the formats games load most: 16-bit RGBA, 8-bit CI with an
    // RGBA16 palette, 4-bit IA and 32-bit RGBA.
    const uint32_t formats[4][3] = {{0, 2, 0}, {2, 1, 0x8000}, {3, 0, 0}, {0, 3, 0}};
    double decodeTime = 0.0;
    double copyTime = 0.0;
    for (auto _ : state) {
        list->begin();
        // Queries have to be reset before they are written again, so this precedes the first
        // timestamp of every iteration.
        list->resetQueryPool(queries.get(), 0, 4);
        list->setComputePipelineLayout(g.library->textureDecode.pipelineLayout.get());
        for (int pass = 0; pass < 2; pass++) {
            // Pass 0 writes slots 0 and 1, pass 1 writes slots 2 and 3.
            list->writeTimestamp(queries.get(), uint32_t(pass * 2));
            list->setPipeline(pass == 0 ? g.library->textureDecode.pipeline.get() : byteCopy.get());
            for (uint32_t i = 0; i < Dispatches; i++) {
                Prism::TextureDecodeCB constants;
                constants.Resolution[0] = Width;
                constants.Resolution[1] = Height;
                constants.fmt = formats[i % 4][0];
                constants.siz = formats[i % 4][1];
                constants.tlut = formats[i % 4][2];
                // Steps through the source in strides of 64 and wraps at 2048: i = 31 gives 1984,
                // i = 32 gives 0 again, so each address occurs twice in a pass.
                constants.address = (i * 64) & 0x7FF;
                constants.stride = 64;
                list->setComputePushConstants(0, &constants);
                // Selects the pass's own half of the sets: i = 3 uses set 3 when decoding and set
                // 67 when copying. No two dispatches write the same texture, so none depends on
                // another's output.
                list->setComputeDescriptorSet(sets[pass * Dispatches + i]->descriptorSet.get(), 0);
                // 8 by 4 groups of 8 by 8 texels. Both sizes divide evenly, so no rounding up is
                // needed.
                list->dispatch(Width / 8, Height / 8, 1);
            }
            list->writeTimestamp(queries.get(), uint32_t(pass * 2 + 1));
        }
        list->end();
        g.directWorker->execute();
        g.directWorker->wait();
        // The timestamps are fetched after the wait, when the GPU has written all four.
        queries->queryResults();
        const uint64_t *t = queries->getResults();
        decodeTime += double(t[1] - t[0]);
        copyTime += double(t[3] - t[2]);
    }
    state.counters["decode_ns"] = benchmark::Counter(decodeTime, benchmark::Counter::kAvgIterations);
    state.counters["byte_copy_ns"] = benchmark::Counter(copyTime, benchmark::Counter::kAvgIterations);
    // Both sums cover the same iterations, so their quotient is the ratio of the averages.
    state.counters["ratio"] = copyTime > 0.0 ? decodeTime / copyTime : 0.0;
}
BENCHMARK(BM_DecodePassBesideByteCopy)->UseRealTime();

// Queueing while the upload thread works through what was queued before; the
// cache is drained every 256 uploads outside the measured time.
void BM_QueueGPUUploadTMEM(benchmark::State &state) {
    Gpu &g = gpu();
    if (g.device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const std::vector<uint8_t> bytes = tmemBytes();
    const Prism::LoadTile tile = rgba16Tile();
    Prism::TextureCache cache(g.directWorker.get(), g.copyWorker.get(), 1, g.library.get());
    uint64_t hash = 1;
    uint64_t frame = 1;
    for (auto _ : state) {
        cache.queueGPUUploadTMEM(hash, frame, bytes.data(), int32_t(bytes.size()), TextureWidth, TextureHeight, 0, tile, true);
        // Tests the hash just queued and then advances it. Counting starts at 1, so the drains
        // come after uploads 256, 512 and so on, which bounds the backlog and the number of live
        // textures.
        if (hash++ % 256 == 0) {
            state.PauseTiming();
            cache.waitForGPUUploads();
            dropAll(cache, frame);
            state.ResumeTiming();
        }
    }
    // With 4096 iterations the last drain falls on the final upload, so nothing is left to wait
    // for. With a count that is no multiple of 256, this finishes the rest before the cache is
    // destroyed.
    cache.waitForGPUUploads();
}
// A fixed count: the drains outside the measured time would otherwise make
// the library ask for millions of iterations.
BENCHMARK(BM_QueueGPUUploadTMEM)->Iterations(4096);

void BM_MemcpyLockNotify(benchmark::State &state) {
    const std::vector<uint8_t> bytes = tmemBytes();
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<uint8_t>> queue;
    for (auto _ : state) {
        // Copied before the lock is taken, so the lock covers just the move into the queue. The
        // allocation of the vector is measured along with the copy.
        std::vector<uint8_t> copy(bytes.begin(), bytes.end());
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(std::move(copy));
        }
        // Sent after the lock has been released. No thread waits on the condition, so this
        // measures the bare cost of the call.
        changed.notify_all();
        // Keeps memory bounded at 256 copies. The size is read without the lock because this
        // thread alone uses the queue. Freeing the copies stays inside the measured time.
        if (queue.size() == 256) {
            queue.clear();
        }
    }
}
BENCHMARK(BM_MemcpyLockNotify)->Iterations(4096);

constexpr uint64_t CachedTextures = 1000;

void BM_UseTexture(benchmark::State &state) {
    Gpu &g = gpu();
    if (g.device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    Prism::TextureCache cache(g.directWorker.get(), g.copyWorker.get(), 1, g.library.get());
    for (uint64_t hash = 1; hash <= CachedTextures; hash++) {
        // No source bytes and no decoding: the lookup needs just an entry per hash, from 1 to
        // 1000, last used in frame 1.
        cache.queueGPUUploadTMEM(hash, 1, nullptr, 0, 4, 4, 0, {}, false);
    }
    // Lets the upload thread finish first, so that it does not compete with the lookups being
    // timed.
    cache.waitForGPUUploads();
    uint64_t hash = 0;
    for (auto _ : state) {
        uint32_t index = 0;
        interop::float2 scale;
        interop::float3 dimensions;
        bool replaced = false, mipmaps = false, half = false;
        // The remainder plus 1 keeps the hash within 1 to 1000, so each lookup asks for a queued
        // texture. Since 7 and 1000 share no factor, steps of 7 (1, 8, 15 and so on) reach all
        // 1000 before repeating. Frame 2 is later than the frame of the uploads.
        benchmark::DoNotOptimize(cache.useTexture(hash % CachedTextures + 1, 2, index, scale, dimensions, replaced, mipmaps, half));
        benchmark::DoNotOptimize(index);
        hash += 7;
    }
}
BENCHMARK(BM_UseTexture);

void BM_MapFindAndSplice(benchmark::State &state) {
    std::mutex mutex;
    std::unordered_map<uint64_t, uint32_t> slots;
    std::list<std::pair<uint32_t, uint64_t>> access;
    // Indexed by slot, so the list entry of a texture is found without walking the list: hash 1
    // has slot 0 and entries[0].
    std::vector<std::list<std::pair<uint32_t, uint64_t>>::iterator> entries;
    for (uint64_t h = 1; h <= CachedTextures; h++) {
        slots[h] = uint32_t(h - 1);
        access.emplace_front(uint32_t(h - 1), 1);
        entries.push_back(access.begin());
    }
    uint64_t hash = 0;
    for (auto _ : state) {
        // Held to the end of the loop body, so find, update and splice happen under one
        // uncontended lock.
        std::lock_guard<std::mutex> lock(mutex);
        auto found = slots.find(hash % CachedTextures + 1);
        if (found != slots.end()) {
            auto entry = entries[found->second];
            entry->second = 2;
            // Moves the node to the front without allocating, and list iterators survive a splice,
            // so the ones stored in entries stay valid for later iterations.
            access.splice(access.begin(), access, entry);
        }
        benchmark::DoNotOptimize(found);
        // The same step as in the cache benchmark, so both sides look up the hashes in the same
        // order.
        hash += 7;
    }
}
BENCHMARK(BM_MapFindAndSplice);

} // namespace
