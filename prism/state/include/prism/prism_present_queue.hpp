// The ring of four presents between the graphics thread, whose screen update
// fills the slot at the write cursor, and the present thread, which shows
// slots up to it and moves the barrier past each one it finished.
#pragma once

#include <array>
#include <atomic>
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
    // The last present the present thread finished; the write cursor never
    // moves onto it.
    std::uint32_t barrierCursor = slotCount - 1;
    std::mutex cursorMutex;
    // Held by the present thread while it presents, and by the screen update
    // while it uploads a VI framebuffer.
    std::mutex presentMutex;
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
};

}  // namespace Prism
