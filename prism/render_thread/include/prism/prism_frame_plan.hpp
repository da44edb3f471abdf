// The render thread's decisions that need no GPU: the frame configuration a
// workload is rendered with, how many display frames a game frame gets and
// with which interpolation weights, how each framebuffer pair is scaled, and
// how much of a workload the debugger's selection lets through.
#pragma once

#include <cstdint>

#include "prism/hlslpp.hpp"
#include "prism/prism_debugger.hpp"
#include "prism/prism_emulator_configuration.hpp"
#include "prism/prism_user_configuration.hpp"

namespace Prism {

// The width and height of a workload's video image.
struct VideoSize {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
};

// The render settings of one workload.
struct WorkloadConfiguration {
    // x = aspectRatioScale × resolution multiplier, y = resolution multiplier.
    hlslpp::float2 resolutionScale = hlslpp::float2(1.0f, 1.0f);
    std::uint32_t downsampleMultiplier = 1;
    float aspectRatioSource = 1.0f;
    float aspectRatioTarget = 1.0f;
    float aspectRatioScale = 1.0f;
    float extendedAspectPercentage = 1.0f;
    // Display frames per second to render; 0 = one frame per game frame.
    std::uint32_t targetRate = 0;
    bool postBlendNoise = false;
    bool postBlendNoiseNegative = false;
};

// What the configuration is derived from: the workload's video size, the
// configuration copies and the swap chain as the shared resources hold them.
struct ConfigurationInputs {
    std::uint32_t videoWidth = 0;
    std::uint32_t videoHeight = 0;
    const UserConfiguration* user = nullptr;
    const EmulatorConfiguration* emulator = nullptr;
    std::uint32_t swapChainWidth = 0;
    std::uint32_t swapChainHeight = 0;
    std::uint32_t swapChainRate = 0;
};

// Fills every field of `out`. A Manual resolution multiplier that would make
// the video image smaller than one pixel (zero, negative, not a number, or
// too small for the video size) is taken as 1.
void deriveConfiguration(const ConfigurationInputs& in, WorkloadConfiguration& out);

// The frame loop's counters, kept across workloads. Time runs in units of
// 1/(G·T) s: a game frame lasts T units, a display frame G units.
struct FrameLoopState {
    std::int64_t accumulatedTicks = 0;
    std::int64_t consumedTicks = 0;
    std::uint32_t lastGameRate = 0;
    std::uint32_t lastTargetRate = 0;
    bool catchUpPending = false;
};

struct FramePlan {
    std::uint32_t frameCount = 1;
    bool interpolated = false;
    // Whether the game frame is matched against the previous one.
    bool matching = false;
    // Seconds per display frame.
    float frameDelta = 1.0f / 30.0f;
};

// Plans the display frames of one workload of game rate `gameRate` (G) at
// target rate `targetRate` (T). `onScreen`: the workload drew a pair the
// video interface shows (a non-empty early-present key).
FramePlan planFrames(FrameLoopState& state, std::uint32_t gameRate, std::uint32_t targetRate, bool paused,
                     bool onScreen);

struct FrameWeights {
    // Position of the display frame between the previous game frame (0) and
    // the current one (1), and that of the frame before it.
    float frameWeight = 1.0f;
    float previousFrameWeight = 0.0f;
};

// The weights of the next interpolated frame; consumes one display frame's
// ticks (G).
FrameWeights nextInterpolatedWeights(FrameLoopState& state, std::uint32_t gameRate, std::uint32_t targetRate);

// The weights of the next display frame of a workload planned as `plan`:
// interpolated frames take the next interpolated weights; a paused workload
// (the debugger's repeat) is drawn at its paused frame weight w, with 1 − w
// for the previous game frame; any other frame at 1 and 0.
FrameWeights frameWeights(FrameLoopState& state, const FramePlan& plan, std::uint32_t gameRate,
                          std::uint32_t targetRate, bool paused, float pausedFrameWeight);

// Whether frame i ≥ 2 of a workload is skipped for time: `elapsed` and
// `start` in µs since the workload began, `schedule` the frame's planned
// start after `start`, `budget` one game frame's µs (0: never skip).
bool skipFrameForTime(std::int64_t elapsed, std::int64_t start, std::int64_t schedule, std::int64_t renderTime,
                      std::uint32_t renderedFrames, std::int64_t budget);

// Interpolation targets a workload of `frameCount` frames needs: without
// interpolation or multisampling the first frame draws into the real targets.
std::uint32_t interpolationTargetsNeeded(std::uint32_t frameCount, bool interpolated, std::uint32_t sampleCount);

// The scale a framebuffer pair is drawn at: a pair with at least 1.5 times
// the video's lines (360 without a video height) at a vertical scale of 2 or
// more already carries twice the lines and is drawn at half the scale and
// half the downsample multiplier (neither below 1).
struct PairScale {
    hlslpp::float2 scale = hlslpp::float2(1.0f, 1.0f);
    std::uint32_t downsampleMultiplier = 1;
};
PairScale pairScale(hlslpp::float2 scale, std::uint32_t downsampleMultiplier, std::uint32_t pairHeight,
                    std::uint32_t videoHeight);

// Pairs drawn of a workload with `pairCount` pairs under the selection.
std::uint32_t drawnPairCount(const DebuggerRenderer& debugger, std::uint32_t pairCount);

// The largest number of draw calls a pair may draw: the selection's limit
// (or the workload's call count) less the calls of the pairs before, capped
// by the pair's own count.
std::uint32_t pairCallLimit(const DebuggerRenderer& debugger, std::uint32_t workloadCallCount,
                            std::uint32_t callsBefore, std::uint32_t pairCallCount);

}  // namespace Prism
