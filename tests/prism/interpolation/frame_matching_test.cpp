// Frame matching on hand-built workloads: id pairing, call-hash pairing and the
// score pass, view-projections, vertex and texture-coordinate velocities.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>

#include "game_frame_builder.hpp"

namespace {

using namespace game_frame_test;
using Prism::Projection;

constexpr std::uint32_t prevSlot = 0;
constexpr std::uint32_t curSlot = 1;

hlslpp::float4x4 at(float x) { return translation(x, 0.0f, -10.0f); }

class FrameMatchingTest : public ::testing::Test {
protected:
    std::unique_ptr<Prism::WorkloadQueue> queue = std::make_unique<Prism::WorkloadQueue>();
    Prism::GameFrame previous;
    Prism::GameFrame current;
    WorkloadBuilder prev{*queue, prevSlot};
    WorkloadBuilder cur{*queue, curSlot};

    static void scene(WorkloadBuilder& b) {
        b.addProjection(Projection::Type::Perspective, hlslpp::float4x4(), perspective());
    }

    // Sets both frames; the previous workload's id index is built as its own
    // match would have built it.
    MatchFlags run() {
        setFrame(previous, *queue, prevSlot);
        previous.buildTransformIdMap(prev.workload(), prev.workload().transformIdMap, prev.workload().transformIdList);
        setFrame(current, *queue, curSlot);
        return match(current, *queue, previous);
    }

    const Prism::GameFrameMap::WorkloadMap& map() const { return current.frameMap.workloads[curSlot]; }

    // The previous transform a current one was paired with, or -1.
    int partner(std::uint32_t t) const {
        const auto& e = map().transforms[t];
        return e.matched ? int(e.prevTransformIndex) : -1;
    }
};

TEST_F(FrameMatchingTest, ExplicitIdsPairFirstWithFirstAndTheSurplusStaysUnmatched) {
    prev.addWorld(at(0), group(7, 0));  // 1
    prev.addWorld(at(1), group(8, 0));  // 2: gone in the current frame
    prev.addWorld(at(2), group(7, 0));  // 3
    cur.addWorld(at(0), group(7, 0));   // 1
    cur.addWorld(at(1), group(9, 0));   // 2: new
    cur.addWorld(at(2), group(7, 0));   // 3
    cur.addWorld(at(3), group(7, 0));   // 4: a third with id 7
    run();
    ASSERT_TRUE(map().mapped);
    EXPECT_EQ(map().prevWorkloadIndex, prevSlot);
    EXPECT_TRUE(current.matched);
    EXPECT_EQ(partner(1), 1);
    EXPECT_EQ(partner(2), -1);
    EXPECT_EQ(partner(3), 3);
    EXPECT_EQ(partner(4), -1);
    EXPECT_EQ(map().prevTransformsUsed, (std::vector<bool>{false, true, false, true}));
}

TEST_F(FrameMatchingTest, OrderDecidesHowAnExplicitIdPairsAndOtherValuesNeverPair) {
    struct Case {
        std::uint8_t ordering;
        int partner;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, -1}, Case{3, -1}}) {
        for (WorkloadBuilder* b : {&prev, &cur}) {
            b->restart();
            b->addWorld(at(0), group(7, c.ordering));
            scene(*b);
            b->addCall(1, 1, 1);
        }
        run();
        EXPECT_EQ(partner(1), c.partner) << int(c.ordering);
    }
}

