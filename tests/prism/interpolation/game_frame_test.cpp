// Game frames: scenes grouped from the projections of a workload, point lights,
// call hashes and the transform-id index.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include <xxhash.h>

#include "game_frame_builder.hpp"

namespace {

using namespace game_frame_test;
using Prism::Projection;

// Fills slots of a workload ring by hand and checks what a game frame derives from them. Scene and
// point-light tests write a workload through a WorkloadBuilder and then call set, which reads the
// slots; the hash and id tests call buildCallHashMap and buildTransformIdMap directly on the
// workload and need no set. The fixture gives each test its own queue and frame. A builder only
// refers to its slot and empties it on construction, so a new builder in a loop starts each case
// afresh.
class GameFrameTest : public ::testing::Test {
protected:
    std::unique_ptr<Prism::WorkloadQueue> queue = std::make_unique<Prism::WorkloadQueue>();
    Prism::GameFrame frame;
};

TEST_F(GameFrameTest, RectangleAndTriangleProjectionsFormNoSceneAndTheMapHoldsFourEmptySlots) {
    WorkloadBuilder b(*queue, 2);
    b.addProjection(Projection::Type::Rectangle, hlslpp::float4x4(), hlslpp::float4x4());
    // First transform 0xFFFF above last transform 0 is an empty range: the call uses no world
    // transform.
    b.addCall(1, 0xFFFF, 0);
    b.addProjection(Projection::Type::Triangle, hlslpp::float4x4(), hlslpp::float4x4());
    b.addCall(2, 0xFFFF, 0);
    // Raised beforehand so that the check below shows set clearing it.
    frame.matched = true;
    setFrame(frame, *queue, 2);
    EXPECT_FALSE(frame.matched);
    EXPECT_TRUE(frame.perspectiveScenes.empty());
    EXPECT_TRUE(frame.orthographicScenes.empty());
    ASSERT_EQ(frame.workloads, std::vector<std::uint32_t>{2});
    // Entries are indexed by ring slot, not by position in the frame, so a frame holding slot 2
    // alone still has four.
    ASSERT_EQ(frame.frameMap.workloads.size(), 4u);
    for (const auto& map : frame.frameMap.workloads) {
        EXPECT_FALSE(map.mapped);
        EXPECT_TRUE(map.transforms.empty());
        EXPECT_TRUE(map.viewProjections.empty());
    }
}

TEST_F(GameFrameTest, ViewsDifferingByExactly1eMinus6ShareASceneAndOneUlpMoreSplitsThem) {
    struct Case {
        float difference;
        std::size_t scenes;
    };
    const float limit = 1e-6f;
    for (const Case c : {Case{limit, 1}, Case{std::nextafter(limit, 1.0f), 2}, Case{0.0f, 1}}) {
        WorkloadBuilder b(*queue, 0);
        hlslpp::float4x4 other;
        // The first view holds 0 here, so the difference is the constant itself, with no rounding
        // to blur the limit.
        other[3][0] = c.difference;
        b.addProjection(Projection::Type::Perspective, hlslpp::float4x4(), perspective());
        b.addProjection(Projection::Type::Perspective, other, perspective());
        setFrame(frame, *queue, 0);
        EXPECT_EQ(frame.perspectiveScenes.size(), c.scenes) << c.difference;
        // Two projections in one scene give 3 - 1 = 2 members; split over two scenes they give 3 -
        // 2 = 1 in the first.
        EXPECT_EQ(frame.perspectiveScenes[0].projections.size(), 3 - c.scenes) << c.difference;
    }
}

TEST_F(GameFrameTest, ProjectionMatricesGroupByTheSameRule) {
    WorkloadBuilder b(*queue, 0);
    hlslpp::float4x4 proj = perspective();
    proj[2][2] += 1e-3f;
    b.addProjection(Projection::Type::Orthographic, hlslpp::float4x4(), perspective());
    b.addProjection(Projection::Type::Orthographic, hlslpp::float4x4(), proj);
    // Equal to the first projection but added after one that differs by 1e-3. It must still join
    // scene 0, so a scene is not just a run of neighbouring projections: scene 0 holds projections
    // 0 and 2, scene 1 holds projection 1.
    b.addProjection(Projection::Type::Orthographic, hlslpp::float4x4(), perspective());
    setFrame(frame, *queue, 0);
    ASSERT_EQ(frame.orthographicScenes.size(), 2u);
    ASSERT_EQ(frame.orthographicScenes[0].projections.size(), 2u);
    EXPECT_EQ(frame.orthographicScenes[0].projections[1].projectionIndex, 2u);
    EXPECT_EQ(frame.orthographicScenes[1].projections[0].projectionIndex, 1u);
}

// Depth images are compared only when both framebuffer pairs use depth, and either reading or
// writing counts as use. In the first case one pair only reads (0x10) and the other only writes
// (0x20), yet their different images keep them apart.
TEST_F(GameFrameTest, PairsWithTheSameColourImageShareASceneUnlessBothUseDifferentDepthImages) {
    struct Case {
        std::uint32_t depthOtherMode0;
        std::uint32_t depthOtherMode1;
        std::uint32_t depthAddress1;
        std::uint16_t width1;
        bool shared;
    };
    const Case cases[] = {
        {0x10, 0x20, 0x300000, 320, false},  // both use depth, different images
        {0x10, 0x20, 0x200000, 320, true},   // both use depth, the same image
        {0x00, 0x30, 0x300000, 320, true},   // the first neither compares nor writes
        {0x30, 0x00, 0x300000, 320, true},   // the second neither compares nor writes
        {0x00, 0x00, 0x200000, 640, false},  // another colour width
    };
    for (const Case& c : cases) {
        WorkloadBuilder b(*queue, 0);
        b.addProjection(Projection::Type::Perspective, hlslpp::float4x4(), perspective());
        b.addCall(1, 0xFFFF, 0);
        b.workload().addFramebufferPair(0x100000, 0, 2, c.width1, c.depthAddress1);
        // Sharing transform 1 makes the view and projection matrices identical, so only the
        // framebuffer pairs can separate the scenes.
        b.addProjectionOn(Projection::Type::Perspective, 1);
        b.addCall(1, 0xFFFF, 0);
        // The depth flags are written straight into the pairs, after the calls are added and
        // before set groups the projections.
        b.workload().fbPairs[0].depthRead = (c.depthOtherMode0 & 0x10) != 0;
        b.workload().fbPairs[0].depthWrite = (c.depthOtherMode0 & 0x20) != 0;
        b.workload().fbPairs[1].depthRead = (c.depthOtherMode1 & 0x10) != 0;
        b.workload().fbPairs[1].depthWrite = (c.depthOtherMode1 & 0x20) != 0;
        setFrame(frame, *queue, 0);
        EXPECT_EQ(frame.perspectiveScenes.size(), c.shared ? 1u : 2u)
            << c.depthOtherMode0 << " " << c.depthOtherMode1 << " " << c.width1;
        // Asks the pair rule directly as well, naming pairs 0 and 1 of workload 0, so a failure
        // shows whether the rule or the grouping is at fault.
        const bool compatible = Prism::GameFrame::areFramebufferPairsCompatible(*queue, {0, 0}, {0, 1});
        EXPECT_EQ(compatible, c.shared);
    }
}

// Being within the limit is not transitive, so the grouping depends on the order of projections.
// Had x = 0.6e-6 come first, the other two would each lie 0.6e-6 from it and all three would share
// one scene.
TEST_F(GameFrameTest, AProjectionIsComparedWithTheFirstProjectionOfEachSceneOnly) {
    // Scene 0 starts at view x = 0; x = 0.6e-6 joins it; x = 1.2e-6 is within
    // 1e-6 of the second member but not of the first, so it opens scene 1.
    WorkloadBuilder b(*queue, 0);
    b.addProjection(Projection::Type::Perspective, translation(0, 0, 0), perspective());
    b.addProjection(Projection::Type::Perspective, translation(0.6e-6f, 0, 0), perspective());
    b.addProjection(Projection::Type::Perspective, translation(1.2e-6f, 0, 0), perspective());
    setFrame(frame, *queue, 0);
    ASSERT_EQ(frame.perspectiveScenes.size(), 2u);
    EXPECT_EQ(frame.perspectiveScenes[0].projections.size(), 2u);
    EXPECT_EQ(frame.perspectiveScenes[1].projections[0].projectionIndex, 2u);
}

TEST_F(GameFrameTest, PointLightsGoOnlyToPerspectiveProjections) {
    WorkloadBuilder b(*queue, 1);
    interop::PointLight light{};
    light.attenuationRadius = 7.0f;
    // Two lights, with the second one inspected below, show that the whole list is handed on and
    // not just its first entry.
    b.workload().pointLights = {light, light};
    b.addProjection(Projection::Type::Perspective, hlslpp::float4x4(), perspective());
    b.addProjection(Projection::Type::Orthographic, hlslpp::float4x4(), hlslpp::float4x4());
    b.addProjection(Projection::Type::Rectangle, hlslpp::float4x4(), hlslpp::float4x4());
    setFrame(frame, *queue, 1);
    // The lights end up in the projections inside the queue, so they are read back through the
    // builder after set.
    const auto& projections = b.workload().fbPairs[0].projections;
    EXPECT_EQ(projections[0].pointLightCount, 2u);
    EXPECT_EQ(projections[0].pointLights[1].attenuationRadius, 7.0f);
    EXPECT_EQ(projections[1].pointLightCount, 0u);
    EXPECT_EQ(projections[2].pointLightCount, 0u);
}

TEST_F(GameFrameTest, CallHashIsXXH3OfTheTwentyEightBytesOfTheCall) {
    WorkloadBuilder b(*queue, 0);
    b.addWorld(hlslpp::float4x4(), group(0x1234, 0));
    b.addWorld(hlslpp::float4x4(), group(automaticId));
    b.addProjection(Projection::Type::Perspective, hlslpp::float4x4(), perspective());
    // The reference points at the call stored in the projection, so the edits below also reach
    // buildCallHashMap.
    Prism::GameCall& call = b.addCall(0x11223344, 1, 2, 37);
    call.callDesc.combine.H = 0x55667788;
    call.callDesc.otherMode.L = 0x99AABBCC;
    call.callDesc.otherMode.H = 0xDDEEFF00;
    call.callDesc.geometryMode = 0x60000;

    // The ids of transforms 1 and 2 folded in order: each step multiplies by 33 and xors the next
    // id, starting from 0. 0x1234 * 33 = 0x258B4, and the xor with 0xFFFFFFFF gives 0xFFFDA74B.
    const std::uint32_t h = (0x1234u * 33u) ^ automaticId;
    // Seven 32-bit words, low byte first. A change to their order, width or number changes the
    // hash.
    const std::uint8_t bytes[28] = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55,  // combiner
                                    0xCC, 0xBB, 0xAA, 0x99, 0x00, 0xFF, 0xEE, 0xDD,  // other mode
                                    0x00, 0x00, 0x06, 0x00,                          // geometry mode
                                    37,   0,    0,    0,                             // triangles
                                    std::uint8_t(h), std::uint8_t(h >> 8), std::uint8_t(h >> 16),
                                    std::uint8_t(h >> 24)};
    const std::uint64_t expected = XXH3_64bits(bytes, sizeof(bytes));
    EXPECT_EQ(frame.hashFromCall(call, h), expected);

