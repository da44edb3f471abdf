/*
 * Turns submitted descriptions into pipelines on worker threads. submit records the hash in
 * descSet and appends the description to descQueue; a worker pops it, runs compileStep and stores
 * the result in shaderHashMap under the same hash, where getGPUShader finds it. activeCount,
 * guarded by the queue mutex, tells waitForAll when the workers are idle. setup has to come before
 * the first submit: compileShader gives a shader without a pipeline until the format is set, and
 * the recorded hash keeps that description from being queued again until destroyAll.
 */
#include "prism_raster_shader_cache.hpp"

#include <utility>

#include "prism/prism_common.hpp"

namespace Prism {

// CompilationThread

RasterShaderCache::CompilationThread::CompilationThread(RasterShaderCache *shaderCache) : shaderCache(shaderCache) {
    // threadRunning is already set: a stop that comes before the thread has
    // run a single step must still be seen by it.
    thread = std::thread(&CompilationThread::loop, this);
}

RasterShaderCache::CompilationThread::~CompilationThread() {
    {
        // Cleared under the queue mutex, so a worker between its test of the
        // flag and its wait cannot miss the wake-up below.
        std::lock_guard<std::mutex> lock(shaderCache->descQueueMutex);
        threadRunning = false;
    }
    shaderCache->descQueueChanged.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

void RasterShaderCache::CompilationThread::loop() {
    Thread::setCurrentThreadName("Prism Shader");
    Thread::setCurrentThreadPriority(Thread::Priority{0});

    RasterShaderCache &cache = *shaderCache;
    while (threadRunning) {
        ShaderDescription description;
        {
            std::unique_lock<std::mutex> lock(cache.descQueueMutex);
            // activeCount starts at the thread count, so a worker counts as busy until it first
            // gets here; with 4 threads it falls from 4 to 0 once all four wait. Raising it and
            // popping the description happen under one lock, so waitForAll cannot see zero while a
            // worker holds a description.
            cache.activeCount--;
            cache.descQueueChanged.wait(lock, [&] { return !threadRunning || !cache.descQueue.empty(); });
            cache.activeCount++;
            if (cache.descQueue.empty()) {
                continue;
            }
            description = cache.descQueue.front();
            cache.descQueue.pop_front();
        }

        // The step has to return an object even when compilation fails, because getGPUShader reads
        // its pipeline without testing the map entry for null.
        std::unique_ptr<RasterShader> shader = cache.compileStep(cache, description);
        // Declared outside the block so that a shader already stored under this hash is destroyed
        // after the map mutex is released.
        std::unique_ptr<RasterShader> replaced;
        {
            std::lock_guard<std::mutex> lock(cache.shaderMapMutex);
            std::unique_ptr<RasterShader> &slot = cache.shaderHashMap[description.hash()];
            replaced = std::exchange(slot, std::move(shader));
        }
    }
}

// RasterShaderCache

RasterShaderCache::RasterShaderCache(uint32_t threadCount, uint32_t uberThreadCount)
    : RasterShaderCache(threadCount, uberThreadCount,
                        [](RasterShaderCache &cache, const ShaderDescription &description) { return cache.compileShader(description); }) {}

RasterShaderCache::RasterShaderCache(uint32_t threadCount, uint32_t uberThreadCount, CompileStep compileStep)
    : threadCount(threadCount), uberThreadCount(uberThreadCount), compileStep(std::move(compileStep)) {
    // Set before the first thread starts, since each worker lowers it on its first pass through
    // loop.
    activeCount = int32_t(threadCount);
    compilationThreads.reserve(threadCount);
    for (uint32_t i = 0; i < threadCount; i++) {
        compilationThreads.push_back(std::make_unique<CompilationThread>(this));
    }
}

RasterShaderCache::~RasterShaderCache() {
    // Every worker is told to stop before the first is joined, so none takes
    // more than the compilation it is running while another is being joined.
    {
        std::lock_guard<std::mutex> lock(descQueueMutex);
        for (const std::unique_ptr<CompilationThread> &compilationThread : compilationThreads) {
            compilationThread->threadRunning = false;
        }
    }
    descQueueChanged.notify_all();
    compilationThreads.clear();
}

void RasterShaderCache::setup(rhi::RenderDevice *device, rhi::RenderShaderFormat shaderFormat, const ShaderLibrary &shaderLibrary,
                              const rhi::RenderMultisampling &multisampling) {
    this->device = device;
    this->shaderFormat = shaderFormat;
    this->multisampling = multisampling;
    // Workers borrow this object's layout and read the members set above without a lock, which is
    // why none may be compiling here.
    shaderUber = std::make_unique<RasterShaderUber>(device, shaderFormat, multisampling, shaderLibrary, uberThreadCount);
    if (shaderFormat == rhi::RenderShaderFormat::SPIRV) {
        optimizerCacheSPIRV.initialize();
    }
}

void RasterShaderCache::submit(const ShaderDescription &description) {
    const uint64_t hash = description.hash();
    {
        std::lock_guard<std::mutex> lock(submissionMutex);
        if (!descSet.insert(hash).second) {
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(descQueueMutex);
        descQueue.push_back(description);
    }
    descQueueChanged.notify_all();
}

RasterShader *RasterShaderCache::getGPUShader(const ShaderDescription &description) {
    const uint64_t hash = description.hash();
    // The returned pointer outlives this lock because the map owns each shader through a
    // unique_ptr: later insertions do not move the shader itself.
    std::lock_guard<std::mutex> lock(shaderMapMutex);
    auto it = shaderHashMap.find(hash);
    // A shader whose pipeline could not be made is kept (so it is not
    // compiled again) but never handed out: its draws stay on the ubershader.
    return it != shaderHashMap.end() && it->second->pipeline != nullptr ? it->second.get() : nullptr;
}

RasterShaderUber *RasterShaderCache::getGPUShaderUber() const { return shaderUber.get(); }

size_t RasterShaderCache::shaderCount() {
    std::lock_guard<std::mutex> lock(shaderMapMutex);
    return shaderHashMap.size();
}

void RasterShaderCache::waitForAll() {
    {
        std::lock_guard<std::mutex> lock(descQueueMutex);
        // Emptying the queue first limits the wait to compilations already running. The loop below
        // releases the mutex on each turn, which lets a finishing worker take it and lower
        // activeCount.
        descQueue = {};
    }
    for (;;) {
        std::lock_guard<std::mutex> lock(descQueueMutex);
        if (activeCount <= 0) {
            return;
        }
    }
}

// The map and the set are cleared together: with its hash left behind, a deleted shader would be
// refused by submit and not compiled again. A compilation still running stores its shader after
// the clear, so waitForAll has to come first if the map is to stay empty.
void RasterShaderCache::destroyAll() {
    {
        std::lock_guard<std::mutex> lock(shaderMapMutex);
        shaderHashMap.clear();
    }
    {
        std::lock_guard<std::mutex> lock(submissionMutex);
        descSet.clear();
    }
}

std::unique_ptr<RasterShader> RasterShaderCache::compileShader(const ShaderDescription &description) const {
    const rhi::RenderPipelineLayout *layout = shaderUber != nullptr ? shaderUber->pipelineLayout.get() : nullptr;
    return std::make_unique<RasterShader>(device, description, layout, shaderFormat, multisampling, &optimizerCacheSPIRV);
}

} // namespace Prism
