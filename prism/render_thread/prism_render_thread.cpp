/*
 * Takes workloads from a ring queue on one thread and renders each as one or more frames, while a
 * second thread submits small compute dispatches when idle work is enabled. For each workload the
 * render thread waits for its present id, derives the configuration, plans the frames and renders
 * them, publishing its progress through counters guarded by the interpolation mutex. A frame goes
 * over the workload's framebuffer pairs three times, to size the targets, to gather draw
 * parameters and to record commands, and preparePair gives each pass the same view of a pair. The
 * two threads share the worker's command list, so recording and submission hold workerMutex. setup
 * must come before anything else, and requestStop before join.
 */
#include "prism/prism_render_thread.hpp"

#include <algorithm>
#include <optional>

#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_framebuffer_gpu.hpp"
#include "prism/prism_framebuffer_renderer.hpp"
#include "prism/prism_port_hooks.hpp"
#include "prism/prism_present_queue.hpp"
#include "prism/prism_render_target_lifetime.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_rsp_processor.hpp"
#include "prism/prism_shared_queue_resources.hpp"
#include "prism/prism_texture_cache.hpp"
#include "prism/prism_vertex_processor.hpp"
#include "prism/prism_workload_queue.hpp"
#include "prism_shader_library.hpp"

namespace Prism {

// What the two preparations of a pair agree on.
struct RenderThread::PreparedPair {
    // Scale from native to render pixels, taken from the requested scale after it has been fixed
    // for this width.
    hlslpp::float2 scale = hlslpp::float2(1.0f, 1.0f);
    std::uint32_t downsampleMultiplier = 1;
    // Native size of the pair. The height is the bottom edge of the drawn rectangle, not the
    // height of the rectangle itself.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Size to render at. It is raised to the current size of the pair's targets, so passing it to
    // resize does not ask a target to shrink.
    std::uint32_t scaledWidth = 0;
    std::uint32_t scaledHeight = 0;
    std::uint32_t misalignment = 0;
    // Null when the pair's color and depth addresses are the same; the pair is then handled
    // through its depth framebuffer alone.
    Framebuffer* colorFramebuffer = nullptr;
    // Null when the pair neither reads nor writes depth and its two addresses differ. The drawing
    // passes then fall back to dummyDepthTarget.
    Framebuffer* depthFramebuffer = nullptr;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    // Selects the framebuffer object in renderFramebufferManager. It also carries the
    // interpolation index, so frames drawn into different interpolation targets do not share one
    // object.
    RenderFramebufferKey framebufferKey;
};

RenderThread::RenderThread(WorkloadQueue& workloadQueue) : queue(workloadQueue) {}

// Destroying a std::thread that is still joinable ends the program, so running threads are stopped
// and joined here. If setup never ran, or join was already called, nothing is left to do.
RenderThread::~RenderThread() {
    if (renderThread.joinable() || idleThread.joinable()) {
        requestStop();
        join();
    }
}

// Builds everything the two loops use and starts the threads last, because they may run at once
// and touch any of these members.
void RenderThread::setup(const External& external) {
    ext = external;
    rspProcessor = std::make_unique<RSPProcessor>(ext.device);
    vertexProcessor = std::make_unique<VertexProcessor>(ext.device);
    framebufferRenderer = std::make_unique<FramebufferRenderer>(ext.worker, true, ext.graphicsAPI, ext.shaderLibrary);
    renderFramebufferManager = std::make_unique<RenderFramebufferManager>(ext.device);
    framebufferGPU = std::make_unique<FramebufferGPU>(ext.worker, ext.shaderLibrary,
                                                      &ext.sharedResources->renderTargetManager, ext.textureCache);
    // Two queries: one timestamp at the start and one at the end of the command list recorded for
    // each workload.
    queryPool = ext.device->createQueryPool(2);
    projectionProcessor.setup(ext.worker);
    transformProcessor.setup(ext.worker);
    tileProcessor.setup(ext.worker);
    lookAtProcessor.setup(ext.worker);
    // Must be set before the threads start, since both loops test it on entry and would return
    // immediately.
    queue.running = true;
    renderThread = std::thread(&RenderThread::renderThreadLoop, this);
    idleThread = std::thread(&RenderThread::idleThreadLoop, this);
}

// Only asks the threads to end and wakes everything that may be waiting; it does not wait for
// them, which is the task of join. A workload in progress leaves its waits early because their
// conditions test the running flags.
void RenderThread::requestStop() {
    // Each flag change is made visible under the mutex its waiters hold, so
    // that no wait misses it.
    {
        std::lock_guard<std::mutex> lock(queue.cursorMutex);
        queue.running = false;
    }
    queue.cursorCondition.notify_all();
    {
        // An empty locked section is enough. A waiter that tested its condition before the flag
        // changed holds this mutex until it sleeps, so the notification can only come once it is
        // really waiting.
        std::lock_guard<std::mutex> lock(idleMutex);
    }
    idleCondition.notify_all();
    {
        std::lock_guard<std::mutex> lock(queue.workloadIdMutex);
    }
    queue.workloadIdCondition.notify_all();
    if (ext.presentQueue != nullptr) {
        {
            std::lock_guard<std::mutex> lock(ext.presentQueue->presentedIdMutex);
        }
        ext.presentQueue->presentedIdCondition.notify_all();
    }
    if (ext.sharedResources != nullptr) {
        {
            std::lock_guard<std::mutex> lock(ext.sharedResources->interpolationMutex);
        }
        ext.sharedResources->interpolationCondition.notify_all();
    }
}

// Blocks until both loops have returned, which happens only after queue.running is false, so
// requestStop has to come first. The last notification lets waiters on a workload id test their
// condition again now that no more ids will be advanced from here.
void RenderThread::join() {
    if (renderThread.joinable()) {
        renderThread.join();
    }
    if (idleThread.joinable()) {
        idleThread.join();
    }
    queue.workloadIdCondition.notify_all();
}

// Drops what was built for the old sample count: first the framebuffer objects, which refer to
// targets, then the dummy depth target. The next frame makes both again on demand. No lock is
// taken here, so the caller must keep this from overlapping with threadRenderFrame.
void RenderThread::updateMultisampling() {
    renderFramebufferManager->destroyAll();
    dummyDepthTarget.reset();
    framebufferRenderer->updateMultisampling();
}

// Derives the workload's configuration from the user, emulator and swap chain settings, and
// publishes the resulting scale and rate. When a discard was requested or the swap chain changed
// size, it also destroys the targets made for the old settings. It runs before any frame of the
// workload, so no frame sees half of a change.
void RenderThread::threadConfigurationUpdate(VideoSize videoSize, WorkloadConfiguration& configuration) {
    SharedQueueResources& shared = *ext.sharedResources;
    std::unique_lock<std::mutex> configLock(shared.configurationMutex);
    // Render targets go only while no present uses them: the cleanup scope
    // comes before the configuration mutex.
    std::optional<kesvara::RenderTargetCleanupScope> cleanup;
    if (shared.discardFramebuffers || shared.swapChainSizeChanged) {
        // The mutex has to be released to respect the order given above. Settings can change while
        // it is free, so the flags are read again after relocking instead of being kept from the
        // first test.
        configLock.unlock();
        cleanup.emplace(&shared);
        configLock.lock();
    }
    // Read and cleared under one lock, so that one size change causes one rebuild. The local copy
    // is still needed further down.
    const bool sizeChanged = shared.swapChainSizeChanged;
    shared.swapChainSizeChanged = false;

    ConfigurationInputs inputs;
    inputs.videoWidth = videoSize.x;
    inputs.videoHeight = videoSize.y;
    inputs.user = &shared.userConfig;
    inputs.emulator = &shared.emulatorConfig;
    inputs.swapChainWidth = shared.swapChainWidth;
    inputs.swapChainHeight = shared.swapChainHeight;
    inputs.swapChainRate = shared.swapChainRate;
    deriveConfiguration(inputs, configuration);
    shared.resolutionScale = configuration.resolutionScale;
    shared.targetRate = configuration.targetRate;

    if (shared.discardFramebuffers || sizeChanged) {
        {
            std::lock_guard<std::mutex> lock(shared.interpolationMutex);
            for (InterpolationCounters& counters : shared.interpolationSets) {
                // Each counter set goes back to a single frame before the targets are destroyed,
                // and the notification that follows makes waiters look at the new counts.
                counters = InterpolationCounters();
                counters.frameCount = 1;
            }
        }
        shared.interpolationCondition.notify_all();
        {
            std::lock_guard<std::mutex> lock(shared.renderTargetMutex);
            // The framebuffer objects refer to render targets, so they are destroyed before the
            // targets themselves.
            renderFramebufferManager->destroyAll();
            shared.renderTargetManager.destroyAll();
            shared.framebufferManager.destroyAllTileCopies();
            shared.discardFramebuffers = false;
        }
        // The list itself is read under the interpolation mutex; the two
        // mutexes are never held together.
        {
            std::lock_guard<std::mutex> lock(shared.interpolationMutex);
            shared.interpolationTargets.clear();
        }
        shared.interpolationCondition.notify_all();
    }
    if (shared.newConfig) {
        {
            // The idle thread tests idleActive under idleMutex, so the change is made under it
            // too. newConfig stays set here; threadConfigurationValidate clears it after the frame
            // loop.
            std::lock_guard<std::mutex> lock(idleMutex);
            idleActive = shared.userConfig.idleWorkActive;
        }
        idleCondition.notify_all();
    }
    cleanup.reset();
}

// Turns a pending newConfig into configValidated. renderWorkload calls it after its frame loop, so
// the flag that threadConfigurationUpdate tests stays set until then. Without a pending
// configuration nothing changes.
void RenderThread::threadConfigurationValidate() {
    SharedQueueResources& shared = *ext.sharedResources;
    std::lock_guard<std::mutex> lock(shared.configurationMutex);
    if (shared.newConfig) {
        shared.configValidated = true;
        shared.newConfig = false;
    }
}

void RenderThread::threadAdvanceBarrier() { queue.threadAdvanceBarrier(); }

void RenderThread::threadAdvanceWorkloadId(std::uint64_t id) { queue.threadAdvanceWorkloadId(id); }

void RenderThread::renderThreadLoop() {
    Thread::setCurrentThreadName("Prism Workload");
    while (queue.running) {
        std::uint32_t index = 0;
        {
            std::unique_lock<std::mutex> lock(queue.cursorMutex);
            // Equal cursors mean an empty queue. Testing the running flag in the same condition
            // lets requestStop end the wait without a new workload.
            queue.cursorCondition.wait(lock, [&] { return queue.readCursor != queue.writeCursor || !queue.running; });
            if (!queue.running) {
                return;
            }
            index = queue.readCursor;
            // The cursor moves on before rendering starts, wrapping from slotCount - 1 to 0. Equal
            // cursors therefore do not mean that rendering is finished; that is signalled by the
            // workload id and the barrier. It also lets renderWorkload detect a newer workload by
            // comparing the cursors.
            queue.readCursor = (index + 1) % WorkloadQueue::slotCount;
        }
        renderWorkload(index);
    }
}

// Renders one queue slot from start to end with renderMutex held throughout. The steps depend on
// each other: the configuration gives the target rate, matching and the early-present key feed the
// frame plan, and the plan gives the frame count that the counters announce before the first frame
// is drawn.
void RenderThread::renderWorkload(std::uint32_t index) {
    SharedQueueResources& shared = *ext.sharedResources;
    std::unique_lock<std::mutex> renderLock(queue.renderMutex);
    Workload& workload = queue.workloads[index];
    // This wait can also end because of a stop request, which is why the flag is tested straight
    // afterwards.
    ext.presentQueue->waitForPresentId(workload.presentId, &queue.running);
    if (!queue.running) {
        return;
    }
    // Used in the waits on the present side's progress: once either queue has stopped, that
    // progress may never come.
    const auto stopping = [&] { return !queue.running || !ext.presentQueue->running; };

    ElapsedTimer timer;
    workloadProfiler.start();
    WorkloadConfiguration configuration;
    threadConfigurationUpdate(VideoSize{workload.viFbSize.x, workload.viFbSize.y}, configuration);
    lastConfiguration = configuration;

    // Game frames: a paused workload taken again stays in its game frame.
    const bool paused = workload.paused != 0;
    {
        const GameFrame& current = gameFrames[currentGameFrame];
        // Two game frames are used in turn. With 0 as current and 1 as previous, a new workload
        // makes 0 previous and overwrites 1. Switching on a repeat of the same paused workload
        // would make it its own predecessor and lose the real previous frame.
        const bool sameFrame = paused && (current.workloads.empty() || current.workloads.front() == index);
        if (!sameFrame) {
            previousGameFrame = currentGameFrame;
            currentGameFrame = (currentGameFrame + 1) % 2;
        }
    }
    GameFrame& currentFrame = gameFrames[currentGameFrame];
    const GameFrame& previousFrame = gameFrames[previousGameFrame];
    // A game frame set here holds exactly one workload, the slot being rendered.
    currentFrame.set(queue, &index, 1);

    // The early-present list, and the key of the last candidate pair whose
    // image the video interface shows.
    RenderTargetKey earlyPresentKey;
    // -1 means that no pair was found. It equals no pair index, so the resolve step in
    // threadRenderFrame then never matches.
    int earlyPresentPairIndex = -1;
    {
        std::lock_guard<std::mutex> lock(shared.renderTargetMutex);
        shared.earlyPresentCandidates.clear();
        earlyPresentExamined.clear();
        // Goes backwards, so the first pair met for an address is the last one drawn to it. A
        // count of 3 visits 2, 1, 0, and a count of 0 visits nothing, without the unsigned index
        // being used after it wraps.
        for (std::uint32_t p = workload.fbPairCount; p-- > 0;) {
            const FramebufferPair& pair = workload.fbPairs[p];
            // Only the last non-empty pair of each address decides. With pairs 0 to address A, 1
            // to B and 2 to A, pairs 2 and 1 are examined and pair 0 is skipped.
            if (pair.drawColorRect.isEmpty() || std::find(earlyPresentExamined.begin(), earlyPresentExamined.end(),
                                                          pair.colorAddress) != earlyPresentExamined.end()) {
                continue;
            }
            const bool candidate = pair.earlyPresentCandidate();
            if (candidate) {
                shared.earlyPresentCandidates.push_back(pair.colorAddress);
            }
            earlyPresentExamined.push_back(pair.colorAddress);
            // The key stays empty until a usable framebuffer turns up, so the latest suitable pair
            // wins. A candidate whose framebuffer is not tracked, or is not compatible with
            // presenting, is passed over and the search goes on to earlier pairs.
            if (candidate && earlyPresentKey.isEmpty()) {
                const Framebuffer* framebuffer = shared.framebufferManager.find(pair.colorAddress);
                if (framebuffer != nullptr && framebuffer->compatiblePresent) {
                    earlyPresentKey =
                        RenderTargetKey(pair.colorAddress, pair.colorWidth, pair.colorSiz, Framebuffer::Type::Color);
                    earlyPresentPairIndex = int(p);
                }
            }
        }
        // The same framebuffers as the workload before (the steady case)
        // leave the set as it is, without rebuilding its nodes.
        bool sameSet = shared.earlyPresentSeen.size() == earlyPresentExamined.size();
        // The examined addresses contain no duplicates, so equal sizes together with every address
        // being found prove that the two sets are equal.
        for (std::size_t i = 0; sameSet && i < earlyPresentExamined.size(); i++) {
            sameSet = shared.earlyPresentSeen.count(earlyPresentExamined[i]) != 0;
        }
        if (!sameSet) {
            shared.earlyPresentSeen.clear();
            shared.earlyPresentSeen.insert(earlyPresentExamined.begin(), earlyPresentExamined.end());
        }
    }

    // The frame plan.
    const std::uint32_t gameRate = workload.gameRate;
    const std::uint32_t targetRate = configuration.targetRate;
    bool matchUploaded = false;
    bool tilesChanged = false;
    bool lookAtsMatched = false;
    // With a target rate of 0 matching is skipped. The three flags then stay false, so no match
    // upload is added and the tile and look-at processors do not run for this workload.
    if (targetRate != 0) {
        matchProfiler.reset();
        matchProfiler.start();
        currentFrame.match(ext.worker, queue, previousFrame, ext.uploaders[1], matchUploaded, tilesChanged,
                           lookAtsMatched);
        matchProfiler.end();
        matchProfiler.log();
    }
    // loopState outlives the workload: it carries the consumed ticks from one plan to the next, so
    // every planned frame has to be accounted for there, even one that is not rendered.
    const FramePlan plan = planFrames(loopState, gameRate, targetRate, paused, !earlyPresentKey.isEmpty());
    const std::uint32_t frameCount = plan.frameCount;

    {
        std::lock_guard<std::mutex> lock(shared.configurationMutex);
        shared.gameRate = gameRate;
    }
    bool flipped = false;
    {
        std::unique_lock<std::mutex> lock(shared.interpolationMutex);
        // A new present id switches to the other counter set, 0 to 1 or 1 to 0, which leaves the
        // old counts readable while its frames are still being presented. The same id again, as
        // when a workload is rendered once more, reuses the current set.
        if (workload.presentId != lastPresentId) {
            shared.currentSet ^= 1u;
            lastPresentId = workload.presentId;
            flipped = true;
        } else if (plan.interpolated) {
            const InterpolationCounters& counters = shared.interpolationSets[shared.currentSet];
            shared.interpolationCondition.wait(lock, [&] {
                // The current set may be restarted if presenting has not begun or has caught up.
                // With 3 frames rendered, a presented count of 0 or 3 passes, while 1 or 2 waits,
                // because resetting the counters then would cut into a sequence being shown.
                return counters.presentedCount == 0 || counters.presentedCount >= counters.renderedCount || stopping();
            });
        }
        InterpolationCounters& counters = shared.interpolationSets[shared.currentSet];
        // Resetting and announcing the new frame count happen under one lock, so no reader sees
        // the new count next to old progress.
        counters = InterpolationCounters();
        counters.frameCount = frameCount;
    }
    shared.interpolationCondition.notify_all();

    const std::uint32_t sampleCount = shared.renderTargetManager.multisampling.sampleCount;
    const std::uint32_t targetsNeeded = interpolationTargetsNeeded(frameCount, plan.interpolated, sampleCount);
    {
        std::lock_guard<std::mutex> lock(shared.interpolationMutex);
        // The list only grows here and its targets are reused by later workloads. They are made
        // without the scene's multisampling setting, because multisampled frames are resolved into
        // them instead of being drawn to them directly.
        while (shared.interpolationTargets.size() < targetsNeeded) {
            shared.interpolationTargets.push_back(std::make_unique<RenderTarget>(
                earlyPresentKey.address, Framebuffer::Type::Color, rhi::RenderMultisampling(),
                shared.renderTargetManager.usesHDR));
        }
    }

    // The frame loop.
    const std::int64_t budget = gameRate != 0 && skipFramesForTime.load() ? 1000000 / std::int64_t(gameRate) : 0;
    const std::int64_t start = std::int64_t(timer.elapsedMicroseconds());
    // Shares out what is left of the budget after the preparation above. With a budget of 33333, a
    // start of 3333 and 2 frames, each gets 15000. The plan must hold at least one frame, or this
    // divides by zero.
    const std::int64_t perFrame = (budget - start) / std::int64_t(frameCount);
    std::int64_t schedule = 0;
    std::int64_t renderTime = 0;
    std::uint32_t renderedFrames = 0;
    std::uint32_t targetIndex = 0;
    bool skipped = false;
    bool stoppedForNewer = false;
    for (std::uint32_t i = 1; i <= frameCount; i++) {
        // The first frame is exempt, so each workload tries to render at least one image. A
        // skipped frame still adds its ticks and its share of the schedule, which keeps the
        // weights of later frames in step with the plan.
        if (i >= 2 && skipFrameForTime(std::int64_t(timer.elapsedMicroseconds()), start, schedule, renderTime,
                                       renderedFrames, budget)) {
            loopState.consumedTicks += gameRate;
            skipped = true;
            schedule += perFrame;
            continue;
        }
        const FrameWeights weights =
            frameWeights(loopState, plan, gameRate, targetRate, paused, workload.pausedFrameWeight);
        RenderTarget* interpolationTarget = nullptr;
        std::uint32_t interpolationIndex = 0;
        // Without multisampling the first frame goes to the game's own color target, and only the
        // extra frames need one from the list. With multisampling the first frame needs one as
        // well, to receive its resolved image.
        if (plan.interpolated && (i >= 2 || sampleCount > 1)) {
            std::unique_lock<std::mutex> lock(shared.interpolationMutex);
            interpolationTarget = shared.interpolationTargets[targetIndex].get();
            // Both counter sets draw on the same list of targets, so right after a switch a target
            // may still hold an unpresented frame of the previous set. If that set rendered 3 and
            // presented 1, target 0 is free, but target 1 must wait until the presented count
            // reaches 2.
            if (flipped) {
                const InterpolationCounters& previousSet = shared.interpolationSets[shared.currentSet ^ 1u];
                if (targetIndex < previousSet.renderedCount) {
                    if (targetIndex >= previousSet.presentedCount) {
                        loopState.catchUpPending = true;
                    }
                    shared.interpolationCondition.wait(
                        lock, [&] { return targetIndex < previousSet.presentedCount || stopping(); });
                }
            }
            if (stopping()) {
                break;
            }
            // Increased before it is copied, so the index handed on starts at 1 and 0 is left for
            // frames without an interpolation target.
            targetIndex++;
            interpolationIndex = targetIndex;
        }

        const std::int64_t before = std::int64_t(timer.elapsedMicroseconds());
        threadRenderFrame(currentFrame, previousFrame, configuration, workload.debuggerRenderer, workload.debuggerCamera,
                          weights.frameWeight, weights.previousFrameWeight, plan.frameDelta, earlyPresentKey,
                          earlyPresentPairIndex, interpolationTarget, interpolationIndex, matchUploaded, tilesChanged,
                          lookAtsMatched);
        const std::int64_t frameTime = std::int64_t(timer.elapsedMicroseconds()) - before;
        // Advanced after the first frame rather than the last, so whoever waits for this workload
        // does not also wait for its extra frames.
        if (i == 1) {
            threadAdvanceWorkloadId(workload.workloadId);
        }

        if (interpolationTarget != nullptr) {
            bool newerWaiting = false;
            {
                std::lock_guard<std::mutex> lock(queue.cursorMutex);
                // The read cursor is already past the current workload, so a difference means that
                // at least one newer workload is queued.
                newerWaiting = queue.writeCursor != queue.readCursor;
            }
            // Stopping after the last frame would cut nothing short, so that case does not count
            // as a stop.
            const bool stop = i < frameCount && newerWaiting;
            {
                std::lock_guard<std::mutex> lock(shared.interpolationMutex);
                InterpolationCounters& counters = shared.interpolationSets[shared.currentSet];
                // threadRenderFrame returns after waiting for the worker, so the image is complete
                // by the time the count includes it. Both fields change under one lock, so a
                // reader that sees the last frame also sees the stop.
                counters.renderedCount++;
                counters.stopped = stop;
            }
            shared.interpolationCondition.notify_all();
            if (stop) {
                // Accounts for the frames given up. With 4 planned frames and a stop after the
                // second, two times the game rate is added, as if they had been rendered.
                loopState.consumedTicks += std::int64_t(frameCount - i) * gameRate;
                stoppedForNewer = true;
            }
        }
        renderTime += frameTime;
        renderedFrames++;
        schedule += perFrame;
        if (stoppedForNewer) {
            break;
        }
    }
    // After a skip the rendered count cannot reach the announced frame count. Marking the set as
    // stopped tells waiting readers that no more frames will follow.
    if (skipped && !stoppedForNewer) {
        {
            std::lock_guard<std::mutex> lock(shared.interpolationMutex);
            shared.interpolationSets[shared.currentSet].stopped = true;
        }
        shared.interpolationCondition.notify_all();
    }

    threadConfigurationValidate();
    // A paused workload can be taken again, so it does not move the barrier on.
    if (!paused) {
        threadAdvanceBarrier();
    }
    workloadProfiler.end();
    workloadProfiler.log();
    workloadProfiler.reset();
}

// Submits a minimal compute dispatch about once per millisecond while idle work is active and the
// worker is free. While inactive it sleeps on the condition, so it costs nothing until the
// configuration or a stop request wakes it.
void RenderThread::idleThreadLoop() {
    Thread::setCurrentThreadName("Prism Idle");
    while (queue.running) {
        {
            std::unique_lock<std::mutex> lock(idleMutex);
            idleCondition.wait(lock, [&] { return idleActive || !queue.running; });
        }
        if (!queue.running) {
            return;
        }
        // Only tries the lock: if the render thread holds the worker, the device has work already
        // and this round is left out. Recording without the lock would corrupt the command list
        // that both threads use.
        std::unique_lock<std::mutex> workerLock(workerMutex, std::try_to_lock);
        if (workerLock.owns_lock()) {
            rhi::RenderCommandList* list = ext.worker->commandList.get();
            list->begin();
            list->setPipeline(ext.shaderLibrary->idle.pipeline.get());
            list->setComputePipelineLayout(ext.shaderLibrary->idle.pipelineLayout.get());
            list->dispatch(1, 1, 1);
            list->end();
            ext.worker->execute();
            ext.worker->wait();
            // Released before the sleep; otherwise the render thread would have to wait out the
            // sleep as well.
            workerLock.unlock();
        }
        Thread::sleepMilliseconds(1);
    }
}

// Works out the sizes, framebuffers and targets of one pair, and writes the resulting scale and
// misalignment to the targets. All three passes of threadRenderFrame call it, and as skipping
// depends only on the drawn rectangle, they leave out the same pairs. Returns false for an empty
// rectangle, with the output untouched, so callers must not use it then.
bool RenderThread::preparePair(const Workload& workload, std::uint32_t pairIndex,
                               const WorkloadConfiguration& configuration, RenderTarget* interpolationTarget,
                               std::uint32_t interpolationIndex, PreparedPair& out) {
    SharedQueueResources& shared = *ext.sharedResources;
    const FramebufferPair& pair = workload.fbPairs[pairIndex];
    if (pair.drawColorRect.isEmpty()) {
        return false;
    }
    // Callers reuse one struct for all pairs, so it is reset first. Otherwise a pair without depth
    // would inherit the depth framebuffer of the pair before it.
    out = PreparedPair();
    out.width = pair.colorWidth;
    // The framebuffer has to reach from its first row down to the lowest drawn one: drawing rows
    // 20 to 240 needs a height of 240, not 220. A negative bottom edge becomes 0 before the
    // unsigned conversion.
    out.height = std::uint32_t(std::max(pair.drawColorRect.bottom(true), 0));
    const PairScale scaled =
        pairScale(configuration.resolutionScale, configuration.downsampleMultiplier, out.height, workload.viFbSize.y);
    out.downsampleMultiplier = scaled.downsampleMultiplier;

    // When both addresses are the same, the color drawing lands in the depth buffer. Such a pair
    // gets only a depth framebuffer, so one piece of memory is not bound as two targets.
    const bool colorIsDepth = pair.colorAddress == pair.depthAddress;
    if (pair.depthRead || pair.depthWrite || colorIsDepth) {
        const std::uint32_t depthAddress = colorIsDepth ? pair.colorAddress : pair.depthAddress;
        out.depthFramebuffer = shared.framebufferManager.get(depthAddress, 2, out.width, out.height);
        out.depthFramebuffer->usedAsDepth = true;
    }
    if (!colorIsDepth) {
        out.colorFramebuffer = shared.framebufferManager.get(pair.colorAddress, pair.colorSiz, out.width, out.height);
    }
    if (out.colorFramebuffer != nullptr) {
        out.colorTarget = shared.renderTargetManager.get(RenderTargetKey(
            out.colorFramebuffer->addressStart, out.colorFramebuffer->width, out.colorFramebuffer->siz,
            Framebuffer::Type::Color));
        out.framebufferKey.colorTargetKey = RenderTargetKey(out.colorFramebuffer->addressStart,
                                                            out.colorFramebuffer->width, out.colorFramebuffer->siz,
                                                            Framebuffer::Type::Color);
        // With an override in place the manager can hand back the interpolation target for this
        // key. The address is the same as for the game's own target, so only the index keeps their
        // framebuffer objects apart.
        if (out.colorTarget == interpolationTarget) {
            out.framebufferKey.interpolationIndex = interpolationIndex;
        }
    }
    out.scale = RenderTarget::computeFixedResolutionScale(out.width, scaled.scale);
    RenderTarget::computeScaledSize(out.width, out.height, out.scale, out.scaledWidth, out.scaledHeight,
                                    out.misalignment);
    if (out.depthFramebuffer != nullptr) {
        const RenderTargetKey depthKey(out.depthFramebuffer->addressStart, out.depthFramebuffer->width,
                                       out.depthFramebuffer->siz, Framebuffer::Type::Depth);
        out.depthTarget = shared.renderTargetManager.get(depthKey);
        out.depthTarget->resolutionScale = out.scale;
        out.framebufferKey.depthTargetKey = depthKey;
    }
    for (const RenderTarget* target : {out.colorTarget, out.depthTarget}) {
        if (target != nullptr) {
            // Keeps the larger of the needed and the existing size. If a target is already 1280 by
            // 960 and the pair needs 1280 by 720, the pair renders at 1280 by 960 and the target
            // is not rebuilt each time.
            out.scaledWidth = std::max(out.scaledWidth, target->width);
            out.scaledHeight = std::max(out.scaledHeight, target->height);
        }
    }
    RenderTarget* drawn = out.colorTarget != nullptr ? out.colorTarget : out.depthTarget;
    if (drawn != nullptr) {
        drawn->resolutionScale = out.scale;
        drawn->downsampleMultiplier = out.downsampleMultiplier;
        drawn->horizontalMisalignment = out.misalignment;
        // The rest of one scaled native row: at a vertical scale of 4, a misalignment of 1 gives
        // 3. A misalignment of 0 stays 0 instead of becoming a whole row of 4.
        drawn->misalignmentComplement =
            out.misalignment == 0 ? 0 : std::uint32_t(std::lround(float(out.scale.y))) - out.misalignment;
    }
    return true;
}

// Turns framebuffer operations into a recording and hands that to the GPU side. Both calls, before
// and after a pair's draws, are made while the worker's command list is open, and pairs are
// handled in order, so each operation sees the writes that came before it.
void RenderThread::recordOperations(Workload& workload, const std::vector<FramebufferOperation>& operations,
                                    std::uint32_t pairIndex) {
    if (operations.empty()) {
        return;
    }
    SharedQueueResources& shared = *ext.sharedResources;
    // The operations name changes the State's RAM checks made in the
    // workload's own pool.
    const FramebufferManager::Recording& recording = shared.framebufferManager.recordOperations(
        framebufferGPU->changeFactory, workload.fbChangePool, &workload.fbStorage, operations, *framebufferGPU,
        pairIndex, workload.id, shared.renderTargetManager.usesHDR);
    framebufferGPU->record(shared.framebufferManager, recording, workload.id);
}

// Brings one target up to date before drawing, in up to two steps: clear it or copy from the
// target of the other type, then load the rows still missing from the workload's storage. Returns
// true only if rows were copied from storage, which the caller uses to decide whether depth counts
// as written.
bool RenderThread::loadTarget(Workload& workload, std::uint32_t pairIndex, RenderTarget* target,
                              Framebuffer& framebuffer, bool clears, Framebuffer::Type type, std::uint8_t fmt) {
    SharedQueueResources& shared = *ext.sharedResources;
    RenderWorker* worker = ext.worker;
    if (target == nullptr || target->isEmpty()) {
        return false;
    }
    // A clear makes both the last write and the loaded rows out of date. Setting loadedHeight to 0
    // makes the second half below load the framebuffer again from its first row.
    if (clears) {
        framebuffer.discardLastWrite();
        if (type == Framebuffer::Type::Depth) {
            target->clearDepthTarget(worker);
        } else {
            target->clearColorTarget(worker);
        }
        framebuffer.loadedHeight = 0;
    } else if (framebuffer.isLastWriteDifferent(type)) {
        const Framebuffer::Type otherType =
            type == Framebuffer::Type::Color ? Framebuffer::Type::Depth : Framebuffer::Type::Color;
        RenderTarget* other = shared.renderTargetManager.get(
            RenderTargetKey(framebuffer.addressStart, framebuffer.width, framebuffer.siz, otherType), true);
        // The rectangle was stored in scaled target pixels when the write was recorded, so it is
        // used here without applying the resolution scale again.
        const FixedRect& r = framebuffer.lastWriteRect;
        if (!other->isEmpty() && !r.isNull()) {
            target->copyFromTarget(worker, other, std::uint32_t(std::max(r.left(false), 0)),
                                   std::uint32_t(std::max(r.top(false), 0)),
                                   std::uint32_t(std::max(r.width(false, true), 0)),
                                   std::uint32_t(std::max(r.height(false, true), 0)), ext.shaderLibrary);
        }
        // Dropped even when there was nothing to copy, so the next load does not try the same
        // transfer again.
        framebuffer.discardLastWrite();
    }
    if (framebuffer.loadedHeight >= framebuffer.height) {
        return false;
    }
    // Only rows not loaded yet are read. With a height of 240 and 200 rows loaded, this reads 40
    // rows starting at row 200.
    const std::uint32_t rowStart = framebuffer.loadedHeight;
    const std::uint32_t rowCount = framebuffer.height - rowStart;
    const FramebufferChange::Type changeType =
        type == Framebuffer::Type::Depth ? FramebufferChange::Type::Depth : FramebufferChange::Type::Color;
    FramebufferChange* change =
        framebuffer.readChangeFromStorage(framebufferGPU->changeFactory, workload.fbStorage, changePool, changeType,
                                          fmt, pairIndex, rowStart, rowCount, shared.renderTargetManager.usesHDR);
    // Set before the result is tested, so rows for which storage yields no change count as loaded
    // too and are not requested again.
    framebuffer.loadedHeight = framebuffer.height;
    if (change == nullptr) {
        return false;
    }
    target->copyFromChanges(worker, *change, framebuffer.width, rowCount, rowStart, ext.shaderLibrary);
    return true;
}

// Draws one frame with the given weights under frameMutex. The processors run once for the frame;
// then each workload is sized, gathered, recorded, submitted and waited for in turn. On return the
// GPU has finished, which lets the caller count the frame as rendered.
void RenderThread::threadRenderFrame(GameFrame& currentFrame, const GameFrame& previousFrame,
                                     const WorkloadConfiguration& configuration,
                                     const DebuggerRenderer& debuggerRenderer, const DebuggerCamera&,
                                     float frameWeight, float previousFrameWeight, float frameDelta,
                                     const RenderTargetKey& earlyPresentKey, int earlyPresentPairIndex,
                                     RenderTarget* interpolationTarget, std::uint32_t interpolationIndex,
                                     bool matchUploaded, bool tilesChanged, bool lookAtsMatched) {
    SharedQueueResources& shared = *ext.sharedResources;
    RenderWorker* worker = ext.worker;
    std::lock_guard<std::mutex> frameLock(shared.frameMutex);
    const rhi::RenderMultisampling multisampling = shared.renderTargetManager.multisampling;
    const std::uint32_t sampleCount = multisampling.sampleCount;
    frameProfiler.start();

    // The current frame was matched against the previous one.
    const bool matched = currentFrame.matched;
    // The four processors take the same frames and weights.
    const auto runProcessor = [&](auto& processor, auto params) {
        params.worker = worker;
        params.workloadQueue = &queue;
        params.currentFrame = &currentFrame;
        params.previousFrame = &previousFrame;
        params.frameWeight = frameWeight;
        params.previousFrameWeight = previousFrameWeight;
        processor.process(params);
        processor.upload(params);
        // The constant result lets a call follow a condition with &&, so each flag below tells
        // whether its processor ran and its uploader has data to record.
        return true;
    };
    bool projectionRan = false;
    // Projections have work to do if the aspect ratio is changed, if there is a previous frame to
    // blend with, or if the debugger's camera is in use. The small tolerance treats rounding noise
    // around 1 as no change.
    if (std::abs(configuration.aspectRatioScale - 1.0f) > 1e-6f || matched ||
        currentFrame.isDebuggerCameraEnabled(queue)) {
        ProjectionProcessor::ProcessParams params;
        params.aspectRatioScale = configuration.aspectRatioScale;
        projectionRan = runProcessor(projectionProcessor, params);
    }
    const bool transformRan = matched && runProcessor(transformProcessor, TransformProcessor::ProcessParams{});
    const bool tileRan = tilesChanged && runProcessor(tileProcessor, TileProcessor::ProcessParams{});
    const bool lookAtRan = lookAtsMatched && runProcessor(lookAtProcessor, LookAtProcessor::ProcessParams{});

    shared.framebufferManager.resetTracking();
    // Without multisampling the frame is drawn straight into the interpolation target, by making
    // the manager return it for the early-present key. With multisampling the normal target is
    // drawn and resolved later, so no override is set. The override is removed at the end of the
    // frame.
    const bool overridden = interpolationTarget != nullptr && sampleCount <= 1;
    if (overridden) {
        shared.renderTargetManager.setOverride(earlyPresentKey, interpolationTarget);
    }

    // Match and processor uploads cover the whole game frame, so their uploaders are recorded with
    // the first workload only.
    bool firstWorkload = true;
    std::uint32_t framebufferIndex = 0;
    for (const std::uint32_t workloadIndex : currentFrame.workloads) {
        Workload& workload = queue.workloads[workloadIndex];
        // The port's menu rectangles of this workload, for this frame's weight.
        const PortMenuRectScope menuRectScope(&queue, &workload, &currentFrame, &previousFrame, frameWeight, worker);
        const bool uploadMatch = firstWorkload && matchUploaded;
        const bool withProjection = firstWorkload && projectionRan;
        const bool withTransform = firstWorkload && transformRan;
        const bool withTile = firstWorkload && tileRan;
        const bool withLookAt = firstWorkload && lookAtRan;
        firstWorkload = false;

        // The vertex passes' CPU side.
        workload.resetRSPOutputBuffers();
        {
            RSPProcessor::ProcessParams params;
            params.worker = worker;
            params.drawData = &workload.drawData;
            params.drawBuffers = &workload.drawBuffers;
            params.outputBuffers = &workload.outputBuffers;
            params.prevFrameWeight = previousFrameWeight;
            params.curFrameWeight = frameWeight;
            rspProcessor->process(params);
        }
        if (matched) {
            workload.resetWorldOutputBuffers();
            VertexProcessor::ProcessParams params;
            params.worker = worker;
            params.drawData = &workload.drawData;
            params.drawBuffers = &workload.drawBuffers;
            params.outputBuffers = &workload.outputBuffers;
            params.curFrameWeight = frameWeight;
            params.prevFrameWeight = previousFrameWeight;
            vertexProcessor->process(params);
        }

        // Targets sized for every pair drawn.
        resizedTargets.clear();
        colorDepthPairs.clear();
        const std::uint32_t pairCount = drawnPairCount(debuggerRenderer, workload.fbPairCount);
        // One command list per workload: the target preparation is recorded
        // at its start, before the frame's setup.
        std::unique_lock<std::mutex> workerLock(workerMutex);
        // The lock is held until the GPU has finished, which keeps the idle thread from starting
        // the same list in the middle of a recording.
        rhi::RenderCommandList* list = worker->commandList.get();
        list->begin();
        framebufferGPU->recording = true;
        {
            PreparedPair prepared;
            // First pass: every target gets its size before any framebuffer object is fetched. A
            // resize replaces the target's contents, so doing it after drawing has begun would
            // lose the image and leave framebuffer objects out of date.
            for (std::uint32_t j = 0; j < pairCount; j++) {
                if (!preparePair(workload, j, configuration, interpolationTarget, interpolationIndex, prepared)) {
                    continue;
                }
                // Framebuffers the preparation tracked for the first time
                // get their native targets on this worker.
                framebufferGPU->attachNativeTargets(shared.framebufferManager);
                for (const Framebuffer* framebuffer : {prepared.colorFramebuffer, prepared.depthFramebuffer}) {
                    if (framebuffer != nullptr) {
                        if (NativeTarget* native = framebufferGPU->nativeTarget(*framebuffer)) {
                            native->resetBufferHistory();
                        }
                    }
                }
                if (prepared.colorTarget != nullptr &&
                    prepared.colorTarget->resize(worker, prepared.scaledWidth, prepared.scaledHeight)) {
                    resizedTargets.insert(prepared.colorTarget);
                    prepared.colorTarget->clearColorTarget(worker);
                    if (prepared.colorFramebuffer != nullptr) {
                        prepared.colorFramebuffer->loadedHeight = 0;
                    }
                }
                RenderTarget* depth = prepared.depthTarget;
                // A pair without depth still gets a depth target. One dummy is shared by all such
                // pairs, made on first use and grown with them.
                if (depth == nullptr) {
                    if (dummyDepthTarget == nullptr) {
                        dummyDepthTarget = std::make_unique<RenderTarget>(0, Framebuffer::Type::Depth, multisampling,
                                                                          shared.renderTargetManager.usesHDR);
                        dummyDepthTarget->setupDepth(worker, prepared.scaledWidth, prepared.scaledHeight);
                        resizedTargets.insert(dummyDepthTarget.get());
                        dummyDepthTarget->clearDepthTarget(worker);
                    }
                    depth = dummyDepthTarget.get();
                }
                // A grown target is made anew: cleared, and its framebuffer's
                // rows loaded again from the start, depth as colour.
                Framebuffer* depthFramebuffer = depth == prepared.depthTarget ? prepared.depthFramebuffer : nullptr;
                if (depth->resize(worker, prepared.scaledWidth, prepared.scaledHeight)) {
                    resizedTargets.insert(depth);
                    depth->clearDepthTarget(worker);
                    if (depthFramebuffer != nullptr) {
                        depthFramebuffer->loadedHeight = 0;
                    }
                }
                if (prepared.colorTarget != nullptr) {
                    colorDepthPairs.push_back({prepared.colorTarget, depth, depthFramebuffer});
                }
                const FramebufferPair& pair = workload.fbPairs[j];
                const float scaleX = float(prepared.scale.x);
                const float scaleY = float(prepared.scale.y);
                const bool usesHDR = shared.renderTargetManager.usesHDR;
                shared.framebufferManager.setupOperations(pair.startOperations, scaleX, scaleY, *framebufferGPU,
                                                          usesHDR);
                shared.framebufferManager.setupOperations(pair.endOperations, scaleX, scaleY, *framebufferGPU,
                                                          usesHDR);
            }
            // A later pair may have grown a color target after an earlier pair matched its depth
            // to it. If pair 0 uses color A at 640 by 480 and pair 1 grows A to 1280 by 960 with
            // another depth target, the depth of pair 0 has to follow, so all pairs are checked
            // again once the colors are final.
            for (const ColorDepthPair& targets : colorDepthPairs) {
                if (targets.depth->resize(worker, targets.color->width, targets.color->height)) {
                    resizedTargets.insert(targets.depth);
                    targets.depth->clearDepthTarget(worker);
                    if (targets.depthFramebuffer != nullptr) {
                        targets.depthFramebuffer->loadedHeight = 0;
                    }
                }
            }
        }
        // The list must not keep a framebuffer bound while the objects of resized targets are
        // destroyed below.
        list->setFramebuffer(nullptr);
        resizedTargets.insert(framebufferGPU->resizedTargets.begin(), framebufferGPU->resizedTargets.end());
        framebufferGPU->resizedTargets.clear();
        for (RenderTarget* target : resizedTargets) {
            renderFramebufferManager->destroyAllWithRenderTarget(target);
        }

        bufferUploaders.clear();
        if (BufferUploader* menuRectUploader = menuRectScope.uploader()) {
            bufferUploaders.push_back(menuRectUploader);
        }
        if (ext.textureCache != nullptr) {
            // Matched by decrementLock after the GPU wait, so the lock spans the whole time in
            // which this workload's commands use the cache.
            ext.textureCache->incrementLock();
            framebufferRenderer->updateTextureCache(ext.textureCache);
        }
        for (std::uint32_t j = 0; j < pairCount; j++) {
            shared.framebufferManager.performDiscards(workload.fbPairs[j].discards);
        }
        // The changes of earlier workloads can be reused now, because each submission was waited
        // for before the next one is recorded.
        changePool.reset();
        shared.framebufferManager.resetOperations();
        framebufferRenderer->resetFramebuffers(worker, ubershadersVisible, workload.ditherNoiseStrength,
                                               multisampling);

        std::uint32_t callsBefore = 0;
        {
            PreparedPair prepared;
            for (std::uint32_t j = 0; j < pairCount; j++) {
                const FramebufferPair& pair = workload.fbPairs[j];
                if (!preparePair(workload, j, configuration, interpolationTarget, interpolationIndex, prepared)) {
                    // Skipped pairs count as well, so the debugger's call limit keeps counting
                    // positions in the whole workload. After pairs of 10 and 5 calls the next pair
                    // starts at 15, whether or not those two were drawn.
                    callsBefore += pair.gameCallCount;
                    continue;
                }
                // The first pass has made the dummy by now if any drawn pair lacks depth, so a
                // null here does not occur for such a pair.
                RenderTarget* depth = prepared.depthTarget != nullptr ? prepared.depthTarget : dummyDepthTarget.get();
                RenderFramebufferStorage* storage =
                    renderFramebufferManager->get(prepared.framebufferKey, prepared.colorTarget, depth);
                FramebufferRenderer::DrawParams params;
                params.worker = worker;
                params.fbStorage = storage;
                params.workload = &workload;
                params.fbPairIndex = j;
                params.fbWidth = prepared.width;
                params.fbHeight = prepared.height;
                params.targetWidth = prepared.scaledWidth;
                params.targetHeight = prepared.scaledHeight;
                params.rasterShaderCache = ext.rasterShaderCache;
                params.resolutionScale = prepared.scale;
                params.aspectRatioSource = configuration.aspectRatioSource;
                params.aspectRatioTarget = configuration.aspectRatioTarget;
                params.extendedAspectPercentage = configuration.extendedAspectPercentage;
                params.horizontalMisalignment = float(prepared.misalignment);
                params.presetScene = currentFrame.presetScene;
                params.beginCounter = workload.id;
                params.frameDelta = frameDelta;
                params.ubershadersOnly = ubershadersOnly;
                params.postBlendNoise = configuration.postBlendNoise;
                params.postBlendNoiseNegative = configuration.postBlendNoiseNegative;
                params.maxCallCount = pairCallLimit(debuggerRenderer, workload.gameCallCount, callsBefore,
                                                    pair.gameCallCount);
                framebufferRenderer->addFramebuffer(params);
                callsBefore += pair.gameCallCount;
            }
        }

        // A workload without tiles still gets the tile buffer the raster
        // programs bind: an empty upload makes it.
        BufferPair& tileBuffer = workload.drawBuffers[DrawBufferSlot::GPUTiles];
        if (!workload.drawData.gpuTiles.empty() || tileBuffer.buffer == nullptr) {
            if (!workload.drawData.gpuTiles.empty()) {
                framebufferRenderer->createGPUTiles(workload.drawData.callTiles.data(),
                                                    std::uint32_t(workload.drawData.callTiles.size()),
                                                    workload.drawData.gpuTiles.data(), &shared.framebufferManager,
                                                    ext.textureCache, workload.id);
            }
            tileUploads.resize(1);
            tileUploads[0] = BufferUploader::Upload();
            tileUploads[0].data = workload.drawData.gpuTiles.data();
            tileUploads[0].end = workload.drawData.gpuTiles.size();
            tileUploads[0].stride = sizeof(interop::GPUTile);
            tileUploads[0].bufferFlags = rhi::RenderBufferFlag::STORAGE;
            tileUploads[0].destination = &tileBuffer;
            // The upload may still be running when this returns. waitForUploaders is called before
            // execution, and the tile data must stay unchanged until then.
            ext.uploaders[2]->submit(worker, tileUploads);
            bufferUploaders.push_back(ext.uploaders[2]);
        }
        // The uploaders in this list are passed to recordSetup, which is why those without data
        // for this workload are left out.
        if (uploadMatch) {
            bufferUploaders.push_back(ext.uploaders[1]);
        }
        if (withProjection) {
            bufferUploaders.push_back(projectionProcessor.uploader.get());
        }
        if (withTransform) {
            bufferUploaders.push_back(transformProcessor.uploader.get());
        }
        if (withTile) {
            bufferUploaders.push_back(tileProcessor.uploader.get());
        }
        if (withLookAt) {
            bufferUploaders.push_back(lookAtProcessor.uploader.get());
        }

        list->resetQueryPool(queryPool.get(), 0, 2);
        list->writeTimestamp(queryPool.get(), 0);
        // All pairs have been added by now. The shared setup is recorded next, ahead of every draw
        // that depends on its buffers.
        framebufferRenderer->endFramebuffers(worker, &workload.drawBuffers, &workload.outputBuffers, false);
        framebufferRenderer->recordSetup(worker, bufferUploaders, rspProcessor.get(),
                                         matched ? vertexProcessor.get() : nullptr, &workload.outputBuffers, false);
        {
            PreparedPair prepared;
            for (std::uint32_t j = 0; j < pairCount; j++) {
                const FramebufferPair& pair = workload.fbPairs[j];
                // Third pass, recording each pair in the order the results depend on: start
                // operations, loading of the targets, draws, transitions for reading, resolve,
                // bookkeeping of the writes, end operations.
                if (!preparePair(workload, j, configuration, interpolationTarget, interpolationIndex, prepared)) {
                    continue;
                }
                recordOperations(workload, pair.startOperations, j);
                // The targets are brought up to date with guest memory.
                RenderTarget* color = prepared.colorTarget;
                Framebuffer* colorFramebuffer = prepared.colorFramebuffer;
                Framebuffer* depthFramebuffer = prepared.depthFramebuffer;
                const bool colorIsDepth = pair.colorAddress == pair.depthAddress;
                if (color != nullptr && colorFramebuffer != nullptr) {
                    loadTarget(workload, j, color, *colorFramebuffer, pair.colorChanged, Framebuffer::Type::Color,
                               pair.colorFmt);
                }
                bool depthUploaded = false;
                if (prepared.depthTarget != nullptr && depthFramebuffer != nullptr) {
                    depthUploaded = loadTarget(workload, j, prepared.depthTarget, *depthFramebuffer,
                                               colorIsDepth ? pair.colorChanged : pair.depthChanged,
                                               Framebuffer::Type::Depth, 5);
                }
                // Counts up in the order of the addFramebuffer calls. Both passes skip the same
                // pairs, so the index stays in step; adding a skip condition to only one of them
                // would draw the wrong pair.
                framebufferRenderer->recordFramebuffer(worker, framebufferIndex++);
                RenderTarget* depth = prepared.depthTarget != nullptr ? prepared.depthTarget : dummyDepthTarget.get();
                rhi::RenderTextureBarrier barriers[2];
                std::uint32_t barrierCount = 0;
                if (color != nullptr && !color->isEmpty()) {
                    barriers[barrierCount++] = {color->texture.get(), rhi::RenderTextureLayout::SHADER_READ};
                }
                if (depth != nullptr && !depth->isEmpty()) {
                    barriers[barrierCount++] = {depth->texture.get(), rhi::RenderTextureLayout::SHADER_READ};
                }
                // The targets are unbound before their layout changes, and the change to a
                // readable layout lets the resolve and the end operations sample what was just
                // drawn.
                list->setFramebuffer(nullptr);
                if (barrierCount != 0) {
                    list->barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, barrierCount);
                }
                // With multisampling, the pair whose image will be shown is resolved right after
                // its draws, before its end operations or later pairs can change the target. Scale
                // and misalignment are copied along, so the resolved image is described in the
                // same way as its source.
                if (sampleCount > 1 && interpolationTarget != nullptr && int(j) == earlyPresentPairIndex &&
                    color != nullptr) {
                    interpolationTarget->resize(worker, color->width, color->height);
                    interpolationTarget->resolutionScale = color->resolutionScale;
                    interpolationTarget->downsampleMultiplier = color->downsampleMultiplier;
                    interpolationTarget->horizontalMisalignment = color->horizontalMisalignment;
                    interpolationTarget->misalignmentComplement = color->misalignmentComplement;
                    interpolationTarget->resolveFromTarget(worker, color, ext.shaderLibrary);
                }

                const std::uint64_t timestamp = shared.framebufferManager.nextWriteTimestamp();
                // Converts to target pixels, cutting off fractions: a right edge of 321 at a scale
                // of 1.5 becomes 481. loadTarget relies on this unit when it copies between
                // targets.
                const auto scaledRect = [&](const FixedRect& rect) {
                    return FixedRect(std::int32_t(float(rect.ulx) * float(prepared.scale.x)),
                                     std::int32_t(float(rect.uly) * float(prepared.scale.y)),
                                     std::int32_t(float(rect.lrx) * float(prepared.scale.x)),
                                     std::int32_t(float(rect.lry) * float(prepared.scale.y)));
                };
                if (colorFramebuffer != nullptr) {
                    // Color writes add up: the stored rectangle grows to cover this pair's as
                    // well. The depth rectangle further down is replaced instead.
                    colorFramebuffer->lastWriteRect.merge(scaledRect(pair.drawColorRect));
                    colorFramebuffer->lastWriteType = Framebuffer::Type::Color;
                    colorFramebuffer->lastWriteFmt = pair.colorFmt;
                    colorFramebuffer->lastWriteTimestamp = timestamp;
                }
                const FixedRect& depthRect = colorIsDepth ? pair.drawColorRect : pair.drawDepthRect;
                // A pair that only reads depth normally leaves the write record alone. Depth
                // counts as written if the pair wrote it, if rows were just loaded, if color was
                // drawn at the depth address, or if the last write was color, since the depth
                // target now holds that content.
                if (depthFramebuffer != nullptr && !depthRect.isNull() &&
                    (colorIsDepth || pair.depthWrite || depthUploaded ||
                     depthFramebuffer->lastWriteType == Framebuffer::Type::Color)) {
                    depthFramebuffer->lastWriteRect = scaledRect(depthRect);
                    depthFramebuffer->lastWriteType = Framebuffer::Type::Depth;
                    depthFramebuffer->lastWriteFmt = 0;
                    depthFramebuffer->lastWriteTimestamp = timestamp;
                }
                recordOperations(workload, pair.endOperations, j);
            }
        }
        list->setFramebuffer(nullptr);
        list->writeTimestamp(queryPool.get(), 1);
        list->end();
        framebufferGPU->recording = false;
        // Targets the operations grew lose their framebuffer objects.
        for (RenderTarget* target : framebufferGPU->resizedTargets) {
            renderFramebufferManager->destroyAllWithRenderTarget(target);
        }
        framebufferGPU->resizedTargets.clear();
        // The uploaders fill their buffers on other threads, so submitting earlier could let the
        // GPU read unfinished data.
        framebufferRenderer->waitForUploaders();
        worker->execute();
        // The command list, changePool and the query results are all reused or read right after
        // this, so the GPU has to be finished first.
        worker->wait();
        workerLock.unlock();
        queryPool->queryResults();
        const std::uint64_t* results = queryPool->getResults();
        // Missing results are ignored, and so is an end before the start, where the unsigned
        // subtraction would wrap to a huge duration.
        if (results != nullptr && results[1] >= results[0]) {
            gpuProfiler.log(double(results[1] - results[0]) / 1e6);
        }
        if (ext.textureCache != nullptr) {
            ext.textureCache->decrementLock();
        }
    }

    if (overridden) {
        // Without this, the next frame would still find its normal color target replaced by this
        // frame's interpolation target.
        shared.renderTargetManager.removeOverride(earlyPresentKey);
    }
    framebufferRenderer->advanceFrame(false);
    frameProfiler.end();
    frameProfiler.log();
    frameProfiler.reset();
    renderedFrameCount++;
}

}  // namespace Prism
