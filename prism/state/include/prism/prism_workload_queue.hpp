// The ring of four workloads between the graphics thread, which fills the
// slot at the write cursor, and the render thread, which consumes slots up to
// it and moves the barrier past each one it finished.
#pragma once

#include <array>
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

    WorkloadQueue();

    // The workload at the write cursor is complete: waits until the next slot
    // is not the barrier, then moves the write cursor onto it.
    void advanceToNextWorkload();
    std::uint32_t previousWriteCursor() const { return writeCursor == 0 ? slotCount - 1 : writeCursor - 1; }
    // The render thread's step after a finished workload.
    void threadAdvanceBarrier();
    Workload& writeSlot() { return workloads[writeCursor]; }
};

}  // namespace Prism
