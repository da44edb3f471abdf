// The present thread's decisions that need no GPU: which image each frame of
// a present shows, the hand-over of interpolated frames through the shared
// queue resources' counters, and whether an image may be rebuilt from the
// RDRAM bytes a present carries.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <vector>

namespace Prism {

class FramebufferManager;
class SharedQueueResources;
class VIHistory;
struct Framebuffer;
struct RenderTarget;
struct VI;

// The image of a present among the framebuffers the render thread drew for
// its workload.
struct EarlyPresentChoice {
    Framebuffer* image = nullptr;
    // The image takes the workload's interpolated frames (N = the set's
    // frameCount); otherwise N = 1.
    bool interpolated = false;
};

// Walks the early-present candidates (colour addresses, last pair first):
// each candidate's on-screen mark is cleared until one is selected, that is
// when it is `chosen`, or, with `skipBuffering` on and no debugger view, when
// a VI history entry has its address, width and pixel size and is compatible
// with `vi`. The first selected framebuffer is marked on screen and is the
// image; later candidates keep their marks. Without a selection the image is
// `chosen`, interpolated only when its mark is still set from an earlier
// present. The render thread reads the marks to find its on-screen pair.
EarlyPresentChoice chooseEarlyPresentImage(FramebufferManager& manager, const std::vector<std::uint32_t>& candidates,
                                           Framebuffer* chosen, bool skipBuffering, bool debuggerView,
                                           const VIHistory& history, const VI& vi);

// Where frame i of a present showing N frames comes from.
struct PresentFrameSource {
    // False: the image's own render target. True: interpolation target
    // `interpolationIndex`, once the render thread finished it.
    bool interpolated = false;
    std::uint32_t interpolationIndex = 0;
    // The image's target publishes the set's frameCount when N = 1 and
    // nothing when it is the first of several frames.
    bool publishesFrameCount = false;
};

// N = 1: the target, publishing frameCount. N > 1: without multisampling
// frame 0 is the target itself and frame i interpolation target i − 1; with
// multisampling frame i is interpolation target i.
PresentFrameSource presentFrameSource(std::uint32_t frameCount, std::uint32_t frameIndex, std::uint32_t sampleCount);

// The outcome of waiting for interpolation target k of a set.
struct InterpolatedFrame {
    // False: the frame is cut (the set stopped before it, or the queue
    // stops); it is neither acquired nor drawn and the present ends.
    bool ready = false;
    RenderTarget* target = nullptr;
    // The presentedCount to publish after the frame: presentedCount + 1 for
    // a ready frame, frameCount for a cut one.
    std::uint32_t publish = 0;
};

// Waits under interpolationMutex until set `set` has renderedCount > k, or
// renderedCount = k with stopped set, or `running` is cleared (whoever clears
// it notifies interpolationCondition under interpolationMutex). Never called
// with frameMutex held.
InterpolatedFrame waitForInterpolatedFrame(SharedQueueResources& shared, std::uint32_t set, std::uint32_t k,
                                           const std::atomic<bool>& running);

// Stores a non-zero value as the set's presentedCount and wakes the render
// thread; zero publishes nothing.
void publishPresentedCount(SharedQueueResources& shared, std::uint32_t set, std::uint32_t value);

// The current set's presentedCount = its frameCount (a skipped present or a
// non-interpolated image).
void skipInterpolation(SharedQueueResources& shared);

// The current set's frameCount, read under interpolationMutex.
std::uint32_t currentFrameCount(SharedQueueResources& shared, std::uint32_t set);

// After a swap-chain resize: stores the size and raises swapChainSizeChanged
// only when it differs from the stored one.
void storeSwapChainSize(SharedQueueResources& shared, std::uint32_t width, std::uint32_t height);

// Whether the VI image may be rebuilt from its RDRAM bytes: 16-bit pixels
// (size code 2) up to 0x400000 pixels or 32-bit pixels (code 3) up to
// 0x200000, with at least width × height × bytes-per-pixel bytes at hand.
bool rdramFallbackQualifies(std::uint8_t pixelSize, std::uint32_t width, std::uint32_t height, std::size_t byteCount);

// The evidence line of a rebuilt image, written to standard error when
// "KESVARA_RENDER_EVIDENCE" is set and not empty. `reason` is "empty_target"
// or "missing_framebuffer". Formats into `out` (NUL-terminated) and returns
// its length.
std::size_t formatRenderFallbackLine(char* out, std::size_t capacity, const char* reason, std::uint32_t address,
                                     std::size_t byteCount);
void reportRenderFallback(const char* reason, std::uint32_t address, std::size_t byteCount);

}  // namespace Prism

namespace Prism {

// Runs the frames of one present. For frame i it chooses the source, waiting
// for interpolated frames; unless the frame is cut it calls draw(i, target)
// (acquire, draw, release of frameMutex; target may be null for a black
// frame); publishes the presentedCount; then calls afterFrame(i, drawn)
// (present id after frame 0, then the swap-chain present of a drawn frame).
// A cut frame ends the present after afterFrame.
template <class Draw, class AfterFrame>
void runPresentFrames(SharedQueueResources& shared, std::uint32_t set, std::uint32_t frameCount,
                      std::uint32_t sampleCount, RenderTarget* imageTarget, const std::atomic<bool>& running,
                      Draw&& draw, AfterFrame&& afterFrame) {
    const std::uint32_t frames = frameCount == 0 ? 1 : frameCount;
    for (std::uint32_t i = 0; i < frames; i++) {
        const PresentFrameSource source = presentFrameSource(frames, i, sampleCount);
        RenderTarget* target = imageTarget;
        std::uint32_t publish = 0;
        bool cut = false;
        if (source.interpolated) {
            const InterpolatedFrame frame = waitForInterpolatedFrame(shared, set, source.interpolationIndex, running);
            cut = !frame.ready;
            target = frame.target;
            publish = frame.publish;
        } else if (source.publishesFrameCount) {
            publish = currentFrameCount(shared, set);
        }
        if (!cut) {
            draw(i, target);
        }
        publishPresentedCount(shared, set, publish);
        afterFrame(i, !cut);
        if (cut) {
            break;
        }
    }
}

}  // namespace Prism
