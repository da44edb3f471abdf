// The screen update at every video interrupt: which framebuffer the VI shows,
// keeping its GPU copy in step with guest memory, and the present ring.
#include <algorithm>
#include <cstring>
#include <mutex>

#include <xxhash.h>

#include "prism/prism_present_queue.hpp"
#include "prism/prism_workload_queue.hpp"
#include "prism/prism_state.hpp"
#include "prism_ring_cursors.hpp"

namespace Prism {

// Makes the slot handed out by writeSlot() available to whoever waits on the cursors, so it must
// be filled completely first. updateScreen() therefore sets the VI and runs advancePresent()
// before this call. Waiters are notified after the cursor has moved, so they wake to the new
// position.
void PresentQueue::advanceToNextPresent() {
    advanceRingWriteCursor(cursorMutex, writeCursor, barrierCursor, slotCount);
    cursorCondition.notify_all();
}

void PresentQueue::threadAdvanceBarrier() {
    advanceRingBarrier(cursorMutex, barrierCursor, slotCount);
}

// Shows the last frame again while the debugger is paused. The previous slots are processed a
// second time in place, which is why both queues must have finished with them before anything here
// touches them.
void State::holdPausedFrame() {
    WorkloadQueue* workloads = ext.workloadQueue;
    PresentQueue* presents = ext.presentQueue;
    // Nothing was handed on yet: nothing to show again.
    if (workloads == nullptr || presents == nullptr || workloadCounter == 0 || presentCounter == 0) {
        return;
    }
    // Waiting for the last ids and then for idle keeps the repeated slots from being changed while
    // a queue thread still works on them. The workload is repeated before the present.
    workloads->waitForWorkloadId(workloadCounter);
    presents->waitForPresentId(presentCounter);
    workloads->waitForIdle();
    presents->waitForIdle();
    advanceWorkload(workloads->workloads[workloads->previousWriteCursor()], true);
    advancePresent(presents->presents[presents->previousWriteCursor()], true);
    workloads->repeatLastWorkload();
    presents->repeatLastPresent();
}

void State::updateScreen(const VI& vi, bool fromEarlyPresent) {
    PresentQueue* queue = ext.presentQueue;
    if (queue == nullptr) {
        return;
    }
    if (debuggerInspector.paused && !fromEarlyPresent) {
        holdPausedFrame();
        return;
    }
    // The slot is reused, so bytes and operations from its earlier use are dropped. The early
    // returns below leave it unpublished, and the next call can take it again.
    Present& present = queue->writeSlot();
    present.fbBytes.clear();
    present.fbOperations.clear();
    // With early presentation and no debugger view, the video interrupt only records VI history
    // and timing. The frame itself comes from presentEarly(), which reads that history.
    const bool skip = queue->debuggerView.load() == 0 &&
                      enhancementConfiguration().presentationMode == EnhancementConfiguration::PresentationMode::PresentEarly;
    const std::uint32_t address = vi.fbAddress();
    const VI::Size size = vi.fbSize();
    const std::uint8_t siz = vi.fbSiz();
    const bool visible = vi.visible();

    bool viChanged = false;
    if (!fromEarlyPresent) {
        // The comparison must come before the assignment. Early presents skip both, so a VI taken
        // from the history never counts as a change at the next interrupt.
        viChanged = vi != lastScreenVI;
        lastScreenVI = vi;
        if (visible) {
            if (viChanged) {
                viChangeTimer.logAndRestart();
                viHistory.pushVI(vi, size.x);
                // The added one counts the update that introduced the old VI. A change followed by
                // two unchanged updates leaves the counter at 2, and the next change pushes 3.
                viHistory.pushFactor(viUpdatesSinceChange + 1);
                viUpdatesSinceChange = 0;
            } else {
                viUpdatesSinceChange++;
            }
        }
        if (skip) {
            return;
        }
    }

    screenUpdateTimer.start();
    bool advance = fromEarlyPresent || viChanged;
    bool uploaded = false;
    bool contentChanged = false;
    if (!visible) {
        // A blank screen is presented when the VI changes or on an early present; repeating it
        // would show nothing new.
        if (!advance) {
            screenUpdateTimer.end();
            return;
        }
    } else {
        Framebuffer* framebuffer = framebufferManager.find(address);
        // An address match alone is not enough: a framebuffer of another width or pixel size would
        // interpret the same bytes differently.
        if (framebuffer != nullptr && framebuffer->width == size.x && framebuffer->siz == siz) {
            const std::uint64_t bytes =
                framebuffer->addressStart < rdramSize
                    ? std::min<std::uint64_t>(framebuffer->RAMBytes, rdramSize - framebuffer->addressStart)
                    : 0;
            // The length stops at the end of guest memory. A framebuffer starting beyond it gives
            // zero bytes, for which the hash accepts a null pointer.
            const std::uint64_t hash = XXH3_64bits(bytes > 0 ? rdram + framebuffer->addressStart : nullptr, bytes);
            if (hash != framebuffer->RAMHash) {
                // The change pool's own lock, not the present thread's: a
                // present may hold that one through its GPU waits and pacing.
                std::lock_guard<std::mutex> lock(queue->changeMutex);
                // Guest memory reaches a change image only through the
                // framebuffer's native target, so it is attached first (on
                // the deferred road nothing else has attached it yet); without
                // one nothing is read, and no change operation goes out
                // without its upload.
                gpu->attachNativeTargets(framebufferManager);
                if (framebuffer->nativeTarget != nullptr) {
                    framebufferManager.uploadRAM(*framebufferChangeFactory, &framebuffer, 1, queue->changePool, rdram,
                                                 rdramSize, false, present.fbOperations, screenDiscards,
                                                 framebufferUsesHDR);
                    screenDiscards.clear();
                    gpu->performPresentOperations(framebufferManager, present);
                }
                // The hash is stored once a change operation really exists. Otherwise it stays
                // old, so the next update sees the difference again and retries the upload.
                if (!present.fbOperations.empty() &&
                    present.fbOperations.front().type == FramebufferOperation::Type::WriteChanges) {
                    framebuffer->RAMHash = hash;
                    uploaded = true;
                } else {
                    present.fbOperations.clear();
                }
            }
        }
        advance = advance || uploaded;
        if (siz >= 2) {
            // Size 2 takes two bytes per pixel and size 3 takes four: 320 by 240 at size 2 gives
            // 153600 bytes. Smaller sizes get no copy and cannot set contentChanged.
            const std::size_t n = std::size_t(size.x) * size.y * (siz == 2 ? 2 : 4);
            const std::size_t available = address < rdramSize ? std::min<std::size_t>(n, rdramSize - address) : 0;
            present.fbBytes.resize(n);
            if (available > 0) {
                std::memcpy(present.fbBytes.data(), rdram + address, available);
            }
            // Past the end of guest memory the copy reads as zero.
            std::fill(present.fbBytes.begin() + std::ptrdiff_t(available), present.fbBytes.end(), std::uint8_t(0));
            const std::uint64_t hash = XXH3_64bits(present.fbBytes.data(), n);
            contentChanged = hash != lastScreenHash;
            lastScreenHash = hash;
            advance = advance || contentChanged;
        }
        if (!advance) {
            screenUpdateTimer.end();
            return;
        }
    }

    present.vi = vi;
    advancePresent(present, false);
    queue->advanceToNextPresent();
    // New pixels under an unchanged VI also end a frame interval. The counter was already
    // incremented above, so it is pushed without the extra one; a VI change has pushed its own
    // factor by then.
    if (!fromEarlyPresent && !viChanged && contentChanged && !uploaded) {
        viHistory.pushFactor(viUpdatesSinceChange);
        viUpdatesSinceChange = 0;
    }
    screenUpdateTimer.end();
}

// Looks for a finished framebuffer that a recent VI has displayed and presents it without waiting
// for the interrupt. Pairs are walked from last to first, and the first match ends the search.
void State::presentEarly(const Workload& workload) {
    PresentQueue* queue = ext.presentQueue;
    if (queue == nullptr || queue->debuggerView.load() != 0) {
        return;
    }
    earlyPresentSeen.clear();
    for (std::uint32_t p = workload.fbPairCount; p-- > 0;) {
        const FramebufferPair& pair = workload.fbPairs[p];
        if (std::find(earlyPresentSeen.begin(), earlyPresentSeen.end(), pair.colorAddress) != earlyPresentSeen.end()) {
            continue;
        }
        // The address is recorded before the candidate test, so the last pair drawn to it decides
        // alone. An earlier pair at the same address is not tried even if the last one is no
        // candidate.
        earlyPresentSeen.push_back(pair.colorAddress);
        if (!pair.earlyPresentCandidate()) {
            continue;
        }
        for (const VIHistory::Entry& entry : viHistory.entries) {
            // Address, width and pixel size must all agree, and the recorded VI then supplies the
            // remaining display settings.
            if (entry.vi.fbAddress() == pair.colorAddress && entry.width == pair.colorWidth &&
                entry.vi.fbSiz() == pair.colorSiz) {
                updateScreen(entry.vi, true);
                return;
            }
        }
    }
}

}  // namespace Prism
