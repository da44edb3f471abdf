// The menu rectangles' render scope beside the frame's recording: the scope's
// CPU work for 2,000 tagged rectangles in both workloads against the
// framebuffer renderer's recording of the same workload's draw calls (its
// add, end, set-up and framebuffer recording, as the render thread makes
// them), both in every iteration, in CPU time of the thread: at most 0.5
// times (the "ratio" counter, the scope's end and its wait for the upload
// included; "opening_ratio" without them).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <memory>
#include <vector>

#include "kesvara/menu_sprite_match.hpp"
#include "kesvara/menu_sprite_render.hpp"
#include "kesvara/menu_sprite_runtime.hpp"
#include "prism/interop.hpp"
#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_framebuffer_renderer.hpp"
#include "prism/prism_game_frame.hpp"
#include "prism/prism_render_target.hpp"
#include "prism/prism_render_target_manager.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_texture_cache.hpp"
#include "prism/prism_workload_queue.hpp"
#include "raster_environment.hpp"
#include "rhi/rhi.h"
#include "src/tracking/menu_rect_workload.hpp"

namespace {

// The calling thread's CPU time: the scope's opening may wait for its
// uploader's thread, and the machine may be loaded; neither is CPU work.
struct ThreadCpuClock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ThreadCpuClock>;
    // The seconds are widened to 64 bits before the multiplication: 2 s and 5 ns become
    // 2,000,000,005. The clock belongs to the calling thread, so only differences between readings
    // on one thread mean anything.
    static time_point now() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec));
    }
};

// --- the render scope ----------------------------------------------------------------

constexpr std::uint32_t scope_width = 320;
constexpr std::uint32_t scope_height = 240;