TEST_F(FrameMatchingTest, AutomaticTransformsPairOnlyThroughIdenticalCallsWithEqualTransformCounts) {
    enum class Change { None, Triangles, Combiner, TransformCount, NoCall };
    for (const Change change :
         {Change::None, Change::Triangles, Change::Combiner, Change::TransformCount, Change::NoCall}) {
        prev.restart();
        cur.restart();
        prev.addWorld(at(0), group(automaticId));
        cur.addWorld(at(0), group(automaticId));
        scene(prev);
        scene(cur);
        if (change == Change::TransformCount) {
            // Transforms [automatic, id 32] fold to the same id hash as
            // [automatic] alone: (0xFFFFFFFF * 33) ^ 32 = 0xFFFFFFFF.
            prev.addWorld(at(5), group(32, 0));
            const Prism::GameCall& d = prev.addCall(1, 1, 2);
            const Prism::GameCall& c = cur.addCall(1, 1, 1);
            ASSERT_EQ(current.hashFromCall(c, (automaticId * 33u) ^ 32u), current.hashFromCall(d, automaticId));
        } else if (change != Change::NoCall) {
            prev.addCall(1, 1, 1, 4);
            cur.addCall(change == Change::Combiner ? 2 : 1, 1, 1, change == Change::Triangles ? 5 : 4);
        }
        run();
        EXPECT_EQ(partner(1), change == Change::None ? 1 : -1) << int(change);
    }
}

TEST_F(FrameMatchingTest, TheLowestScoreWinsAndEqualScoresKeepCallHashOrder) {
    struct Case {
        float x1, x2;
        int partner1, partner2;
    };
    // The previous frame has two identical calls with transforms at x = 0 and
    // x = 10; the current one the same two calls.
    const Case cases[] = {
        {9, 1, 2, 1},  // each pairs with its nearest, across the call order
        {1, 9, 1, 2},
        {5, 5, 1, 2},  // all four scores equal: first with first
    };
    for (const Case& c : cases) {
        prev.restart();
        cur.restart();
        prev.addWorld(at(0), group(automaticId));
        prev.addWorld(at(10), group(automaticId));
        cur.addWorld(at(c.x1), group(automaticId));
        cur.addWorld(at(c.x2), group(automaticId));
        for (WorkloadBuilder* b : {&prev, &cur}) {
            scene(*b);
            b->addCall(1, 1, 1);
            b->addCall(1, 2, 2);
        }
        run();
        EXPECT_EQ(partner(1), c.partner1) << c.x1;
        EXPECT_EQ(partner(2), c.partner2) << c.x2;
    }
}

TEST_F(FrameMatchingTest, ScoreAddsWorldDistanceRotationDifferenceAndScreenDistance) {
    hlslpp::float4x4 world = at(3);
    world[0] = hlslpp::float4(0.0f, 2.0f, 0.0f, 0.0f);  // x and y axes turned a quarter, x scaled
    world[1] = hlslpp::float4(-1.0f, 0.0f, 0.0f, 0.0f);
    const hlslpp::float4x4 prevWorld = at(0);
    const hlslpp::float4x4 vp = hlslpp::mul(hlslpp::float4x4(), perspective());
    Prism::RigidBody body;
    body.linearVelocity = hlslpp::float4(1.0f, 0.0f, 0.0f, 0.0f);
    const Prism::TransformMatch r = Prism::computeTransformMatch(world, vp, prevWorld, vp, &body);
    ASSERT_TRUE(r.valid);
    EXPECT_FLOAT_EQ(r.worldDistance, 2.0f);      // |3 - (0 + 1)|
    EXPECT_FLOAT_EQ(r.rotationDifference, 2.0f);  // rows 0 and 1 at right angles
    EXPECT_FLOAT_EQ(r.screenDistance, 1.5f * 3.0f / 10.0f);  // the previous position, not the predicted one

    hlslpp::float4x4 mirrored = at(0);
    mirrored[0][0] = -1.0f;
    const Prism::TransformMatch flip = Prism::computeTransformMatch(mirrored, vp, prevWorld, vp, nullptr);
    EXPECT_FALSE(flip.valid);
    EXPECT_EQ(flip.screenDistance, FLT_MAX);
}

TEST_F(FrameMatchingTest, AHandednessFlipNeverPairsByScore) {
    for (const float scaleX : {2.0f, -1.0f}) {
        prev.restart();
        cur.restart();
        prev.addWorld(at(0), group(automaticId));
        hlslpp::float4x4 world = at(0);
        world[0][0] = scaleX;
        cur.addWorld(world, group(automaticId));
        for (WorkloadBuilder* b : {&prev, &cur}) {
            scene(*b);
            b->addCall(1, 1, 1);
        }
        run();
        EXPECT_EQ(partner(1), scaleX > 0 ? 1 : -1) << scaleX;
    }
}

