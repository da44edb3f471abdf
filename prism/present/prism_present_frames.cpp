/*
 * Makes the choices of a present that need no GPU and trades progress counters with the render
 * thread. chooseEarlyPresentImage picks the image and says whether it brings several frames;
 * presentFrameSource then maps a frame index to a target, and waitForInterpolatedFrame blocks
 * until that target is finished and returns the count publishPresentedCount has to store. The
 * counters are touched under interpolationMutex, and a store is followed by a notify on
 * interpolationCondition. The remaining functions judge and report the RDRAM fallback.
 */
#include "prism/prism_present_frames.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "prism/prism_framebuffer_manager.hpp"
#include "prism/prism_shared_queue_resources.hpp"
#include "prism/prism_vi.hpp"

namespace Prism {

// Takes no lock itself: threadPresent calls it with frameMutex and renderTargetMutex held, because
// it changes marks the render thread reads.
EarlyPresentChoice chooseEarlyPresentImage(FramebufferManager& manager, const std::vector<std::uint32_t>& candidates,
                                           Framebuffer* chosen, bool skipBuffering, bool debuggerView,
                                           const VIHistory& history, const VI& vi) {
    for (const std::uint32_t candidate : candidates) {
        Framebuffer* f = manager.find(candidate);
        if (f == nullptr) {
            continue;
        }
        // Cleared before the test, so a candidate that is passed over loses an old mark. With
        // candidates A, B, C and B selected, A ends cleared, B set and C untouched.
        f->compatiblePresent = false;
        bool selected = f == chosen;
        if (!selected && skipBuffering && !debuggerView) {
            for (const VIHistory::Entry& entry : history.entries) {
                if (entry.vi.fbAddress() == f->addressStart && entry.width == f->width && entry.vi.fbSiz() == f->siz &&
                    entry.vi.compatibleWith(vi)) {
                    selected = true;
                    break;
                }
            }
        }
        if (selected) {
            f->compatiblePresent = true;
            return {f, true};
        }
    }
    // No candidate led to `chosen` here, so this call has not touched its mark.
    return {chosen, chosen != nullptr && chosen->compatiblePresent};
}

// For three frames without multisampling the sources are the image, target 0 and target 1; with
// multisampling they are targets 0, 1 and 2.
PresentFrameSource presentFrameSource(std::uint32_t frameCount, std::uint32_t frameIndex, std::uint32_t sampleCount) {
    PresentFrameSource source;
    if (frameCount <= 1) {
        source.publishesFrameCount = true;
        return source;
    }
    // Returns with publishesFrameCount false, so the count stays 0 and publishPresentedCount
    // ignores it.
    if (frameIndex == 0 && sampleCount <= 1) {
        return source;
    }
    source.interpolated = true;
    // Without multisampling frameIndex is at least 1 here, so the subtraction cannot wrap.
    source.interpolationIndex = sampleCount > 1 ? frameIndex : frameIndex - 1;
    return source;
}

InterpolatedFrame waitForInterpolatedFrame(SharedQueueResources& shared, std::uint32_t set, std::uint32_t k,
                                           const std::atomic<bool>& running) {
    std::unique_lock<std::mutex> lock(shared.interpolationMutex);
    const InterpolationCounters& counters = shared.interpolationSets[set];
    // With k = 2, a stopped set at renderedCount 2 will not deliver the target and ends the wait;
    // at renderedCount 3 the target is finished and still shown, stopped or not.
    shared.interpolationCondition.wait(lock, [&] {
        return counters.renderedCount > k || (counters.renderedCount == k && counters.stopped) || !running.load();
    });
    InterpolatedFrame frame;
    // Tested again because the wait also ends on a stop. A finished frame counts as ready even
    // when `running` is already cleared.
    if (counters.renderedCount > k && k < shared.interpolationTargets.size()) {
        frame.ready = true;
        frame.target = shared.interpolationTargets[k].get();
        frame.publish = counters.presentedCount + 1;
    } else {
        frame.publish = counters.frameCount;
    }
    return frame;
}

void publishPresentedCount(SharedQueueResources& shared, std::uint32_t set, std::uint32_t value) {
    if (value == 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(shared.interpolationMutex);
        shared.interpolationSets[set].presentedCount = value;
    }
    // Notified after the lock is released, so a woken thread can take the mutex at once.
    shared.interpolationCondition.notify_all();
}

void skipInterpolation(SharedQueueResources& shared) {
    {
        std::lock_guard<std::mutex> lock(shared.interpolationMutex);
        InterpolationCounters& counters = shared.interpolationSets[shared.currentSet];
        counters.presentedCount = counters.frameCount;
    }
    shared.interpolationCondition.notify_all();
}

std::uint32_t currentFrameCount(SharedQueueResources& shared, std::uint32_t set) {
    std::lock_guard<std::mutex> lock(shared.interpolationMutex);
    return shared.interpolationSets[set].frameCount;
}

void storeSwapChainSize(SharedQueueResources& shared, std::uint32_t width, std::uint32_t height) {
    std::lock_guard<std::mutex> lock(shared.configurationMutex);
    // Size and flag change under one lock, so a reader holding configurationMutex sees them
    // together.
    if (width != shared.swapChainWidth || height != shared.swapChainHeight) {
        shared.swapChainWidth = width;
        shared.swapChainHeight = height;
        shared.swapChainSizeChanged = true;
    }
}

bool rdramFallbackQualifies(std::uint8_t pixelSize, std::uint32_t width, std::uint32_t height, std::size_t byteCount) {
    // Multiplied in 64 bits: 65536 × 65536 would be 0 in 32 bits.
    const std::uint64_t pixels = std::uint64_t(width) * height;
    if (pixels == 0) {
        return false;
    }
    switch (pixelSize) {
    case 2:
        // Both limits come to 8 MiB of pixel data. A 320 × 240 picture of 16-bit pixels needs
        // 153600 bytes.
        return pixels <= 0x400000u && byteCount >= pixels * 2;
    case 3:
        return pixels <= 0x200000u && byteCount >= pixels * 4;
    default:
        return false;
    }
}

std::size_t formatRenderFallbackLine(char* out, std::size_t capacity, const char* reason, std::uint32_t address,
                                     std::size_t byteCount) {
    const int length = std::snprintf(out, capacity, "[RenderFallback] reason=%s address=%08x bytes=%zu\n", reason,
                                     address, byteCount);
    // snprintf returns the length of the whole line even when `capacity` cut it, so a result of
    // `capacity` or more means `out` holds only its beginning.
    return length < 0 ? 0 : std::size_t(length);
}

void reportRenderFallback(const char* reason, std::uint32_t address, std::size_t byteCount) {
    const char* evidence = std::getenv("KESVARA_RENDER_EVIDENCE");
    if (evidence == nullptr || evidence[0] == '\0') {
        return;
    }
    char line[128];
    formatRenderFallbackLine(line, sizeof(line), reason, address, byteCount);
    std::fputs(line, stderr);
}

}  // namespace Prism
