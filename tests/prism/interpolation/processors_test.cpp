// The four interpolation processors on the CPU: tiles and look-ats at the
// ends of the weight range, what a missing previous frame or an unmapped
// workload leaves, world and view matrices between two known game frames
// against the tests' own recomposition, the aspect factor, null rectangles,
// the debugger camera, and a 25 Hz game shown at higher display rates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "prism/prism_look_at_processor.hpp"
#include "prism/prism_projection_processor.hpp"
#include "prism/prism_tile_processor.hpp"
#include "prism/prism_transform_processor.hpp"
#include "processor_scene.hpp"

namespace {

using namespace processor_test;
using Prism::Projection;

constexpr double pi = std::numbers::pi;

// An explicit group that interpolates translation, rotation and scale through
// decompositions, with no aspect correction.
Prism::TransformGroup movingGroup(std::uint32_t id) {
    Prism::TransformGroup g = group(id, 0);
    g.positionInterpolation = 1;
    g.rotationInterpolation = 1;
    g.scaleInterpolation = 1;
    g.skewInterpolation = 0;
    g.perspectiveInterpolation = 0;
    g.decompose = 1;
    g.aspectRatio = 1;
    return g;
}

template <typename P> typename P::ProcessParams params(Prism::WorkloadQueue& queue, Prism::GameFrame& current,
                                                      const Prism::GameFrame* previous, float weight,
                                                      float previousWeight = 0.0f) {
    typename P::ProcessParams p;
    p.workloadQueue = &queue;
    p.currentFrame = &current;
    p.previousFrame = previous;
    p.frameWeight = weight;
    p.previousFrameWeight = previousWeight;
    return p;
}

class ProcessorTest : public ::testing::Test {
protected:
    std::unique_ptr<Prism::WorkloadQueue> queue = std::make_unique<Prism::WorkloadQueue>();
    Prism::GameFrame frames[2];

    // Sets frame n % 2 from slot n % 4 and matches it against the other one.
    Prism::GameFrame& step(std::uint32_t n) {
        Prism::GameFrame& frame = frames[n % 2];
        setFrame(frame, *queue, n % 4);
        match(frame, *queue, frames[(n + 1) % 2]);
        return frame;
    }
    const Prism::GameFrame& before(std::uint32_t n) const { return frames[(n + 1) % 2]; }
};

// --- Tiles and look-ats ------------------------------------------------------

// Slot 1 paired with slot 0: one matched tile and look-at, one unmatched each.
class TileLookAtProcessorTest : public ProcessorTest {
protected:
    void SetUp() override {
        WorkloadBuilder prev(*queue, 0);
        WorkloadBuilder cur(*queue, 1);
        cur.addTile(tile(40, 8));
        cur.addTile(tile(100, 100));
        cur.addLookAt(hlslpp::float3(1, 0, 0), hlslpp::float3(0, 1, 0));
        cur.addLookAt(hlslpp::float3(0, 0, 1), hlslpp::float3(0, 1, 0));
        setFrame(frames[0], *queue, 0);
        setFrame(frames[1], *queue, 1);
        Prism::GameFrameMap::WorkloadMap& m = frames[1].frameMap.workloads[1];
        m.mapped = true;
        m.prevWorkloadIndex = 0;
        m.tiles.resize(2);
        m.tiles[0] = {hlslpp::float4(4, 0, 4, 0), hlslpp::float4(36, 8, 160, 132), true};
        m.lookAts.resize(2);
        m.lookAts[0] = {hlslpp::float4(0.5f, -0.25f, 0, 0), hlslpp::float4(0, 0, 0.125f, 0), true};
    }

