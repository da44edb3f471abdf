// The workload ring's cursors between the writer and the render thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "prism/prism_workload_queue.hpp"

namespace {

TEST(WorkloadQueue, CursorsStartAt003AndTheWriterStopsBeforeTheBarrier) {
    Prism::WorkloadQueue queue;
    EXPECT_EQ(queue.readCursor, 0u);
    EXPECT_EQ(queue.writeCursor, 0u);
    EXPECT_EQ(queue.barrierCursor, 3u);
    EXPECT_EQ(queue.previousWriteCursor(), 3u);
    queue.advanceToNextWorkload();
    queue.advanceToNextWorkload();
    EXPECT_EQ(queue.writeCursor, 2u);
    EXPECT_EQ(queue.previousWriteCursor(), 1u);
    EXPECT_EQ(&queue.writeSlot(), &queue.workloads[2]);
    queue.threadAdvanceBarrier();
    EXPECT_EQ(queue.barrierCursor, 0u);
    queue.advanceToNextWorkload();
    EXPECT_EQ(queue.writeCursor, 3u);
}

TEST(WorkloadQueue, AdvancingOntoTheBarrierWaitsForTheRenderThread) {
    Prism::WorkloadQueue queue;
    queue.advanceToNextWorkload();
    queue.advanceToNextWorkload();  // write cursor 2; the next slot 3 is the barrier
    std::atomic<bool> barrierMoved{false};
    std::thread renderThread([&] {
        barrierMoved = true;
        queue.threadAdvanceBarrier();
    });
    queue.advanceToNextWorkload();
    // The writer only got past once the barrier had moved.
    EXPECT_TRUE(barrierMoved.load());
    EXPECT_EQ(queue.writeCursor, 3u);
    renderThread.join();
}

}  // namespace