TEST_F(FrameMatchingTest, ReorderedDrawsStillPairAndNewOrGoneCallsStayUnmatched) {
    prev.addWorld(at(0), group(automaticId));   // 1: call A
    prev.addWorld(at(50), group(automaticId));  // 2: call B
    prev.addWorld(at(80), group(automaticId));  // 3: call D, gone
    scene(prev);
    prev.addCall(0xA, 1, 1);
    prev.addCall(0xB, 2, 2);
    prev.addCall(0xD, 3, 3);
    cur.addWorld(at(51), group(automaticId));  // 1: call B
    cur.addWorld(at(1), group(automaticId));   // 2: call A
    cur.addWorld(at(20), group(automaticId));  // 3: call C, new
    scene(cur);
    cur.addCall(0xB, 1, 1);
    cur.addCall(0xA, 2, 2);
    cur.addCall(0xC, 3, 3);
    run();
    EXPECT_EQ(partner(1), 2);
    EXPECT_EQ(partner(2), 1);
    EXPECT_EQ(partner(3), -1);
    EXPECT_FALSE(map().prevTransformsUsed[3]);
}

TEST_F(FrameMatchingTest, TheFirstMatchingProjectionFixesTheViewProjectionOfItsScene) {
    // Three projections in one scene on transforms 1, 2, 3 (equal matrices):
    // id 0 is not matched, the automatic one is, and the third takes its entry.
    cur.addProjection(Projection::Type::Perspective, translation(0, 0, 1), perspective(), group(0));
    cur.addProjection(Projection::Type::Perspective, translation(0, 0, 1), perspective(), group(automaticId));
    cur.addProjection(Projection::Type::Perspective, translation(0, 0, 1), perspective(), group(5));
    for (int i = 0; i < 3; i++) {
        prev.addProjection(Projection::Type::Perspective, translation(0, 0, 0), perspective(), group(6));
    }
    run();
    ASSERT_EQ(current.perspectiveScenes.size(), 1u);
    const auto& vps = map().viewProjections;
    ASSERT_EQ(vps.size(), 4u);
    EXPECT_FALSE(vps[0].matched);
    EXPECT_FALSE(vps[1].matched);
    EXPECT_TRUE(vps[2].matched);
    EXPECT_EQ(vps[2].prevTransformIndex, 2u);
    EXPECT_TRUE(vps[2].rigidBody.linearEnabled);  // POS = 1 for automatic view-projections
    EXPECT_TRUE(vps[3].matched);
    EXPECT_EQ(vps[3].prevTransformIndex, 2u);
}

TEST_F(FrameMatchingTest, AnExplicitViewProjectionIdMatchesOnlyTheSameIdAtTheSamePosition) {
    for (const std::uint32_t prevId : {5u, 6u}) {
        prev.restart();
        cur.restart();
        cur.addProjection(Projection::Type::Perspective, hlslpp::float4x4(), perspective(), group(5));
        prev.addProjection(Projection::Type::Perspective, hlslpp::float4x4(), perspective(), group(prevId));
        run();
        EXPECT_EQ(map().viewProjections[1].matched, prevId == 5) << prevId;
    }
}

