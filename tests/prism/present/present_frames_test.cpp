// The present thread's frame choice and the hand-over of interpolated frames
// through the shared counters, with a stand-in render thread; the RDRAM
// fallback's size rule and evidence line; the swap-chain size store.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "prism/prism_framebuffer_manager.hpp"
#include "prism/prism_present_frames.hpp"
#include "prism/prism_shared_queue_resources.hpp"
#include "prism/prism_vi.hpp"

namespace {

using Prism::SharedQueueResources;

TEST(PresentFrameSource, ByFrameCountAndSamples) {
    struct Case {
        std::uint32_t frameCount, frame, samples;
        bool interpolated;
        std::uint32_t index;
        bool publishesFrameCount;
    };
    const Case cases[] = {
        {1, 0, 1, false, 0, true},  {1, 0, 4, false, 0, true},
        {3, 0, 1, false, 0, false}, {3, 1, 1, true, 0, false}, {3, 2, 1, true, 1, false},
        {3, 0, 4, true, 0, false},  {3, 1, 4, true, 1, false}, {3, 2, 4, true, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "N " << c.frameCount << " frame " << c.frame << " samples " << c.samples);
        const Prism::PresentFrameSource s = Prism::presentFrameSource(c.frameCount, c.frame, c.samples);
        EXPECT_EQ(s.interpolated, c.interpolated);
        if (c.interpolated) {
            EXPECT_EQ(s.interpolationIndex, c.index);
        }
        EXPECT_EQ(s.publishesFrameCount, c.publishesFrameCount);
    }
}

// The image among the render thread's early-present candidates and the
// on-screen marks left behind, which the render thread reads for its key.
TEST(EarlyPresentChoice, MarksTheSelectedCandidateAndClearsTheOnesBefore) {
    constexpr std::uint32_t A = 0x100000, B = 0x200000, C = 0x300000;
    const std::uint32_t addresses[3] = {A, B, C};
    // A 16-bit, 320-pixel picture at `address` (the origin points one line
    // in); `xScale` tells compatible modes apart.
    const auto viAt = [](std::uint32_t address, std::uint32_t xScale) {
        Prism::VI vi;
        vi.status = 2;
        vi.width = 320;
        vi.origin = address + 640;
        vi.xScale = xScale;
        vi.yScale = 0x400;
        return vi;
    };
    struct Case {
        const char* name;
        unsigned marksBefore;  // bits 0-2: A, B, C
        std::vector<std::uint32_t> candidates;
        std::uint32_t chosen;
        bool skipBuffering, debuggerView;
        // A history entry shows A in the mode `historyXScale` (0: none).
        std::uint32_t historyXScale;
        std::uint32_t image;
        bool interpolated;
        unsigned marksAfter;
    };
    const Case cases[] = {
        {"the chosen image is a later candidate", 0b001, {A, B}, B, false, false, 0, B, true, 0b010},
        {"the walk stops at the first selected", 0b010, {A, B}, A, false, false, 0, A, true, 0b011},
        {"an image still marked from an earlier present", 0b101, {A}, C, false, false, 0, C, true, 0b100},
        {"an unmarked image outside the list", 0b001, {A}, C, false, false, 0, C, false, 0b000},
        {"skip buffering: a compatible history entry", 0b000, {A}, C, true, false, 0x200, A, true, 0b001},
        {"skip buffering: not with the debugger's view", 0b000, {A}, C, true, true, 0x200, C, false, 0b000},
        {"skip buffering: an incompatible mode", 0b000, {A}, C, true, false, 0x300, C, false, 0b000},
        {"a missing candidate is passed over", 0b000, {0x400000, B}, B, false, false, 0, B, true, 0b010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prism::FramebufferManager manager;
        Prism::Framebuffer* framebuffers[3];
        for (int i = 0; i < 3; i++) {
            framebuffers[i] = manager.get(addresses[i], 2, 320, 240);
            framebuffers[i]->compatiblePresent = (c.marksBefore >> i) & 1;
        }
        Prism::VIHistory history;
        if (c.historyXScale != 0) {
            history.pushVI(viAt(A, c.historyXScale), 320);
        }
        const Prism::VI vi = viAt(c.chosen, 0x200);
        const Prism::EarlyPresentChoice choice = Prism::chooseEarlyPresentImage(
            manager, c.candidates, manager.find(c.chosen), c.skipBuffering, c.debuggerView, history, vi);
        ASSERT_NE(choice.image, nullptr);
        EXPECT_EQ(choice.image->addressStart, c.image);
        EXPECT_EQ(choice.interpolated, c.interpolated);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(framebuffers[i]->compatiblePresent, bool((c.marksAfter >> i) & 1)) << "framebuffer " << i;
        }
    }
}

// A present of N = 3 on set 1 while a stand-in render thread finishes
// interpolation targets one by one (and may stop the set early): the frames
// drawn, in order, and the presentedCount left behind.
TEST(PresentFrames, InterpolatedFramesAsTheyAreRendered) {
    struct Case {
        const char* name;
        std::uint32_t samples;
        std::uint32_t rendered;  // targets the render thread finishes
        bool stopped;            // the last one stops the set
        std::vector<int> drawn;  // -1: the image's target, k: interpolation target k
        std::uint32_t presentedCount;  // left behind: interpolation targets shown, or frameCount
    };
    const Case cases[] = {
        {"without multisampling: the target, then targets 0 and 1", 1, 2, false, {-1, 0, 1}, 2},
        {"with 4 samples: targets 0 to 2", 4, 3, false, {0, 1, 2}, 3},
        {"stopped after two of three frames", 1, 1, true, {-1, 0}, 3},
        {"stopped after two of three frames, 4 samples", 4, 2, true, {0, 1}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedQueueResources shared;
        const std::uint32_t set = 1;
        Prism::RenderTarget* image = reinterpret_cast<Prism::RenderTarget*>(&shared);
        {
            std::lock_guard<std::mutex> lock(shared.interpolationMutex);
            shared.currentSet = set;
            shared.interpolationSets[set].frameCount = 3;
            for (int k = 0; k < 3; k++) {
                shared.interpolationTargets.push_back(std::make_unique<Prism::RenderTarget>(
                    0x100000u + k, Prism::Framebuffer::Type::Color, rhi::RenderMultisampling(), false));
            }
        }
        std::thread render([&] {
            for (std::uint32_t k = 0; k < c.rendered; k++) {
                {
                    std::lock_guard<std::mutex> lock(shared.interpolationMutex);
                    shared.interpolationSets[set].renderedCount = k + 1;
                    shared.interpolationSets[set].stopped = c.stopped && k + 1 == c.rendered;
                }
                shared.interpolationCondition.notify_all();
            }
        });
        std::atomic<bool> running{true};
        std::vector<int> drawn;
        std::vector<std::uint32_t> publishedAfter;
        std::vector<bool> afterFrames;
        Prism::runPresentFrames(
            shared, set, 3, c.samples, image, running,
            [&](std::uint32_t, Prism::RenderTarget* target) {
                if (target == image) {
                    drawn.push_back(-1);
                    return;
                }
                for (int k = 0; k < 3; k++) {
                    if (shared.interpolationTargets[k].get() == target) {
                        drawn.push_back(k);
                    }
                }
            },
            [&](std::uint32_t, bool wasDrawn) {
                std::lock_guard<std::mutex> lock(shared.interpolationMutex);
                publishedAfter.push_back(shared.interpolationSets[set].presentedCount);
                afterFrames.push_back(wasDrawn);
            });
        render.join();
        EXPECT_EQ(drawn, c.drawn);
        // Every present ends with each interpolation target of the set
        // presented, or, when stopped, with frameCount, so the render thread
        // never waits for a frame that will not be shown.
        EXPECT_EQ(shared.interpolationSets[set].presentedCount, c.presentedCount);
        EXPECT_EQ(shared.interpolationSets[0].presentedCount, 0u);
        if (c.stopped) {
            EXPECT_EQ(afterFrames.size(), c.drawn.size() + 1);
            EXPECT_FALSE(afterFrames.back());
        } else {
            EXPECT_EQ(afterFrames, std::vector<bool>(3, true));
        }
    }
}

// A queue that stops while the present waits for an interpolated frame ends
// the wait: the frame is cut and the set is published whole.
TEST(PresentFrames, StoppingTheQueueEndsTheWait) {
    SharedQueueResources shared;
    shared.interpolationSets[0].frameCount = 4;
    std::atomic<bool> running{true};
    Prism::InterpolatedFrame frame;
    frame.ready = true;
    std::thread present([&] { frame = Prism::waitForInterpolatedFrame(shared, 0, 0, running); });
    {
        std::lock_guard<std::mutex> lock(shared.interpolationMutex);
        running = false;
    }
    shared.interpolationCondition.notify_all();
    present.join();
    EXPECT_FALSE(frame.ready);
    EXPECT_EQ(frame.publish, 4u);
}

TEST(PresentFrames, SkipPublishesTheFrameCount) {
    SharedQueueResources shared;
    shared.currentSet = 1;
    shared.interpolationSets[1].frameCount = 5;
    shared.interpolationSets[1].presentedCount = 2;
    Prism::skipInterpolation(shared);
    EXPECT_EQ(shared.interpolationSets[1].presentedCount, 5u);
    EXPECT_EQ(shared.interpolationSets[0].presentedCount, 0u);
}

TEST(PresentFrames, SameSizeResizeKeepsTheFlagDown) {
    SharedQueueResources shared;
    Prism::storeSwapChainSize(shared, 640, 480);
    EXPECT_TRUE(shared.swapChainSizeChanged);
    shared.swapChainSizeChanged = false;  // the render thread took it over
    Prism::storeSwapChainSize(shared, 640, 480);
    EXPECT_FALSE(shared.swapChainSizeChanged);
    Prism::storeSwapChainSize(shared, 640, 400);
    EXPECT_TRUE(shared.swapChainSizeChanged);
    EXPECT_EQ(shared.swapChainHeight, 400u);
}

TEST(RdramFallback, SizeRule) {
    struct Case {
        std::uint8_t pixelSize;
        std::uint32_t width, height;
        std::size_t bytes;
        bool qualifies;
    };
    const Case cases[] = {
        {2, 320, 240, 153600, true},
        {2, 320, 240, 153599, false},
        {2, 0x400000, 1, 0x800000, true},
        {2, 0x400001, 1, 0x800002, false},
        {3, 2097152, 1, 2097152 * 4, true},
        {3, 2097153, 1, 2097153 * 4, false},
        {3, 320, 240, 320 * 240 * 4 - 1, false},
        {1, 320, 240, 1 << 20, false},
        {0, 320, 240, 1 << 20, false},
        {2, 0, 240, 1 << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.pixelSize) << " " << c.width << "x" << c.height << " " << c.bytes);
        EXPECT_EQ(Prism::rdramFallbackQualifies(c.pixelSize, c.width, c.height, c.bytes), c.qualifies);
    }
}

TEST(RdramFallback, EvidenceLine) {
    char line[128];
    Prism::formatRenderFallbackLine(line, sizeof(line), "missing_framebuffer", 0x100000, 153600);
    EXPECT_STREQ(line, "[RenderFallback] reason=missing_framebuffer address=00100000 bytes=153600\n");

    struct Case {
        const char* value;  // null: unset
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, ""},
        {"", ""},
        {"1", "[RenderFallback] reason=empty_target address=8012abcd bytes=7\n"},
    };
    for (const Case& c : cases) {
        if (c.value == nullptr) {
            unsetenv("KESVARA_RENDER_EVIDENCE");
        } else {
            setenv("KESVARA_RENDER_EVIDENCE", c.value, 1);
        }
        testing::internal::CaptureStderr();
        Prism::reportRenderFallback("empty_target", 0x8012ABCD, 7);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
    unsetenv("KESVARA_RENDER_EVIDENCE");
}

}  // namespace
