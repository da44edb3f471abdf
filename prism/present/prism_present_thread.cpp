/*
 * Runs the present thread from start to stop. setup starts threadLoop, which takes a slot from the
 * ring, brings the swap chain and its rate up to date, waits for the slot's workload and then
 * skips the present or passes it to threadPresent. threadPresent picks the image under frameMutex,
 * with rebuildFromRDRAM as the fallback, and gives runPresentFrames two callbacks: one records and
 * submits a frame, the other paces and presents it. A failed acquire or present clears
 * swapChainValid, which makes the loop resize on its next pass. Stopping needs requestStop before
 * join, since the thread may be asleep in several different waits.
 */
#include "prism/prism_present_thread.hpp"

#include <pthread.h>

#include <algorithm>

#include "prism/prism_application_window.hpp"
#include "prism/prism_framebuffer_gpu.hpp"
#include "prism/prism_inspector.hpp"
#include "prism/prism_native_target.hpp"
#include "prism/prism_present.hpp"
#include "prism/prism_present_frames.hpp"
#include "prism/prism_present_queue.hpp"
#include "prism/prism_render_target_lifetime.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_shared_queue_resources.hpp"
#include "prism/prism_vi_renderer.hpp"
#include "prism/prism_workload_queue.hpp"

namespace Prism {

namespace {

// The present thread reads hookDraw for each drawn frame without a lock, so hooks have to be set
// before setup starts that thread.
RenderHookInit hookInit = nullptr;
RenderHookDraw hookDraw = nullptr;
RenderHookDeinit hookDeinit = nullptr;

}  // namespace

void SetRenderHooks(RenderHookInit init, RenderHookDraw draw, RenderHookDeinit deinit) {
    hookInit = init;
    hookDraw = draw;
    hookDeinit = deinit;
}

RenderHookInit GetRenderHookInit() { return hookInit; }
RenderHookDraw GetRenderHookDraw() { return hookDraw; }
RenderHookDeinit GetRenderHookDeinit() { return hookDeinit; }

PresentThread::PresentThread() = default;

// After stopFrameThreads the thread is already joined, so joinable() is false and only the overlay
// is left to destroy.
PresentThread::~PresentThread() {
    if (presentThread.joinable()) {
        requestStop();
        join();
    }
    std::lock_guard<std::recursive_mutex> lock(inspectorMutex);
    inspector.reset();
}

void PresentThread::setup(const External& external) {
    ext = external;
    viRenderer = std::make_unique<VIRenderer>();
    // Without a worker or shared resources framebufferGPU stays null; performFramebufferOperations
    // then does nothing and rebuildFromRDRAM returns null.
    if (ext.presentWorker != nullptr && ext.sharedResources != nullptr) {
        framebufferGPU = std::make_unique<FramebufferGPU>(ext.presentWorker, ext.shaderLibrary,
                                                          &ext.sharedResources->renderTargetManager, nullptr);
    }
    // Set before the thread starts: threadLoop tests the flag after its first wait and would leave
    // at once if it were still false.
    ext.presentQueue->running = true;
    presentThread = std::thread(&PresentThread::threadLoop, this);
}

void PresentThread::requestStop() {
    PresentQueue* queue = ext.presentQueue;
    // No queue means setup has not run, so there is no thread to wake.
    if (queue == nullptr) {
        return;
    }
    // Each flag change is made visible under the mutex its waiters hold, so
    // that no wait misses it.
    {
        std::lock_guard<std::mutex> lock(queue->cursorMutex);
        queue->running = false;
    }
    queue->cursorCondition.notify_all();
    {
        // The empty locked block is needed. A waiter that saw the flag still set holds this mutex
        // until it is asleep, so taking the mutex once places the notify after that moment;
        // without it the wake-up could fall between the waiter's test and its sleep. The two
        // blocks below work the same way.
        std::lock_guard<std::mutex> lock(queue->presentedIdMutex);
    }
    queue->presentedIdCondition.notify_all();
    if (ext.workloadQueue != nullptr) {
        {
            // Reaches the thread in waitForWorkloadId, which is given the address of the ring's
            // running flag.
            std::lock_guard<std::mutex> lock(ext.workloadQueue->workloadIdMutex);
        }
        ext.workloadQueue->workloadIdCondition.notify_all();
    }
    if (ext.sharedResources != nullptr) {
        {
            // Reaches the thread in waitForInterpolatedFrame, whose condition also tests the
            // running flag.
            std::lock_guard<std::mutex> lock(ext.sharedResources->interpolationMutex);
        }
        ext.sharedResources->interpolationCondition.notify_all();
    }
}

void PresentThread::join() {
    if (presentThread.joinable()) {
        presentThread.join();
    }
    if (ext.presentQueue != nullptr) {
        // The loop can end without reporting the id of the present it had taken, so threads
        // waiting for a present id are woken once more after the thread is gone.
        ext.presentQueue->presentedIdCondition.notify_all();
    }
}

// Two passes, so that at the first join no side is still running on unaware of the stop. The order
// of the entries therefore decides only the order of the joins.
void stopFrameThreads(std::initializer_list<FrameThreadSide*> sides) {
    for (FrameThreadSide* side : sides) {
        if (side != nullptr) {
            side->requestStop();
        }
    }
    for (FrameThreadSide* side : sides) {
        if (side != nullptr) {
            side->join();
        }
    }
}

// Keeps at least one semaphore per swap-chain image, indexed by image index. The list only grows:
// going from 2 to 3 images adds one, and going back to 2 leaves the third unused.
void PresentThread::createReleaseSemaphores() {
    const std::uint32_t count = ext.swapChain->getTextureCount();
    while (releaseSemaphores.size() < count) {
        releaseSemaphores.push_back(ext.device->createCommandSemaphore());
    }
}

void PresentThread::flushPresentWorker() {
    RenderWorker* worker = ext.presentWorker;
    worker->commandList->begin();
    worker->commandList->end();
    worker->execute();
    worker->wait();
}

void PresentThread::threadAdvanceBarrier() { ext.presentQueue->threadAdvanceBarrier(); }

void PresentThread::skipInterpolation() { Prism::skipInterpolation(*ext.sharedResources); }

void PresentThread::notifyPresentId(const Present& present) { ext.presentQueue->notifyPresentId(present.id); }

// Each pass handles one ring slot. The loop ends at either of two tests of the running flag, after
// the cursor wait or after the workload wait, and then falls through to the last acquire below.
void PresentThread::threadLoop() {
    pthread_setname_np(pthread_self(), "Prism Present");
    PresentQueue& queue = *ext.presentQueue;
    SharedQueueResources& shared = *ext.sharedResources;
    rhi::RenderSwapChain* swapChain = ext.swapChain;

    acquireSemaphore = ext.device->createCommandSemaphore();
    createReleaseSemaphores();
    const rhi::RenderDeviceCapabilities& capabilities = ext.device->getCapabilities();
    presentWaitSupported = capabilities.presentWait;
    const bool displayTimingSupported = capabilities.displayTiming;
    // A swap chain that already needs a resize starts as invalid, so the first pass resizes it.
    bool swapChainValid = !swapChain->needsResize();
    // The largest value stands for "no rate reported", so that std::min picks the window's rate:
    // min(0xFFFFFFFF, 60) is 60.
    std::uint32_t lastSwapChainRate = 0xFFFFFFFFu;

    auto storeRate = [&](std::uint32_t rate) {
        std::lock_guard<std::mutex> lock(shared.configurationMutex);
        shared.swapChainRate = rate;
    };
    auto windowRate = [&]() -> std::uint32_t { return ext.window != nullptr ? ext.window->getRefreshRate() : 0; };

    while (true) {
        std::uint32_t index = 0;
        bool newerWaiting = false;
        {
            std::unique_lock<std::mutex> lock(queue.cursorMutex);
            queue.cursorCondition.wait(lock, [&] { return queue.readCursor != queue.writeCursor || !queue.running; });
            // A stop wins over waiting presents; slots still in the ring are not shown.
            if (!queue.running) {
                break;
            }
            index = queue.readCursor;
            queue.readCursor = (index + 1) % PresentQueue::slotCount;
            // With the read cursor at 2, a write cursor of 3 means this present is the newest,
            // while 4 means a newer one is already queued. The modulo keeps the comparison right
            // when the cursor wraps to slot 0.
            newerWaiting = (index + 1) % PresentQueue::slotCount != queue.writeCursor;
        }

        // Held to the end of the pass, because threadPresent reads the slot by reference.
        // cursorMutex is already free, so the cursors can be used during the present.
        std::unique_lock<std::mutex> presentLock(queue.presentMutex);
        Present& present = queue.presents[index];

        bool detectRate = false;
        // swapChainValid is also false after a failed acquire, present or resize, so the resize is
        // tried again on each pass until it succeeds.
        if (swapChain->needsResize() || !swapChainValid) {
            // The GPU has to be done with the old images before the swap chain replaces them.
            flushPresentWorker();
            swapChainValid = swapChain->resize();
            // These framebuffers refer to the old images. The empty list tells threadPresent to
            // create new ones.
            swapChainFramebuffers.clear();
            if (swapChainValid) {
                storeSwapChainSize(shared, swapChain->getWidth(), swapChain->getHeight());
                // The resized swap chain may have more images than before, and each needs its own
                // release semaphore.
                createReleaseSemaphores();
            }
            detectRate = true;
        } else if (ext.window != nullptr && ext.window->detectWindowMoved()) {
            // A moved window may now be on a display with another refresh rate.
            detectRate = true;
        }
        if (detectRate && ext.window != nullptr) {
            ext.window->detectRefreshRate();
            storeRate(std::min(lastSwapChainRate, windowRate()));
        }
        if (displayTimingSupported) {
            std::uint32_t rate = swapChain->getRefreshRate();
            // Zero means the swap chain reports no rate; left as it is, it would win the minimum
            // below and be stored as the rate.
            if (rate == 0) {
                rate = 0xFFFFFFFFu;
            }
            // Stores only on a change, so configurationMutex is not taken for this on each
            // present.
            if (rate != lastSwapChainRate) {
                storeRate(std::min(rate, windowRate()));
                lastSwapChainRate = rate;
            }
        }

        // A present with a newer one behind it is dropped, so the thread catches up with the ring
        // instead of falling further behind. This is settled before the wait below, so a present
        // arriving during that wait does not change it.
        const bool skipped = newerWaiting || swapChain->isEmpty();
        // Skipped presents wait too. The call also returns on a stop, hence the test after it.
        ext.workloadQueue->waitForWorkloadId(present.workloadId, &queue.running);
        if (!queue.running) {
            break;
        }
        if (skipped) {
            // A skipped present still owes both signals: the set's frames have to count as
            // presented and its id has to be reported, or threads waiting for either would sleep
            // on. threadPresent does this itself for the others.
            skipInterpolation();
            notifyPresentId(present);
        } else {
            threadPresent(present, swapChainValid);
        }

        // A paused present keeps its operations and does not advance the barrier.
        if (!present.paused) {
            if (!present.fbOperations.empty()) {
                // The change the operations refer to goes back to the pool
                // they came from, the screen update's.
                std::lock_guard<std::mutex> changeLock(queue.changeMutex);
                queue.changePool.release(present.fbOperations.front().changeId);
                // Emptied along with the release, so that the slot no longer names a change that
                // went back to the pool.
                present.fbOperations.clear();
            }
            threadAdvanceBarrier();
        }
    }

    // Leave one acquired image in the colour-write layout, unpresented, so
    // that the swap chain can go without an image in flight.
    std::uint32_t imageIndex = 0;
    if (!swapChain->isEmpty() && swapChain->acquireTexture(acquireSemaphore.get(), &imageIndex)) {
        RenderWorker* worker = ext.presentWorker;
        worker->commandList->begin();
        rhi::RenderTextureBarrier barrier = {swapChain->getTexture(imageIndex), rhi::RenderTextureLayout::COLOR_WRITE};
        worker->commandList->barriers(rhi::RenderBarrierStage::NONE, nullptr, 0, &barrier, 1);
        worker->commandList->end();
        const rhi::RenderCommandList* lists[] = {worker->commandList.get()};
        rhi::RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
        // Waits on the acquire semaphore, so its pending signal is used up before the semaphore is
        // destroyed. It signals nothing, because no present follows.
        worker->commandQueue->executeCommandLists(lists, 1, waits, 1, nullptr, 0, worker->commandFence.get());
        // The thread must not end while the GPU still uses the command list or the image.
        worker->wait();
    }
}

// Called with presentMutex and frameMutex held and takes changeMutex after them; code that needs
// several of these locks has to keep that order.
void PresentThread::performFramebufferOperations(const Present& present, float scaleX, float scaleY) {
    if (framebufferGPU == nullptr) {
        return;
    }
    SharedQueueResources& shared = *ext.sharedResources;
    // The change pool is the screen update's.
    std::lock_guard<std::mutex> changeLock(ext.presentQueue->changeMutex);
    // Declared after changeLock and therefore destroyed before it, so the execution ends while the
    // change pool is still locked.
    RenderWorkerExecution execution(ext.presentWorker);
    framebufferGPU->recording = true;
    const FramebufferManager::Recording& recording = shared.framebufferManager.performOperations(
        framebufferGPU->changeFactory, ext.presentQueue->changePool, nullptr, present.fbOperations, *framebufferGPU,
        scaleX, scaleY, 0, 0, shared.renderTargetManager.usesHDR);
    framebufferGPU->record(shared.framebufferManager, recording, 0);
    framebufferGPU->recording = false;
    framebufferGPU->resizedTargets.clear();
}

// Called with frameMutex held, since the target comes from the shared manager and the render
// thread may draw into it. One Framebuffer member is reused and fully described again on each
// call. A null result leaves the present without an image, and its frame is drawn black.
RenderTarget* PresentThread::rebuildFromRDRAM(const Present& present, std::uint32_t width, std::uint32_t height) {
    if (framebufferGPU == nullptr) {
        return nullptr;
    }
    SharedQueueResources& shared = *ext.sharedResources;
    RenderWorker* worker = ext.presentWorker;
    const VI& vi = present.vi;
    Framebuffer& framebuffer = fallbackFramebuffer;
    framebuffer.addressStart = vi.fbAddress();
    framebuffer.siz = vi.fbSiz();
    framebuffer.width = width;
    framebuffer.height = height;
    // Summed in 64 bits and then clamped, so an image near the top of the address range ends at
    // 0xFFFFFFFF instead of wrapping to an end below its start.
    framebuffer.addressEnd =
        std::uint32_t(std::min<std::uint64_t>(framebuffer.addressStart + std::uint64_t(framebuffer.imageRowBytes(width)) * height,
                                              0xFFFFFFFFu));
    framebufferGPU->attachNativeTarget(framebuffer);
    RenderTarget* target = shared.renderTargetManager.get(
        RenderTargetKey(framebuffer.addressStart, width, framebuffer.siz, Framebuffer::Type::Color));
    if (target == nullptr) {
        return nullptr;
    }
    {
        RenderWorkerExecution execution(worker);
        target->resize(worker, width, height);
        // The guest bytes fill the target one pixel to one, so a scale left from an earlier use of
        // this target must not remain; the draw reads both values from the target.
        target->resolutionScale = hlslpp::float2(1.0f, 1.0f);
        target->downsampleMultiplier = 1;
        if (NativeTarget* native = framebufferGPU->nativeTarget(framebuffer)) {
            native->resetBufferHistory();
        }
        // readChangeFromBytes may return null; the target then shows the clear colour and not its
        // previous picture.
        target->clearColorTarget(worker);
        // The bytes' upload is recorded into this execution.
        framebufferGPU->recording = true;
        FramebufferChange* change = framebuffer.readChangeFromBytes(
            framebufferGPU->changeFactory, fallbackChangePool, FramebufferChange::Type::Color, 0,
            present.fbBytes.data(), present.fbBytes.size(), 0, height, shared.renderTargetManager.usesHDR);
        if (change != nullptr) {
            target->copyFromChanges(worker, *change, width, height, 0, ext.shaderLibrary);
        }
        framebufferGPU->recording = false;
    }
    // Only after the scope above has closed the execution, because the recorded copy uses a change
    // from this pool.
    fallbackChangePool.reset();
    // threadPresent may have pushed this VI already, when the framebuffer was found but its target
    // was empty. The comparison with the top entry prevents a second entry.
    if (!present.paused && !(viHistory.top().vi == vi)) {
        viHistory.pushVI(vi, width);
    }
    return target->isEmpty() ? nullptr : target;
}

// Shows one present, which may be several swap-chain frames. `swapChainValid` belongs to
// threadLoop: cleared here, it stops the drawing of the remaining frames and makes the loop resize
// before the next present.
void PresentThread::threadPresent(const Present& present, bool& swapChainValid) {
    SharedQueueResources& shared = *ext.sharedResources;
    rhi::RenderSwapChain* swapChain = ext.swapChain;
    RenderWorker* worker = ext.presentWorker;
    kesvara::RenderTargetPresentationScope lifetimeScope(&shared);

    hlslpp::float2 resolutionScale(1.0f, 1.0f);
    UserConfiguration::Filtering filtering = UserConfiguration::Filtering::Linear;
    EnhancementConfiguration::PresentationMode presentationMode = EnhancementConfiguration::PresentationMode::Console;
    bool removeBlackBorders = false;
    std::uint32_t gameRate = 0;
    std::uint32_t targetRate = 0;
    {
        // Copied once under the lock, so all frames of this present use the same settings even
        // when the user changes them meanwhile.
        std::lock_guard<std::mutex> lock(shared.configurationMutex);
        resolutionScale = shared.resolutionScale;
        filtering = shared.userConfig.filtering;
        presentationMode = shared.enhancementConfig.presentationMode;
        removeBlackBorders = shared.enhancementConfig.presentationRemoveBlackBorders;
        gameRate = shared.gameRate;
        targetRate = shared.targetRate;
    }
    const std::uint32_t sampleCount = shared.renderTargetManager.multisampling.sampleCount;
    std::uint32_t set = 0;
    {
        std::lock_guard<std::mutex> lock(shared.interpolationMutex);
        // Read once and passed on, so the whole present works on the counters of one set even if
        // currentSet moves on.
        set = shared.currentSet;
    }

    // Covers the choice of the image and the work on shared targets. It is released before the
    // frames run or after the first drawn one, depending on holdFrameMutex.
    std::unique_lock<std::mutex> frameLock(shared.frameMutex);
    if (!present.fbOperations.empty()) {
        performFramebufferOperations(present, float(resolutionScale.x), float(resolutionScale.y));
    }
    const VI& vi = present.vi;
    const VI::Size fbSize = vi.fbSize();
    RenderTarget* imageTarget = nullptr;
    std::uint32_t frameCount = 1;
    bool interpolatedPath = false;
    bool bothFramebuffersFound = false;
    // With presentFromRDRAM on, the lookup is left out and imageTarget stays null, which leads to
    // the rebuild below.
    if (vi.visible() && fbSize.x != 0 && fbSize.y != 0 && !presentFromRDRAM) {
        const std::uint32_t address = vi.fbAddress();
        Framebuffer* viFramebuffer = shared.framebufferManager.find(address);
        Framebuffer* chosen = viFramebuffer;
        if (present.debuggerFramebufferSelected) {
            // When the debugger's address has no framebuffer, the VI's own image stays chosen.
            if (Framebuffer* debugger = shared.framebufferManager.find(present.debuggerFramebufferAddress)) {
                chosen = debugger;
            }
        }
        if (viFramebuffer != nullptr && chosen != nullptr) {
            bothFramebuffersFound = true;
            // The framebuffers the render thread drew for this present's
            // workload: the first that is the chosen image, or in Skip
            // Buffering one the VI showed recently in a compatible mode, is
            // presented with the workload's interpolated frames.
            // The marks change under renderTargetMutex, under which the
            // render thread reads them.
            EarlyPresentChoice choice;
            {
                std::lock_guard<std::mutex> lock(shared.renderTargetMutex);
                choice = chooseEarlyPresentImage(
                    shared.framebufferManager, shared.earlyPresentCandidates, chosen,
                    presentationMode == EnhancementConfiguration::PresentationMode::SkipBuffering,
                    present.debuggerFramebufferSelected, viHistory, vi);
            }
            Framebuffer* image = choice.image;
            if (choice.interpolated) {
                frameCount = currentFrameCount(shared, set);
                interpolatedPath = true;
            }
            chosen = image;
            RenderTarget* target = shared.renderTargetManager.get(
                RenderTargetKey(chosen->addressStart, chosen->width, chosen->siz, Framebuffer::Type::Color));
            // A missing or empty target leaves imageTarget null, so the present goes on to the
            // RDRAM fallback with the reason "empty_target".
            if (target != nullptr && !target->isEmpty()) {
                imageTarget = target;
                // Last drawn as a depth image: that drawing goes into the
                // colour target over the rectangle it covered.
                if (chosen->isLastWriteDifferent(Framebuffer::Type::Color)) {
                    RenderTarget* other = shared.renderTargetManager.get(
                        RenderTargetKey(chosen->addressStart, chosen->width, chosen->siz, chosen->lastWriteType));
                    if (other != nullptr && !other->isEmpty()) {
                        // Already in target pixels: the render thread stores it scaled.
                        const FixedRect& written = chosen->lastWriteRect;
                        // Clips the written rectangle to the target: a left edge of -4 and a right
                        // edge of 700 on a target 640 wide give columns 0 to 640. The test below
                        // drops rectangles left empty, whose negative size would turn huge in the
                        // unsigned casts.
                        const std::int32_t left = std::max(written.left(false), 0);
                        const std::int32_t top = std::max(written.top(false), 0);
                        const std::int32_t right = std::min<std::int32_t>(written.right(true), std::int32_t(target->width));
                        const std::int32_t bottom =
                            std::min<std::int32_t>(written.bottom(true), std::int32_t(target->height));
                        if (right > left && bottom > top) {
                            // Scoped to this copy, so it has ended before the frame callback
                            // begins the same worker's command list.
                            RenderWorkerExecution execution(worker);
                            target->copyFromTarget(worker, other, std::uint32_t(left), std::uint32_t(top),
                                                   std::uint32_t(right - left), std::uint32_t(bottom - top),
                                                   ext.shaderLibrary);
                        }
                    }
                }
            }
            // Pushed after the choice above, so a VI is matched only against earlier presents. The
            // width stored here is the one chooseEarlyPresentImage compares later.
            if (!present.paused && !(viHistory.top().vi == vi)) {
                viHistory.pushVI(vi, chosen->width);
            }
        }
    }
    bool rebuilt = false;
    // Visibility and size are tested again because the block above is also passed over when
    // presentFromRDRAM is on; the reason reported is then "missing_framebuffer", as no lookup took
    // place.
    if (imageTarget == nullptr && vi.visible() && fbSize.x != 0 && fbSize.y != 0 &&
        rdramFallbackQualifies(vi.fbSiz(), fbSize.x, fbSize.y, present.fbBytes.size())) {
        reportRenderFallback(bothFramebuffersFound ? "empty_target" : "missing_framebuffer", vi.fbAddress(),
                             present.fbBytes.size());
        imageTarget = rebuildFromRDRAM(present, fbSize.x, fbSize.y);
        rebuilt = imageTarget != nullptr;
    }
    // The image is not on the interpolated path, or was rebuilt into a target
    // the render thread may draw into: frameMutex stays held through the
    // first frame.
    const bool holdFrameMutex = imageTarget != nullptr && (!interpolatedPath || rebuilt);
    // Without an image target there is no shared picture to protect, so the lock is released here
    // in that case too.
    if (!holdFrameMutex) {
        frameLock.unlock();
    }

    // Empty on the first present and after each resize. Entry i wraps swap-chain image i, so
    // imageIndex selects the framebuffer and the release semaphore alike.
    if (swapChainFramebuffers.empty()) {
        const std::uint32_t count = swapChain->getTextureCount();
        for (std::uint32_t i = 0; i < count; i++) {
            const rhi::RenderTexture* attachments[] = {swapChain->getTexture(i)};
            rhi::RenderFramebufferDesc desc;
            desc.colorAttachments = attachments;
            desc.colorAttachmentsCount = 1;
            swapChainFramebuffers.push_back(ext.device->createFramebuffer(desc));
        }
    }
    // Paces only when frames are added: 30 to 60 is paced, 60 to 60 is not. Being true also
    // implies that targetRate is not 0, which the division below relies on.
    const bool pacing = gameRate < targetRate;

    std::uint32_t imageIndex = 0;
    // Shared by the two callbacks: the first sets the image index and whether it was drawn, the
    // second presents according to them.
    bool drawn = false;
    runPresentFrames(
        shared, set, frameCount, sampleCount, imageTarget, ext.presentQueue->running,
        [&](std::uint32_t, RenderTarget* source) {
            drawn = false;
            // After a failed acquire the remaining frames draw nothing, but runPresentFrames still
            // publishes their counts, so the render thread is not left waiting.
            if (swapChainValid) {
                swapChainValid = swapChain->acquireTexture(acquireSemaphore.get(), &imageIndex);
                drawn = swapChainValid;
            }
            if (drawn) {
                rhi::RenderCommandList* list = worker->commandList.get();
                rhi::RenderTexture* image = swapChain->getTexture(imageIndex);
                list->begin();
                rhi::RenderTextureBarrier toWrite = {image, rhi::RenderTextureLayout::COLOR_WRITE};
                list->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
                rhi::RenderTexture* texture = nullptr;
                std::uint32_t textureWidth = 0;
                std::uint32_t textureHeight = 0;
                std::uint32_t downsample = 1;
                if (source != nullptr) {
                    // A target 1280 × 960 with multiplier 2 is shown from its 640 × 480
                    // downsampled texture, with the multiplier passed on to the VI renderer.
                    // Multipliers 0 and 1 take the resolve path, so the division below never meets
                    // a zero.
                    if (source->downsampleMultiplier <= 1) {
                        source->resolveTarget(worker, ext.shaderLibrary);
                        texture = source->getResolvedTexture();
                        textureWidth = source->width;
                        textureHeight = source->height;
                    } else {
                        source->downsampleTarget(worker, ext.shaderLibrary);
                        texture = source->downsampledTexture.get();
                        downsample = source->downsampleMultiplier;
                        textureWidth = source->width / downsample;
                        textureHeight = source->height / downsample;
                    }
                }
                rhi::RenderFramebuffer* framebuffer = swapChainFramebuffers[imageIndex].get();
                list->setFramebuffer(framebuffer);
                // The clear gives the bars around the picture their black, and is the whole
                // picture when there is no source.
                list->clearColor(0, rhi::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
                if (texture != nullptr) {
                    // VIRenderer::render expects the texture in this layout and does not change
                    // it.
                    rhi::RenderTextureBarrier toRead = {texture, rhi::RenderTextureLayout::SHADER_READ};
                    list->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
                    VIRenderer::RenderParams params;
                    params.device = ext.device;
                    params.commandList = list;
                    params.texture = texture;
                    params.swapChain = swapChain;
                    params.shaderLibrary = ext.shaderLibrary;
                    params.textureFormat = source->format;
                    params.resolutionScale = source->resolutionScale;
                    params.horizontalMisalignment = source->horizontalMisalignment;
                    params.misalignmentComplement = source->misalignmentComplement;
                    params.downsampleMultiplier = downsample;
                    params.textureWidth = textureWidth;
                    params.textureHeight = textureHeight;
                    params.filtering = filtering;
                    params.vi = &present.vi;
                    params.removeBlackBorders = removeBlackBorders;
                    viRenderer->render(params);
                }
                if (RenderHookDraw draw = GetRenderHookDraw()) {
                    draw(list, framebuffer);
                }
                {
                    std::lock_guard<std::recursive_mutex> lock(inspectorMutex);
                    if (inspector != nullptr) {
                        inspector->draw(list);
                    }
                }
                rhi::RenderTextureBarrier toPresent = {image, rhi::RenderTextureLayout::PRESENT};
                list->barriers(rhi::RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
                list->end();
                const rhi::RenderCommandList* lists[] = {list};
                rhi::RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
                rhi::RenderCommandSemaphore* signals[] = {releaseSemaphores[imageIndex].get()};
                // The GPU starts only once the acquired image is available, and signals the
                // semaphore of this image, on which the swap-chain present in the second callback
                // waits.
                worker->commandQueue->executeCommandLists(lists, 1, waits, 1, signals, 1, worker->commandFence.get());
                // The wait has two uses: the next frame records into the same command list, and
                // frameMutex below may be released only when the GPU has finished reading the
                // source target.
                worker->wait();
            }
            // Runs after the first drawn frame whether or not an image could be acquired. Later
            // frames find the lock already released, and unlocking it again would throw. If the
            // first frame is cut, the lock's destructor releases it.
            if (frameLock.owns_lock()) {
                frameLock.unlock();
            }
        },
        [&](std::uint32_t i, bool wasDrawn) {
            // Reported after the first frame even when nothing was drawn, so threads waiting for
            // this id are not held up by the interpolated frames that follow.
            if (i == 0) {
                notifyPresentId(present);
            }
            // Both tests are needed: for a cut frame the draw callback did not run, and `drawn`
            // still holds the result of the frame before.
            if (!wasDrawn || !drawn) {
                return;
            }
            // A zero time means nothing was presented yet, so the first frame is not delayed. At a
            // target rate of 60 the next present is issued no earlier than 16666666 ns after the
            // last.
            if (lastPresentTime.time_since_epoch().count() != 0 && pacing) {
                Timer::preciseSleepUntil(lastPresentTime + std::chrono::nanoseconds(1000000000ull / targetRate));
            }
            if (presentWaitSupported) {
                swapChain->wait();
            }
            // Taken after both waits, so the next interval counts from the real issue time. A late
            // frame moves the following ones back instead of causing a burst to catch up.
            lastPresentTime = Timer::current();
            rhi::RenderCommandSemaphore* signals[] = {releaseSemaphores[imageIndex].get()};
            // Waits on the semaphore the frame's submission signals. A false result stops further
            // acquires in this present and leads to a resize on the loop's next pass.
            swapChainValid = swapChain->present(imageIndex, signals, 1);
            presentProfiler.logAndRestart();
        });
}

}  // namespace Prism