TEST_F(FrameMatchingTest, VertexAnimationWritesVelocitiesAndUploadsThemIdenticalPositionsUploadNothing) {
    Prism::TransformGroup g = group(7, 0);
    g.vertexInterpolation = 1;
    prev.addWorld(at(0), g);
    prev.addVertices({0, 0, 0, 1, 1, 1});
    cur.addWorld(at(0), g);
    cur.addVertices({0.5f, 0, 0, 1, 2, 1});
    MatchFlags f = run();
    // Without an uploader nothing is submitted (the uploads have tests of
    // their own on the GPU).
    EXPECT_FALSE(f.uploaded);
    const std::vector<float> expected{0.5f, 0, 0, 0, 1, 0};
    EXPECT_EQ(cur.data().velocities, expected);

    // The same positions: nothing written, nothing uploaded.
    cur.restart();
    cur.addWorld(at(0), g);
    cur.addVertices({0, 0, 0, 1, 1, 1});
    f = run();
    EXPECT_FALSE(f.uploaded);
    EXPECT_EQ(cur.data().velocities, std::vector<float>(6, 0.0f));

    // Another vertex count: not diffed.
    cur.restart();
    cur.addWorld(at(0), g);
    cur.addVertices({5, 5, 5});
    f = run();
    EXPECT_EQ(partner(1), 1);
    EXPECT_FALSE(f.uploaded);
    EXPECT_EQ(cur.data().velocities, std::vector<float>(3, 0.0f));
}

TEST_F(FrameMatchingTest, TexcoordVelocitiesTakeTheSmallRemainderAcrossTheWrap) {
    struct Case {
        float wrapS, wrapT;
        float prevS, curS;
        float velocityS;
    };
    const Case cases[] = {
        {32, 32, 31, 1, 2},      // -30 across the wrap of 32 is +2
        {32, 32, 1, 31, -2},
        {32, 32, 0, 16, 16},     // exactly half a period stays
        {0, 32, 31, 1, -30},     // no wrap on s: the delta as it is, not NaN
    };
    Prism::TransformGroup g = group(7, 0);
    g.texcoordInterpolation = 1;
    for (const Case& c : cases) {
        prev.restart();
        cur.restart();
        prev.addWorld(at(0), g);
        prev.addVertices({0, 0, 0}, {c.prevS, 5});
        cur.addWorld(at(0), g);
        cur.addVertices({0, 0, 0}, {c.curS, 6});
        cur.workload().texcoordWrapPoint = hlslpp::float2(c.wrapS, c.wrapT);
        run();
        EXPECT_EQ(cur.data().texcoordVelocities, (std::vector<float>{c.velocityS, 1.0f})) << c.prevS << " " << c.wrapS;
    }
}

TEST_F(FrameMatchingTest, AutomaticTexcoordsFollowOnlyStillGeometryButAlwaysRaiseTheFlag) {
    Prism::TransformGroup g = group(7, 0);
    g.texcoordInterpolation = 2;
    for (const bool moving : {true, false}) {
        prev.restart();
        cur.restart();
        prev.addWorld(at(0), g);
        prev.addVertices({0, 0, 0}, {1, 1});
        cur.addWorld(at(0), g);
        cur.addVertices({moving ? 1.0f : 0.0f, 0, 0}, {2, 3});
        run();
        EXPECT_EQ(cur.data().velocities, std::vector<float>(3, 0.0f)) << "VERT is off";
        EXPECT_EQ(cur.data().texcoordVelocities, moving ? (std::vector<float>{0, 0}) : (std::vector<float>{1, 2}));
    }
}

TEST_F(FrameMatchingTest, AnEmptyPreviousFramePairsNothing) {
    prev.addWorld(at(0), group(7, 0));
    cur.addWorld(at(0), group(7, 0));
    cur.addVertices({1, 1, 1});
    scene(cur);
    cur.addCall(1, 1, 1);
    previous.set(*queue, nullptr, 0);
    setFrame(current, *queue, curSlot);
    const MatchFlags f = match(current, *queue, previous);
    EXPECT_TRUE(current.matched);
    EXPECT_FALSE(f.uploaded);
    EXPECT_FALSE(f.tilesChanged);
    EXPECT_FALSE(f.lookAtsMatched);
    for (const auto& m : current.frameMap.workloads) {
        EXPECT_FALSE(m.mapped);
        EXPECT_TRUE(m.transforms.empty());
    }
}

