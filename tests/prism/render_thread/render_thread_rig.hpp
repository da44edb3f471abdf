// What the render thread borrows, built in the host's order: uploaders,
// workers, shader library and raster shader cache, texture cache, the two
// rings and the shared queue resources; then the render thread's set-up. And
// hand-built workloads: one framebuffer pair of 320 native pixels whose only
// call fills a rectangle, drawn in a given number of lines.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_present_queue.hpp"
#include "prism/prism_render_thread.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_shared_queue_resources.hpp"
#include "prism/prism_texture_cache.hpp"
#include "prism/prism_workload_queue.hpp"
#include "prism_shader_library.hpp"
#include "raster_environment.hpp"

namespace render_thread_test {

using Prism::FixedRect;

constexpr std::uint32_t NativeWidth = 320;
constexpr std::uint32_t ColorAddress = 0x100000;
constexpr std::uint32_t DepthAddress = 0x200000;
constexpr std::uint32_t FillColor = 0x336699FFu;
// The fill's rectangle in 10.2 fixed point.
const FixedRect FillRect(8 * 4, 20 * 4, 100 * 4, 60 * 4);

// (0 − 0) × 0 + shade for both cycles.
constexpr std::uint32_t ShadeCCL = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u;
constexpr std::uint32_t ShadeCCH = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (4u << 15) | (7u << 12) |
                                   (4u << 9) | (4u << 6) | (7u << 3) | 4u;
constexpr std::uint32_t FillMode = 3u << 20;

struct RenderThreadRig {
    rhi::RenderDevice* device = nullptr;
    std::unique_ptr<Prism::BufferUploader> uploaders[3];
    std::unique_ptr<Prism::BufferUploader> drawUploader;
    std::unique_ptr<Prism::RenderWorker> framebufferWorker;
    std::unique_ptr<Prism::RenderWorker> textureWorker;
    std::unique_ptr<Prism::RenderWorker> copyWorker;
    std::unique_ptr<Prism::RenderWorker> workloadWorker;
    // The raster shaders, or only the shader library for rigs whose
    // workloads draw nothing but fills.
    fbr_test::SharedRasterEnvironment environment;
    std::unique_ptr<Prism::ShaderLibrary> plainLibrary;
    Prism::ShaderLibrary* library = nullptr;
    std::unique_ptr<Prism::TextureCache> textureCache;
    std::unique_ptr<Prism::WorkloadQueue> workloads;
    std::unique_ptr<Prism::PresentQueue> presents;
    std::unique_ptr<Prism::SharedQueueResources> shared;
    std::unique_ptr<Prism::RenderThread> thread;

