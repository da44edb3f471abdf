// The raster shader cache: compiles specialised raster shaders in the
// background and hands them to the renderer once they are ready. Each distinct
// description (known by its hash alone) is compiled once, on one of a pool of
// "Prism Shader" threads, in submission order; until then the renderer draws
// with the ubershader the cache also owns.
//
// Threads: the graphics thread calls submit, setup, waitForAll and destroyAll;
// the render thread calls getGPUShader and getGPUShaderUber. No two of the
// three mutexes are ever held at once, and compilations run outside all of
// them, so a lookup never waits for a compilation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "prism_raster_shader.hpp"
#include "prism_raster_shader_uber.hpp"
#include "prism_shader_common.hpp"
#include "rhi/rhi.h"

namespace Prism {

struct ShaderLibrary;

class RasterShaderCache {
public:
    // What a compilation thread does with one description. The cache's own
    // step is compileShader; tests put a step of their own in front of it.
    using CompileStep = std::function<std::unique_ptr<RasterShader>(RasterShaderCache &cache, const ShaderDescription &description)>;

    // One "Prism Shader" worker. Runs while threadRunning is set, which is
    // set before the thread starts and cleared under the queue mutex.
    struct CompilationThread {
        RasterShaderCache *shaderCache;
        std::atomic<bool> threadRunning{true};
        std::thread thread;

        explicit CompilationThread(RasterShaderCache *shaderCache);
        // Stops the worker (after the compilation it is running, if any) and
        // joins it.
        ~CompilationThread();
        CompilationThread(const CompilationThread &) = delete;
        CompilationThread &operator=(const CompilationThread &) = delete;

        void loop();
    };

    // Starts threadCount compilation threads, which wait for work, and keeps
    // uberThreadCount for the ubershader that setup creates.
    RasterShaderCache(uint32_t threadCount, uint32_t uberThreadCount);
    // The same with the compile step replaced.
    RasterShaderCache(uint32_t threadCount, uint32_t uberThreadCount, CompileStep compileStep);
    // Stops and joins every compilation thread, each after at most the
    // compilation it is running, then releases the shaders and the ubershader.
    ~RasterShaderCache();
    RasterShaderCache(const RasterShaderCache &) = delete;
    RasterShaderCache &operator=(const RasterShaderCache &) = delete;

    // Where the specialiser's refusals go (see OptimizerCacheSPIRV). Before
    // setup, or while no compilation runs.
    void setMessageSink(spvspec::DiagnosticSink sink) { optimizerCacheSPIRV.diagnostics = std::move(sink); }
    const spvspec::DiagnosticSink& messageSink() const { return optimizerCacheSPIRV.diagnostics; }

    // Stores the device, format and multisampling, replaces the ubershader
    // and, for SPIR-V, parses the optimizer cache again. Only while no
    // compilation runs (after waitForAll).
    void setup(rhi::RenderDevice *device, rhi::RenderShaderFormat shaderFormat, const ShaderLibrary &shaderLibrary,
               const rhi::RenderMultisampling &multisampling);

    // Queues the description unless its hash was submitted before (since the
    // last destroyAll). Never waits for a compilation.
    void submit(const ShaderDescription &description);

    // The compiled shader of the description's hash, or null (also for a
    // compiled shader without a pipeline). Stays valid until destroyAll or
    // the destructor.
    RasterShader *getGPUShader(const ShaderDescription &description);
    RasterShaderUber *getGPUShaderUber() const;
    size_t shaderCount();

    // Drops every queued description (they stay submitted) and returns once
    // no compilation thread is busy.
    void waitForAll();

    // Deletes every compiled shader and forgets every submitted hash.
    void destroyAll();

    // The cache's compile step: a RasterShader built with the cache's device,
    // the ubershader's layout, format, multisampling and parsed modules.
    std::unique_ptr<RasterShader> compileShader(const ShaderDescription &description) const;

private:
    rhi::RenderDevice *device = nullptr;
    rhi::RenderShaderFormat shaderFormat = rhi::RenderShaderFormat::UNKNOWN;
    rhi::RenderMultisampling multisampling;
    uint32_t threadCount = 0;
    uint32_t uberThreadCount = 0;
    CompileStep compileStep;

    // Released in reverse order after the threads have been joined: the
    // shaders, the submitted set, the condition variable, the queue, the
    // parsed modules and last the ubershader.
    std::unique_ptr<RasterShaderUber> shaderUber;
    OptimizerCacheSPIRV optimizerCacheSPIRV;
    std::mutex descQueueMutex;
    std::deque<ShaderDescription> descQueue;
    int32_t activeCount = 0;
    std::condition_variable descQueueChanged;
    std::mutex submissionMutex;
    std::unordered_set<uint64_t> descSet;
    std::mutex shaderMapMutex;
    std::unordered_map<uint64_t, std::unique_ptr<RasterShader>> shaderHashMap;
    std::vector<std::unique_ptr<CompilationThread>> compilationThreads;
};

} // namespace Prism
