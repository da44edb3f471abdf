// The cursor steps shared by the rings of four slots between the graphics
// thread and a consumer thread (the workload ring and the present ring).
#pragma once

#include <cstdint>
#include <mutex>

namespace Prism {

// The slot at the write cursor is complete: waits until the next slot is not
// the barrier, then moves the write cursor onto it.
inline void advanceRingWriteCursor(std::mutex& cursorMutex, std::uint32_t& writeCursor,
                                   const std::uint32_t& barrierCursor, std::uint32_t slotCount) {
    const std::uint32_t next = (writeCursor + 1) % slotCount;
    for (;;) {
        std::uint32_t barrier;
        {
            std::lock_guard<std::mutex> lock(cursorMutex);
            barrier = barrierCursor;
        }
        if (barrier != next) {
            break;
        }
    }
    std::lock_guard<std::mutex> lock(cursorMutex);
    writeCursor = next;
}

// The consumer's step after a finished slot.
inline void advanceRingBarrier(std::mutex& cursorMutex, std::uint32_t& barrierCursor, std::uint32_t slotCount) {
    std::lock_guard<std::mutex> lock(cursorMutex);
    barrierCursor = (barrierCursor + 1) % slotCount;
}

}  // namespace Prism