    Prism::CallHashMap map;
    // Here the fold is not passed in: the map has to work it out from the transform groups and
    // reach the same hash. The projection index 5 is the caller's and is stored as given.
    frame.buildCallHashMap(5, b.workload(), b.workload().fbPairs[0].projections[0], map);
    ASSERT_EQ(map.size(), 1u);
    const auto& entry = *map.begin();
    EXPECT_EQ(entry.first, expected);
    EXPECT_EQ(entry.second.projectionIndex(), 5u);
    EXPECT_EQ(entry.second.callIndex(), 0u);
}

TEST_F(GameFrameTest, CallFlagsComeFromTheGroupsOfItsTransforms) {
    struct Case {
        Prism::TransformGroup g;
        bool ordered, tile, tileHash;
    };
    auto withTile = [](Prism::TransformGroup g, std::uint8_t tile) {
        g.tileInterpolation = tile;
        return g;
    };
    // The automatic id counts as ordered even with ORDER 0, an explicit id only with ORDER 1, and
    // id 0 not even then. Tile value 1 turns on interpolation alone, 2 adds the hash check.
    const Case cases[] = {
        {withTile(group(automaticId, 0), 0), true, false, false},
        {withTile(group(9, 1), 1), true, true, false},
        {withTile(group(9, 0), 2), false, true, true},
        {withTile(group(9, 2), 0), false, false, false},
        {withTile(group(0, 1), 2), false, true, true},
    };
    for (const Case& c : cases) {
        WorkloadBuilder b(*queue, 0);
        // This transform raises no flag itself, so the flags must come from the second one: a
        // single transform in the range is enough.
        b.addWorld(hlslpp::float4x4(), group(0, 0));
        b.addWorld(hlslpp::float4x4(), c.g);
        b.addProjection(Projection::Type::Perspective, hlslpp::float4x4(), perspective());
        b.addCall(1, 1, 2);
        Prism::CallHashMap map;
        frame.buildCallHashMap(0, b.workload(), b.workload().fbPairs[0].projections[0], map);
        const Prism::GameCallMap value = map.begin()->second;
        EXPECT_EQ(value.orderedTransforms(), c.ordered) << c.g.groupId << " " << int(c.g.ordering);
        EXPECT_EQ(value.tileInterpolation(), c.tile) << int(c.g.tileInterpolation);
        EXPECT_EQ(value.tileHashCheck(), c.tileHash) << int(c.g.tileInterpolation);
    }
}