    Prism::DrawData& current() { return queue->workloads[1].drawData; }
};

TEST_F(TileLookAtProcessorTest, MatchedCoordinatesAndVectorsFollowTheWeightOthersStayCurrent) {
    struct Case {
        float weight;
        float uls, lrs;      // tile 0
        float lookAtX, lookAtYz;  // look-at 0: x.x and y.z
    };
    // Tile 0 runs from its previous corners (36, 8)-(160, 132) to the current
    // (40, 8)-(164, 132); look-at 0 from x - delta to x.
    const Case cases[] = {
        {0.0f, 36, 160, 0.5f, -0.125f},
        {0.25f, 37, 161, 0.625f, -0.09375f},
        {1.0f, 40, 164, 1.0f, 0.0f},
    };
    Prism::TileProcessor tiles;
    Prism::LookAtProcessor lookAts;
    for (const Case& c : cases) {
        tiles.process(params<Prism::TileProcessor>(*queue, frames[1], &frames[0], c.weight));
        lookAts.process(params<Prism::LookAtProcessor>(*queue, frames[1], &frames[0], c.weight));
        const auto& t = current().interpolatedRdpTiles;
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].uls, c.uls) << c.weight;
        EXPECT_EQ(t[0].ult, 8.0f) << c.weight;
        EXPECT_EQ(t[0].lrs, c.lrs) << c.weight;
        EXPECT_EQ(t[0].lrt, 132.0f) << c.weight;
        EXPECT_EQ(t[0].masks, 64) << "other fields are the current tile's";
        EXPECT_EQ(t[1].uls, 100.0f);
        EXPECT_EQ(t[1].lrt, 224.0f);
        const auto& l = current().interpolatedRspLookAts;
        ASSERT_EQ(l.size(), 2u);
        EXPECT_FLOAT_EQ(l[0].x.x, c.lookAtX) << c.weight;
        EXPECT_FLOAT_EQ(l[0].x.y, 0.25f * (1.0f - c.weight)) << c.weight;
        EXPECT_FLOAT_EQ(l[0].y.z, c.lookAtYz) << c.weight;
        EXPECT_EQ(l[1].x.z, 1.0f);
    }
}

TEST_F(TileLookAtProcessorTest, NoPreviousFrameOrAnUnmappedWorkloadLeavesTheListsAlone) {
    const interop::RDPTile marker = tile(-1, -1);
    for (const bool unmapped : {false, true}) {
        current().interpolatedRdpTiles.assign(1, marker);
        current().interpolatedRspLookAts.clear();
        frames[1].frameMap.workloads[1].mapped = !unmapped;
        const Prism::GameFrame* previous = unmapped ? &frames[0] : nullptr;
        Prism::TileProcessor tiles;
        Prism::LookAtProcessor lookAts;
        tiles.process(params<Prism::TileProcessor>(*queue, frames[1], previous, 0.5f));
        lookAts.process(params<Prism::LookAtProcessor>(*queue, frames[1], previous, 0.5f));
        ASSERT_EQ(current().interpolatedRdpTiles.size(), 1u) << unmapped;
        EXPECT_EQ(current().interpolatedRdpTiles[0].uls, -1.0f) << unmapped;
        EXPECT_TRUE(current().interpolatedRspLookAts.empty()) << unmapped;
    }
}

// --- World transforms --------------------------------------------------------

// A: turned 20° about y, scale 2, at (5, 1, -3). B: A turned a further 60°,
// scaled 1.5 and moved 40 in x. The frames before B hold A, so that the pair
// (A, B) is not the transform's first match and interpolates through
// decompositions.
struct KnownMove {
    Quat rotationA = turnY(20 * pi / 180);
    Quat rotationB = turnY(80 * pi / 180);
    double scaleA = 2.0, scaleB = 3.0;
    std::array<double, 3> translationA{5, 1, -3};
    std::array<double, 3> translationB{45, 1, -3};

    hlslpp::float4x4 a() const { return compose(rotationA, scaleA, translationA); }
    hlslpp::float4x4 b() const { return compose(rotationB, scaleB, translationB); }
    hlslpp::float4x4 at(double t) const {
        std::array<double, 3> translation;
        for (int c = 0; c < 3; c++) {
            translation[c] = translationA[c] + (translationB[c] - translationA[c]) * t;
        }
        return compose(blend(rotationA, rotationB, t), scaleA + (scaleB - scaleA) * t, translation);
    }
};

