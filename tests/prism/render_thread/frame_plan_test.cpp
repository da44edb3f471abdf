// The render thread's decisions without a GPU: how a workload's frame
// configuration follows from the user configuration and the swap chain, how
// many display frames each game frame gets with which weights, and how pairs
// are scaled and limited.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "prism/prism_frame_plan.hpp"

namespace {

using Prism::FrameLoopState;
using Prism::FramePlan;
using Prism::UserConfiguration;

// The display frames of game frame n (1-based) when every frame is rendered:
// display frame j is shown at j/T, and game frame n takes over from frame
// n − 1 at (n − 1)/G, so n gets the frames up to ⌊n·T/G⌋.
std::int64_t framesUpTo(std::int64_t n, std::int64_t G, std::int64_t T) { return n * T / G; }

// The weight of display frame j within game frame n: how far its display time
// lies past the start of the game frame, in game frames, clamped to 0..1.
double expectedWeight(std::int64_t j, std::int64_t n, std::int64_t G, std::int64_t T) {
    // For G = 50 and T = 120, display frame 3 in game frame 2 lies 3/120 - 1/50 = 0.005 s past the
    // start, and times 50 that is 0.25. The caller also asks about the display frame before, which
    // can belong to the preceding game frame; the clamp raises its negative value to 0.
    const double w = (double(j) / double(T) - double(n - 1) / double(G)) * double(G);
    return std::clamp(w, 0.0, 1.0);
}

// Runs `workloads` workloads at G and T from zero counters and checks every
// frame count and weight against the display-time reckoning.
void expectSchedule(std::uint32_t G, std::uint32_t T, int workloads, std::vector<std::uint32_t>* counts = nullptr) {
    // One state carries through all workloads, since the ticks left over from one help decide how
    // many frames the next gets. The display frame number runs on across workloads for the same
    // reason.
    FrameLoopState state;
    std::int64_t frame = 0;
    for (int n = 1; n <= workloads; n++) {
        const FramePlan plan = Prism::planFrames(state, G, T, false, true);
        // Taking the difference of two running totals keeps the fractions: at 50 and 120 the
        // totals are 2, 4, 7, 9, 12, which give 2, 2, 3, 2, 3.
        const std::int64_t expected = framesUpTo(n, G, T) - framesUpTo(n - 1, G, T);
        SCOPED_TRACE("G " + std::to_string(G) + " T " + std::to_string(T) + " workload " + std::to_string(n));
        EXPECT_TRUE(plan.interpolated);
        EXPECT_TRUE(plan.matching);
        EXPECT_FLOAT_EQ(plan.frameDelta, 1.0f / float(T));
        // This is an assertion because the loop below takes its length from the plan; after a
        // wrong count the later frame numbers would be off and bury the real failure. It ends only
        // this helper, not the calling test.
        ASSERT_EQ(std::int64_t(plan.frameCount), expected);
        if (counts != nullptr) {
            counts->push_back(plan.frameCount);
        }
        for (std::uint32_t i = 0; i < plan.frameCount; i++) {
            // This has to be called once for each planned frame, after planFrames: planning adds T
            // ticks to the state and each call here consumes G of them, so a call too few or too
            // many would shift the next workload.
            const Prism::FrameWeights weights = Prism::nextInterpolatedWeights(state, G, T);
            frame++;
            EXPECT_NEAR(weights.frameWeight, expectedWeight(frame, n, G, T), 1e-6) << "frame " << i + 1;
            EXPECT_NEAR(weights.previousFrameWeight, expectedWeight(frame - 1, n, G, T), 1e-6) << "frame " << i + 1;
        }
    }
}

TEST(FramePlan, OriginalRateRendersOneFrameWithoutMatchingAndLeavesTheCountersAlone) {
    for (std::uint32_t G : {0u, 25u, 60u}) {
        FrameLoopState state;
        // The counters are not zero and the last game rate differs from each G in the loop, so a
        // reset, added ticks or a recorded rate would show in the checks below.
        state.accumulatedTicks = 700;
        state.consumedTicks = 650;
        state.lastGameRate = 50;
        state.lastTargetRate = 120;
        state.catchUpPending = true;
        const FramePlan plan = Prism::planFrames(state, G, 0, false, true);
        EXPECT_EQ(plan.frameCount, 1u);
        EXPECT_FALSE(plan.interpolated);
        EXPECT_FALSE(plan.matching);
        EXPECT_FLOAT_EQ(plan.frameDelta, G == 0 ? 1.0f / 30.0f : 1.0f / float(G));
        EXPECT_EQ(state.accumulatedTicks, 700);
        EXPECT_EQ(state.consumedTicks, 650);
        EXPECT_EQ(state.lastGameRate, 50u);
        EXPECT_TRUE(state.catchUpPending);
    }
}

TEST(FramePlan, FiftyHertzAtOneHundredTwentyPlansTwoTwoThreeTwoThree) {
    // The five workloads last 5/50 = 0.1 s, exactly 12 frames at 120 Hz, so the pattern then
    // starts again. In ticks, 120 pays for two frames of 50 and leaves 20; then 140 leaves 40, 160
    // pays for three and leaves 10, 130 leaves 30, and 150 pays for three and leaves nothing.
    std::vector<std::uint32_t> counts;
    expectSchedule(50, 120, 5, &counts);
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{2, 2, 3, 2, 3}));

    // The first frames of the first two workloads, as the Part's numbers.
    FrameLoopState state;
    Prism::planFrames(state, 50, 120, false, true);
    Prism::FrameWeights first = Prism::nextInterpolatedWeights(state, 50, 120);
    EXPECT_FLOAT_EQ(first.frameWeight, 5.0f / 12.0f);
    EXPECT_FLOAT_EQ(first.previousFrameWeight, 0.0f);
    // The result is dropped but the call is needed: it consumes the second frame's 50 ticks, so
    // that the next workload starts at the third display frame.
    Prism::nextInterpolatedWeights(state, 50, 120);
    Prism::planFrames(state, 50, 120, false, true);
    first = Prism::nextInterpolatedWeights(state, 50, 120);
    EXPECT_FLOAT_EQ(first.frameWeight, 0.25f);
    // Its unclamped previous weight would be −1/6.
    EXPECT_FLOAT_EQ(first.previousFrameWeight, 0.0f);
}

