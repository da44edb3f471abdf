// The one record through which the graphics thread (host and State), the
// render thread and the present thread exchange state: swap-chain size and
// display rate, the configuration copies the threads render with, the shared
// framebuffer and render-target managers, the early-present list, the pool of
// interpolation targets and the two counter sets that hand interpolated
// frames from the render thread to the present thread. It has no operations:
// each group of fields is read and written under the mutex named beside it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "prism/hlslpp.hpp"
#include "prism/prism_emulator_configuration.hpp"
#include "prism/prism_enhancement_configuration.hpp"
#include "prism/prism_framebuffer_manager.hpp"
#include "prism/prism_render_target.hpp"
#include "prism/prism_render_target_manager.hpp"
#include "prism/prism_user_configuration.hpp"

namespace Prism {

// The hand-over counters of one present's frames.
struct InterpolationCounters {
    // Frames of this set the present thread finished with (present thread).
    std::uint32_t presentedCount = 0;
    // Interpolation targets of this set the render thread finished (render
    // thread).
    std::uint32_t renderedCount = 0;
    // Frames the render thread plans for the workload of this set.
    std::uint32_t frameCount = 0;
    // No further frame of this set will be rendered.
    bool stopped = false;
};

class SharedQueueResources {
public:
    // Under configurationMutex.
    std::uint32_t swapChainWidth = 0;
    std::uint32_t swapChainHeight = 0;
    std::uint32_t swapChainRate = 0;
    hlslpp::float2 resolutionScale = hlslpp::float2(1.0f, 1.0f);
    std::uint32_t targetRate = 0;
    UserConfiguration userConfig;
    EnhancementConfiguration enhancementConfig;
    EmulatorConfiguration emulatorConfig;
    bool swapChainSizeChanged = false;
    bool newConfig = true;
    bool discardFramebuffers = false;
    bool configValidated = false;
    std::mutex configurationMutex;

    // Changed by the render thread only under frameMutex.
    FramebufferManager framebufferManager;
    RenderTargetManager renderTargetManager;

    // Guards the early-present fields and the destruction of render targets
    // on a configuration change. gameRate is written under
    // configurationMutex.
    std::mutex renderTargetMutex;
    std::uint32_t gameRate = 0;
    // Colour addresses of the current workload's pairs that may be presented
    // early, last pair first; and every address examined building the list.
    std::vector<std::uint32_t> earlyPresentCandidates;
    std::unordered_set<std::uint32_t> earlyPresentSeen;

    // Under interpolationMutex; every change is followed by a notify-all of
    // interpolationCondition.
    std::vector<std::unique_ptr<RenderTarget>> interpolationTargets;
    InterpolationCounters interpolationSets[2];
    std::uint32_t currentSet = 0;
    std::mutex interpolationMutex;
    std::condition_variable interpolationCondition;

    // Held by the render thread for one rendered frame, and by the present
    // thread while it chooses an image (and until it drew the first frame
    // when the render thread may still draw into that image).
    std::mutex frameMutex;
};

}  // namespace Prism