TEST_F(GameFrameTest, ACallWithoutTransformsHashesZeroAndHasNoFlags) {
    WorkloadBuilder b(*queue, 0);
    b.addWorld(hlslpp::float4x4(), group(automaticId));
    b.addProjection(Projection::Type::Perspective, hlslpp::float4x4(), perspective());
    // Transform 2 was never added, so the empty range has to be noticed before its group is looked
    // up.
    const Prism::GameCall& call = b.addCall(3, 2, 1);  // last below first
    Prism::CallHashMap map;
    frame.buildCallHashMap(0, b.workload(), b.workload().fbPairs[0].projections[0], map);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, frame.hashFromCall(call, 0));
    // The projection index takes 10 bits and the call index 20, so shifting by 30 drops both and
    // leaves the flags.
    EXPECT_EQ(map.begin()->second.value >> 30, 0u);
}

TEST_F(GameFrameTest, CallPositionsThatDoNotFitTheFieldsAreLeftOut) {
    struct Case {
        std::uint32_t projection, call;
        bool fits;
    };
    // 1023 and 0xFFFFF are the largest values of 10 and 20 bits. Cut down to its field, projection
    // 1024 would become 0 and name a call of the wrong projection.
    for (const Case c : {Case{0, 0, true}, Case{1023, 0xFFFFF, true}, Case{1024, 0, false},
                         Case{0, 0x100000, false}, Case{2047, 5, false}}) {
        EXPECT_EQ(Prism::GameCallMap::fits(c.projection, c.call), c.fits) << c.projection << " " << c.call;
        if (c.fits) {
            // Mixed flags beside full position fields show that neither spills into the other.
            const Prism::GameCallMap m = Prism::GameCallMap::make(c.projection, c.call, true, false, true);
            EXPECT_EQ(m.projectionIndex(), c.projection);
            EXPECT_EQ(m.callIndex(), c.call);
            EXPECT_TRUE(m.orderedTransforms());
            EXPECT_FALSE(m.tileInterpolation());
            EXPECT_TRUE(m.tileHashCheck());
        }
    }
    WorkloadBuilder b(*queue, 0);
    b.addProjection(Projection::Type::Perspective, hlslpp::float4x4(), perspective());
    b.addCall(1, 0xFFFF, 0);
    Prism::CallHashMap map;
    // The index is the caller's, so one projection is enough to try 1024. Its call is skipped and
    // the map stays empty.
    frame.buildCallHashMap(1024, b.workload(), b.workload().fbPairs[0].projections[0], map);
    EXPECT_TRUE(map.empty());
}