TEST(FramePlan, TwentyFiveHertzFollowsTheDisplayTimeAtEveryTargetRate) {
    // The rates cover a whole ratio, 100 / 25 = 4, and fractional ones such as 144 / 25 = 5.76,
    // where a workload gets 5 or 6 frames.
    for (std::uint32_t T : {60u, 100u, 120u, 144u}) {
        expectSchedule(25, T, 12);
    }
}

TEST(FramePlan, OneFrameWithZeroedCountersWhenThereIsNothingToInterpolate) {
    struct Case {
        const char* name;
        std::uint32_t G, T;
        bool paused, onScreen;
        float frameDelta;
    };
    const Case cases[] = {
        {"game rate equals target", 60, 60, false, true, 1.0f / 60.0f},
        {"game rate above target", 60, 50, false, true, 1.0f / 60.0f},
        {"no game rate", 0, 120, false, true, 1.0f / 30.0f},
        {"paused", 25, 100, true, true, 1.0f / 25.0f},
        {"no pair on screen", 25, 100, false, false, 1.0f / 25.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameLoopState state;
        // These are leftovers to be cleared. The passes after the first see unchanged rates, so
        // they prove that the counters stay at zero instead of gathering ticks.
        state.accumulatedTicks = 300;
        state.consumedTicks = 250;
        for (int n = 0; n < 3; n++) {
            const FramePlan plan = Prism::planFrames(state, c.G, c.T, c.paused, c.onScreen);
            EXPECT_EQ(plan.frameCount, 1u);
            EXPECT_FALSE(plan.interpolated);
            // Matching is a separate answer from interpolated: it stays true because a target rate
            // is set, even though the single frame lasts as long as the game's own.
            EXPECT_TRUE(plan.matching);
            EXPECT_FLOAT_EQ(plan.frameDelta, c.frameDelta);
            EXPECT_EQ(state.accumulatedTicks, 0);
            EXPECT_EQ(state.consumedTicks, 0);
            EXPECT_EQ(state.lastGameRate, c.G);
            EXPECT_EQ(state.lastTargetRate, c.T);
        }
    }
}

TEST(FramePlan, ARateChangeRestartsTheCountersAtFloorTOverG) {
    FrameLoopState state;
    // Three workloads at 50 and 120 give seven frames, which use 350 of 360 ticks, so 10 are left
    // when the rate changes. The checks on accumulatedTicks show that they are dropped: it then
    // holds one workload's T alone.
    for (int n = 0; n < 3; n++) {
        const FramePlan plan = Prism::planFrames(state, 50, 120, false, true);
        for (std::uint32_t i = 0; i < plan.frameCount; i++) {
            Prism::nextInterpolatedWeights(state, 50, 120);
        }
    }
    // The game slows to 30 Hz, then the display to 100 Hz.
    EXPECT_EQ(Prism::planFrames(state, 30, 120, false, true).frameCount, 4u);
    EXPECT_EQ(state.accumulatedTicks, 120);
    EXPECT_EQ(state.consumedTicks, 0);
    for (int i = 0; i < 4; i++) {
        Prism::nextInterpolatedWeights(state, 30, 120);
    }
    // A change of the target alone restarts the counters as well. 100 / 30 is 3.33, so three
    // frames are planned.
    EXPECT_EQ(Prism::planFrames(state, 30, 100, false, true).frameCount, 3u);
    EXPECT_EQ(state.accumulatedTicks, 100);
}

TEST(FramePlan, CatchUpDropsOneFrameOfTheNextWorkloadWithMoreThanOne) {
    FrameLoopState state;
    state.catchUpPending = true;
    // G = 50, T = 60: one frame, which is never dropped; the catch-up waits.
    FramePlan plan = Prism::planFrames(state, 50, 60, false, true);
    EXPECT_EQ(plan.frameCount, 1u);
    EXPECT_TRUE(state.catchUpPending);
    Prism::nextInterpolatedWeights(state, 50, 60);

    // A new state is used, since the first still holds 10 ticks from its workload. Here 100 / 25
    // makes four frames, and the pending catch-up takes one away and is then cleared.
    FrameLoopState fresh;
    fresh.catchUpPending = true;
    plan = Prism::planFrames(fresh, 25, 100, false, true);
    EXPECT_EQ(plan.frameCount, 3u);
    EXPECT_FALSE(fresh.catchUpPending);
    // The dropped frame's ticks are consumed: the three frames left are the
    // last three of the four, weights 1/2, 3/4 and 1.
    EXPECT_EQ(fresh.consumedTicks, 25);
    const float expected[] = {0.5f, 0.75f, 1.0f};
    for (float w : expected) {
        EXPECT_FLOAT_EQ(Prism::nextInterpolatedWeights(fresh, 25, 100).frameWeight, w);
    }
}

// A paused workload that is not interpolated is drawn at its paused frame
// weight; an interpolated plan ignores it; a running one draws at 1 and 0.
TEST(FramePlan, FrameWeightsOfPausedRunningAndInterpolatedFrames) {
    struct Case {
        bool interpolated, paused;
        float pausedWeight;
        float frameWeight, previousFrameWeight;
    };
    // G = 50, T = 120 from zero counters: the first interpolated frame is
    // at (120 + 50 − 120) / 120 = 5/12, the one before it at 0.
    const Case cases[] = {
        {false, true, 0.25f, 0.25f, 0.75f},
        {false, true, 1.0f, 1.0f, 0.0f},
        {false, false, 0.25f, 1.0f, 0.0f},
        {true, true, 0.25f, 5.0f / 12.0f, 0.0f},
    };
    for (const Case& c : cases) {
        FrameLoopState state;
        // Rows without interpolation keep this default plan, so they rely on a fresh FramePlan not
        // being interpolated.
        FramePlan plan;
        if (c.interpolated) {
            plan = Prism::planFrames(state, 50, 120, false, true);
            ASSERT_TRUE(plan.interpolated);
        }
        // Read after planFrames, so that the difference checked at the end comes from frameWeights
        // alone.
        const std::int64_t consumed = state.consumedTicks;
        const Prism::FrameWeights w = Prism::frameWeights(state, plan, 50, 120, c.paused, c.pausedWeight);
        EXPECT_FLOAT_EQ(w.frameWeight, c.frameWeight) << c.interpolated << c.paused;
        EXPECT_FLOAT_EQ(w.previousFrameWeight, c.previousFrameWeight) << c.interpolated << c.paused;
        // Only interpolated frames consume a display frame's ticks.
        EXPECT_EQ(state.consumedTicks - consumed, c.interpolated ? 50 : 0);
    }
}

// Rows are filled by position, so a field can't be moved without rewriting them. Swap chain sizes
// of 0 stand for no swap chain and a swapRate of 0 for an unknown display rate. An expected
// targetRate of 0 means the original rate, the same value planFrames takes as T.
struct ConfigCase {
    const char* name;
    UserConfiguration user;
    std::uint32_t videoWidth, videoHeight;
    std::uint32_t swapWidth, swapHeight, swapRate;
    // Expected.
    float scaleX, scaleY, aspectSource, aspectTarget, extended;
    std::uint32_t targetRate;
};

// The default multiplier of 2 also reaches the rows for the original resolution, whose expected
// scale of 1 shows that it is ignored there.
UserConfiguration user(UserConfiguration::Resolution resolution, double multiplier = 2.0) {
    UserConfiguration u;
    u.resolution = resolution;
    u.resolutionMultiplier = multiplier;
    return u;
}

// The settings come in by value, so calls can be nested and each returns its own changed copy. The
// rows give a real target ratio only with Manual and pass 0 for the other modes.
UserConfiguration withAspect(UserConfiguration u, UserConfiguration::AspectRatio aspect, double target,
                             UserConfiguration::AspectRatio ext, double extTarget) {
    u.aspectRatio = aspect;
    u.aspectTarget = target;
    u.extAspectRatio = ext;
    u.extAspectTarget = extTarget;
    return u;
}

UserConfiguration withRate(UserConfiguration u, UserConfiguration::RefreshRate rate, std::int32_t target) {
    u.refreshRate = rate;
    u.refreshRateTarget = target;
    return u;
}

TEST(FrameConfiguration, Table) {
    using R = UserConfiguration::Resolution;
    using A = UserConfiguration::AspectRatio;
    using RR = UserConfiguration::RefreshRate;
    const float f43 = 4.0f / 3.0f, f169 = 16.0f / 9.0f;
    // Window integer scale divides the window's lines by the video's: 1080 / 240 = 4.5 gives 5. A
    // wider target stretches only the horizontal scale, 2 x (16/9) / (4/3) = 2.667. The extended
    // percentage places the extended ratio between source and target, limited to 0..1. A
    // multiplier of 0.002 makes 0.48 of a line from 240 and falls back to 1, while 0.004 makes
    // 0.96 and is kept.
    const ConfigCase cases[] = {
        {"original", user(R::Original), 320, 240, 1920, 1080, 60, 1, 1, f43, f43, 0, 0},
        {"window integer scale at 1080 lines", user(R::WindowIntegerScale), 320, 240, 1920, 1080, 60, 5, 5, f43, f43,
         0, 0},
        {"window integer scale at 480 lines", user(R::WindowIntegerScale), 320, 240, 640, 480, 60, 2, 2, f43, f43, 0,
         0},
        {"window integer scale, short video: divisor 60", user(R::WindowIntegerScale), 320, 30, 640, 480, 60, 8, 8,
         320.0f / 30.0f, 320.0f / 30.0f, 0, 0},
        {"window integer scale without a video height", user(R::WindowIntegerScale), 0, 0, 640, 720, 60, 3, 3, f43,
         f43, 0, 0},
        {"window integer scale without a swap chain", user(R::WindowIntegerScale), 320, 240, 0, 0, 60, 1, 1, f43, f43,
         0, 0},
        {"manual 2.5", user(R::Manual, 2.5), 320, 240, 640, 480, 60, 2.5f, 2.5f, f43, f43, 0, 0},
        {"expand in a 16:9 window", withAspect(user(R::Manual, 2.0), A::Expand, 0, A::Original, 0), 320, 240, 1920,
         1080, 60, 2.0f * f169 / f43, 2.0f, f43, f169, 0, 0},
        {"expand in a 4:3 window keeps 4:3", withAspect(user(R::Manual, 2.0), A::Expand, 0, A::Original, 0), 320, 240,
         1024, 768, 60, 2.0f, 2.0f, f43, f43, 0, 0},
        {"expand without a swap chain", withAspect(user(R::Original), A::Expand, 0, A::Expand, 0), 320, 240, 0, 0, 0,
         1, 1, f43, f43, 1, 0},
        {"manual aspect 2:1", withAspect(user(R::Original), A::Manual, 2.0, A::Original, 0), 320, 240, 640, 480, 60,
         1.5f, 1, f43, 2.0f, 0, 0},
        {"extended manual half way", withAspect(user(R::Original), A::Expand, 0, A::Manual, (f43 + f169) / 2.0), 320,
         240, 1920, 1080, 60, f169 / f43, 1, f43, f169, 0.5f, 0},
        {"extended manual past the target", withAspect(user(R::Original), A::Expand, 0, A::Manual, 3.0), 320, 240, 1920,
         1080, 60, f169 / f43, 1, f43, f169, 1.0f, 0},
        {"extended manual below the source", withAspect(user(R::Original), A::Expand, 0, A::Manual, 1.0), 320, 240,
         1920, 1080, 60, f169 / f43, 1, f43, f169, 0.0f, 0},
        {"display rate", withRate(user(R::Original), RR::Display, 0), 320, 240, 640, 480, 75, 1, 1, f43, f43, 0, 75},
        {"manual rate below the display", withRate(user(R::Original), RR::Manual, 50), 320, 240, 640, 480, 60, 1, 1,
         f43, f43, 0, 50},
        {"manual rate lowered to the display's", withRate(user(R::Original), RR::Manual, 144), 320, 240, 640, 480, 60,
         1, 1, f43, f43, 0, 60},
        {"manual rate with an unknown display rate", withRate(user(R::Original), RR::Manual, 144), 320, 240, 640, 480,
         0, 1, 1, f43, f43, 0, 144},
        // A stored multiplier that leaves the picture without a pixel is
        // drawn at 1.
        {"manual 0", user(R::Manual, 0.0), 320, 240, 640, 480, 60, 1, 1, f43, f43, 0, 0},
        {"manual negative", user(R::Manual, -2.0), 320, 240, 640, 480, 60, 1, 1, f43, f43, 0, 0},
        {"manual not a number", user(R::Manual, std::numeric_limits<double>::quiet_NaN()), 320, 240, 640, 480, 60, 1, 1,
         f43, f43, 0, 0},
        {"manual below half a line", user(R::Manual, 0.002), 320, 240, 640, 480, 60, 1, 1, f43, f43, 0, 0},
        {"manual one line", user(R::Manual, 0.004), 320, 240, 640, 480, 60, 0.004f, 0.004f, f43, f43, 0, 0},
        {"manual small without a video size", user(R::Manual, 0.001), 0, 0, 640, 480, 60, 1, 1, f43, f43, 0, 0},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        Prism::EmulatorConfiguration emulator;
        // The two noise flags get opposite values, so that mixing them up would show in the checks
        // at the end.
        emulator.ditherPostBlendNoise = false;
        emulator.ditherPostBlendNoiseNegative = true;
        Prism::ConfigurationInputs in;
        in.videoWidth = c.videoWidth;
        in.videoHeight = c.videoHeight;
        in.user = &c.user;
        in.emulator = &emulator;
        in.swapChainWidth = c.swapWidth;
        in.swapChainHeight = c.swapHeight;
        in.swapChainRate = c.swapRate;
        Prism::WorkloadConfiguration out;
        Prism::deriveConfiguration(in, out);
        EXPECT_NEAR(float(out.resolutionScale.x), c.scaleX, 1e-5);
        EXPECT_NEAR(float(out.resolutionScale.y), c.scaleY, 1e-5);
        EXPECT_NEAR(out.aspectRatioSource, c.aspectSource, 1e-5);
        EXPECT_NEAR(out.aspectRatioTarget, c.aspectTarget, 1e-5);
        // This ratio has no column because it follows from two others. It is also the factor
        // between the horizontal and the vertical scale, 2 / (4/3) = 1.5 in the 2:1 row.
        EXPECT_NEAR(out.aspectRatioScale, c.aspectTarget / c.aspectSource, 1e-5);
        EXPECT_NEAR(out.extendedAspectPercentage, c.extended, 1e-5);
        EXPECT_EQ(out.targetRate, c.targetRate);
        EXPECT_EQ(out.downsampleMultiplier, 1u);
        EXPECT_FALSE(out.postBlendNoise);
        EXPECT_TRUE(out.postBlendNoiseNegative);
    }
}

TEST(PairScale, APairWithTwiceTheLinesIsDrawnAtHalfTheScale) {
    struct Case {
        const char* name;
        float scaleX, scaleY;
        std::uint32_t downsample, pairHeight, videoHeight;
        float expectX, expectY;
        std::uint32_t expectDownsample;
    };
    // A pair is halved when it has at least 1.5 times the video's lines and the vertical scale is
    // at least 2. Without a video height the bound is 360 lines, as for 240. Nothing drops below
    // 1: in the last row 1.5 / 2 = 0.75 becomes 1, and the downsample multiplier 3 / 2 becomes 1
    // in whole numbers.
    const Case cases[] = {
        {"480 lines at video height 240, scale 2", 2, 2, 1, 480, 240, 1, 1, 1},
        {"480 lines, scale 4 with downsample 4", 4, 4, 4, 480, 240, 2, 2, 2},
        {"360 lines is 1.5 times 240", 8.0f / 3.0f, 2, 2, 360, 240, 4.0f / 3.0f, 1, 1},
        {"359 lines keeps its scale", 2, 2, 2, 359, 240, 2, 2, 2},
        {"vertical scale below 2 keeps its scale", 3, 1.5f, 1, 480, 240, 3, 1.5f, 1},
        {"no video height: 360 lines", 2, 2, 1, 360, 0, 1, 1, 1},
        {"no video height: 359 lines", 2, 2, 1, 359, 0, 2, 2, 1},
        {"wide scale halved, not below 1", 1.5f, 2, 3, 480, 240, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Prism::PairScale out =
            Prism::pairScale(hlslpp::float2(c.scaleX, c.scaleY), c.downsample, c.pairHeight, c.videoHeight);
        EXPECT_FLOAT_EQ(float(out.scale.x), c.expectX);
        EXPECT_FLOAT_EQ(float(out.scale.y), c.expectY);
        EXPECT_EQ(out.downsampleMultiplier, c.expectDownsample);
    }
}

// A selected index counts from 0 and is included, so index 2 draws three pairs. The number of
// pairs is the upper bound: index 9 draws all five, and an empty list gives none. The default
// renderer sets no limit.
TEST(DebuggerLimits, PairsAndCallsUpToTheSelection) {
    Prism::DebuggerRenderer none;
    EXPECT_EQ(Prism::drawnPairCount(none, 5), 5u);
    EXPECT_EQ(Prism::drawnPairCount(Prism::DebuggerRenderer{.framebufferIndex = 0, .globalDrawCallIndex = -1}, 5), 1u);
    EXPECT_EQ(Prism::drawnPairCount(Prism::DebuggerRenderer{.framebufferIndex = 2, .globalDrawCallIndex = -1}, 5), 3u);
    EXPECT_EQ(Prism::drawnPairCount(Prism::DebuggerRenderer{.framebufferIndex = 9, .globalDrawCallIndex = -1}, 5), 5u);
    EXPECT_EQ(Prism::drawnPairCount(Prism::DebuggerRenderer{.framebufferIndex = 0, .globalDrawCallIndex = -1}, 0), 0u);

    // Three pairs of 4, 6 and 5 calls (15 in all).
    struct Case {
        std::int32_t callIndex;
        std::uint32_t expected[3];
    };
    // The call index runs over all pairs together and is included. Index 12 means 13 calls: 4 and
    // 6 fill the first two pairs and 3 remain for the third. Pairs past the selection get 0, while
    // -1 and an index beyond the 15 calls leave the pairs whole.
    const Case cases[] = {{-1, {4, 6, 5}}, {0, {1, 0, 0}}, {4, {4, 1, 0}}, {9, {4, 6, 0}}, {12, {4, 6, 3}}, {40, {4, 6, 5}}};
    const std::uint32_t calls[3] = {4, 6, 5};
    for (const Case& c : cases) {
        std::uint32_t before = 0;
        for (int p = 0; p < 3; p++) {
            EXPECT_EQ(Prism::pairCallLimit(Prism::DebuggerRenderer{.framebufferIndex = -1, .globalDrawCallIndex = c.callIndex}, 15, before, calls[p]),
                      c.expected[p])
                << "call index " << c.callIndex << " pair " << p;
            // This adds the pair's full number of calls, not the limited one, because the global
            // index counts through whole pairs.
            before += calls[p];
        }
    }
}

// In the second time check 11,000 µs have passed since the start, more than the planned 9,750. In
// the third, 29,000 is still within 29,250, so lateness can't be the reason: only 11,000 of the
// 40,000 are left. The first is early, at 4,000, with ample budget.
TEST(FrameLoop, InterpolationTargetsAndSkipsForTime) {
    EXPECT_EQ(Prism::interpolationTargetsNeeded(4, true, 1), 3u);
    EXPECT_EQ(Prism::interpolationTargetsNeeded(4, true, 4), 4u);
    EXPECT_EQ(Prism::interpolationTargetsNeeded(1, false, 4), 0u);
    EXPECT_EQ(Prism::interpolationTargetsNeeded(1, true, 1), 0u);

    // Budget 40,000 µs, started at 1,000 µs, frames planned every 9,750 µs.
    EXPECT_FALSE(Prism::skipFrameForTime(5000, 1000, 9750, 3000, 1, 40000));
    // Behind the schedule.
    EXPECT_TRUE(Prism::skipFrameForTime(12000, 1000, 9750, 3000, 1, 40000));
    // On schedule, but the average frame would end past the budget.
    EXPECT_TRUE(Prism::skipFrameForTime(30000, 1000, 29250, 24000, 2, 40000));
    // No game rate: never skipped.
    EXPECT_FALSE(Prism::skipFrameForTime(1000000, 0, 0, 500000, 1, 0));
}

}  // namespace
