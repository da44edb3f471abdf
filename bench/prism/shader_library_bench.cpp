// The shader library's passes beside the render interface's own operations on
// the same data, timed on the GPU with timestamps in one command list:
//   textureResolve of a 4-sample 1280x720 RGBA8 target beside resolveTexture
//   of the same target (goal: at most 1.5 times);
//   boxFilter 2x of 2560x1440 RGBA16 and the video-interface pass into
//   1920x1080 B8G8R8A8, each beside copyTexture of the same bytes (goal: at
//   most 2 times).
// Each benchmark reports both times in nanoseconds per run and their ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "prism_shader_library.hpp"
#include "rhi/rhi_builders.h"

using namespace rhi;

namespace {

// One instance serves all three benchmarks. It has a single list, fence and query pool, so a
// recording must be finished with submitAndWait before the next one begins.
struct Gpu {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderQueryPool> queries;
    std::unique_ptr<Prism::ShaderLibrary> library;

    // Stops at the first object that can't be created. Device is then still null, which is what
    // the benchmarks test before they touch anything else here.
    bool setUp() {
        renderInterface = CreateVulkanInterface(nullptr);
        if (renderInterface == nullptr) {
            return false;
        }
        device = renderInterface->createDevice("");
        if (device == nullptr) {
            return false;
        }
        // A direct queue, because the same list carries draws, a compute dispatch, resolves and
        // copies.
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = device->createCommandFence();
        // Two timestamps for each of the two passes that measure records.
        queries = device->createQueryPool(4);
        library = std::make_unique<Prism::ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        RenderMultisampling four;
        // Must equal the sample count of the target that the resolve benchmark creates, since the
        // multisampling pipelines are built for it.
        four.sampleCount = 4;
        library->setupMultisamplingShaders(renderInterface.get(), device.get(), four);
        return true;
    }

    // Closes the list, submits it and blocks until the GPU has finished. Only after that may the
    // timestamps be read, the list be recorded again or the textures it used be destroyed.
    void submitAndWait() {
        list->end();
        const RenderCommandList *lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
    }

    // Callers name only the new layout. The barrier covers all stages, so work recorded after it
    // waits for the work before it, and passes sharing a texture don't overlap there.
    void toLayout(RenderTexture *texture, RenderTextureLayout layout) {
        const RenderTextureBarrier barrier = {texture, layout};
        list->barriers(RenderBarrierStage::ALL, nullptr, 0, &barrier, 1);
    }