    // Builds everything; `configure` runs on the shared resources before the
    // thread starts. The present ring runs (its thread is the test). With
    // raster shaders, the targets have `sampleCount` samples per pixel.
    template <class Configure>
    void open(rhi::RenderInterface* renderInterface, rhi::RenderDevice* renderDevice, Configure configure,
              bool rasterShaders = true, std::uint32_t sampleCount = 1) {
        device = renderDevice;
        for (auto& uploader : uploaders) {
            uploader = std::make_unique<Prism::BufferUploader>(device);
        }
        drawUploader = std::make_unique<Prism::BufferUploader>(device);
        framebufferWorker =
            std::make_unique<Prism::RenderWorker>(device, "Framebuffer Graphics", rhi::RenderCommandListType::DIRECT);
        textureWorker =
            std::make_unique<Prism::RenderWorker>(device, "Texture Direct", rhi::RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<Prism::RenderWorker>(device, "Texture Copy", rhi::RenderCommandListType::COPY);
        workloadWorker =
            std::make_unique<Prism::RenderWorker>(device, "Workload Graphics", rhi::RenderCommandListType::DIRECT);
        if (rasterShaders) {
            environment = fbr_test::sharedRasterEnvironment(renderInterface, device, sampleCount);
            library = environment->library();
        } else {
            plainLibrary = std::make_unique<Prism::ShaderLibrary>(false, false);
            plainLibrary->setupCommonShaders(renderInterface, device);
            plainLibrary->setupMultisamplingShaders(renderInterface, device, rhi::RenderMultisampling());
            library = plainLibrary.get();
        }
        textureCache = std::make_unique<Prism::TextureCache>(textureWorker.get(), copyWorker.get(), 1, library);
        workloads = std::make_unique<Prism::WorkloadQueue>();
        presents = std::make_unique<Prism::PresentQueue>();
        presents->running = true;
        shared = std::make_unique<Prism::SharedQueueResources>();
        {
            std::lock_guard<std::mutex> lock(shared->configurationMutex);
            shared->userConfig.resolution = Prism::UserConfiguration::Resolution::Original;
            shared->userConfig.refreshRate = Prism::UserConfiguration::RefreshRate::Original;
            shared->userConfig.idleWorkActive = false;
            shared->swapChainWidth = 640;
            shared->swapChainHeight = 480;
            shared->swapChainSizeChanged = true;
            if (environment != nullptr) {
                shared->renderTargetManager.setMultisampling(environment->multisampling());
            }
            configure(*shared);
        }
        thread = std::make_unique<Prism::RenderThread>(*workloads);
        Prism::RenderThread::External ext;
        ext.device = device;
        ext.worker = workloadWorker.get();
        for (int i = 0; i < 3; i++) {
            ext.uploaders[i] = uploaders[i].get();
        }
        ext.presentQueue = presents.get();
        ext.sharedResources = shared.get();
        ext.rasterShaderCache = environment != nullptr ? environment->cache() : nullptr;
        ext.textureCache = textureCache.get();
        ext.shaderLibrary = library;
        ext.graphicsAPI = Prism::UserConfiguration::GraphicsAPI::Vulkan;
        // Frame counts here follow the plan, not this machine's speed.
        thread->skipFramesForTime = false;
        thread->setup(ext);
    }

    // Adds a pair whose fill covers `lines` lines at `colorAddress`.
    static void addFillPair(Prism::Workload& w, std::uint32_t colorAddress, std::uint32_t lines) {
        w.addFramebufferPair(colorAddress, 0, 3, NativeWidth, DepthAddress);
        Prism::FramebufferPair& pair = w.currentFramebufferPair();
        const FixedRect whole(0, 0, NativeWidth * 4, std::int32_t(lines) * 4);
        pair.drawColorRect = whole;
        Prism::Projection& fills = pair.projections[pair.changeProjection(0, Prism::Projection::Type::Rectangle)];
        fills.scissorRect = whole;
        Prism::GameCall& fill = Prism::growCountedVector(fills.gameCalls, fills.gameCallCount);
        fill = Prism::GameCall();
        fill.callDesc.callIndex = w.gameCallCount++;
        fill.callDesc.scissorRect = whole;
        fill.callDesc.combine = {ShadeCCL, ShadeCCH};
        fill.callDesc.otherMode = {0, FillMode};
        fill.shaderDesc = {ShadeCCL, ShadeCCH, 0, FillMode, 0};
        fill.callDesc.rect = FillRect;
        fill.callDesc.fillColor = FillColor;
        pair.gameCallCount = 1;
        w.drawData.rdpParams.emplace_back();
        std::memset(&w.drawData.rdpParams.back(), 0, sizeof(interop::RDPParams));
        w.drawData.renderParams.push_back({ShadeCCL, ShadeCCH, 0, FillMode, 0});
    }

    // Fills the workload at the write cursor: one pair whose fill covers
    // `lines` lines of a `videoHeight`-line picture, then whatever `edit`
    // adds; uploads its draw data and advances the ring.
    void queue(std::uint64_t id, std::uint64_t presentId, std::uint32_t lines, std::uint32_t videoHeight,
               std::uint32_t gameRate, bool paused = false, std::uint32_t colorAddress = ColorAddress,
               const std::function<void(Prism::Workload&)>& edit = {}) {
        Prism::Workload& w = workloads->writeSlot();
        w.begin(id);
        w.workloadId = id;
        w.presentId = presentId;
        w.gameRate = gameRate;
        w.paused = paused ? 1 : 0;
        w.viFbSize.x = NativeWidth;
        w.viFbSize.y = videoHeight;
        addFillPair(w, colorAddress, lines);
        if (edit) {
            edit(w);
        }

        w.resetDrawDataRanges();
        w.updateDrawDataRanges();
        w.uploadDrawData(framebufferWorker.get(), drawUploader.get());
        {
            Prism::RenderWorkerExecution execution(framebufferWorker.get());
            drawUploader->commandListBeforeBarriers(framebufferWorker.get());
            drawUploader->commandListCopyResources(framebufferWorker.get());
            drawUploader->commandListAfterBarriers(framebufferWorker.get());
            drawUploader->wait();
        }
        workloads->advanceToNextWorkload();
    }

    // The present side's part: present `id` was shown.
    void presented(std::uint64_t id) { presents->notifyPresentId(id); }

    // Waits until the workload's first frame was rendered, then until the
    // render thread is between workloads.
    void waitRendered(std::uint64_t id) {
        workloads->waitForWorkloadId(id);
        workloads->waitForIdle();
    }

    void close() {
        if (thread != nullptr) {
            Prism::stopFrameThreads({thread.get()});
        }
        presents->running = false;
        thread.reset();
        workloads.reset();
        presents.reset();
        for (auto& uploader : uploaders) {
            uploader.reset();
        }
        drawUploader.reset();
        shared.reset();
        textureCache.reset();
        environment.reset();
        plainLibrary.reset();
        workloadWorker.reset();
        copyWorker.reset();
        textureWorker.reset();
        framebufferWorker.reset();
    }
};

}  // namespace render_thread_test