TEST_F(GameFrameTest, TransformIdIndexListsExplicitOrderZeroIdsAndZeroIdTransforms) {
    WorkloadBuilder b(*queue, 0);
    b.addWorld(hlslpp::float4x4(), group(0, 0));           // 1: never interpolated
    b.addWorld(hlslpp::float4x4(), group(42, 0));          // 2: explicit
    b.addWorld(hlslpp::float4x4(), group(automaticId, 0)); // 3: through call hashes only
    b.addWorld(hlslpp::float4x4(), group(42, 1));          // 4: ORDER 1, through call hashes
    b.addWorld(hlslpp::float4x4(), group(7, 0));           // 5
    b.addWorld(hlslpp::float4x4(), group(42, 0));          // 6
    b.addWorld(hlslpp::float4x4(), group(0, 1));           // 7
    Prism::FlatMultimap<std::uint32_t, std::uint32_t> ids;
    // Stale entries in both outputs: building must clear them first, or they would show up in the
    // comparisons below.
    ids.emplace(1, 1);
    std::vector<std::uint32_t> zero{99};
    frame.buildTransformIdMap(b.workload(), ids, zero);
    // Transform 0 is the workload's default, automatically matched.
    EXPECT_EQ(zero, (std::vector<std::uint32_t>{1, 7}));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    for (const auto& e : ids) {
        entries.emplace_back(e.first, e.second);
    }
    // Keys come out ascending, 7 before 42 although 42 was met first. Equal keys keep transform
    // order, 2 before 6, which pairing repeated ids first with first depends on.
    EXPECT_EQ(entries, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{7, 5}, {42, 2}, {42, 6}}));
}

TEST_F(GameFrameTest, DebuggerCameraIsEnabledWhenAnyWorkloadOfTheFrameSetsIt) {
    // A frame that was never set has no workloads to ask.
    EXPECT_FALSE(frame.isDebuggerCameraEnabled(*queue));
    WorkloadBuilder a(*queue, 0);
    WorkloadBuilder b(*queue, 3);
    const std::uint32_t slots[] = {0, 3};
    frame.set(*queue, slots, 2);
    EXPECT_FALSE(frame.isDebuggerCameraEnabled(*queue));
    // Changed after set and still seen: the flag is read from the queue at each query, not kept in
    // the frame.
    b.workload().debuggerCamera.enabled = 1;
    EXPECT_TRUE(frame.isDebuggerCameraEnabled(*queue));
    // Slots 1 and 3 now both have the camera on, but the frame is set to slot 0 alone, and slots
    // outside the frame must not count.
    queue->workloads[1].debuggerCamera.enabled = 1;
    setFrame(frame, *queue, 0);
    EXPECT_FALSE(frame.isDebuggerCameraEnabled(*queue));
}

}  // namespace