    // Runs the list recorded by `library` then `reference` between timestamps
    // and adds both times to the counters.
    template <typename Library, typename Reference>
    void measure(benchmark::State &state, Library &&libraryWork, Reference &&referenceWork) {
        double libraryTime = 0.0;
        double referenceTime = 0.0;
        // The time the framework itself reports also includes recording, submission and the wait;
        // the GPU's share is only in the counters set below.
        for (auto _ : state) {
            list->begin();
            // Queries have to be reset before they can be written again, so this comes first in
            // every recording.
            list->resetQueryPool(queries.get(), 0, 4);
            list->writeTimestamp(queries.get(), 0);
            libraryWork();
            list->writeTimestamp(queries.get(), 1);
            // A second stamp right after the first pass's end gives the reference its own start.
            // Barriers recorded inside either callback count towards that callback's pass.
            list->writeTimestamp(queries.get(), 2);
            referenceWork();
            list->writeTimestamp(queries.get(), 3);
            submitAndWait();
            // Fetches the values for getResults; the fence wait above ensures that all four have
            // been written.
            queries->queryResults();
            const uint64_t *t = queries->getResults();
            // Subtracting as integers first keeps the small difference exact, where large stamps
            // turned into doubles could lose low bits. Stamps of 1000, 4000, 4010 and 6010 add
            // 3000 to the library and 2000 to the reference.
            libraryTime += double(t[1] - t[0]);
            referenceTime += double(t[3] - t[2]);
        }
        // The sums are divided by the iteration count when reported.
        state.counters["library_ns"] = benchmark::Counter(libraryTime, benchmark::Counter::kAvgIterations);
        state.counters["rhi_ns"] = benchmark::Counter(referenceTime, benchmark::Counter::kAvgIterations);
        // A ratio of the sums, not a mean of per-iteration ratios, so long iterations weigh more:
        // 3000 against 2000 gives 1.5. A reference time of zero gives 0 instead of a division by
        // zero.
        state.counters["ratio"] = referenceTime > 0.0 ? libraryTime / referenceTime : 0.0;
    }
};

Gpu &gpu() {
    // Set up once, on first use, and never deleted, so no GPU object is torn down during static
    // destruction. A failed setup is kept too: later benchmarks skip without trying again.
    static Gpu *shared = [] {
        auto *created = new Gpu();
        if (!created->setUp()) {
            created->device.reset();
        }
        return created;
    }();
    return *shared;
}

std::unique_ptr<RenderTexture> makeTexture(RenderDevice *device, uint32_t width, uint32_t height, RenderFormat format, uint32_t flags,
                                           uint32_t samples = 1) {
    RenderTextureDesc desc = RenderTextureDesc::Texture2D(width, height, 1, format, flags);
    desc.multisampling.sampleCount = samples;
    return device->createTexture(desc);
}

std::unique_ptr<RenderFramebuffer> makeFramebuffer(RenderDevice *device, RenderTexture *color) {
    // The description only points at this array, so it must live until createFramebuffer returns.
    // Callers declare the texture before the framebuffer, which is therefore destroyed first.
    const RenderTexture *colors[] = {color};
    RenderFramebufferDesc desc;
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = 1;
    return device->createFramebuffer(desc);
}

// Expects the target's framebuffer to be bound already, with width and height equal to its size.
void drawFullScreen(RenderCommandList *list, const Prism::ShaderRecord &record, uint32_t width, uint32_t height, RenderDescriptorSet *set,
                    const void *constants) {
    list->setPipeline(record.pipeline.get());
    list->setGraphicsPipelineLayout(record.pipelineLayout.get());
    list->setGraphicsDescriptorSet(set, 0);
    // No size is passed, so the caller's struct must match the push constants that the record's
    // pipeline layout declares.
    list->setGraphicsPushConstants(0, constants);
    const RenderViewport viewport = {0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    list->setViewports(&viewport, 1);
    const RenderRect scissor = {0, 0, int32_t(width), int32_t(height)};
    list->setScissors(&scissor, 1);
    list->setVertexBuffers(0, nullptr, 0, nullptr);
    // Three vertices without any vertex buffer: the vertex shader has to derive the positions of
    // the one covering triangle from the vertex index.
    list->drawInstanced(3, 1, 0, 0);
}

void BM_TextureResolve4xBesideHardwareResolve(benchmark::State &state) {
    Gpu &g = gpu();
    if (g.device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    constexpr uint32_t W = 1280, H = 720;
    RenderDevice *device = g.device.get();
    auto multisampled = makeTexture(device, W, H, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, 4);
    auto drawn = makeTexture(device, W, H, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    auto resolved = makeTexture(device, W, H, RenderFormat::R8G8B8A8_UNORM, 0);
    auto multisampledFramebuffer = makeFramebuffer(device, multisampled.get());
    auto drawnFramebuffer = makeFramebuffer(device, drawn.get());
    RenderDescriptorSetBase set;
    set.begin();
    set.addTexture(1);
    set.end();
    set.create(device);
    // The layout named here must be the one the texture is in when the draw runs, so the library
    // callback moves it to SHADER_READ first.
    set.descriptorSet->setTexture(0, multisampled.get(), RenderTextureLayout::SHADER_READ);
    // Fills the source once, in a submission of its own, so that both passes resolve defined
    // colours and the clear stays outside the timestamps.
    g.list->begin();
    g.toLayout(multisampled.get(), RenderTextureLayout::COLOR_WRITE);
    g.list->setFramebuffer(multisampledFramebuffer.get());
    g.list->clearColor(0, {0.25f, 0.5f, 0.75f, 1.0f});
    g.list->setFramebuffer(nullptr);
    g.submitAndWait();
    const struct {
        float uvScroll[2], uvScale[2];
    } constants = {{0.0f, 0.0f}, {float(W), float(H)}};
    g.measure(
        state,
        [&] {
            // From the second iteration on, this brings the source back from RESOLVE_SOURCE, where
            // the reference pass left it.
            g.toLayout(multisampled.get(), RenderTextureLayout::SHADER_READ);
            g.toLayout(drawn.get(), RenderTextureLayout::COLOR_WRITE);
            g.list->setFramebuffer(drawnFramebuffer.get());
            drawFullScreen(g.list.get(), g.library->textureResolve, W, H, set.descriptorSet.get(), &constants);
            g.list->setFramebuffer(nullptr);
        },
        [&] {
            g.toLayout(multisampled.get(), RenderTextureLayout::RESOLVE_SOURCE);
            g.toLayout(resolved.get(), RenderTextureLayout::RESOLVE_DEST);
            g.list->resolveTexture(resolved.get(), multisampled.get());
        });
}
// The iteration count is fixed, so the number of samples behind the counters doesn't depend on how
// long the CPU side takes.
BENCHMARK(BM_TextureResolve4xBesideHardwareResolve)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BoxFilter2xBesideCopy(benchmark::State &state) {
    Gpu &g = gpu();
    if (g.device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    constexpr uint32_t W = 2560, H = 1440;
    RenderDevice *device = g.device.get();
    auto input = makeTexture(device, W, H, RenderFormat::R16G16B16A16_UNORM, 0);
    auto output = makeTexture(device, W / 2, H / 2, RenderFormat::R16G16B16A16_UNORM, RenderTextureFlag::STORAGE);
    // Full size like the input: the reference moves the 2560 x 1440 x 8 = 29,491,200 bytes that
    // the filter has to read, not the quarter of that which it writes.
    auto copy = makeTexture(device, W, H, RenderFormat::R16G16B16A16_UNORM, 0);
    RenderDescriptorSetBase set;
    set.begin();
    set.addTexture(1);
    set.addReadWriteTexture(2);
    set.end();
    set.create(device);
    // Slots count from 0 in the order of the add calls, while the add calls themselves are given
    // the binding numbers 1 and 2.
    set.descriptorSet->setTexture(0, input.get(), RenderTextureLayout::SHADER_READ);
    set.descriptorSet->setTexture(1, output.get(), RenderTextureLayout::GENERAL);
    const struct {
        int32_t resolution[2], scale[2], misalignment[2];
    } constants = {{int32_t(W), int32_t(H)}, {2, 2}, {0, 0}};
    g.measure(
        state,
        [&] {
            g.toLayout(input.get(), RenderTextureLayout::SHADER_READ);
            g.toLayout(output.get(), RenderTextureLayout::GENERAL);
            g.list->setPipeline(g.library->boxFilter.pipeline.get());
            g.list->setComputePipelineLayout(g.library->boxFilter.pipelineLayout.get());
            g.list->setComputeDescriptorSet(set.descriptorSet.get(), 0);
            g.list->setComputePushConstants(0, &constants);
            // The output is 1280 x 720, so with groups of 8 x 8 texels this is 160 x 90 groups.
            // Both sides divide evenly; a size that didn't would lose its last texels to the
            // rounding down.
            g.list->dispatch(W / 2 / 8, H / 2 / 8, 1);
        },
        [&] {
            g.toLayout(input.get(), RenderTextureLayout::COPY_SOURCE);
            g.toLayout(copy.get(), RenderTextureLayout::COPY_DEST);
            g.list->copyTexture(copy.get(), input.get());
        });
}
BENCHMARK(BM_BoxFilter2xBesideCopy)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_VideoInterfaceBesideCopy(benchmark::State &state) {
    Gpu &g = gpu();
    if (g.device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    constexpr uint32_t W = 1920, H = 1080;
    RenderDevice *device = g.device.get();
    auto source = makeTexture(device, 640, 480, RenderFormat::R8G8B8A8_UNORM, 0);
    auto target = makeTexture(device, W, H, RenderFormat::B8G8R8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    auto copy = makeTexture(device, W, H, RenderFormat::B8G8R8A8_UNORM, 0);
    auto framebuffer = makeFramebuffer(device, target.get());
    RenderDescriptorSetBase set;
    set.begin();
    set.addTexture(1);
    // A named local because addImmutableSampler takes the address of the pointer; it stays alive
    // past set.create.
    const RenderSampler *sampler = g.library->samplerLibrary.linear.borderBorder.get();
    set.addImmutableSampler(2, &sampler);
    set.end();
    set.create(device);
    set.descriptorSet->setTexture(0, source.get(), RenderTextureLayout::SHADER_READ);
    const struct {
        float videoResolution[2], textureResolution[2], gamma;
    } constants = {{640.0f, 480.0f}, {640.0f, 480.0f}, 0.45454544f};
    g.measure(
        state,
        [&] {
            g.toLayout(source.get(), RenderTextureLayout::SHADER_READ);
            g.toLayout(target.get(), RenderTextureLayout::COLOR_WRITE);
            g.list->setFramebuffer(framebuffer.get());
            // Stretches the 640 x 480 source over the whole target, 3 times in width and 2.25
            // times in height.
            drawFullScreen(g.list.get(), g.library->videoInterfaceLinear, W, H, set.descriptorSet.get(), &constants);
            g.list->setFramebuffer(nullptr);
        },
        [&] {
            // Copies the target that the library pass has just drawn, so the reference moves as
            // many bytes as that pass wrote: 1920 x 1080 x 4 = 8,294,400.
            g.toLayout(target.get(), RenderTextureLayout::COPY_SOURCE);
            g.toLayout(copy.get(), RenderTextureLayout::COPY_DEST);
            g.list->copyTexture(copy.get(), target.get());
        });
}
BENCHMARK(BM_VideoInterfaceBesideCopy)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
