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

// The end of a frame is the full synchronisation; the render thread's part
// (finishing the slot handed on) moves the barrier.
void endFrame(Prism::State& state, Prism::WorkloadQueue& queue) {
    state.fullSync();
    queue.threadAdvanceBarrier();
}

void steadyFramesAllocateNothing(bool renderToRAM) {
    constexpr std::uint32_t ramSize = 0x400000;
    std::vector<std::uint8_t> rdram(ramSize, 0);
    std::uint32_t mi = 0;
    Prism::WorkloadQueue queue;
    Prism::EmulatorConfiguration emulator;
    emulator.framebufferRenderToRAM = renderToRAM;
    Prism::State state(rdram.data(), &mi, {}, ramSize);
    state.ext.workloadQueue = &queue;
    state.ext.emulatorConfig = &emulator;
    for (int frame = 0; frame < 8; frame++) {
        state.checkRDRAM();
        scene::fixture::run(state);
        endFrame(state, queue);
    }
    allocations = 0;
    counting = true;
    for (int frame = 0; frame < 100; frame++) {
        state.checkRDRAM();
        scene::fixture::run(state);
        endFrame(state, queue);
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0u);
    // The frames did run: each workload holds the fixture's calls, finalised.
    EXPECT_EQ(state.workloadCounter, 108u);
    const Prism::Workload& last = queue.workloads[queue.previousWriteCursor()];
    EXPECT_EQ(last.gameCallCount, 5u);
    EXPECT_EQ(last.drawData.renderParams.size(), 5u);
    EXPECT_EQ(state.rdramCheckPending, renderToRAM);
}

TEST(StateAllocations, SteadyFramesAllocateNothingOnTheImmediateRoad) { steadyFramesAllocateNothing(true); }

TEST(StateAllocations, SteadyFramesAllocateNothingOnTheDeferredRoad) { steadyFramesAllocateNothing(false); }

TEST(StateAllocations, TheCounterSeesAllocations) {
    counting = true;
    allocations = 0;
    std::vector<int>* v = new std::vector<int>(4);
    counting = false;
    EXPECT_GE(allocations.load(), 2u);
    delete v;
}

}  // namespace