TEST(KnownMoveTest, BIsATurnedSixtyDegreesScaledAndMoved) {
    const KnownMove move;
    hlslpp::float4x4 turn = compose(turnY(60 * pi / 180), 1.5, {0, 0, 0});
    hlslpp::float4x4 expected = hlslpp::mul(move.a(), turn);
    expected[3] = move.a()[3] + hlslpp::float4(40, 0, 0, 0);
    expectMatrixNear(move.b(), expected, 1e-6, "B");
}

class TransformProcessorTest : public ProcessorTest {
protected:
    KnownMove move;

    // Slots 0 to 3: A, A, A, B, each with the moving transform (id 5) and an
    // unmatched one (id 0); frame 3 is B matched against A. (A slot's id
    // index is built when it is matched, so slot 0 pairs nothing; the pair
    // (1, 2) is the transform's first match.)
    void build() {
        for (std::uint32_t n = 0; n < 4; n++) {
            WorkloadBuilder b(*queue, n);
            b.addWorld(n < 3 ? move.a() : move.b(), movingGroup(5));
            b.addWorld(translation(float(n), 2, 3), group(0, 0));
            step(n);
        }
    }
};

TEST_F(TransformProcessorTest, WorldMatricesFollowTheRecomposedBlendAndEndAtB) {
    build();
    Prism::TransformProcessor processor;
    const Prism::DrawData& d = queue->workloads[3].drawData;
    for (const float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        processor.process(params<Prism::TransformProcessor>(*queue, frames[1], &frames[0], t, t / 2));
        ASSERT_EQ(d.interpolatedWorldTransforms.size(), 3u);
        ASSERT_EQ(d.prevWorldTransforms.size(), 3u);
        ASSERT_EQ(d.invTWorldTransforms.size(), 3u);
        expectMatrixNear(d.interpolatedWorldTransforms[1], move.at(t), 1e-5, "interpolated");
        expectMatrixNear(d.prevWorldTransforms[1], move.at(t / 2), 1e-5, "previous weight");
        for (std::uint32_t i = 0; i < 3; i++) {
            expectMatrixNear(hlslpp::mul(d.invTWorldTransforms[i], d.interpolatedWorldTransforms[i]),
                             hlslpp::float4x4::identity(), 1e-5, "inverse times matrix");
        }
        // The unmatched transform and the default one stay as they are.
        EXPECT_EQ(d.interpolatedWorldTransforms[2], d.worldTransforms[2]);
        EXPECT_EQ(d.prevWorldTransforms[2], d.worldTransforms[2]);
        EXPECT_EQ(d.interpolatedWorldTransforms[0], hlslpp::float4x4::identity());
    }
    expectMatrixNear(d.interpolatedWorldTransforms[1], move.b(), 1e-5, "B at weight 1");
}

TEST_F(TransformProcessorTest, WithoutAPartnerOnlyTheInversesAreComputed) {
    build();
    Prism::TransformProcessor processor;
    const Prism::DrawData& d = queue->workloads[3].drawData;
    for (const bool unmapped : {false, true}) {
        frames[1].frameMap.workloads[3].mapped = !unmapped;
        processor.process(
            params<Prism::TransformProcessor>(*queue, frames[1], unmapped ? &frames[0] : nullptr, 0.5f));
        EXPECT_TRUE(d.interpolatedWorldTransforms.empty()) << unmapped;
        EXPECT_TRUE(d.prevWorldTransforms.empty()) << unmapped;
        ASSERT_EQ(d.invTWorldTransforms.size(), 3u) << unmapped;
        expectMatrixNear(hlslpp::mul(d.invTWorldTransforms[1], d.worldTransforms[1]), hlslpp::float4x4::identity(),
                         1e-5, "inverse of B");
    }
}

