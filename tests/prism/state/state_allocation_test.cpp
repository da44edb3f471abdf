// Steady frames allocate nothing: the fixture frame goes through all four
// ring slots twice, then 100 more frames are counted. Every operator new of
// this binary is counted while counting is on, so it runs as a binary of its
// own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "scene_driver.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};

void noteAllocation() {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

void* allocate(std::size_t size) {
    noteAllocation();
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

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
