// The screen update fills the present ring beside a present thread that shows
// each present it is handed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "prism/prism_present_queue.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_workload_queue.hpp"

namespace {

// The present ring's cursors all start on slot 0: the writer advances three
// times before the next slot is the barrier, and the fourth advance waits
// until the present thread has finished slot 0.
TEST(PresentQueue, CursorsStartAt000AndTheWriterGetsThreePresentsAhead) {
    Prism::PresentQueue queue;
    EXPECT_EQ(queue.readCursor, 0u);
    EXPECT_EQ(queue.writeCursor, 0u);
    // Checked before advancing: with the barrier anywhere else the third
    // advance below would wait for good.
    ASSERT_EQ(queue.barrierCursor, 0u);
    for (int i = 0; i < 3; i++) {
        queue.advanceToNextPresent();
    }
    EXPECT_EQ(queue.writeCursor, 3u);
    EXPECT_EQ((queue.writeCursor + 1) % Prism::PresentQueue::slotCount, queue.barrierCursor)
        << "the next advance is the one that waits";

    std::atomic<bool> barrierMoved{false};
    std::thread presentThread([&] {
        barrierMoved = true;
        queue.threadAdvanceBarrier();
    });
    queue.advanceToNextPresent();
    EXPECT_TRUE(barrierMoved.load());
    EXPECT_EQ(queue.writeCursor, 0u);
    presentThread.join();
}

TEST(PresentQueue, ScreenUpdatesBesideThePresentThread) {
    constexpr std::uint32_t ramSize = 0x60000;
    constexpr std::uint32_t framebuffer = 0x10000;
    constexpr int presentCount = 200;
    std::vector<std::uint8_t> rdram(ramSize, 0);
    std::uint32_t mi = 0;
    Prism::WorkloadQueue workloads;
    Prism::PresentQueue presents;
    Prism::State state(rdram.data(), &mi, {}, ramSize);
    state.ext.workloadQueue = &workloads;
    state.ext.presentQueue = &presents;

    Prism::VI vi;
    vi.status = 0x3202;
    vi.origin = framebuffer + 640;
    vi.width = 320;
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;

    std::vector<std::uint64_t> shownIds;
    std::vector<std::uint8_t> shownMarks;
    std::thread presentThread([&] {
        std::uint32_t readCursor = 0;
        while (int(shownIds.size()) < presentCount) {
            {
                std::lock_guard<std::mutex> lock(presents.cursorMutex);
                if (readCursor == presents.writeCursor) {
                    continue;
                }
            }
            {
                std::lock_guard<std::mutex> lock(presents.presentMutex);
                const Prism::Present& present = presents.presents[readCursor];
                shownIds.push_back(present.id);
                shownMarks.push_back(present.fbBytes.empty() ? 0 : present.fbBytes[0]);
            }
            readCursor = (readCursor + 1) % Prism::PresentQueue::slotCount;
            presents.threadAdvanceBarrier();
        }
    });
    for (int i = 0; i < presentCount; i++) {
        // A new frame in guest memory each time: every update presents.
        rdram[framebuffer] = std::uint8_t(i + 1);
        state.updateScreen(vi, false);
    }
    presentThread.join();
    ASSERT_EQ(shownIds.size(), std::size_t(presentCount));
    for (int i = 0; i < presentCount; i++) {
        EXPECT_EQ(shownIds[std::size_t(i)], std::uint64_t(i + 1));
        EXPECT_EQ(shownMarks[std::size_t(i)], std::uint8_t(i + 1));
    }
}

// While the debugger holds the frame, a screen update hands nothing new on:
// once both threads have taken the last workload and present, it numbers them
// again as paused repeats carrying the debugger's current view, and moves both
// read cursors back so that they are taken again.
TEST(PresentQueue, AHeldFrameRepeatsTheLastWorkloadAndPresentAsPaused) {
    constexpr std::uint32_t ramSize = 0x60000;
    std::vector<std::uint8_t> rdram(ramSize, 0);
    std::uint32_t mi = 0;
    Prism::WorkloadQueue workloads;
    Prism::PresentQueue presents;
    workloads.running = true;
    presents.running = true;
    Prism::State state(rdram.data(), &mi, {}, ramSize);
    state.ext.workloadQueue = &workloads;
    state.ext.presentQueue = &presents;
    Prism::VI vi;
    vi.status = 0x3202;
    vi.origin = 0x10000 + 640;
    vi.width = 320;
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;

    // Paused before anything was handed on: nothing to repeat, nothing waited for.
    state.debuggerInspector.paused = true;
    state.updateScreen(vi, false);
    EXPECT_EQ(presents.writeCursor, 0u);
    EXPECT_EQ(state.presentCounter, 0u);
    state.debuggerInspector.paused = false;

    // One workload and one present handed on and taken by their threads.
    state.advanceWorkload(workloads.writeSlot(), false);
    workloads.advanceToNextWorkload();
    rdram[0x10000] = 1;
    state.updateScreen(vi, false);
    ASSERT_EQ(presents.writeCursor, 1u);
    workloads.readCursor = 1;
    presents.readCursor = 1;
    workloads.threadAdvanceWorkloadId(state.workloadCounter);
    presents.notifyPresentId(state.presentCounter);

    state.debuggerInspector.paused = true;
    state.debuggerInspector.debuggerRenderer.interpolationWeight = 0.25f;
    state.updateScreen(vi, false);

    const Prism::Workload& workload = workloads.workloads[0];
    EXPECT_EQ(workload.workloadId, 2u);
    EXPECT_EQ(workload.paused, 1);
    EXPECT_EQ(workload.pausedFrameWeight, 0.25f);
    const Prism::Present& present = presents.presents[0];
    EXPECT_EQ(present.id, 2u);
    EXPECT_TRUE(present.paused);
    EXPECT_EQ(present.workloadId, 2u);
    // Taken again; nothing new written.
    EXPECT_EQ(workloads.readCursor, 0u);
    EXPECT_EQ(presents.readCursor, 0u);
    EXPECT_EQ(workloads.writeCursor, 1u);
    EXPECT_EQ(presents.writeCursor, 1u);
    workloads.running = false;
    presents.running = false;
}

}  // namespace