// Display frames drawn one after another between the same two game frames,
// each at the weight of the one before it and its own, and then again after
// the pair is matched anew with moved matrices: every list holds, bit for bit,
// what lerping each transform's rigid body at the frame's two weights gives.
// Six transforms lerp through their decompositions (more than fill a group of
// four), two element by element (decompose off), one is unmatched.
TEST_F(ProcessorTest, FramesDrawnInTurnKeepEveryListAtTheirOwnTwoWeights) {
    auto groupOf = [](std::uint32_t id, bool decompose) {
        Prism::TransformGroup g = movingGroup(id);
        g.decompose = decompose ? 1 : 0;
        return g;
    };
    // Transform k in slot n: turned and moved a little further in every slot.
    auto matrixAt = [](std::uint32_t k, std::uint32_t n) {
        return compose(turnY(0.1 * k + 0.2 * n), 1.0 + 0.05 * k + 0.1 * n, {double(k), 0.5 * n, -2.0 * n});
    };
    auto fill = [&](std::uint32_t n, std::uint32_t shift) {
        WorkloadBuilder b(*queue, n);
        for (std::uint32_t k = 0; k < 8; k++) {
            b.addWorld(matrixAt(k, n + shift), groupOf(10 + k, k < 6));
        }
        b.addWorld(translation(float(n), 0, 0), group(0, 0));
    };
    for (std::uint32_t n = 0; n < 4; n++) {
        fill(n, 0);
        step(n);
    }
    auto sameBits = [](const hlslpp::float4x4& x, const hlslpp::float4x4& y) {
        return std::memcmp(&x, &y, sizeof(x)) == 0;
    };
    Prism::TransformProcessor processor;
    const Prism::DrawData& d = queue->workloads[3].drawData;
    // Each case: frame weight, the weight of the frame drawn before it, and
    // what changes first: nothing, the pair matched anew against slot 1 with
    // the workload's lists left as they are, or slot 3 refilled with moved
    // matrices and matched again.
    enum class Change { None, OtherPrevious, MovedMatrices };
    struct Case {
        float weight, before;
        Change change;
    };
    const Case cases[] = {
        {0.2f, 0.9f, Change::None},          {0.4f, 0.2f, Change::None}, {0.6f, 0.4f, Change::None},
        {0.6f, 0.6f, Change::None},          {0.1f, 0.3f, Change::None}, {0.5f, 0.1f, Change::OtherPrevious},
        {0.9f, 0.5f, Change::MovedMatrices}, {0.3f, 0.9f, Change::None},
    };
    for (const Case& c : cases) {
        if (c.change == Change::OtherPrevious) {
            setFrame(frames[0], *queue, 1);
            match(frames[1], *queue, frames[0]);
        } else if (c.change == Change::MovedMatrices) {
            fill(3, 5);
            match(frames[1], *queue, frames[0]);
        }
        processor.process(params<Prism::TransformProcessor>(*queue, frames[1], &frames[0], c.weight, c.before));
        const Prism::GameFrameMap::WorkloadMap& map = frames[1].frameMap.workloads[3];
        const Prism::DrawData& pd = queue->workloads[map.prevWorkloadIndex].drawData;
        ASSERT_EQ(d.interpolatedWorldTransforms.size(), 10u);
        ASSERT_EQ(d.prevWorldTransforms.size(), 10u);
        for (std::uint32_t i = 0; i < 10; i++) {
            const Prism::GameFrameMap::TransformMap& m = map.transforms[i];
            ASSERT_EQ(m.matched, i >= 1 && i <= 8) << i;
            const hlslpp::float4x4& current = d.worldTransforms[i];
            const hlslpp::float4x4 now =
                m.matched ? m.rigidBody.lerp(c.weight, pd.worldTransforms[m.prevTransformIndex], current, true) : current;
            const hlslpp::float4x4 before =
                m.matched ? m.rigidBody.lerp(c.before, pd.worldTransforms[m.prevTransformIndex], current, true) : current;
            EXPECT_TRUE(sameBits(d.interpolatedWorldTransforms[i], now)) << c.weight << " " << c.before << " " << i;
            EXPECT_TRUE(sameBits(d.prevWorldTransforms[i], before)) << c.weight << " " << c.before << " " << i;
            EXPECT_TRUE(sameBits(d.invTWorldTransforms[i], hlslpp::inverse(now))) << c.weight << " " << i;
        }
    }
}

