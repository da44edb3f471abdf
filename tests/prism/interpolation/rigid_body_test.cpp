#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>

#include "prism/prism_math.hpp"
#include "prism/prism_rigid_body.hpp"

namespace {

using hlslpp::float3;
using hlslpp::float4;
using hlslpp::float4x4;
using hlslpp::quaternion;
using Prism::RigidBody;

void expectNear(const float4x4& actual, const float4x4& expected, float tolerance) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) EXPECT_NEAR(actual[i][j], expected[i][j], tolerance) << "[" << i << "][" << j << "]";
}

float4x4 at(const float3& position) { return Prism::matrixTranslation(position); }

float4x4 transform(const quaternion& rotation, const float3& scale, const float3& translation) {
    return Prism::recomposeMatrix(rotation, scale, float3(0), translation, float4(0, 0, 0, 1));
}

quaternion turnY(float angle) { return quaternion::rotation_axis(float3(0, 1, 0), angle); }

TEST(RigidBody, DefaultStateIsAPlainValue) {
    static_assert(std::is_trivially_copyable_v<RigidBody>);
    const RigidBody body;
    EXPECT_TRUE(body.decompositionEnabled);
    EXPECT_FALSE(body.linearEnabled || body.angularEnabled || body.scaleEnabled || body.skewEnabled ||
                 body.perspectiveEnabled);
    EXPECT_EQ(body.decompositionIndex, 0);
    EXPECT_EQ(body.linearVelocity, float4(0));
    for (const Prism::DecomposedTransform& d : body.decompositions) {
        EXPECT_FALSE(d.valid);
        EXPECT_FALSE(d.flipped);
        EXPECT_EQ(d.rotation, quaternion());
        EXPECT_EQ(d.scale, float3());
    }
}

TEST(RigidBody, LinearSettings) {
    struct Case {
        uint8_t pos;
        bool enabled;
    };
    const Case cases[] = {{0, false}, {1, true}, {3, false}, {255, false}};
    for (const Case& c : cases) {
        RigidBody body;
        body.linearVelocity = float4(1, 2, 3, 4);
        body.linearEnabled = !c.enabled;
        body.updateLinear(at(float3(0)), at(float3(100, 0, 0)), c.pos);
        EXPECT_EQ(body.linearEnabled, c.enabled) << int(c.pos);
        EXPECT_EQ(body.linearVelocity, float4(0)) << int(c.pos);
    }
}

TEST(RigidBody, AutomaticTranslationComparesWithTheLastMove) {
    struct Case {
        const char* name;
        float3 lastMove;  // the velocity carried from the frame before
        float3 move;      // this frame's change of row 3
        bool enabled;
    };
    const Case cases[] = {
        {"at rest", {0, 0, 0}, {0, 0, 0}, true},
        {"starting to move", {0, 0, 0}, {3, 0, 0}, false},
        {"starting to move a hair", {0, 0, 0}, {0, 0, 4e-6f}, true},
        {"same direction, under 5", {1, 0, 0}, {4.9f, 0, 0}, true},
        {"same direction, 5, under 10x", {1, 0, 0}, {5, 0, 0}, true},
        {"same direction, over 5, 9x", {1, 0, 0}, {9, 0, 0}, true},
        {"same direction, over 5, 10x", {1, 0, 0}, {10, 0, 0}, false},
        {"same direction, over 5, 12x", {0.5f, 0, 0}, {6, 0, 0}, false},
        {"same direction, long moves", {0, 40, 0}, {0, 60, 0}, true},
        {"at an angle, longer than it is", {10, 0, 0}, {6, 8, 0}, true},  // s = 10 / 0.6
        {"right angle", {1, 0, 0}, {0, 1, 0}, false},
        {"right angle, tiny", {1, 0, 0}, {0, 4e-6f, 0}, true},
        {"right angle after a long move", {2e5f, 0, 0}, {0, 1, 0}, true},  // 1e6 / 2e5 < 10
        {"reversal", {1, 0, 0}, {-2, 0, 0}, false},
        {"reversal, short", {1, 0, 0}, {-1e-7f, 0, 0}, true},
    };
    for (const Case& c : cases) {
        RigidBody body;
        body.linearVelocity = float4(c.lastMove, 0);
        const float4x4 prev = at(float3(7, -3, 2));
        float4x4 cur = at(float3(7, -3, 2) + c.move);
        cur[3][3] = 1.5f;  // the w change is kept too
        body.updateLinear(prev, cur, 2);
        EXPECT_EQ(body.linearEnabled, c.enabled) << c.name;
        EXPECT_EQ(body.linearVelocity, cur[3] - prev[3]) << c.name;
    }
}

