// The "Prism Present" thread: takes each present from the present ring,
// waits until the render thread rendered the first frame of the workload it
// shows, chooses the render target holding the VI's image and presents it
// (and any interpolated frames after it) into the window's swap chain, paced
// to the target rate. It owns the swap chain's life: resizes and the display
// rate, published through the shared queue resources.
//
// Stopping: the frame threads stop together (stopFrameThreads) before any of
// their objects goes, so that no thread waits on, or calls into, a queue that
// is already destroyed.
#pragma once

#include <atomic>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "prism/prism_common.hpp"
#include "prism/prism_framebuffer.hpp"
#include "prism/prism_framebuffer_changes.hpp"
#include "prism/prism_user_configuration.hpp"
#include "prism/prism_vi.hpp"
#include "rhi/rhi.h"

namespace Prism {

class ApplicationWindow;
class FramebufferGPU;
class Inspector;
class PresentQueue;
class RenderWorker;
class SharedQueueResources;
class VIRenderer;
class WorkloadQueue;
struct Present;
struct RenderTarget;
struct ShaderLibrary;

// The draw hook an embedding program may install; nothing in this system
// does.
using RenderHookInit = void (*)(rhi::RenderInterface*, rhi::RenderDevice*);
using RenderHookDraw = void (*)(rhi::RenderCommandList*, rhi::RenderFramebuffer*);
using RenderHookDeinit = void (*)();
void SetRenderHooks(RenderHookInit init, RenderHookDraw draw, RenderHookDeinit deinit);
RenderHookInit GetRenderHookInit();
RenderHookDraw GetRenderHookDraw();
RenderHookDeinit GetRenderHookDeinit();

// One side of the frame pipeline's threads (the present thread here; the
// render and idle threads of the workload side join the same stop).
class FrameThreadSide {
public:
    // Clears the side's running flag and wakes every wait its threads may
    // sit in, including its waits on the other side's conditions. Returns
    // without waiting.
    virtual void requestStop() = 0;
    // Joins the side's threads; called only after every side was asked to
    // stop.
    virtual void join() = 0;

protected:
    ~FrameThreadSide() = default;
};

class PresentThread final : public FrameThreadSide {
public:
    struct External {
        ApplicationWindow* window = nullptr;
        rhi::RenderDevice* device = nullptr;
        rhi::RenderSwapChain* swapChain = nullptr;
        RenderWorker* presentWorker = nullptr;
        WorkloadQueue* workloadQueue = nullptr;
        PresentQueue* presentQueue = nullptr;
        SharedQueueResources* sharedResources = nullptr;
        const ShaderLibrary* shaderLibrary = nullptr;
    };

    PresentThread();
    // Stops the thread when stopFrameThreads has not.
    ~PresentThread();
    PresentThread(const PresentThread&) = delete;
    PresentThread& operator=(const PresentThread&) = delete;

    // Copies the pointers, creates the VI renderer, sets the ring's running
    // flag and starts the thread.
    void setup(const External& ext);

    // Clears the ring's running flag and wakes every wait of this side: the
    // cursor and present-id conditions, the interpolation condition and the
    // workload ring's id condition (the thread may wait there).
    void requestStop() override;
    void join() override;

    // Developer switch: always show the image rebuilt from the RDRAM bytes.
    std::atomic<bool> presentFromRDRAM{false};
    // The developer overlay (null while closed): drawn over every frame the
    // thread presents, after the picture and the draw hook. The host opens and
    // closes it, and builds its frames, under inspectorMutex; the thread draws
    // it under the same mutex. Destroyed with the thread's side.
    std::recursive_mutex inspectorMutex;
    std::unique_ptr<Inspector> inspector;

    // Time between two swap-chain presents, and when the last one was issued
    // (0 before the first).
    ProfilingTimer presentProfiler{120};
    Timer::TimePoint lastPresentTime{};
    VIHistory viHistory;

private:
    void threadLoop();
    void threadPresent(const Present& present, bool& swapChainValid);
    // The present's framebuffer operations (the changes the screen update
    // found in the video image) on the shared framebuffer manager, executed
    // on the present worker.
    void performFramebufferOperations(const Present& present, float scaleX, float scaleY);
    // The video image rebuilt from the present's copy of its guest bytes at
    // scale 1, in the shared target of its address; null when that fails.
    RenderTarget* rebuildFromRDRAM(const Present& present, std::uint32_t width, std::uint32_t height);
    void threadAdvanceBarrier();
    void skipInterpolation();
    void notifyPresentId(const Present& present);
    void createReleaseSemaphores();
    // Records nothing, executes and waits: the GPU no longer uses the swap
    // chain afterwards.
    void flushPresentWorker();

    External ext;
    FramebufferChangePool fallbackChangePool;
    std::vector<std::unique_ptr<rhi::RenderFramebuffer>> swapChainFramebuffers;
    std::unique_ptr<rhi::RenderCommandSemaphore> acquireSemaphore;
    std::vector<std::unique_ptr<rhi::RenderCommandSemaphore>> releaseSemaphores;
    std::unique_ptr<VIRenderer> viRenderer;
    // The framebuffer operations' GPU side on the present worker. It gives
    // no framebuffer a native target, so it leaves the shared manager as it
    // found it when it goes.
    std::unique_ptr<FramebufferGPU> framebufferGPU;
    // The video image the RDRAM fallback rebuilds, tracked by no manager.
    Framebuffer fallbackFramebuffer;
    bool presentWaitSupported = false;
    std::thread presentThread;
};

// Stops the frame threads before any of their objects goes: asks every side
// to stop (each clears its running flag and wakes all its waits) and only
// then joins them. Null entries are sides without threads.
void stopFrameThreads(std::initializer_list<FrameThreadSide*> sides);

}  // namespace Prism
