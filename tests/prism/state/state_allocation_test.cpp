// Steady frames allocate nothing: the fixture frame goes through all four
// ring slots twice, then 100 more frames are counted. Every operator new of
// this binary is counted while counting is on, so it runs as a binary of its
// own.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "scene_driver.hpp"
#include "support/allocation_counter.hpp"

using test_support::allocation_counter::allocations;
using test_support::allocation_counter::counting;

namespace {

// The CPU side of the end of a frame: the last pair closes, the workload is
// numbered and handed on, the next slot begins; the render thread's part
// (finishing the slot handed on) moves the barrier.
void endFrame(Prism::State& state, Prism::WorkloadQueue& queue) {
    state.flush();
    state.submitFramebufferPair(Prism::FramebufferPair::FlushReason::ProcessDisplayListsEnd);
    state.advanceWorkload(queue.writeSlot(), false);
    state.clearExtended();
    queue.advanceToNextWorkload();
    queue.threadAdvanceBarrier();
    state.frameCounter++;
    queue.writeSlot().begin(state.frameCounter);
}

TEST(StateAllocations, SteadyFramesAllocateNothing) {
    std::vector<std::uint8_t> rdram(0x1000, 0);
    std::uint32_t mi = 0;
    Prism::WorkloadQueue queue;
    Prism::State state(rdram.data(), &mi, {});
    state.ext.workloadQueue = &queue;
    for (int frame = 0; frame < 8; frame++) {
        scene::fixture::run(state);
        endFrame(state, queue);
    }
    allocations = 0;
    counting = true;
    for (int frame = 0; frame < 100; frame++) {
        scene::fixture::run(state);
        endFrame(state, queue);
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0u);
    // The frames did run: each workload holds the fixture's calls.
    EXPECT_EQ(state.workloadCounter, 108u);
    EXPECT_EQ(queue.workloads[queue.previousWriteCursor()].gameCallCount, 5u);
}

TEST(StateAllocations, TheCounterSeesAllocations) {
    counting = true;
    allocations = 0;
    std::vector<int>* v = new std::vector<int>(4);
    counting = false;
    EXPECT_GE(allocations.load(), 2u);
    delete v;
}

}  // namespace