// A 25 Hz game shown at a higher rate: display frame k is drawn at time k/T,
// between game frames j - 1 and j where (j - 1)/25 <= k/T < j/25, with weight
// 25k/T - (j - 1). A transform moving 40 units a game frame then moves
// 40 * 25 / T units every display frame, across game frames too. (Slot 0's id
// index is built only when it is matched, so game frame 1 pairs nothing and
// the display frames start at game frame 2.)
TEST_F(ProcessorTest, HigherDisplayRatesAdvanceEvenlyAcrossGameFrames) {
    constexpr int gameRate = 25;
    constexpr int gameFrames = 8;
    for (const int displayRate : {60, 120, 144}) {
        Prism::TransformProcessor processor;
        std::vector<double> times;
        std::vector<double> positions;
        for (int j = 0; j < gameFrames; j++) {
            WorkloadBuilder b(*queue, std::uint32_t(j) % 4);
            b.addWorld(translation(40.0f * float(j) - 160.0f, 0, -10), movingGroup(9));
            Prism::GameFrame& frame = step(std::uint32_t(j));
            if (j < 2) {
                continue;
            }
            const Prism::DrawData& d = queue->workloads[std::uint32_t(j) % 4].drawData;
            for (int k = 0;; k++) {
                const double time = double(k) / displayRate * gameRate;  // in game frames
                if (time < j - 1) {
                    continue;
                }
                if (time >= j) {
                    break;
                }
                const float weight = float(time - (j - 1));
                processor.process(params<Prism::TransformProcessor>(*queue, frame, &before(std::uint32_t(j)), weight));
                times.push_back(time);
                positions.push_back(d.interpolatedWorldTransforms[1][3].x);
            }
        }
        const double stepLength = 40.0 * gameRate / displayRate;
        ASSERT_GE(positions.size(), std::size_t((gameFrames - 2) * displayRate / gameRate)) << displayRate;
        for (std::size_t i = 0; i < positions.size(); i++) {
            EXPECT_NEAR(positions[i], 40.0 * times[i] - 160.0, 1e-4) << displayRate << " Hz, frame " << i;
            if (i > 0) {
                EXPECT_NEAR(positions[i] - positions[i - 1], stepLength, 1e-4) << displayRate << " Hz, frame " << i;
            }
        }
    }
}

// --- Projections -------------------------------------------------------------

class ProjectionProcessorTest : public ProcessorTest {
protected:
    // The camera: at A, turned 20° and at (5, 1, -3); at B turned 80° and at
    // (45, 1, -3), both with scale 1.
    KnownMove cameraMove = [] {
        KnownMove m;
        m.scaleA = m.scaleB = 1.0;
        return m;
    }();

    static hlslpp::float4x4 projection() { return perspective(); }
};

TEST_F(ProjectionProcessorTest, AMovingCameraFollowsTheRecomposedBlendAndEndsAtB) {
    for (std::uint32_t n = 0; n < 3; n++) {
        WorkloadBuilder b(*queue, n);
        addScreenProjection(b, n < 2 ? cameraMove.a() : cameraMove.b(), projection(), movingGroup(3));
        step(n);
    }
    Prism::ProjectionProcessor processor;
    const Prism::DrawData& d = queue->workloads[2].drawData;
    for (const float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        auto p = params<Prism::ProjectionProcessor>(*queue, frames[0], &frames[1], t, t / 2);
        processor.process(p);
        ASSERT_EQ(d.interpolatedViewTransforms.size(), 2u);
        expectMatrixNear(d.interpolatedViewTransforms[1], cameraMove.at(t), 1e-5, "view");
        expectMatrixNear(d.savedViewTransforms[1], cameraMove.at(t / 2), 1e-5, "previous-weight view");
        expectMatrixNear(d.interpolatedProjTransforms[1], projection(), 1e-6, "projection");
        expectMatrixNear(d.interpolatedViewProjTransforms[1], hlslpp::mul(cameraMove.at(t), projection()), 1e-5,
                         "view-projection");
        expectMatrixNear(d.savedViewProjTransforms[1], hlslpp::mul(cameraMove.at(t / 2), projection()), 1e-5,
                         "previous-weight view-projection");
    }
    expectMatrixNear(d.interpolatedViewTransforms[1], cameraMove.b(), 1e-5, "B at weight 1");
}