TEST(RigidBody, AutomaticTranslationRunsFromFrameToFrame) {
    // A transform that starts moving at constant speed: off in its first
    // moving frame, on from the second.
    RigidBody body;
    const bool expected[] = {true, false, true, true};
    const float positions[] = {0, 0, 20, 40, 60};
    for (int frame = 0; frame < 4; frame++) {
        body.updateLinear(at(float3(positions[frame], 0, 0)), at(float3(positions[frame + 1], 0, 0)), 2);
        EXPECT_EQ(body.linearEnabled, expected[frame]) << frame;
    }
    EXPECT_EQ(body.linearVelocity, float4(20, 0, 0, 0));
}

TEST(RigidBody, AngularAndPerspectiveSettings) {
    struct Case {
        uint8_t rot, sca, skew;
        bool angular, scale, skewed;
    };
    const Case cases[] = {
        {0, 0, 0, false, false, false}, {0, 1, 1, false, true, true},  {1, 0, 0, true, false, false},
        {1, 2, 2, true, false, false},  {0, 2, 2, false, false, false}, {2, 0, 0, true, false, false},
        {2, 2, 2, true, true, true},    {2, 2, 0, true, true, false},   {2, 1, 2, true, true, true},
        {2, 3, 3, true, false, false},  {3, 1, 1, false, true, true},   {7, 2, 2, false, false, false},
    };
    for (const Case& c : cases) {
        RigidBody body;
        body.angularEnabled = !c.angular;
        body.scaleEnabled = !c.scale;
        body.skewEnabled = !c.skewed;
        body.updateAngular(float4x4(), float4x4(), c.rot, c.sca, c.skew);
        EXPECT_EQ(body.angularEnabled, c.angular) << int(c.rot) << int(c.sca) << int(c.skew);
        EXPECT_EQ(body.scaleEnabled, c.scale) << int(c.rot) << int(c.sca) << int(c.skew);
        EXPECT_EQ(body.skewEnabled, c.skewed) << int(c.rot) << int(c.sca) << int(c.skew);
    }

    const std::pair<uint8_t, bool> perspective[] = {{0, false}, {1, true}, {2, false}, {3, false}};
    for (const auto& [setting, enabled] : perspective) {
        RigidBody body;
        body.perspectiveEnabled = !enabled;
        body.updatePerspective(float4x4(), float4x4(), setting);
        EXPECT_EQ(body.perspectiveEnabled, enabled) << int(setting);
    }
}

