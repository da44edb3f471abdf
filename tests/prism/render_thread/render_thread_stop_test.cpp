// The frame threads stop together before any of their objects goes: with the
// render thread waiting for a present id, the present thread waiting for a
// workload id and presents pending, or with the render thread waiting for the
// present thread to finish with an interpolation target, stopping both sides
// ends the render, idle and present threads. Each case runs in a child
// process with a bounded life, on lavapipe in a window on the virtual display.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "prism/prism_present_thread.hpp"
#include "render_thread_rig.hpp"
#include "rhi_test_device.hpp"
#include "support/process.hpp"
#include "support/virtual_display.hpp"

namespace {

using namespace render_thread_test;

// The window, its device and the present side beside a render-thread rig.
struct FramePipeline {
    SDL_Window* window = nullptr;
    std::unique_ptr<rhi::RenderInterface> renderInterface;
    std::unique_ptr<rhi::RenderDevice> device;
    std::unique_ptr<Prism::RenderWorker> presentWorker;
    std::unique_ptr<rhi::RenderSwapChain> swapChain;
    RenderThreadRig rig;
    std::unique_ptr<Prism::PresentThread> presentThread;

    // `rasterShaders`: the workloads draw (the framebuffer renderer needs the
    // raster pipeline layout even for fills).
    template <class Configure>
    bool open(Configure configure, bool rasterShaders) {
        setenv("SDL_VIDEODRIVER", "x11", 1);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            return false;
        }
        window = SDL_CreateWindow("frames", 0, 0, 320, 240, SDL_WINDOW_VULKAN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
        if (window == nullptr) {
            return false;
        }
        renderInterface = rhi::CreateVulkanInterface(window);
        if (renderInterface == nullptr) {
            return false;
        }
        device = renderInterface->createDevice("");
        if (device == nullptr) {
            return false;
        }
        presentWorker =
            std::make_unique<Prism::RenderWorker>(device.get(), "Present Graphics", rhi::RenderCommandListType::DIRECT);
        rhi::RenderSwapChainDesc desc;
        desc.window = window;
        desc.format = rhi::RenderFormat::B8G8R8A8_UNORM;
        desc.textureCount = 2;
        swapChain = presentWorker->commandQueue->createSwapChain(desc);
        rig.open(renderInterface.get(), device.get(), configure, rasterShaders);
        presentThread = std::make_unique<Prism::PresentThread>();
        Prism::PresentThread::External ext;
        ext.device = device.get();
        ext.swapChain = swapChain.get();
        ext.presentWorker = presentWorker.get();
        ext.workloadQueue = rig.workloads.get();
        ext.presentQueue = rig.presents.get();
        ext.sharedResources = rig.shared.get();
        ext.shaderLibrary = rig.library;
        presentThread->setup(ext);
        return true;
    }

    // A blank present (the VI shows nothing) for a workload.
    void queuePresent(std::uint64_t id, std::uint64_t workloadId) {
        Prism::Present& slot = rig.presents->writeSlot();
        slot = Prism::Present();
        slot.id = id;
        slot.workloadId = workloadId;
        rig.presents->advanceToNextPresent();
    }

    // Stops both sides together, then destroys in the host's order.
    void stopAndClose() {
        Prism::stopFrameThreads({rig.thread.get(), presentThread.get()});
        presentThread.reset();
        rig.close();
        swapChain.reset();
        presentWorker.reset();
        device.reset();
        renderInterface.reset();
        SDL_DestroyWindow(window);
        SDL_Quit();
        const std::string messages = fbr_test::validationMessagesBesideUnreadInterpolants();
        if (!messages.empty()) {
            std::printf("validation messages:\n%s", messages.c_str());
        }
        CHILD_CHECK(messages.empty());
    }
};

class RenderThreadStopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rhi_test::validationLogPath();
        test_support::VirtualDisplay::shared(640, 480);
    }
};

TEST_F(RenderThreadStopTest, BothSidesWaitingOnEachOtherEndTogether) {
    test_support::expect_child_ok([] {
        alarm(280);
        for (int round = 0; round < 2; round++) {
            FramePipeline pipeline;
            CHILD_CHECK(pipeline.open([](Prism::SharedQueueResources&) {}, false));
            // The render thread waits for present 5, the present thread for
            // workload 7; a second present is pending behind the first.
            pipeline.rig.queue(1, 5, 240, 240, 60);
            pipeline.queuePresent(1, 7);
            pipeline.queuePresent(2, 8);
            pipeline.stopAndClose();
        }
    });
}

TEST_F(RenderThreadStopTest, ARenderThreadWaitingForAnInterpolationTargetEnds) {
    test_support::expect_child_ok([] {
        alarm(280);
        for (int round = 0; round < 1; round++) {
            FramePipeline pipeline;
            CHILD_CHECK(pipeline.open([](Prism::SharedQueueResources& shared) {
                shared.userConfig.refreshRate = Prism::UserConfiguration::RefreshRate::Manual;
                shared.userConfig.refreshRateTarget = 4;
                shared.framebufferManager.get(ColorAddress, 3, NativeWidth, 240)->compatiblePresent = true;
            }, true));
            // Four frames of workload 1 for present 0: three interpolation
            // targets the present thread never shows.
            pipeline.rig.queue(1, 0, 240, 240, 1);
            pipeline.rig.waitRendered(1);
            // Workload 2 belongs to present 1: after its first frame it
            // waits until the present thread is done with target 0 of the
            // previous set, while present 1 is shown.
            pipeline.rig.presented(1);
            pipeline.rig.queue(2, 1, 240, 240, 1);
            pipeline.queuePresent(2, 2);
            pipeline.rig.workloads->waitForWorkloadId(2);
            pipeline.stopAndClose();
        }
    });
}

}  // namespace