TEST_F(ProjectionProcessorTest, WithoutAPreviousFrameTheCurrentMatricesGoIntoBothSets) {
    WorkloadBuilder b(*queue, 0);
    Prism::TransformGroup g = movingGroup(3);
    g.aspectRatio = 2;
    addScreenProjection(b, cameraMove.b(), projection(), g);
    setFrame(frames[0], *queue, 0);
    Prism::ProjectionProcessor processor;
    auto p = params<Prism::ProjectionProcessor>(*queue, frames[0], nullptr, 0.5f);
    p.aspectRatioScale = 2.0f;
    processor.process(p);
    const Prism::DrawData& d = b.data();
    hlslpp::float4x4 widened = projection();
    widened[0][0] *= 0.5f;
    for (const auto* list : {&d.interpolatedProjTransforms, &d.savedProjTransforms}) {
        EXPECT_EQ((*list)[1], widened);
    }
    for (const auto* list : {&d.interpolatedViewTransforms, &d.savedViewTransforms}) {
        EXPECT_EQ((*list)[1], cameraMove.b());
    }
    EXPECT_EQ(d.interpolatedViewProjTransforms[1], hlslpp::mul(cameraMove.b(), widened));
    EXPECT_EQ(d.savedViewProjTransforms[1], hlslpp::mul(cameraMove.b(), widened));
    // The default projection transform, in no scene, is copied as it is.
    EXPECT_EQ(d.interpolatedViewProjTransforms[0], hlslpp::float4x4::identity());
}

TEST_F(ProjectionProcessorTest, TheAspectFactorWidensOnlyFullWidthFreeWideViews) {
    struct Case {
        const char* name;
        std::uint8_t setting;
        std::uint16_t origin;
        float viewportHalfWidth;  // of a viewport centred on x = 160
        float viewportHalfHeight;
        bool orthographic;
        float factor;
    };
    const Case cases[] = {
        {"automatic, full width", 0, 2048, 160, 120, false, 0.5f},
        {"automatic, orthographic", 0, 2048, 160, 120, true, 0.5f},
        {"automatic, wider than the drawn rectangle", 0, 2048, 200, 120, false, 0.5f},
        {"automatic, anchored to an edge", 0, 2047, 160, 120, false, 1.0f},
        {"automatic, anchored at the left", 0, 0, 160, 120, false, 1.0f},
        {"automatic, narrower than drawn", 0, 2048, 150, 120, false, 1.0f},
        {"automatic, taller than wide", 0, 2048, 160, 120 * 4, false, 1.0f},
        {"none", 1, 2048, 160, 120, false, 1.0f},
        {"always", 2, 0, 10, 10, false, 0.5f},
        {"unknown setting", 3, 2048, 160, 120, false, 1.0f},
    };
    for (const Case& c : cases) {
        WorkloadBuilder b(*queue, 0);
        Prism::TransformGroup g = group(automaticId);
        g.aspectRatio = c.setting;
        const Projection::Type type = c.orthographic ? Projection::Type::Orthographic : Projection::Type::Perspective;
        const std::uint32_t p = addScreenProjection(b, hlslpp::float4x4(), projection(), g, type);
        const std::uint32_t t = b.workload().currentFramebufferPair().projections[p].transformIndex;
        Prism::FramebufferPair& pair = b.workload().currentFramebufferPair();
        // Taller than wide: the rectangle itself is too.
        pair.projections[p].scissorRect = Prism::FixedRect(0, 0, 320 * 4, 240 * 4 * 4);
        setViewport(b.data(), t, c.viewportHalfWidth, c.viewportHalfHeight, 160, c.viewportHalfHeight, c.origin);
        setFrame(frames[0], *queue, 0);
        Prism::ProjectionProcessor processor;
        auto params0 = params<Prism::ProjectionProcessor>(*queue, frames[0], nullptr, 1.0f);
        params0.aspectRatioScale = 2.0f;
        processor.process(params0);
        const hlslpp::float4x4& result = b.data().interpolatedProjTransforms[t];
        for (int row = 0; row < 4; row++) {
            EXPECT_EQ(result[row][0], projection()[row][0] * c.factor) << c.name << ", row " << row;
            EXPECT_EQ(result[row][1], projection()[row][1]) << c.name << ", row " << row;
        }
    }
}