TEST_F(FrameMatchingTest, WorkloadsPairByPositionAndACurrentWorkloadBeyondThePreviousCountStaysUnmapped) {
    WorkloadBuilder extra(*queue, 2);
    extra.addWorld(at(0), group(7, 0));
    prev.addWorld(at(0), group(7, 0));
    cur.addWorld(at(0), group(7, 0));
    setFrame(previous, *queue, prevSlot);
    previous.buildTransformIdMap(prev.workload(), prev.workload().transformIdMap, prev.workload().transformIdList);
    const std::uint32_t slots[] = {curSlot, 2};
    current.set(*queue, slots, 2);
    match(current, *queue, previous);
    EXPECT_TRUE(map().mapped);
    EXPECT_EQ(partner(1), 1);
    EXPECT_FALSE(current.frameMap.workloads[2].mapped);
    EXPECT_TRUE(current.frameMap.workloads[2].transforms.empty());
}

TEST_F(FrameMatchingTest, PairedTransformsCarryTheRigidBodyOfTheirPartnerForward) {
    // Three frames through slots 0, 1, 2: the third starts from the rigid body
    // the second left for its partner, so its velocity is the second move.
    Prism::TransformGroup g = group(7, 0);
    g.positionInterpolation = 2;
    const float xs[] = {0, 1, 2};
    Prism::GameFrame frames[2];
    for (std::uint32_t i = 0; i < 3; i++) {
        WorkloadBuilder b(*queue, i);
        b.addWorld(at(xs[i]), g);
        setFrame(frames[i % 2], *queue, i);
        match(frames[i % 2], *queue, frames[(i + 1) % 2]);
        if (i == 0) {
            // The first frame met an empty one: build its index as a matched
            // frame's would be.
            frames[0].buildTransformIdMap(b.workload(), b.workload().transformIdMap, b.workload().transformIdList);
        }
    }
    const auto& e = frames[0].frameMap.workloads[2].transforms[1];
    ASSERT_TRUE(e.matched);
    EXPECT_TRUE(e.rigidBody.linearEnabled);  // same direction as the move before
    EXPECT_EQ(e.rigidBody.linearVelocity.x, 1.0f);
    const auto& second = frames[1].frameMap.workloads[1].transforms[1];
    EXPECT_FALSE(second.rigidBody.linearEnabled);  // it started moving from rest
}

TEST_F(FrameMatchingTest, CallsOfAProjectionPastTheFieldLimitOfItsSceneStayUnmatched) {
    // One scene of 1,025 projections. The calls of the last one cannot be
    // named by the 10-bit projection field; entered, they would name calls of
    // projection 0, which has only one.
    for (WorkloadBuilder* b : {&prev, &cur}) {
        for (int t = 0; t < 4; t++) {
            b->addWorld(at(float(t)), group(automaticId));
        }
        scene(*b);
        b->addCall(1, 1, 1);
        for (std::uint32_t p = 1; p <= Prism::GameCallMap::projectionIndexLimit; p++) {
            b->addProjectionOn(Projection::Type::Perspective, 1);
        }
        b->addCall(2, 2, 2);
        b->addCall(3, 3, 3);
        b->addCall(4, 4, 4);
    }
    run();
    ASSERT_EQ(current.perspectiveScenes.size(), 1u);
    ASSERT_EQ(current.perspectiveScenes[0].projections.size(), Prism::GameCallMap::projectionIndexLimit + 1);
    EXPECT_EQ(partner(1), 1);
    EXPECT_EQ(partner(2), -1);
    EXPECT_EQ(partner(3), -1);
    EXPECT_EQ(partner(4), -1);
}

