// The "Prism Present" thread on lavapipe in an SDL window on the virtual
// display: present ids and the ring's barrier, skipped presents, and the stop
// of the frame threads while presents are pending and the present thread
// waits for a workload id (each stop in a child process with a bounded life).
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <chrono>
#include <memory>
#include <thread>

#include "prism/prism_present_queue.hpp"
#include "prism/prism_present_thread.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_shared_queue_resources.hpp"
#include "prism/prism_workload_queue.hpp"
#include "prism_shader_library.hpp"
#include "rhi_test_device.hpp"
#include "support/process.hpp"
#include "support/virtual_display.hpp"

namespace {

// Everything the present thread borrows, built in the host's order and torn
// down in its order after the threads stopped.
struct PresentRig {
    SDL_Window* window = nullptr;
    std::unique_ptr<rhi::RenderInterface> renderInterface;
    std::unique_ptr<rhi::RenderDevice> device;
    std::unique_ptr<Prism::RenderWorker> presentWorker;
    std::unique_ptr<Prism::ShaderLibrary> library;
    std::unique_ptr<rhi::RenderCommandQueue> swapChainQueue;
    std::unique_ptr<rhi::RenderSwapChain> swapChain;
    std::unique_ptr<Prism::WorkloadQueue> workloads;
    std::unique_ptr<Prism::PresentQueue> presents;
    std::unique_ptr<Prism::SharedQueueResources> shared;
    std::unique_ptr<Prism::PresentThread> thread;

    bool open() {
        setenv("SDL_VIDEODRIVER", "x11", 1);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            return false;
        }
        window = SDL_CreateWindow("present", 0, 0, 320, 240, SDL_WINDOW_VULKAN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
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
        presentWorker = std::make_unique<Prism::RenderWorker>(device.get(), "Present Graphics",
                                                              rhi::RenderCommandListType::DIRECT);
        library = std::make_unique<Prism::ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        rhi::RenderSwapChainDesc desc;
        desc.window = window;
        desc.format = rhi::RenderFormat::B8G8R8A8_UNORM;
        desc.textureCount = 2;
        swapChain = presentWorker->commandQueue->createSwapChain(desc);
        workloads = std::make_unique<Prism::WorkloadQueue>();
        presents = std::make_unique<Prism::PresentQueue>();
        shared = std::make_unique<Prism::SharedQueueResources>();
        thread = std::make_unique<Prism::PresentThread>();
        Prism::PresentThread::External ext;
        ext.device = device.get();
        ext.swapChain = swapChain.get();
        ext.presentWorker = presentWorker.get();
        ext.workloadQueue = workloads.get();
        ext.presentQueue = presents.get();
        ext.sharedResources = shared.get();
        ext.shaderLibrary = library.get();
        thread->setup(ext);
        return true;
    }

    // Queues a blank present (the VI shows nothing) for a workload.
    void queue(std::uint64_t id, std::uint64_t workloadId) {
        Prism::Present& slot = presents->writeSlot();
        slot = Prism::Present();
        slot.id = id;
        slot.workloadId = workloadId;
        presents->advanceToNextPresent();
    }

    std::uint64_t presentedId() {
        std::lock_guard<std::mutex> lock(presents->presentedIdMutex);
        return presents->presentedId;
    }

    void close() {
        thread.reset();
        shared.reset();
        presents.reset();
        workloads.reset();
        swapChain.reset();
        swapChainQueue.reset();
        library.reset();
        presentWorker.reset();
        device.reset();
        renderInterface.reset();
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
        const std::string messages = rhi_test::takeValidationMessages();
        if (!messages.empty()) {
            std::printf("validation messages:\n%s", messages.c_str());
        }
        CHILD_CHECK(messages.empty());
    }
};

// A stand-in for the workload side: its render thread waits for a present
// id, as the real one does before each workload.
class StandInRenderSide final : public Prism::FrameThreadSide {
public:
    StandInRenderSide(Prism::WorkloadQueue& workloads, Prism::PresentQueue& presents, std::uint64_t presentId)
        : workloads_(workloads), presents_(presents) {
        workloads_.running = true;
        thread_ = std::thread([this, presentId] { presents_.waitForPresentId(presentId, &workloads_.running); });
    }
    void requestStop() override {
        {
            std::lock_guard<std::mutex> lock(workloads_.workloadIdMutex);
            workloads_.running = false;
        }
        workloads_.workloadIdCondition.notify_all();
        {
            std::lock_guard<std::mutex> lock(presents_.presentedIdMutex);
        }
        presents_.presentedIdCondition.notify_all();
    }
    void join() override { thread_.join(); }

private:
    Prism::WorkloadQueue& workloads_;
    Prism::PresentQueue& presents_;
    std::thread thread_;
};

class PresentThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rhi_test::validationLogPath();
        test_support::VirtualDisplay::shared(640, 480);
    }
};

// Presents whose workloads were rendered are shown in order: each publishes
// its id, and the barrier follows every present taken.
TEST_F(PresentThreadTest, PublishesPresentIdsInOrder) {
    test_support::expect_child_ok([] {
        alarm(120);
        PresentRig rig;
        CHILD_CHECK(rig.open());
        // No render side: waits for workload ids return at once.
        for (std::uint64_t id = 1; id <= 6; id++) {
            rig.queue(id, id);
            rig.presents->waitForPresentId(id);
            CHILD_CHECK(rig.presentedId() >= id);
        }
        rig.presents->waitForIdle();
        Prism::stopFrameThreads({rig.thread.get()});
        CHILD_CHECK_EQ(rig.presentedId(), 6u);
        {
            std::lock_guard<std::mutex> lock(rig.presents->cursorMutex);
            CHILD_CHECK_EQ(rig.presents->readCursor, rig.presents->writeCursor);
        }
        rig.close();
    });
}

// The host's end, repeated: the present thread waits for a workload the
// render side never renders, with presents pending behind it, and the render
// side waits for a present id. Stopping both sides together ends every
// thread before any object goes.
TEST_F(PresentThreadTest, StopWithPresentsPendingEndsEveryThread) {
    test_support::expect_child_ok([] {
        alarm(240);
        for (int round = 0; round < 5; round++) {
            PresentRig rig;
            CHILD_CHECK(rig.open());
            StandInRenderSide renderSide(*rig.workloads, *rig.presents, 1000);
            // The ring holds three slots before the barrier: the one being
            // presented and two pending.
            rig.queue(1, 7);
            rig.queue(2, 8);
            Prism::stopFrameThreads({&renderSide, rig.thread.get()});
            CHILD_CHECK_EQ(rig.presentedId(), 0u);
            rig.close();
        }
    });
}

// Stopping the present side alone also ends its wait for a workload id.
TEST_F(PresentThreadTest, PresentSideStopEndsItsWorkloadWait) {
    test_support::expect_child_ok([] {
        alarm(120);
        PresentRig rig;
        CHILD_CHECK(rig.open());
        rig.workloads->running = true;  // a render side that never renders
        rig.queue(1, 5);
        Prism::stopFrameThreads({rig.thread.get()});
        CHILD_CHECK_EQ(rig.presentedId(), 0u);
        rig.close();
    });
}

}  // namespace
