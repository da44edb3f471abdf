// The raster shader cache and the ubershader on the machine's Vulkan device,
// each beside the bare work it stands on, in one run:
//  - submit of a new description until its specialised shader is ready,
//    beside the same specialisation through the respecialiser plus a bare
//    createGraphicsPipeline of it (goal: at most 1.2 times);
//  - the eight ubershader pipelines on n creation threads, beside one
//    creation of such a pipeline (goal: at most 1.25 × (1 + ⌈7/n⌉) times).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "prism_raster_shader_cache.hpp"
#include "prism_shader_blobs.h"
#include "prism_shader_library.hpp"

namespace {

using Prism::PipelineCreation;
using Prism::RasterShader;
using Prism::RasterShaderCache;
using Prism::RasterShaderUber;
using Prism::ShaderDescription;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Holds the one Vulkan device that both benchmarks share, created on the first call to get() and
// kept until the program exits. Members are destroyed in reverse order of declaration, so the
// library goes before the device and the device before the interface that created it; keep that
// order when adding members.
struct Gpu {
    std::unique_ptr<rhi::RenderInterface> renderInterface;
    std::unique_ptr<rhi::RenderDevice> device;
    std::unique_ptr<Prism::ShaderLibrary> library;

    static Gpu &get() {
        static Gpu gpu;
        return gpu;
    }

private:
    // When no interface or device can be made, device and library both stay null. Callers
    // therefore test device first and only then dereference library.
    Gpu() {
        renderInterface = rhi::CreateVulkanInterface(nullptr);
        device = renderInterface ? renderInterface->createDevice("") : nullptr;
        if (device) {
            library = std::make_unique<Prism::ShaderLibrary>(false, false);
            library->setupCommonShaders(renderInterface.get(), device.get());
        }
    }
};

// A textured modulate over shade, one cycle, depth test and update, smooth.
ShaderDescription modulateDescription() {
    ShaderDescription d;
    // Both cycles (A − B) × C + D = (texel 0 − 0) × shade + 0, colour and alpha.
    d.ccL = 0x8833FFFFu;
    d.ccH = 0x00121824u;
    d.omL = (1u << 4) | (1u << 5);
    d.omH = 0;
    d.flags = 1u << 3;
    return d;
}

// Each iteration times two ways to the same pipeline: through the cache and its compilation
// thread, then directly on this thread with the same constants, layout and multisampling. Both
// sums cover the same iterations, so their quotient is the ratio.
void BM_SubmitToReadyBesideBareSpecialisation(benchmark::State &state) {
    Gpu &gpu = Gpu::get();
    if (!gpu.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    rhi::RenderDevice *device = gpu.device.get();
    const rhi::RenderMultisampling multisampling = RasterShader::generateMultisamplingPattern(1, false);

    // Guards ready and compileTime, which the compile step writes on the cache's thread while this
    // thread waits on changed.
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t ready = 0;
    double compileTime = 0.0;  // inside the compilation thread
    RasterShaderCache cache(1, 2, [&](RasterShaderCache &owner, const ShaderDescription &d) {
        const Clock::time_point start = Clock::now();
        std::unique_ptr<RasterShader> shader = owner.compileShader(d);
        // Taken before the lock, so waiting for the mutex does not count as compile time.
        const double seconds = secondsSince(start);
        std::lock_guard<std::mutex> lock(mutex);
        compileTime += seconds;
        ready++;
        changed.notify_all();
        return shader;
    });
    cache.setup(device, rhi::RenderShaderFormat::SPIRV, *gpu.library, multisampling);
    // Ubershader pipeline creation has to finish before the loop, or its threads would compete
    // with the timed work.
    cache.getGPUShaderUber()->waitForPipelineCreation();
    // Borrowed: the cache's ubershader owns the layout, and the bare pipeline below is created
    // against it.
    const rhi::RenderPipelineLayout *layout = cache.getGPUShaderUber()->pipelineLayout.get();

    // The bare side's own parsed modules and scratch.
    Prism::OptimizerCacheSPIRV modules;
    modules.initialize();
    std::vector<spvspec::SpecConstant> constants;
    // Ids run from 0 to 4 in order, so an index into constants is also the constant's id. Each
    // holds a single word that the loop overwrites in place, which keeps building this list out of
    // the bare time.
    for (uint32_t id = 0; id < 5; id++) constants.emplace_back(id, std::vector<uint32_t>(1, 0u));
    std::vector<uint8_t> vertexWords, pixelWords;

    const ShaderDescription d = modulateDescription();
    double cacheTime = 0.0, bareTime = 0.0;
    for (auto _ : state) {
        cache.destroyAll();  // so the same description compiles again
        uint64_t target;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Read before submit, because the compilation may finish before this thread starts
            // waiting. In the third iteration ready is 2 and target 3; read after a fast
            // compilation, ready would already be 3, target 4, and the wait would never end.
            target = ready + 1;
        }
        Clock::time_point start = Clock::now();
        cache.submit(d);
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate covers both a notification sent before the wait began and a spurious
            // wake-up.
            changed.wait(lock, [&] { return ready >= target; });
        }
        cacheTime += secondsSince(start);
        benchmark::DoNotOptimize(cache.getGPUShader(d));

        start = Clock::now();
        // The id order is omL, omH, ccL, ccH, flags, which puts the other-mode words ahead of the
        // combiner words.
        constants[0].values[0] = d.omL;
        constants[1].values[0] = d.omH;
        constants[2].values[0] = d.ccL;
        constants[3].values[0] = d.ccH;
        constants[4].values[0] = d.flags;
        spvspec::Options options;
        options.removeDeadCode = true;
        spvspec::Optimizer::run(modules.shaders[Prism::OptimizerCacheSPIRV::VertexSmooth], constants.data(), 5, vertexWords, options);
        spvspec::Optimizer::run(modules.shaders[Prism::OptimizerCacheSPIRV::PixelSmooth], constants.data(), 5, pixelWords, options);
        std::unique_ptr<rhi::RenderShader> vertexShader =
            device->createShader(vertexWords.data(), vertexWords.size(), "VSMain", rhi::RenderShaderFormat::SPIRV);
        std::unique_ptr<rhi::RenderShader> pixelShader =
            device->createShader(pixelWords.data(), pixelWords.size(), "PSMain", rhi::RenderShaderFormat::SPIRV);
        // The creation holds plain pointers, so both shaders must stay alive until
        // createGraphicsPipeline returns. They and the pipeline are released at the end of the
        // iteration, after the time is taken.
        PipelineCreation creation = RasterShader::pipelineCreationFor(d);
        creation.device = device;
        creation.pipelineLayout = layout;
        creation.vertexShader = vertexShader.get();
        creation.pixelShader = pixelShader.get();
        creation.multisampling = multisampling;
        std::unique_ptr<rhi::RenderPipeline> pipeline = device->createGraphicsPipeline(RasterShader::pipelineDescFor(creation));
        bareTime += secondsSince(start);
        benchmark::DoNotOptimize(pipeline.get());
    }
    // kAvgIterations divides the sum by the iteration count: 0.6 s over 30 iterations shows as 20
    // ms.
    state.counters["cache_ms"] = benchmark::Counter(cacheTime * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["of_which_compile_ms"] = benchmark::Counter(compileTime * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["bare_ms"] = benchmark::Counter(bareTime * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = bareTime > 0.0 ? cacheTime / bareTime : 0.0;
}
BENCHMARK(BM_SubmitToReadyBesideBareSpecialisation)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

void BM_UberPipelinesOnThreadsBesideOneCreation(benchmark::State &state) {
    Gpu &gpu = Gpu::get();
    if (!gpu.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const uint32_t threads = uint32_t(state.range(0));
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. On a
    // four-core machine the run with 8 threads is skipped.
    if (threads > std::max(1u, std::thread::hardware_concurrency())) {
        state.SkipWithError("more threads than cores");
        return;
    }
    rhi::RenderDevice *device = gpu.device.get();
    const rhi::RenderMultisampling multisampling = RasterShader::generateMultisamplingPattern(1, false);

    // One ubershader pipeline by itself, with the same shaders and layout.
    std::unique_ptr<rhi::RenderShader> vertexShader = device->createShader(
        RasterVSDynamicBlobSPIRV, RasterVSDynamicBlobSPIRV_size, "VSMain", rhi::RenderShaderFormat::SPIRV);
    std::unique_ptr<rhi::RenderShader> pixelShader = device->createShader(
        RasterPSDynamicBlobSPIRV, RasterPSDynamicBlobSPIRV_size, "PSMain", rhi::RenderShaderFormat::SPIRV);
    // Built outside the timing only for its pipeline layout, and must outlive the loop because
    // one.pipelineLayout points into it. Waiting for it keeps its creation threads out of the
    // measurement.
    RasterShaderUber layoutSource(device, rhi::RenderShaderFormat::SPIRV, multisampling, *gpu.library, 8);
    layoutSource.waitForPipelineCreation();
    PipelineCreation one;
    one.device = device;
    one.pipelineLayout = layoutSource.pipelineLayout.get();
    one.vertexShader = vertexShader.get();
    one.pixelShader = pixelShader.get();
    one.alphaBlend = true;
    one.NoN = true;
    one.zCmp = true;
    one.zUpd = true;
    one.multisampling = multisampling;

    double uberTime = 0.0, oneTime = 0.0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        // The timed span covers the constructor as well as the wait for the pipelines; destruction
        // falls outside both spans.
        RasterShaderUber uber(device, rhi::RenderShaderFormat::SPIRV, multisampling, *gpu.library, threads);
        uber.waitForPipelineCreation();
        uberTime += secondsSince(start);

        start = Clock::now();
        std::unique_ptr<rhi::RenderPipeline> pipeline = RasterShader::createPipeline(one);
        oneTime += secondsSince(start);
        benchmark::DoNotOptimize(pipeline.get());
    }
    // One creation first, then the other seven in rounds of one per thread, rounded up by integer
    // division before the cast: 1, 2, 4 and 8 threads give 8, 5, 3 and 2.
    const double rounds = 1.0 + double((7 + threads - 1) / threads);
    state.counters["uber_ms"] = benchmark::Counter(uberTime * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["one_ms"] = benchmark::Counter(oneTime * 1e3, benchmark::Counter::kAvgIterations);
    // Meets the goal at 1.25 or less. With 2 threads and 10 ms for one pipeline the base is 50 ms,
    // so 60 ms for the ubershader gives 1.2.
    state.counters["ratio_to_goal_base"] = oneTime > 0.0 ? uberTime / (rounds * oneTime) : 0.0;
}
BENCHMARK(BM_UberPipelinesOnThreadsBesideOneCreation)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

} // namespace
