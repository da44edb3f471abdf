// The ring of four presents between the graphics thread, whose screen update
// fills the slot at the write cursor, and the present thread, which shows
// slots up to it and moves the barrier past each one it finished.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "prism/prism_framebuffer_changes.hpp"
#include "prism/prism_present.hpp"

namespace Prism {

class PresentQueue {
public:
    static constexpr std::uint32_t slotCount = 4;

    std::array<Present, slotCount> presents;
    std::uint32_t readCursor = 0;
    std::uint32_t writeCursor = 0;
    // The slot the present thread has not finished yet; the write cursor
    // never moves onto it. It starts on slot 0 (unlike the workload ring's),
    // so the writer gets three presents ahead before it waits.
    std::uint32_t barrierCursor = 0;
    std::mutex cursorMutex;
    // Wakes the present thread when the write cursor moves or the queue stops.
    std::condition_variable cursorCondition;
    // presentId of the last present whose first frame was presented or
    // skipped.
    std::uint64_t presentedId = 0;
    std::mutex presentedIdMutex;
    std::condition_variable presentedIdCondition;
    // The present thread runs while set; cleared only when the frame threads
    // stop.
    std::atomic<bool> running{false};
    // Held by the present thread for the whole of one present (GPU waits,
    // interpolated frames and pacing included).
    std::mutex presentMutex;
    // Guards `changePool` and the presents' framebuffer operations; held only
    // briefly: by the screen update while it uploads a VI framebuffer, and by
    // the present thread while it writes or releases those changes. The
    // present thread takes it inside presentMutex, never the other way round.
    std::mutex changeMutex;
    // Change images of the screen update's uploads.
    FramebufferChangePool changePool;
    // The developer switch that shows the debugger's framebuffer instead of
    // the VI's.
    std::atomic<std::uint8_t> debuggerView{0};

    // The present at the write cursor is complete: waits until the next slot
    // is not the barrier, then moves the write cursor onto it.
    void advanceToNextPresent();
    std::uint32_t previousWriteCursor() const { return writeCursor == 0 ? slotCount - 1 : writeCursor - 1; }
    // The present thread's step after a finished present.
    void threadAdvanceBarrier();
    Present& writeSlot() { return presents[writeCursor]; }

    // The present thread takes the last present again.
    void repeatLastPresent() {
        {
            std::lock_guard<std::mutex> lock(cursorMutex);
            readCursor = previousWriteCursor();
        }
        cursorCondition.notify_all();
    }
    // Returns once the present thread is between presents.
    void waitForIdle() { std::lock_guard<std::mutex> lock(presentMutex); }
    // Waits until present `id` was presented or skipped, or this queue
    // stops, or (for a waiter on the other side) `otherRunning` is cleared;
    // whoever clears it notifies presentedIdCondition under presentedIdMutex.
    void waitForPresentId(std::uint64_t id, const std::atomic<bool>* otherRunning = nullptr) {
        std::unique_lock<std::mutex> lock(presentedIdMutex);
        presentedIdCondition.wait(lock, [&] {
            return presentedId >= id || !running.load() || (otherRunning != nullptr && !otherRunning->load());
        });
    }
    // The present thread's announcement of a presented or skipped present.
    void notifyPresentId(std::uint64_t id) {
        {
            std::lock_guard<std::mutex> lock(presentedIdMutex);
            presentedId = id;
        }
        presentedIdCondition.notify_all();
    }
};

}  // namespace Prism