TEST(RigidBody, DecompositionSlotsAlternate) {
    const float4x4 a = transform(turnY(0.1f), float3(1, 2, 3), float3(1, 0, 0));
    const float4x4 b = transform(turnY(0.2f), float3(2, 2, 3), float3(2, 0, 0));
    const float4x4 c = transform(turnY(0.3f), float3(3, 2, 3), float3(3, 0, 0));
    RigidBody body;
    body.updateDecomposition(a, true);
    EXPECT_EQ(body.decompositionIndex, 1);
    EXPECT_TRUE(body.decompositions[1].valid);
    EXPECT_FALSE(body.decompositions[0].valid);
    EXPECT_EQ(body.decompositions[1].translation, float3(1, 0, 0));

    body.updateDecomposition(b, true);
    EXPECT_EQ(body.decompositionIndex, 0);
    EXPECT_EQ(body.decompositions[0].translation, float3(2, 0, 0));
    EXPECT_EQ(body.decompositions[1].translation, float3(1, 0, 0));
    EXPECT_TRUE(body.decompositionEnabled);

    // Switched off: the slot is cleared and the flag follows.
    body.updateDecomposition(c, false);
    EXPECT_EQ(body.decompositionIndex, 1);
    EXPECT_FALSE(body.decompositions[1].valid);
    EXPECT_EQ(body.decompositions[1].translation, float3(0));
    EXPECT_FALSE(body.decompositionEnabled);

    // A matrix that cannot be decomposed leaves an invalid slot.
    float4x4 singular;
    singular[3][3] = 0.0f;
    body.updateDecomposition(singular, true);
    EXPECT_EQ(body.decompositionIndex, 0);
    EXPECT_FALSE(body.decompositions[0].valid);
    EXPECT_TRUE(body.decompositionEnabled);
}

// The updates frame matching makes for one paired transform and frame.
void update(RigidBody& body, const float4x4& prev, const float4x4& cur, bool decompose, uint8_t pos = 1,
            uint8_t rot = 1, uint8_t sca = 1, uint8_t skew = 1, uint8_t persp = 1) {
    body.updateLinear(prev, cur, pos);
    body.updateAngular(prev, cur, rot, sca, skew);
    body.updatePerspective(prev, cur, persp);
    body.updateDecomposition(cur, decompose);
}

TEST(RigidBody, FirstPairedFrameIsElementwiseAndTheSecondGoesThroughDecompositions) {
    const float4x4 m0 = transform(turnY(0.0f), float3(1), float3(0, 0, 0));
    const float4x4 m1 = transform(turnY(0.0f), float3(1), float3(10, 0, 0));
    const float4x4 m2 = transform(turnY(1.5707964f), float3(2), float3(20, 0, 0));

    RigidBody body;
    update(body, m0, m1, true);
    for (float t : {0.0f, 0.3f, 1.0f}) {
        EXPECT_EQ(body.lerp(t, m0, m1, true), Prism::lerpMatrixComponents(m0, m1, true, true, true, t)) << t;
    }

    update(body, m1, m2, true);
    // Halfway through a quarter turn: an eighth of a turn at scale 1.5, not
    // the shrunken element-wise mix (without slerp, halfway is exactly the
    // middle of the arc).
    const float4x4 half = body.lerp(0.5f, m1, m2, false);
    expectNear(half, transform(turnY(0.78539819f), float3(1.5f), float3(15, 0, 0)), 1e-5f);
    EXPECT_NEAR(hlslpp::length(half[0].xyz()), 1.5f, 1e-5f);
    expectNear(body.lerp(0.0f, m1, m2, true), m1, 1e-5f);
    expectNear(body.lerp(1.0f, m1, m2, true), m2, 1e-5f);

    // Against the composition of the toolkit's parts, for several weights.
    const Prism::DecomposedTransform a(m1), b(m2);
    for (float t : {0.1f, 0.25f, 0.75f}) {
        for (bool slerp : {false, true}) {
            const Prism::DecomposedTransform d = Prism::lerpTransforms(a, b, t, true, true, true, true, true, slerp);
            EXPECT_EQ(body.lerp(t, m1, m2, slerp),
                      Prism::recomposeMatrix(d.rotation, d.scale, d.skew, d.translation, d.perspective));
        }
    }

    // On this path the matrices passed in are not read.
    const float4x4 nonsense(9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9);
    EXPECT_EQ(body.lerp(0.4f, nonsense, nonsense, true), body.lerp(0.4f, m1, m2, true));
}

