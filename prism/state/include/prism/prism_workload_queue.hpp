// The ring of four workloads between the graphics thread, which fills the
// slot at the write cursor, and the render thread, which consumes slots up to
// it and moves the barrier past each one it finished.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "prism/prism_workload.hpp"

namespace Prism {

class WorkloadQueue {
public:
    static constexpr std::uint32_t slotCount = 4;

    std::array<Workload, slotCount> workloads;
    std::uint32_t readCursor = 0;
    std::uint32_t writeCursor = 0;
    // The last workload the render thread finished; the write cursor never
    // moves onto it.
    std::uint32_t barrierCursor = slotCount - 1;
    std::mutex cursorMutex;
    // Wakes the render thread when the write or read cursor moves or the
    // queue stops.
    std::condition_variable cursorCondition;
    // id of the last workload whose first frame was rendered.
    std::uint64_t processedWorkloadId = 0;
    std::mutex workloadIdMutex;
    std::condition_variable workloadIdCondition;
    // The render thread runs while set; cleared only when the frame threads
    // stop.
    std::atomic<bool> running{false};
    // Held by the render thread for the whole of one workload.
    std::mutex renderMutex;
    // The developer switch the F2 key flips (developer mode only).
    std::atomic<std::uint8_t> developerSwitch{0};

    WorkloadQueue();

    // The workload at the write cursor is complete: waits until the next slot
    // is not the barrier, then moves the write cursor onto it.
    void advanceToNextWorkload();
    std::uint32_t previousWriteCursor() const { return writeCursor == 0 ? slotCount - 1 : writeCursor - 1; }
    // The render thread's step after a finished workload.
    void threadAdvanceBarrier();
    Workload& writeSlot() { return workloads[writeCursor]; }

    // The render thread takes the last workload again.
    void repeatLastWorkload() {
        {
            std::lock_guard<std::mutex> lock(cursorMutex);
            readCursor = previousWriteCursor();
        }
        cursorCondition.notify_all();
    }
    // Returns once the render thread is between workloads.
    void waitForIdle() { std::lock_guard<std::mutex> lock(renderMutex); }
    // Every workload reset, cursors back to 0/0/3 and the processed id to 0.
    void reset() {
        for (Workload& workload : workloads) {
            workload.reset();
        }
        {
            std::lock_guard<std::mutex> lock(cursorMutex);
            readCursor = 0;
            writeCursor = 0;
            barrierCursor = slotCount - 1;
        }
        std::lock_guard<std::mutex> lock(workloadIdMutex);
        processedWorkloadId = 0;
    }

    // Waits until workload `id` had its first frame rendered, or this queue
    // stops, or (for a waiter on the other side) `otherRunning` is cleared;
    // whoever clears it notifies workloadIdCondition under workloadIdMutex.
    void waitForWorkloadId(std::uint64_t id, const std::atomic<bool>* otherRunning = nullptr) {
        std::unique_lock<std::mutex> lock(workloadIdMutex);
        workloadIdCondition.wait(lock, [&] {
            return processedWorkloadId >= id || !running.load() || (otherRunning != nullptr && !otherRunning->load());
        });
    }
    // The render thread's announcement of a workload's first frame.
    void threadAdvanceWorkloadId(std::uint64_t id) {
        {
            std::lock_guard<std::mutex> lock(workloadIdMutex);
            processedWorkloadId = id;
        }
        workloadIdCondition.notify_all();
    }
};

}  // namespace Prism