TEST_F(ProjectionProcessorTest, ANullRectangleKeepsTheCopiedMatrices) {
    for (std::uint32_t n = 0; n < 3; n++) {
        WorkloadBuilder b(*queue, n);
        Prism::TransformGroup g = movingGroup(3);
        g.aspectRatio = 2;
        const std::uint32_t p = addScreenProjection(b, n < 2 ? cameraMove.a() : cameraMove.b(), projection(), g);
        if (n == 2) {
            b.workload().currentFramebufferPair().projections[p].scissorRect = Prism::FixedRect();
        }
        step(n);
    }
    ASSERT_TRUE(frames[0].frameMap.workloads[2].viewProjections[1].matched);
    Prism::ProjectionProcessor processor;
    auto p = params<Prism::ProjectionProcessor>(*queue, frames[0], &frames[1], 0.5f);
    p.aspectRatioScale = 2.0f;
    processor.process(p);
    const Prism::DrawData& d = queue->workloads[2].drawData;
    EXPECT_EQ(d.interpolatedViewTransforms[1], cameraMove.b());
    EXPECT_EQ(d.interpolatedProjTransforms[1], projection());
    EXPECT_EQ(d.interpolatedViewProjTransforms[1], d.viewProjTransforms[1]);
    EXPECT_EQ(d.savedViewProjTransforms[1], d.viewProjTransforms[1]);
}

TEST_F(ProjectionProcessorTest, TheDebuggerCameraReplacesOnlyItsSceneAndStopsInterpolation) {
    // Two perspective scenes (different views) in each of three frames.
    const hlslpp::float4x4 other = translation(0, 50, 0);
    for (std::uint32_t n = 0; n < 3; n++) {
        WorkloadBuilder b(*queue, n);
        addScreenProjection(b, n < 2 ? cameraMove.a() : cameraMove.b(), projection(), movingGroup(3));
        addScreenProjection(b, other, projection(), group(automaticId));
        step(n);
    }
    ASSERT_EQ(frames[0].perspectiveScenes.size(), 2u);
    Prism::Workload& w = queue->workloads[2];
    w.debuggerCamera.enabled = 1;
    w.debuggerCamera.sceneIndex = 1;
    w.debuggerCamera.viewMatrix = translation(7, 8, 9);
    w.debuggerCamera.projMatrix = hlslpp::float4x4(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, -1, -1, 0, 0, -0.5f, 0);
    Prism::ProjectionProcessor processor;
    processor.process(params<Prism::ProjectionProcessor>(*queue, frames[0], &frames[1], 0.5f, 0.25f));
    const Prism::DrawData& d = w.drawData;
    // Scene 0 is matched but not interpolated while the camera is on.
    EXPECT_EQ(d.interpolatedViewTransforms[1], cameraMove.b());
    EXPECT_EQ(d.savedViewTransforms[1], cameraMove.b());
    // Scene 1 takes the camera's matrices in both sets.
    EXPECT_EQ(d.interpolatedViewTransforms[2], w.debuggerCamera.viewMatrix);
    EXPECT_EQ(d.interpolatedProjTransforms[2], w.debuggerCamera.projMatrix);
    EXPECT_EQ(d.interpolatedViewProjTransforms[2], hlslpp::mul(w.debuggerCamera.viewMatrix, w.debuggerCamera.projMatrix));
    EXPECT_EQ(d.savedViewProjTransforms[2], d.interpolatedViewProjTransforms[2]);
    // Camera off: scene 0 is interpolated again.
    w.debuggerCamera.enabled = 0;
    processor.process(params<Prism::ProjectionProcessor>(*queue, frames[0], &frames[1], 0.5f, 0.25f));
    expectMatrixNear(d.interpolatedViewTransforms[1], cameraMove.at(0.5), 1e-5, "view");
    EXPECT_EQ(d.interpolatedViewTransforms[2], other);
}

}  // namespace
