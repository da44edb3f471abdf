// The debugger's highlight pass and frame statistics, and the selections
// that command warnings make, over hand-built workloads.
#include <gtest/gtest.h>

#include "prism/prism_color_converter.hpp"
#include "prism/prism_command_warning.hpp"
#include "prism/prism_debugger.hpp"
#include "prism/prism_debugger_text.hpp"
#include "prism/prism_math.hpp"
#include "prism/prism_workload.hpp"

namespace {

using namespace Prism;
using Indices = DebuggerInspector::CallIndices;

// Two pairs: pair 0 with a perspective projection of three calls and a
// rectangle projection of one; pair 1 with an orthographic projection of
// two calls.
class HighlightPassTest : public ::testing::Test {
protected:
    // Google Test builds a new fixture for each test, so colours, modes and selections set in one
    // test do not reach the next.
    Workload workload;
    DebuggerInspector inspector;

    // The pairs have to be built first: call() indexes vectors that addPair sizes, and the later
    // steps only fill in calls that exist by then.
    void SetUp() override {
        workload.fbPairs.resize(2);
        workload.fbPairCount = 2;
        addPair(0, 0x100000, 0x200000, {{Projection::Type::Perspective, 3}, {Projection::Type::Rectangle, 1}});
        addPair(1, 0x300000, 0x400000, {{Projection::Type::Orthographic, 2}});
        DrawData& d = workload.drawData;
        // World transforms 0 and 1 in the automatic group, 2 in group 0
        // (ignored), 3 in the assigned group 7.
        d.transformGroups = {TransformGroup{}, TransformGroup{}, TransformGroup{}};
        // Group 0 of the list keeps its default groupId. The ids set here differ from the list
        // positions (position 1 holds id 0, position 2 holds id 7), so a mix-up of position and id
        // shows up in the colours.
        d.transformGroups[1].groupId = 0;
        d.transformGroups[2].groupId = 7;
        // The position is the world transform and the value is a position in transformGroups.
        // Transform 3 maps to position 2, whose groupId is 7.
        d.worldTransformGroupIndices = {0, 0, 1, 2};
        // The rectangle call (0,1,0) is given no transform index here, and the group test expects
        // it to stay without a colour.
        call(0, 0, 0).minTransformIndex = 0;
        call(0, 0, 1).minTransformIndex = 2;
        call(0, 0, 2).minTransformIndex = 3;
        call(1, 0, 0).minTransformIndex = 1;
        call(1, 0, 1).minTransformIndex = 1;
        // Tiles: call (0,0,0) none; (0,0,1) two native; (0,0,2) one of two;
        // (1,0,0) one, not native.
        d.rdpTiles.resize(5);
        // Both 1 and 2 count as native. Tiles 3 and 4 keep their default, which counts as not
        // native, so call (0,0,2) with tiles 2 and 3 has one native tile of two.
        d.rdpTiles[0].nativeSampler = 1;
        d.rdpTiles[1].nativeSampler = 2;
        d.rdpTiles[2].nativeSampler = 1;
        setTiles(call(0, 0, 1), 0, 2);
        setTiles(call(0, 0, 2), 2, 2);
        setTiles(call(1, 0, 0), 4, 1);
        // With two triangles in each of the six calls, the frame's triangle count (12) cannot be
        // mistaken for its call count (6).
        for (std::uint32_t i = 0; i < 2; i++) {
            for (std::uint32_t j = 0; j < workload.fbPairs[i].projectionCount; j++) {
                for (GameCall& c : workload.fbPairs[i].projections[j].gameCalls) {
                    c.callDesc.triangleCount = 2;
                }
            }
        }
    }