TEST(RigidBody, ComponentFlagsSelectWhatMovesThroughDecompositions) {
    const float4x4 m0 = transform(turnY(0.2f), float3(1, 1, 1), float3(0, 0, 0));
    const float4x4 m1 = transform(turnY(0.6f), float3(3, 3, 3), float3(8, 0, 0));
    RigidBody body;
    update(body, m0, m0, true);
    // Translation and rotation on, scale off: scale is the current one.
    update(body, m0, m1, true, 1, 1, 0, 0, 0);
    const float4x4 r = body.lerp(0.5f, m0, m1, false);
    expectNear(r, transform(turnY(0.4f), float3(3), float3(4, 0, 0)), 1e-5f);
    // Only scale (automatic scale needs automatic rotation, which also turns).
    update(body, m1, m0, true, 0, 2, 2, 0, 0);
    expectNear(body.lerp(0.5f, m1, m0, false), transform(turnY(0.4f), float3(2), float3(0, 0, 0)), 1e-5f);
}

TEST(RigidBody, DecomposeOffIsElementwiseAndClearsTheNextFrame) {
    const float4x4 m0 = transform(turnY(0.1f), float3(1), float3(0, 0, 0));
    const float4x4 m1 = transform(turnY(0.9f), float3(2), float3(5, 0, 0));
    const float4x4 m2 = transform(turnY(1.7f), float3(3), float3(9, 0, 0));
    RigidBody body;
    update(body, m0, m0, true);
    // Scale and skew settings have no effect of their own: ROT decides the whole 3×3.
    update(body, m0, m1, false, 1, 0, 1, 1, 0);
    EXPECT_EQ(body.lerp(0.5f, m0, m1, true), Prism::lerpMatrixComponents(m0, m1, true, false, false, 0.5f));
    EXPECT_EQ(body.lerp(0.5f, m0, m1, true)[0], m1[0]);
    update(body, m0, m1, false, 1, 1, 0, 0, 0);
    EXPECT_EQ(body.lerp(0.5f, m0, m1, true), Prism::lerpMatrixComponents(m0, m1, true, true, false, 0.5f));

    // Back on: the slot cleared the frame before keeps this frame element-wise.
    update(body, m1, m2, true);
    EXPECT_EQ(body.lerp(0.5f, m1, m2, true), Prism::lerpMatrixComponents(m1, m2, true, true, true, 0.5f));
    update(body, m2, m1, true);
    EXPECT_NE(body.lerp(0.5f, m2, m1, true), Prism::lerpMatrixComponents(m2, m1, true, true, true, 0.5f));
}

TEST(RigidBody, MirroredAndPlainDecompositionsAlignByAHalfTurn) {
    // The previous matrix mirrors one axis; the current one is plain. After
    // the best half-turn the previous decomposition is the same matrix with
    // the mirror in its scale, so the blend keeps the rotation and runs the
    // mirrored axis' scale through zero.
    struct Case {
        float3 mirror;
    };
    const Case cases[] = {{{-1, 1, 1}}, {{1, -1, 1}}, {{1, 1, -1}}};
    for (const Case& c : cases) {
        const float4x4 prev = transform(turnY(0.2f), float3(2) * c.mirror, float3(0, 5, 0));
        const float4x4 cur = transform(turnY(0.4f), float3(2), float3(10, 5, 0));
        ASSERT_LT(hlslpp::determinant(prev), 0.0f);
        RigidBody body;
        update(body, prev, prev, true);
        update(body, prev, cur, true);
        const auto& previous = body.decompositions[body.decompositionIndex ^ 1];
        ASSERT_TRUE(previous.flipped);
        ASSERT_FALSE(body.decompositions[body.decompositionIndex].flipped);
        SCOPED_TRACE(c.mirror.x + 2 * c.mirror.y + 4 * c.mirror.z);

        expectNear(body.lerp(0.0f, prev, cur, true), prev, 1e-5f);
        expectNear(body.lerp(1.0f, prev, cur, true), cur, 1e-5f);
        // Halfway: scale (2 − 2)/2 = 0 on the mirrored axis, 2 on the others,
        // turned by the middle of 0.2 and 0.4 rad.
        const float3 halfScale = (float3(2) * c.mirror + float3(2)) * 0.5f;
        expectNear(body.lerp(0.5f, prev, cur, false), transform(turnY(0.3f), halfScale, float3(5, 5, 0)), 1e-5f);
    }

    // Both mirrored: no alignment, an ordinary blend of the two.
    const float4x4 prev = transform(turnY(0.2f), float3(-2, 2, 2), float3(0));
    const float4x4 cur = transform(turnY(0.4f), float3(-2, 2, 2), float3(0));
    RigidBody body;
    update(body, prev, prev, true);
    update(body, prev, cur, true);
    expectNear(body.lerp(0.5f, prev, cur, false), transform(turnY(0.3f), float3(-2, 2, 2), float3(0)), 1e-5f);
}

