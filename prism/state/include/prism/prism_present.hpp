// One present of the present ring: what the screen update hands the present
// thread. The State fills the slot at the write cursor in place.
#pragma once

#include <cstdint>
#include <vector>

#include "prism/prism_framebuffer_operation.hpp"
#include "prism/prism_vi.hpp"

namespace Prism {

struct Present {
    VI vi;
    // A copy of the VI framebuffer's guest memory, as it lies there.
    std::vector<std::uint8_t> fbBytes;
    // GPU work on that framebuffer before it is shown.
    std::vector<FramebufferOperation> fbOperations;
    std::uint64_t id = 0;
    // The workload this present waits for.
    std::uint64_t workloadId = 0;
    // The framebuffer the debugger selected, looked up when the flag is set.
    std::uint32_t debuggerFramebufferAddress = 0;
    bool debuggerFramebufferSelected = false;
    bool paused = false;
};

}  // namespace Prism