    // Call it once per index, after fbPairs has been sized: it overwrites the pair but adds to
    // gameCallCount. The counts are set beside the vector sizes because the workload keeps both.
    void addPair(std::uint32_t index, std::uint32_t color, std::uint32_t depth,
                 std::vector<std::pair<Projection::Type, std::uint32_t>> projections) {
        FramebufferPair& pair = workload.fbPairs[index];
        pair.colorAddress = color;
        pair.depthAddress = depth;
        pair.projections.resize(projections.size());
        pair.projectionCount = std::uint32_t(projections.size());
        for (std::size_t j = 0; j < projections.size(); j++) {
            pair.projections[j].type = projections[j].first;
            pair.projections[j].gameCalls.resize(projections[j].second);
            pair.projections[j].gameCallCount = projections[j].second;
            // The total runs across pairs: 3 + 1 from pair 0, then 2 from pair 1, gives 6.
            workload.gameCallCount += projections[j].second;
        }
    }

    GameCall& game(std::uint32_t i, std::uint32_t j, std::uint32_t k) {
        return workload.fbPairs[i].projections[j].gameCalls[k];
    }
    DrawCall& call(std::uint32_t i, std::uint32_t j, std::uint32_t k) { return game(i, j, k).callDesc; }
    // The call uses tiles first to first + count - 1, so (2, 2) means tiles 2 and 3.
    static void setTiles(DrawCall& c, std::uint32_t first, std::uint32_t count) {
        c.tileIndex = first;
        c.tileCount = count;
    }
    std::uint32_t color(std::uint32_t i, std::uint32_t j, std::uint32_t k) { return game(i, j, k).highlightColor; }
};

TEST_F(HighlightPassTest, ModesOffClearEveryColourAndCountTheFrame) {
    // Stale colours are planted so that the zeroes expected below can only come from the pass
    // writing them.
    for (std::uint32_t k = 0; k < 3; k++) {
        game(0, 0, k).highlightColor = 0x12345678;
    }
    // One pair that needs a synchronization gives a count of 2, and none gives 1 further down: the
    // frame itself adds one.
    workload.fbPairs[0].syncRequired = true;
    const DebuggerInspector::FrameStats stats = inspector.highlightPass(workload);
    EXPECT_EQ(stats.drawCalls, 6u);
    EXPECT_EQ(stats.triangles, 12u);
    EXPECT_EQ(stats.fbPairs, 2u);
    EXPECT_EQ(stats.synchronizations, 2u);
    EXPECT_EQ(color(0, 0, 1), 0u);
    // No call is highlighted by default: the first is cleared like the rest.
    EXPECT_EQ(color(0, 0, 0), 0u);
    // This is the call whose colour the pass must leave alone; the one planted on call (0,0,0)
    // must still go.
    inspector.highlightedCall = {0, 0, 2};
    game(0, 0, 2).highlightColor = HoverHighlightColor;
    game(0, 0, 0).highlightColor = 0x12345678;
    workload.fbPairs[0].syncRequired = false;
    EXPECT_EQ(inspector.highlightPass(workload).synchronizations, 1u);
    EXPECT_EQ(color(0, 0, 2), HoverHighlightColor);
    EXPECT_EQ(color(0, 0, 0), 0u);
}

// While paused the same workload is inspected frame after frame: a hover
// colour is gone the frame after the pointer leaves, the first call's too,
// whether the hover came from a call's header or from the popup.
TEST_F(HighlightPassTest, AHoverEndsOnTheFrameHeldWhilePaused) {
    // All-zero indices are tried as well, because they name a real call and must not be treated as
    // "no call".
    for (const Indices hoveredCall : {Indices{0, 0, 0}, Indices{1, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << hoveredCall.fbPairIndex << hoveredCall.projectionIndex
                                        << hoveredCall.drawCallIndex);
        // With NoCall set, the pass has no colour to spare. highlightDrawCall writes the colour
        // but does not make the call the spared one, so the second pass clears it.
        inspector.highlightedCall = DebuggerInspector::NoCall;
        inspector.highlightPass(workload);
        inspector.highlightDrawCall(workload, hoveredCall);
        EXPECT_EQ(color(hoveredCall.fbPairIndex, hoveredCall.projectionIndex, hoveredCall.drawCallIndex),
                  HoverHighlightColor);
        inspector.highlightPass(workload);
        EXPECT_EQ(color(hoveredCall.fbPairIndex, hoveredCall.projectionIndex, hoveredCall.drawCallIndex), 0u);
    }
    // The popup's hover holds while it lasts, on its own call only: not on
    // the call of the same index in another pair or projection.
    inspector.highlightedCall = {0, 0, 0};
    inspector.highlightDrawCall(workload, {0, 0, 0});
    inspector.highlightPass(workload);
    EXPECT_EQ(color(0, 0, 0), HoverHighlightColor);
    inspector.highlightedCall = {1, 0, 1};
    // Both calls have projection 0 and call index 1 and differ only in their pair, so comparing
    // the call index alone would keep both.
    for (const Indices c : {Indices{0, 0, 1}, Indices{1, 0, 1}}) {
        inspector.highlightDrawCall(workload, c);
    }
    inspector.highlightPass(workload);
    EXPECT_EQ(color(1, 0, 1), HoverHighlightColor);
    EXPECT_EQ(color(0, 0, 1), 0u);
    // This call was spared one pass earlier; it loses its colour once highlightedCall names
    // another.
    EXPECT_EQ(color(0, 0, 0), 0u);
}

TEST_F(HighlightPassTest, TransformGroupsColourViewportCallsByGroup) {
    inspector.viewTransformGroups = true;
    // These indices match no call in the workload, so none is exempt from being coloured.
    inspector.highlightedCall = {9, 9, 9};
    inspector.highlightPass(workload);
    // World transform 0 in the automatic group: seed 0 draws 0.43340105 and
    // 0.31312859.
    EXPECT_EQ(color(0, 0, 0), ColorConverter::RGBA32::toRGBA({0.0f, 0.0782821f, 0.5750508f, 0.5f}));
    // World transform 2 leads to list position 1, whose groupId is 0, and that gives the fixed
    // colour instead of a random one.
    EXPECT_EQ(color(0, 0, 1), MatrixGroupIgnoredColor);
    // The seed is the groupId, 7, not the transform index 3 or the list position 2. Each draw
    // advances the seed, so the order of the two draws matters.
    std::uint32_t seed = 7;
    const float r1 = pseudoRandom(seed);
    const float r2 = pseudoRandom(seed);
    // An assigned group puts the second draw in red and the first in green, with no blue. The
    // automatic group has no red and puts the first draw in blue, so the two kinds differ in hue.
    EXPECT_EQ(color(0, 0, 2), ColorConverter::RGBA32::toRGBA({0.25f + 0.75f * r2, 0.25f * r1, 0.0f, 0.5f}));
    EXPECT_NE(color(0, 0, 2), color(0, 0, 0));
    // Rectangles have no transform: no colour. Orthographic calls do.
    EXPECT_EQ(color(0, 1, 0), 0u);
    // In the automatic group the seed is the world transform's own index, here 1, so transforms 0
    // and 1 get different colours although they share a group.
    seed = 1;
    const float s1 = pseudoRandom(seed);
    const float s2 = pseudoRandom(seed);
    EXPECT_EQ(color(1, 0, 0), ColorConverter::RGBA32::toRGBA({0.0f, 0.25f * s2, 0.25f + 0.75f * s1, 0.5f}));
}

TEST_F(HighlightPassTest, NativeSamplersWinOverGroups) {
    inspector.viewTransformGroups = true;
    inspector.viewNativeSamplers = true;
    inspector.highlightedCall = {9, 9, 9};
    inspector.highlightPass(workload);
    // This call would get a group colour if only viewTransformGroups were set. Having no tiles, it
    // gets the ignored colour instead.
    EXPECT_EQ(color(0, 0, 0), NativeSamplerIgnoredColor);
    EXPECT_EQ(color(0, 0, 1), NativeSamplerAllColor);
    EXPECT_EQ(color(0, 0, 2), NativeSamplerAnyColor);
    EXPECT_EQ(color(1, 0, 0), NativeSamplerNoneColor);
    // A rectangle call is coloured in this mode, while the group mode leaves it at 0.
    EXPECT_EQ(color(0, 1, 0), NativeSamplerIgnoredColor);
}

TEST_F(HighlightPassTest, TheViewedPairGivesItsImageAddress) {
    EXPECT_EQ(inspector.highlightPass(workload).drawCalls, 6u);
    EXPECT_EQ(inspector.debuggerRenderer.framebufferAddress, 0u);
    // The address is taken during the pass, so a changed index or depth flag shows only after the
    // next highlightPass.
    inspector.debuggerRenderer.framebufferIndex = 1;
    inspector.highlightPass(workload);
    EXPECT_EQ(inspector.debuggerRenderer.framebufferAddress, 0x300000u);
    inspector.debuggerRenderer.framebufferDepth = true;
    inspector.highlightPass(workload);
    EXPECT_EQ(inspector.debuggerRenderer.framebufferAddress, 0x400000u);
    // A pair the workload lacks leaves the address as it was.
    inspector.debuggerRenderer.framebufferIndex = 5;
    // The workload has two pairs, so index 5 is out of range and the depth address of pair 1
    // stays.
    inspector.highlightPass(workload);
    EXPECT_EQ(inspector.debuggerRenderer.framebufferAddress, 0x400000u);
}

TEST_F(HighlightPassTest, WarningsSelectWhatTheyName) {
    // The ranges are 0 to 2 for this call and 2 to 3 for call (0,0,2), so only operation 2 is
    // shared.
    call(0, 0, 0).loadOperationStart = 0;
    call(0, 0, 0).loadOperationCount = 3;
    call(0, 0, 2).loadOperationStart = 2;
    call(0, 0, 2).loadOperationCount = 2;
    struct Case {
        CommandWarning::Scope scope;
        std::uint32_t indices[3];
        std::uint32_t load, tile;
        Indices call;
        bool opens;
    };
    // none is what a cleared selection holds. keep is planted before each case, so finding 77
    // afterwards proves the field was not touched.
    const std::uint32_t none = 0xFFFFFFFFu, keep = 77;
    // Tile 3 falls in the range 2 to 3 of call (0,0,2), and tile 4 is the one tile of call
    // (1,0,0). Operation 9 lies in no range and scope 7 is not a known one, so both leave the
    // whole selection as it was. A draw call warning clears load and tile.
    const Case cases[] = {
        // Load operation 2 lies in two calls' ranges: the later wins.
        {CommandWarning::Scope::LoadOperation, {2, 0, 0}, 2, keep, {0, 0, 2}, true},
        {CommandWarning::Scope::LoadOperation, {0, 0, 0}, 0, keep, {0, 0, 0}, true},
        {CommandWarning::Scope::LoadOperation, {9, 0, 0}, keep, keep, {5, 5, 5}, false},
        {CommandWarning::Scope::TextureTile, {4, 0, 0}, keep, 4, {1, 0, 0}, true},
        {CommandWarning::Scope::TextureTile, {3, 0, 0}, keep, 3, {0, 0, 2}, true},
        {CommandWarning::Scope::DrawCall, {1, 0, 1}, none, none, {1, 0, 1}, true},
        {CommandWarning::Scope(7), {1, 0, 1}, keep, keep, {5, 5, 5}, false},
    };
    for (const Case& c : cases) {
        inspector.selectedLoadOperation = keep;
        inspector.selectedTile = keep;
        inspector.selectedCall = {5, 5, 5};
        inspector.openSelection = false;
        CommandWarning warning;
        warning.scope = c.scope;
        // Only the draw call scope needs all three indices, as pair, projection and call; the
        // other known scopes use the first.
        std::copy(std::begin(c.indices), std::end(c.indices), std::begin(warning.indices));
        inspector.selectWarning(workload, warning);
        EXPECT_EQ(inspector.selectedLoadOperation, c.load) << int(c.scope) << " " << c.indices[0];
        EXPECT_EQ(inspector.selectedTile, c.tile) << int(c.scope) << " " << c.indices[0];
        EXPECT_EQ(inspector.selectedCall, c.call) << int(c.scope) << " " << c.indices[0];
        EXPECT_EQ(inspector.openSelection, c.opens) << int(c.scope) << " " << c.indices[0];
    }
}

}  // namespace