// Holds everything both measurements need. The constructor prepares two consecutive workloads,
// slot 0 as the previous frame and slot 1 as the current one; record() and open_scope() then work
// on slot 1 again and again without rebuilding it.
struct Scope {
    Scope() {
        // A device of its own, without the tests' validation layer, which
        // would weigh on the recording alone.
        renderInterface = rhi::CreateVulkanInterface(nullptr);
        ownDevice = renderInterface ? renderInterface->createDevice("") : nullptr;
        device = ownDevice.get();
        // Leaves the remaining pointers null. scope() checks `device` and hands out no such
        // instance, so the methods need no checks of their own.
        if (device == nullptr) return;
        environment = std::make_unique<fbr_test::RasterEnvironment>(renderInterface.get(), device);
        worker = std::make_unique<Prism::RenderWorker>(device, "Workload Graphics", rhi::RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<Prism::RenderWorker>(device, "Texture Copy", rhi::RenderCommandListType::COPY);
        textureCache =
            std::make_unique<Prism::TextureCache>(worker.get(), copyWorker.get(), 1, environment->library());
        drawUploader = std::make_unique<Prism::BufferUploader>(device);
        tileUploader = std::make_unique<Prism::BufferUploader>(device);
        // Borrowed pointers to the two uploaders that record() fills; recordSetup receives both.
        uploaders = {drawUploader.get(), tileUploader.get()};
        renderer = std::make_unique<Prism::FramebufferRenderer>(
            worker.get(), false, Prism::UserConfiguration::GraphicsAPI::Vulkan, environment->library());
        queue = std::make_unique<Prism::WorkloadQueue>();
        // In quarter pixels: 320 by 240 becomes 1280 by 960.
        const Prism::FixedRect whole(0, 0, scope_width * 4, scope_height * 4);
        // Both slots get the same 2,000 tags, i + 1, but slot 1 is shifted by one. Rectangle 0 is
        // added at 0 in slot 0 and at 1 in slot 1, so every tag has a counterpart that has moved.
        for (std::uint32_t slot = 0; slot < 2; ++slot) {
            Prism::Workload& w = queue->workloads[slot];
            menu_rect_test::start_workload(w, 100 + slot);
            w.fbPairs[0].drawColorRect = whole;
            Prism::Projection& menu = menu_rect_test::add_projection(w, Prism::Projection::Type::Rectangle);
            menu.scissorRect = whole;
            for (std::uint32_t i = 0; i < 2000; ++i) {
                Prism::GameCall& call = menu_rect_test::add_rectangle(w, menu, i + 1, std::int32_t(i % 300) +
                                                                                          std::int32_t(slot),
                                                                      64.0f + slot);
                const std::uint32_t ccL = call.callDesc.combine.L, ccH = call.callDesc.combine.H;
                const std::uint32_t omL = call.callDesc.otherMode.L, omH = call.callDesc.otherMode.H;
                // The call's shader description and its render parameters carry the same values,
                // and one entry is pushed per call, in call order.
                call.shaderDesc = {ccL, ccH, omL, omH, 0};
                w.drawData.renderParams.push_back({ccL, ccH, omL, omH, 0});
            }
            // Must equal the number of calls added by the loop above.
            w.gameCallCount = 2000;
            auto snapshot = std::make_shared<kesvara::MenuSpriteTaskSnapshot>();
            // Consecutive frame numbers, 7 and 8, within one epoch, so the two workloads follow
            // each other directly.
            snapshot->frame_number = 7 + slot;
            snapshot->epoch = 1;
            snapshot->commands = {{0x100, 1}};
            kesvara::record_menu_workload(&w, snapshot.get(), true);
            // What the State hands over with every workload.
            w.drawData.triPositions.resize(w.drawData.triTexcoords.size() * 2);
            w.drawData.triColors.resize(w.drawData.triTexcoords.size() * 2);
            // One GPU tile for each call tile; createGPUTiles writes into this storage in
            // record().
            w.drawData.gpuTiles.resize(w.drawData.callTiles.size());
        }
        // Workload 1 is the current frame and workload 0 the previous one; the map entry for index
        // 1 points back to index 0, linking the two.
        current.workloads = {1};
        current.frameMap.workloads.resize(4);
        current.frameMap.workloads[1].mapped = true;
        current.frameMap.workloads[1].prevWorkloadIndex = 0;
        previous.workloads = {0};

        Prism::Workload& w = queue->workloads[1];
        // Keeps a raw pointer into gpuTiles. That vector must not be resized from here on, or
        // record() would upload from freed memory.
        tiles[0].data = w.drawData.gpuTiles.data();
        tiles[0].end = w.drawData.gpuTiles.size();
        tiles[0].stride = sizeof(interop::GPUTile);
        tiles[0].bufferFlags = rhi::RenderBufferFlag::STORAGE;
        tiles[0].destination = &w.drawBuffers[Prism::DrawBufferSlot::GPUTiles];
        // Only an output argument the call requires; its value is not used afterwards.
        std::uint32_t misalignment = 0;
        Prism::RenderTarget::computeScaledSize(scope_width, scope_height, {1.0f, 1.0f}, target_width, target_height,
                                               misalignment);
        // Lives to the end of the constructor, so the target set-up and the barriers below fall
        // within this one execution.
        Prism::RenderWorkerExecution execution(worker.get());
        color.setupColor(worker.get(), target_width, target_height);
        depth.setupDepth(worker.get(), target_width, target_height);
        storage.setup(device, {}, &color, &depth);
        // Puts both targets into their writable layouts once. record() issues no barriers for them
        // itself, so it relies on this having been done.
        const rhi::RenderTextureBarrier barriers[2] = {{color.texture.get(), rhi::RenderTextureLayout::COLOR_WRITE},
                                                       {depth.texture.get(), rhi::RenderTextureLayout::DEPTH_WRITE}};
        worker->commandList->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
    }

    // The render thread's steps for the workload's one pair; only the
    // renderer's recording of its calls is timed.
    ThreadCpuClock::duration record() {
        Prism::Workload& w = queue->workloads[1];
        ThreadCpuClock::duration recording{};
        {
            // The block ends this execution before advanceFrame is called below.
            Prism::RenderWorkerExecution execution(worker.get());
            renderer->updateTextureCache(textureCache.get());
            renderer->resetFramebuffers(worker.get(), false, 1.0f, rhi::RenderMultisampling());
            // Has to run before tileUploader's submit, which reads the same gpuTiles through
            // `tiles`.
            renderer->createGPUTiles(w.drawData.callTiles.data(), std::uint32_t(w.drawData.callTiles.size()),
                                     w.drawData.gpuTiles.data(), nullptr, textureCache.get(), 1);
            // The workload is the same on each call, so its ranges are reset before being updated
            // and its data is uploaded anew every time.
            w.resetDrawDataRanges();
            w.updateDrawDataRanges();
            w.uploadDrawData(worker.get(), drawUploader.get());
            tileUploader->submit(worker.get(), tiles);
            Prism::FramebufferRenderer::DrawParams p;
            p.worker = worker.get();
            p.fbStorage = &storage;
            p.workload = &w;
            p.fbPairIndex = 0;
            p.fbWidth = scope_width;
            p.fbHeight = scope_height;
            p.targetWidth = target_width;
            p.targetHeight = target_height;
            p.rasterShaderCache = environment->cache();
            p.resolutionScale = {1.0f, 1.0f};
            p.aspectRatioSource = 4.0f / 3.0f;
            p.aspectRatioTarget = 4.0f / 3.0f;
            p.extendedAspectPercentage = 1.0f;
            p.ubershadersOnly = true;
            // Starts after the texture cache, tile and upload work above, so none of that counts
            // as recording.
            const auto start = ThreadCpuClock::now();
            renderer->addFramebuffer(p);
            renderer->endFramebuffers(worker.get(), &w.drawBuffers, &w.outputBuffers, false);
            renderer->recordSetup(worker.get(), uploaders, nullptr, nullptr, &w.outputBuffers, false);
            renderer->recordFramebuffer(worker.get(), 0);
            // Read before the wait for the uploaders, which is not recording. The wait itself
            // still happens inside the block, while the execution is open.
            recording = ThreadCpuClock::now() - start;
            renderer->waitForUploaders();
            worker->commandList->setFramebuffer(nullptr);
        }
        renderer->advanceFrame(false);
        return recording;
    }

    // The scope from its opening to its end, which waits for its upload;
    // `opening` gets the opening alone.
    ThreadCpuClock::duration open_scope(ThreadCpuClock::duration& opening) {
        // The returned time includes the opening. `opening` is added to, not overwritten, so the
        // caller must start it at zero and can pass the same variable every iteration.
        const auto start = ThreadCpuClock::now();
        {
            kesvara::MenuRectRenderScope open(queue.get(), &queue->workloads[1], &current, &previous, 0.5f,
                                              worker.get());
            opening += ThreadCpuClock::now() - start;
            benchmark::DoNotOptimize(open.uploader());
        }
        // Read after the inner block, so the scope's destructor, with its wait, is counted.
        return ThreadCpuClock::now() - start;
    }

    std::unique_ptr<rhi::RenderInterface> renderInterface;
    std::unique_ptr<rhi::RenderDevice> ownDevice;
    // Alias of ownDevice; null marks an instance that could not be set up.
    rhi::RenderDevice* device = nullptr;
    std::unique_ptr<fbr_test::RasterEnvironment> environment;
    std::unique_ptr<Prism::RenderWorker> worker;
    std::unique_ptr<Prism::RenderWorker> copyWorker;
    std::unique_ptr<Prism::TextureCache> textureCache;
    std::unique_ptr<Prism::BufferUploader> drawUploader;
    std::unique_ptr<Prism::BufferUploader> tileUploader;
    std::vector<Prism::BufferUploader*> uploaders;
    // Starts with one element because the constructor fills tiles[0] in place.
    std::vector<Prism::BufferUploader::Upload> tiles = std::vector<Prism::BufferUploader::Upload>(1);
    std::unique_ptr<Prism::FramebufferRenderer> renderer;
    std::unique_ptr<Prism::WorkloadQueue> queue;
    // The scope is given the addresses of both frames, so they live as long as the fixture.
    Prism::GameFrame current;
    Prism::GameFrame previous;
    std::uint32_t target_width = 0;
    std::uint32_t target_height = 0;
    Prism::RenderTarget color{0x100000, Prism::Framebuffer::Type::Color, rhi::RenderMultisampling(), false};
    Prism::RenderTarget depth{0x200000, Prism::Framebuffer::Type::Depth, rhi::RenderMultisampling(), false};
    Prism::RenderFramebufferStorage storage;
};

Scope* scope() {
    // Created once and never deleted, so no Vulkan teardown runs at exit. A failed instance is
    // kept too, and later calls return null without trying again.
    static Scope* instance = new Scope();
    return instance->device != nullptr ? instance : nullptr;
}

// Both in every iteration, alternating which goes first.
void BM_RenderScopeBesideRecording(benchmark::State& state) {
    Scope* s = scope();
    if (s == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    // An unmeasured first recording, so that first-use costs do not inflate the denominator of the
    // ratio.
    s->record();
    ThreadCpuClock::duration scoped{}, opened{}, recorded{};
    // Flipped every iteration: the scope goes first in the first, the recording in the second.
    // Neither side then always profits from caches the other has warmed.
    bool scope_first = true;
    for (auto _ : state) {
        if (scope_first) scoped += s->open_scope(opened);
        recorded += s->record();
        if (!scope_first) scoped += s->open_scope(opened);
        scope_first = !scope_first;
    }
    const double frames = double(state.iterations());
    // Average microseconds per iteration: 3,000,000 ns over 1,000 iterations gives 3.
    auto us = [&](ThreadCpuClock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / frames;
    };
    state.counters["scope_us"] = us(scoped);
    state.counters["scope_opening_us"] = us(opened);
    state.counters["recording_us"] = us(recorded);
    // Both averages share the same divisor, so this is the ratio of the total times. A scope of 40
    // us beside a recording of 100 us gives 0.4, within the 0.5 allowed.
    state.counters["ratio"] = us(scoped) / us(recorded);
    state.counters["opening_ratio"] = us(opened) / us(recorded);
}

}  // namespace

// The benchmark's own time column covers whole iterations, uploads and waits included; the
// comparison is in the counters.
BENCHMARK(BM_RenderScopeBesideRecording)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
