/*
 * Turns settings and rates into plain numbers for the frame loop, without touching the GPU. The
 * target rate from deriveConfiguration feeds planFrames, and frameWeights then gives the weights
 * for each display frame of that plan. Both share FrameLoopState: planning adds ticks and each
 * interpolated frame consumes some, so weights must be taken in display order, after planning. The
 * remaining functions keep no state and work only from their arguments.
 */
#include "prism/prism_frame_plan.hpp"

#include <algorithm>
#include <cmath>

namespace Prism {

namespace {

// The video image's size when the workload has none: 320 × 240.
constexpr double FallbackVideoWidth = 320.0;
constexpr double FallbackVideoHeight = 240.0;

// Rounds before comparing, so 240 lines at 0.002 (0.48) fail while 0.0025 (0.6) pass.
bool coversOnePixel(double size, double scale) { return std::round(size * scale) >= 1.0; }

}  // namespace

void deriveConfiguration(const ConfigurationInputs& in, WorkloadConfiguration& out) {
    const UserConfiguration& user = *in.user;
    double aspectRatioSource = 4.0 / 3.0;
    double divisor = 240.0;
    if (in.videoHeight > 0) {
        aspectRatioSource = double(in.videoWidth) / double(in.videoHeight);
        // The floor of 60 lines bounds the window scale for tiny images: 20 lines in a 1080-line
        // window give 18, not 54.
        divisor = double(std::max<std::uint32_t>(in.videoHeight, 60));
    }
    const bool swapChainSized = in.swapChainWidth != 0 && in.swapChainHeight != 0;

    double aspectRatioTarget = aspectRatioSource;
    switch (user.aspectRatio) {
        case UserConfiguration::AspectRatio::Expand:
            if (swapChainSized) {
                // Expand only ever widens: a 4:3 image in a 1920 × 1080 window becomes 16:9, but
                // in a 600 × 800 window it stays 4:3.
                aspectRatioTarget =
                    std::max(aspectRatioSource, double(in.swapChainWidth) / double(in.swapChainHeight));
            }
            break;
        case UserConfiguration::AspectRatio::Manual:
            aspectRatioTarget = user.aspectTarget;
            break;
        case UserConfiguration::AspectRatio::Original:
        default:
            break;
    }

    double extendedAspectPercentage = 0.0;
    switch (user.extAspectRatio) {
        case UserConfiguration::AspectRatio::Expand:
            extendedAspectPercentage = 1.0;
            break;
        case UserConfiguration::AspectRatio::Manual: {
            const double extended = user.extAspectTarget - aspectRatioSource;
            const double target = aspectRatioTarget - aspectRatioSource;
            // The result is the share of the added width that the extended ratio reaches. With
            // source 4:3, target 16:9 and extended 14:9 it is 0.222 / 0.444 = 0.5. Requiring a
            // positive target difference also keeps the division away from zero.
            if (swapChainSized && extended > 0.0 && target > 0.0) {
                extendedAspectPercentage = std::min(1.0, extended / target);
            }
            break;
        }
        case UserConfiguration::AspectRatio::Original:
        default:
            break;
    }

    const double aspectRatioScale = aspectRatioTarget / aspectRatioSource;
    double multiplier = 1.0;
    switch (user.resolution) {
        case UserConfiguration::Resolution::WindowIntegerScale:
            if (in.swapChainHeight != 0) {
                // Rounding up makes the image at least as tall as the window: 1080 / 240 = 4.5
                // becomes 5. Smaller windows stay at 1.
                multiplier = std::max(1.0, std::ceil(double(in.swapChainHeight) / divisor));
            }
            break;
        case UserConfiguration::Resolution::Manual: {
            multiplier = user.resolutionMultiplier;
            // The stored value may be any the validation keeps; a scale that
            // leaves the picture without a pixel would give empty targets
            // and viewports.
            const double width = in.videoHeight > 0 ? double(in.videoWidth) : FallbackVideoWidth;
            const double height = in.videoHeight > 0 ? double(in.videoHeight) : FallbackVideoHeight;
            // The negated comparison also catches NaN, for which every ordered comparison is
            // false. Width is tested with the aspect scale included, because that is the
            // horizontal scale the targets get.
            if (!(multiplier > 0.0) || !std::isfinite(multiplier) || !coversOnePixel(height, multiplier) ||
                !coversOnePixel(width, aspectRatioScale * multiplier)) {
                multiplier = 1.0;
            }
            break;
        }
        case UserConfiguration::Resolution::Original:
        default:
            break;
    }

    out.aspectRatioSource = float(aspectRatioSource);
    out.aspectRatioTarget = float(aspectRatioTarget);
    out.aspectRatioScale = float(aspectRatioScale);
    out.extendedAspectPercentage = float(extendedAspectPercentage);
    out.resolutionScale = hlslpp::float2(float(aspectRatioScale * multiplier), float(multiplier));
    out.downsampleMultiplier = std::uint32_t(std::max<std::int32_t>(user.downsampleMultiplier, 1));

    std::uint32_t targetRate = 0;
    switch (user.refreshRate) {
        case UserConfiguration::RefreshRate::Display:
            targetRate = in.swapChainRate;
            break;
        case UserConfiguration::RefreshRate::Manual:
            // Clamped while still signed, since -1 converted to unsigned would become an enormous
            // rate. A swap chain rate of 0 counts as unknown and sets no cap below.
            targetRate = std::uint32_t(std::max<std::int32_t>(user.refreshRateTarget, 0));
            if (in.swapChainRate != 0 && in.swapChainRate < targetRate) {
                targetRate = in.swapChainRate;
            }
            break;
        case UserConfiguration::RefreshRate::Original:
        default:
            break;
    }
    out.targetRate = targetRate;
    out.postBlendNoise = in.emulator->ditherPostBlendNoise;
    out.postBlendNoiseNegative = in.emulator->ditherPostBlendNoiseNegative;
}

FramePlan planFrames(FrameLoopState& state, std::uint32_t gameRate, std::uint32_t targetRate, bool paused,
                     bool onScreen) {
    FramePlan plan;
    // Returns before touching the state, so the tick counters and remembered rates survive
    // workloads without a target rate.
    if (targetRate == 0) {
        plan.frameDelta = gameRate != 0 ? 1.0f / float(gameRate) : 1.0f / 30.0f;
        return plan;
    }
    plan.matching = true;
    // Plans one frame without interpolation and restarts the tick count, so no leftover time
    // reaches the next interpolated workload.
    const auto single = [&](float frameDelta) {
        state.lastGameRate = gameRate;
        state.lastTargetRate = targetRate;
        state.accumulatedTicks = 0;
        state.consumedTicks = 0;
        plan.frameDelta = frameDelta;
    };
    if (gameRate == 0) {
        single(1.0f / 30.0f);
        return plan;
    }
    if (gameRate >= targetRate || paused || !onScreen) {
        single(1.0f / float(gameRate));
        return plan;
    }
    // Ticks are measured in units that depend on both rates, so counts kept from other rates would
    // stand for the wrong durations.
    if (gameRate != state.lastGameRate || targetRate != state.lastTargetRate) {
        state.accumulatedTicks = 0;
        state.consumedTicks = 0;
    }
    state.accumulatedTicks += targetRate;
    // The division leaves its remainder in the counters for the next workload. At 24 to 60, the
    // first workload has 60 / 24 = 2 frames and leaves 12 ticks; the next has 72 / 24 = 3.
    std::int64_t frames = (state.accumulatedTicks - state.consumedTicks) / std::int64_t(gameRate);
    // Catching up gives away one display frame by consuming its ticks unrendered. The request
    // stays pending until a workload has more than one frame, so at least one is still drawn.
    if (frames > 1 && state.catchUpPending) {
        state.consumedTicks += gameRate;
        frames -= 1;
        state.catchUpPending = false;
    }
    state.lastGameRate = gameRate;
    state.lastTargetRate = targetRate;
    plan.frameCount = std::uint32_t(std::max<std::int64_t>(frames, 1));
    plan.interpolated = true;
    plan.frameDelta = 1.0f / float(targetRate);
    return plan;
}

FrameWeights nextInterpolatedWeights(FrameLoopState& state, std::uint32_t gameRate, std::uint32_t targetRate) {
    const auto weight = [&] {
        // At 20 to 60, a fresh workload has 60 accumulated ticks and its frame weights run 1/3,
        // 2/3, 1. The clamp matters when ticks carry over: at 24 to 60, the second workload starts
        // at (60 + 48 - 120) / 60 = -0.2, which becomes 0.
        const double t = double(std::int64_t(targetRate) + state.consumedTicks - state.accumulatedTicks) /
                         double(targetRate);
        return float(std::clamp(t, 0.0, 1.0));
    };
    FrameWeights weights;
    // Must be read before the ticks are consumed, as the same formula then yields the current
    // frame's position.
    weights.previousFrameWeight = weight();
    state.consumedTicks += gameRate;
    weights.frameWeight = weight();
    return weights;
}

FrameWeights frameWeights(FrameLoopState& state, const FramePlan& plan, std::uint32_t gameRate,
                          std::uint32_t targetRate, bool paused, float pausedFrameWeight) {
    if (plan.interpolated) {
        return nextInterpolatedWeights(state, gameRate, targetRate);
    }
    // The defaults 1 and 0 show the current game frame alone. A pause at 0.25 gives 0.25 and 0.75.
    FrameWeights weights;
    if (paused) {
        weights.frameWeight = pausedFrameWeight;
        weights.previousFrameWeight = 1.0f - pausedFrameWeight;
    }
    return weights;
}

bool skipFrameForTime(std::int64_t elapsed, std::int64_t start, std::int64_t schedule, std::int64_t renderTime,
                      std::uint32_t renderedFrames, std::int64_t budget) {
    if (budget == 0) {
        return false;
    }
    const std::int64_t e = elapsed - start;
    const std::int64_t average = renderedFrames != 0 ? renderTime / std::int64_t(renderedFrames) : 0;
    // Skips a frame that is already late, or whose average cost would overrun what is left of the
    // budget. With budget 50000, start 5000, elapsed 40000 and an average of 12000, 47000 exceeds
    // 45000 and the frame is skipped even if it is on schedule.
    return e > schedule || average + e > budget - start;
}

std::uint32_t interpolationTargetsNeeded(std::uint32_t frameCount, bool interpolated, std::uint32_t sampleCount) {
    if (!interpolated || sampleCount <= 1) {
        // The zero check keeps the unsigned subtraction from wrapping.
        return frameCount == 0 ? 0 : frameCount - 1;
    }
    return frameCount;
}

PairScale pairScale(hlslpp::float2 scale, std::uint32_t downsampleMultiplier, std::uint32_t pairHeight,
                    std::uint32_t videoHeight) {
    PairScale out;
    out.scale = scale;
    out.downsampleMultiplier = downsampleMultiplier;
    const double threshold = videoHeight != 0 ? 1.5 * double(videoHeight) : 360.0;
    // With 240 video lines the threshold is 360, so a 480-line pair at scale (4, 3) and downsample
    // 2 is drawn at (2, 1.5) and 1.
    if (double(pairHeight) >= threshold && float(scale.y) >= 2.0f) {
        out.scale = hlslpp::float2(std::max(float(scale.x) / 2.0f, 1.0f), std::max(float(scale.y) / 2.0f, 1.0f));
        out.downsampleMultiplier = std::max<std::uint32_t>(downsampleMultiplier / 2, 1);
    }
    return out;
}

std::uint32_t drawnPairCount(const DebuggerRenderer& debugger, std::uint32_t pairCount) {
    if (debugger.framebufferIndex >= 0) {
        // The selected index is inclusive, so index 2 draws three pairs; a negative index means no
        // selection.
        return std::min(std::uint32_t(debugger.framebufferIndex) + 1, pairCount);
    }
    return pairCount;
}

std::uint32_t pairCallLimit(const DebuggerRenderer& debugger, std::uint32_t workloadCallCount,
                            std::uint32_t callsBefore, std::uint32_t pairCallCount) {
    const std::uint32_t limit =
        debugger.globalDrawCallIndex >= 0 ? std::uint32_t(debugger.globalDrawCallIndex) + 1 : workloadCallCount;
    // Compared first because the unsigned difference would wrap once earlier pairs have used up
    // the limit. Index 9 allows 10 calls: after 7 earlier calls, a pair of 5 may draw 3, and after
    // 12 it draws none.
    const std::uint32_t left = limit > callsBefore ? limit - callsBefore : 0;
    return std::min(left, pairCallCount);
}

}  // namespace Prism