TEST(RigidBody, APlainPreviousMatrixTurnsTowardsAMirroredOne) {
    const float4x4 prev = transform(turnY(0.4f), float3(3), float3(0));
    const float4x4 cur = transform(turnY(0.4f), float3(3, -3, 3), float3(0));
    RigidBody body;
    update(body, prev, prev, true);
    update(body, prev, cur, true);
    // The same rotation throughout; only the y scale passes from 3 to −3.
    for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
        const float y = 3.0f - 6.0f * t;
        expectNear(body.lerp(t, prev, cur, true), transform(turnY(0.4f), float3(3, y, 3), float3(0)), 1e-5f);
    }
}

// The rigid body keeps what does not depend on the weight from one game
// frame's update; every weight, flag set and slerp mode must still give
// exactly the composition of the toolkit's parts, with the previous
// decomposition aligned by the best half-turn as the mirror rule says.
TEST(RigidBody, KeptBlendGivesTheToolkitsCompositionExactly) {
    std::mt19937 rng(64);
    std::normal_distribution<float> normal;
    std::uniform_real_distribution<float> scale(0.5f, 3.0f), skew(-0.3f, 0.3f), position(-50.0f, 50.0f),
        persp(-0.02f, 0.02f);
    auto randomMatrix = [&](bool mirror, bool perspective) {
        quaternion q(normal(rng), normal(rng), normal(rng), normal(rng));
        q = q / hlslpp::length(q);
        float3 s(scale(rng), scale(rng), scale(rng));
        if (mirror) s.y = -s.y;
        const float4 p = perspective ? float4(persp(rng), persp(rng), persp(rng), 1.0f) : float4(0, 0, 0, 1);
        return Prism::recomposeMatrix(q, s, float3(skew(rng), skew(rng), skew(rng)),
                                      float3(position(rng), position(rng), position(rng)), p);
    };
    // The half-turn about X, Y or Z whose product with a's rotation is
    // closest to b's, with a's scale signs changed to match.
    auto align = [](Prism::DecomposedTransform a, const Prism::DecomposedTransform& b) {
        if (a.flipped == b.flipped) return a;
        const float3 axes[3] = {float3(1, 0, 0), float3(0, 1, 0), float3(0, 0, 1)};
        const float3 signs[3] = {float3(1, -1, -1), float3(-1, 1, -1), float3(-1, -1, 1)};
        quaternion best = a.rotation;
        float bestScore = std::fabs(hlslpp::dot(a.rotation, b.rotation));
        int chosen = -1;
        for (int h = 0; h < 3; h++) {
            const quaternion c = hlslpp::mul(a.rotation, quaternion::rotation_axis(axes[h], 3.1415927f));
            const float score = std::fabs(hlslpp::dot(c, b.rotation));
            if (score > bestScore) {
                bestScore = score;
                best = c;
                chosen = h;
            }
        }
        if (chosen >= 0) {
            a.rotation = best;
            a.scale = a.scale * signs[chosen];
        }
        return a;
    };

    // Each body is also lerped together with the one before it, whose
    // settings, mirroring and perspective differ; 1.25 takes the slerp
    // weight's sine rather than its series.
    const float weights[6] = {0.0f, 0.2f, 0.5f, 0.8f, 1.0f, 1.25f};
    auto sameBits = [](const float4x4& x, const float4x4& y) { return std::memcmp(&x, &y, sizeof(x)) == 0; };
    RigidBody earlier;
    float4x4 earlierExpected[2][6];
    // The three bodies before this one, oldest first, for lerps of four at once.
    RigidBody older[3];
    float4x4 olderExpected[3][2][6];
    for (int n = 0; n < 200; n++) {
        const bool perspective = n % 4 == 3;
        const float4x4 m0 = randomMatrix(n % 3 == 1, perspective);
        const float4x4 m1 = randomMatrix(n % 5 == 2, perspective);
        const uint8_t rot = uint8_t(n % 3), sca = uint8_t((n / 3) % 3), sk = uint8_t((n / 9) % 3);
        RigidBody body;
        update(body, m0, m0, true);
        update(body, m0, m1, true, 1, rot, sca, sk, uint8_t(n % 2));
        const Prism::DecomposedTransform a(m0), b(m1);
        ASSERT_TRUE(a.valid && b.valid);
        const Prism::DecomposedTransform aligned = align(a, b);
        float4x4 expected[2][6];
        for (bool slerp : {false, true}) {
            for (int k = 0; k < 6; k++) {
                const float t = weights[k];
                const Prism::DecomposedTransform d =
                    Prism::lerpTransforms(aligned, b, t, body.linearEnabled, body.angularEnabled, body.scaleEnabled,
                                          body.skewEnabled, body.perspectiveEnabled, slerp);
                expected[slerp][k] = Prism::recomposeMatrix(d.rotation, d.scale, d.skew, d.translation, d.perspective);
                EXPECT_EQ(body.lerp(t, m0, m1, slerp), expected[slerp][k]) << n << " " << t << " " << slerp;
            }
            // Two weights at once, each in its own output.
            for (int k = 0; k < 6; k++) {
                float4x4 first, second;
                body.lerp(weights[k], weights[5 - k], m0, m1, slerp, first, second);
                EXPECT_EQ(first, expected[slerp][k]) << n << " " << weights[k] << " " << slerp;
                EXPECT_EQ(second, expected[slerp][5 - k]) << n << " " << weights[5 - k] << " " << slerp;
            }
            if (n == 0) continue;
            // Two bodies at two weights, bit for bit.
            for (int k = 0; k < 6; k++) {
                float4x4 four[4];
                RigidBody::lerpTwo(earlier, body, weights[k], weights[5 - k], slerp,
                                   {&four[0], &four[1], &four[2], &four[3]});
                EXPECT_TRUE(sameBits(four[0], earlierExpected[slerp][k])) << n << " " << k << " " << slerp;
                EXPECT_TRUE(sameBits(four[1], earlierExpected[slerp][5 - k])) << n << " " << k << " " << slerp;
                EXPECT_TRUE(sameBits(four[2], expected[slerp][k])) << n << " " << k << " " << slerp;
                EXPECT_TRUE(sameBits(four[3], expected[slerp][5 - k])) << n << " " << k << " " << slerp;
            }
            if (n < 3) continue;
            // Four bodies at one weight, bit for bit.
            for (int k = 0; k < 6; k++) {
                float4x4 four[4];
                const RigidBody* const bodies[4] = {&older[0], &older[1], &older[2], &body};
                RigidBody::lerpFour(bodies, weights[k], slerp, {&four[0], &four[1], &four[2], &four[3]});
                for (int j = 0; j < 3; j++) {
                    EXPECT_TRUE(sameBits(four[j], olderExpected[j][slerp][k])) << n << " " << j << " " << k << " " << slerp;
                }
                EXPECT_TRUE(sameBits(four[3], expected[slerp][k])) << n << " " << k << " " << slerp;
            }
        }
        earlier = body;
        std::memcpy(earlierExpected, expected, sizeof(expected));
        older[0] = older[1];
        older[1] = older[2];
        older[2] = body;
        std::memmove(olderExpected[0], olderExpected[1], 2 * sizeof(olderExpected[0]));
        std::memcpy(olderExpected[2], expected, sizeof(expected));
    }
}

}  // namespace