TEST_F(FrameMatchingTest, LongCandidateListsKeepTheLowestScoreAndTheOrderOfEqualScores) {
    // 300 identical calls against 600 give 180,000 candidates. Current
    // transform i lies at x = 10i, between previous transforms 2i and 2i + 1.
    // Through an orthographic identity view-projection every distance is
    // exact, so at equal distances the first in pair order must win.
    constexpr std::uint32_t count = 300;
    struct Case {
        float left, right;
        std::uint32_t expectedSide;  // 0: the left neighbour, 1: the right one
    };
    for (const Case c : {Case{1.0f, 1.0f, 0}, Case{2.0f, 1.0f, 1}, Case{1.0f, 2.0f, 0}}) {
        prev.restart();
        cur.restart();
        for (std::uint32_t i = 0; i < count; i++) {
            prev.addWorld(translation(10.0f * float(i) - c.left, 0, 0), group(automaticId));
            prev.addWorld(translation(10.0f * float(i) + c.right, 0, 0), group(automaticId));
            cur.addWorld(translation(10.0f * float(i), 0, 0), group(automaticId));
        }
        for (WorkloadBuilder* b : {&prev, &cur}) {
            b->addProjection(Projection::Type::Orthographic, hlslpp::float4x4(), hlslpp::float4x4());
            const std::uint32_t transforms = std::uint32_t(b->data().worldTransforms.size());
            for (std::uint32_t t = 1; t < transforms; t++) {
                b->addCall(1, std::uint16_t(t), std::uint16_t(t));
            }
        }
        run();
        for (std::uint32_t i = 0; i < count; i++) {
            ASSERT_EQ(partner(i + 1), int(2 * i + 1 + c.expectedSide)) << c.left << " " << c.right << " at " << i;
        }
    }
}

TEST_F(FrameMatchingTest, AScenePairedForAnUnmappedWorkloadMatchesNothingOfIt) {
    // The current frame has two workloads against one: the second is not
    // paired with a previous workload, so its maps stay empty even though one
    // of its scenes pairs with a previous scene.
    WorkloadBuilder extra(*queue, 2);
    for (WorkloadBuilder* b : {&prev, &cur, &extra}) {
        b->addWorld(at(0), group(automaticId));
    }
    prev.addProjection(Projection::Type::Perspective, translation(0, 0, 0), perspective());
    prev.addCall(1, 1, 1);
    prev.addProjection(Projection::Type::Perspective, translation(0, 5, 0), perspective());
    prev.addCall(1, 1, 1);
    cur.addProjection(Projection::Type::Perspective, translation(0, 0, 0), perspective());
    cur.addCall(1, 1, 1);
    extra.addProjection(Projection::Type::Perspective, translation(0, 5, 0), perspective());
    extra.addCall(1, 1, 1);
    setFrame(previous, *queue, prevSlot);
    const std::uint32_t slots[] = {curSlot, 2};
    current.set(*queue, slots, 2);
    ASSERT_EQ(current.perspectiveScenes.size(), 2u);
    match(current, *queue, previous);
    EXPECT_EQ(partner(1), 1);
    EXPECT_FALSE(current.frameMap.workloads[2].mapped);
    EXPECT_TRUE(current.frameMap.workloads[2].transforms.empty());
}

TEST_F(FrameMatchingTest, AScenePairScoredNaNComesLast) {
    // Two previous scenes (in framebuffer pairs of different images): the
    // first has a view holding a NaN, so its score against the current scene
    // is NaN; the current scene pairs with the second.
    prev.addWorld(at(0), group(automaticId));
    prev.addWorld(at(0), group(automaticId));
    hlslpp::float4x4 broken;
    broken[3][1] = std::nanf("");
    prev.addProjection(Projection::Type::Perspective, broken, perspective());
    prev.addCall(1, 1, 1);
    prev.workload().addFramebufferPair(0x300000, 0, 2, 320, 0x200000);
    prev.addProjection(Projection::Type::Perspective, translation(0, 5, 0), perspective());
    prev.addCall(1, 2, 2);
    cur.addWorld(at(0), group(automaticId));
    cur.addProjection(Projection::Type::Perspective, hlslpp::float4x4(), perspective());
    cur.addCall(1, 1, 1);
    run();
    ASSERT_EQ(previous.perspectiveScenes.size(), 2u);
    EXPECT_EQ(partner(1), 2);
}

}  // namespace
