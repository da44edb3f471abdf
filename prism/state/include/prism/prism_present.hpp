// One present of the present ring: what the screen update hands the present
// thread. The State numbers it; the video-interface copy and the framebuffer
// RAM come with the screen update.
#pragma once

#include <cstdint>

namespace Prism {

struct Present {
    std::uint64_t id = 0;
    // The workload this present waits for.
    std::uint64_t workloadId = 0;
    // The framebuffer the debugger selected, looked up when the flag is set.
    std::uint32_t debuggerFramebufferAddress = 0;
    bool debuggerFramebufferSelected = false;
    bool paused = false;
};

}  // namespace Prism
