// Framebuffer pairs, projections and the light manager.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "prism/prism_framebuffer_pair.hpp"
#include "prism/prism_state.hpp"

namespace {

using Prism::FramebufferPair;
using Prism::DrawCall;
using Prism::GameCall;
using Prism::Projection;

// The tests steer a pair through the two mode words alone; the other fields of the call keep their
// defaults.
GameCall gameCallWith(std::uint32_t L, std::uint32_t H) {
    GameCall call;
    call.callDesc.otherMode.L = L;
    call.callDesc.otherMode.H = H;
    return call;
}

// The cycle type is a two-bit field at bit 20 of H, so these constants can be combined with the
// dither bits at 6 and 7.
constexpr std::uint32_t fillCycle = 3u << 20;
constexpr std::uint32_t oneCycle = 0;
constexpr std::uint32_t twoCycle = 1u << 20;

// In L, 0x10 marks a depth read and 0x20 a depth write, so 0x30 sets both flags. The pair
// accumulates them over its calls: a later call with neither bit must not clear what an earlier
// one needed.
TEST(FramebufferPair, DepthFlagsOnceSetStaySet) {
    FramebufferPair pair;
    pair.changeProjection(0, Projection::Type::Perspective);
    pair.addGameCall(gameCallWith(0x30, oneCycle));
    EXPECT_TRUE(pair.depthRead);
    EXPECT_TRUE(pair.depthWrite);
    pair.addGameCall(gameCallWith(0, oneCycle));
    EXPECT_TRUE(pair.depthRead);
    EXPECT_TRUE(pair.depthWrite);
    EXPECT_EQ(pair.gameCallCount, 2u);
    EXPECT_EQ(pair.projections[0].gameCallCount, 2u);
}

// The flag starts true and is cleared by the first call that is not a fill-cycle rectangle; the
// fill rectangle that follows cannot bring it back. Each call also adds one to the counter
// selected by bits 6 and 7 of H: the values here are 3, 1 and 1, so entry 3 ends at 1 and entry 1
// at 2.
TEST(FramebufferPair, FillRectsOnlyAndDitherCounts) {
    FramebufferPair pair;
    EXPECT_TRUE(pair.fillRectsOnly);
    pair.changeProjection(0, Projection::Type::Rectangle);
    pair.addGameCall(gameCallWith(0, fillCycle | (3u << 6)));
    EXPECT_TRUE(pair.fillRectsOnly);
    pair.changeProjection(1, Projection::Type::Perspective);
    pair.addGameCall(gameCallWith(0, oneCycle | (1u << 6)));
    EXPECT_FALSE(pair.fillRectsOnly);
    pair.changeProjection(2, Projection::Type::Rectangle);
    pair.addGameCall(gameCallWith(0, fillCycle | (1u << 6)));
    EXPECT_FALSE(pair.fillRectsOnly);
    EXPECT_EQ(pair.ditherPatterns[0], 0u);
    EXPECT_EQ(pair.ditherPatterns[1], 2u);
    EXPECT_EQ(pair.ditherPatterns[3], 1u);

    // A fill-mode rectangle in a triangle projection is not a fill rectangle.
    FramebufferPair other;
    other.changeProjection(0, Projection::Type::Triangle);
    other.addGameCall(gameCallWith(0, fillCycle));
    EXPECT_FALSE(other.fillRectsOnly);
}

TEST(FramebufferPair, ProjectionsAreReusedAfterReset) {
    FramebufferPair pair;
    // With no projection open the answer is false, even for index 0 and type None. Otherwise both
    // index and type must match the projection opened last, which is why 5 no longer matches after
    // 6 was opened.
    EXPECT_FALSE(pair.inProjection(0, Projection::Type::None));
    EXPECT_EQ(pair.changeProjection(5, Projection::Type::Orthographic), 0u);
    EXPECT_EQ(pair.changeProjection(6, Projection::Type::Perspective), 1u);
    EXPECT_TRUE(pair.inProjection(6, Projection::Type::Perspective));
    EXPECT_FALSE(pair.inProjection(5, Projection::Type::Orthographic));
    EXPECT_FALSE(pair.inProjection(6, Projection::Type::Orthographic));
    pair.addGameCall(gameCallWith(0, oneCycle));
    // An unchanged data pointer shows that opening a projection after the reset did not reallocate
    // the vector.
    const Projection* first = pair.projections.data();
    pair.reset();
    EXPECT_EQ(pair.projectionCount, 0u);
    EXPECT_EQ(pair.changeProjection(7, Projection::Type::Rectangle), 0u);
    EXPECT_EQ(pair.projections.data(), first);
    EXPECT_EQ(pair.projections[0].gameCallCount, 0u);
    EXPECT_EQ(pair.projections[0].transformIndex, 7u);
    EXPECT_EQ(pair.projections[0].type, Projection::Type::Rectangle);
    // Entries and their calls stay allocated for reuse.
    EXPECT_EQ(pair.projections.size(), 2u);
    // The call went to the second projection, the one open at the time. Reset lowers the count but
    // leaves this entry in place with its old call, so readers must stop at projectionCount and
    // gameCallCount, not at the vector sizes.
    EXPECT_EQ(pair.projections[1].gameCalls.size(), 1u);
}

// The first call fills slot 0 with non-default values, and the reset makes the second call land in
// the same slot. Adding a bare DrawCall supplies only callDesc, so the remaining fields must be
// put back to their defaults or the new call would inherit flags 7, vertex start 3 and the rest.
TEST(FramebufferPair, AClosedDrawCallReusesAnEntryWithDefaultTrailingFields) {
    FramebufferPair pair;
    pair.changeProjection(0, Projection::Type::Perspective);
    GameCall finished = gameCallWith(0x30, oneCycle);
    finished.shaderDesc.flags = 7;
    finished.rdpVertexStart = 3;
    finished.faceIndicesStart = 4;
    finished.highlightColor = 5;
    finished.interpolationEnabled = 1;
    pair.addGameCall(finished);
    pair.reset();
    pair.changeProjection(0, Projection::Type::Perspective);
    Prism::DrawCall call;
    call.otherMode.L = 0x10;
    call.callIndex = 9;
    call.scissorRect = Prism::FixedRect(0, 0, 8, 8);
    pair.addGameCall(call);
    const GameCall& stored = pair.projections[0].gameCalls[0];
    EXPECT_EQ(stored.callDesc.callIndex, 9u);
    EXPECT_EQ(stored.shaderDesc, Prism::ShaderDescription());
    EXPECT_EQ(stored.rdpVertexStart, 0u);
    EXPECT_EQ(stored.faceIndicesStart, 0u);
    EXPECT_EQ(stored.highlightColor, 0u);
    EXPECT_EQ(stored.interpolationEnabled, 0);
    EXPECT_TRUE(pair.depthRead);
    EXPECT_FALSE(pair.depthWrite);
    EXPECT_EQ(pair.gameCallCount, 1u);
    EXPECT_EQ(pair.projections[0].scissorRect, Prism::FixedRect(0, 0, 8, 8));
}

// Either operation list alone makes a pair non-empty, and so does a game call. An opened
// projection without calls does not count. The final part also relies on reset having cleared both
// lists.
TEST(FramebufferPair, EmptyMeansNoCallsAndNoOperations) {
    FramebufferPair pair;
    EXPECT_TRUE(pair.isEmpty());
    pair.startOperations.push_back({});
    EXPECT_FALSE(pair.isEmpty());
    pair.reset();
    pair.endOperations.push_back({});
    EXPECT_FALSE(pair.isEmpty());
    pair.reset();
    pair.changeProjection(0, Projection::Type::Rectangle);
    EXPECT_TRUE(pair.isEmpty());
    pair.addGameCall(gameCallWith(0, fillCycle));
    EXPECT_FALSE(pair.isEmpty());
}

// Reset keeps the two image addresses and colorChanged, and clears what was gathered from the
// calls. The call added here has dither value 0 and is no fill rectangle, so it moves
// ditherPatterns[0] to 1 and fillRectsOnly to false; without it those two checks would pass even
// if reset did nothing.
TEST(FramebufferPair, ResetValues) {
    FramebufferPair pair;
    pair.colorAddress = 0x100;
    pair.depthAddress = 0x200;
    pair.colorChanged = true;
    pair.flags = 1;
    pair.displayListAddress = 5;
    pair.displayListCounter = 6;
    pair.changeProjection(0, Projection::Type::Rectangle);
    pair.addGameCall(gameCallWith(0x30, oneCycle));
    pair.syncRequired = true;
    pair.discards.push_back(1);
    pair.scissorRect = Prism::FixedRect(0, 0, 4, 4);
    pair.drawColorRect = Prism::FixedRect(0, 0, 4, 4);
    pair.drawDepthRect = Prism::FixedRect(0, 0, 4, 4);
    pair.flushReason = FramebufferPair::FlushReason::ColorImageChanged;
    pair.reset();
    EXPECT_EQ(pair.colorAddress, 0x100u);
    EXPECT_EQ(pair.depthAddress, 0x200u);
    EXPECT_TRUE(pair.colorChanged);
    EXPECT_EQ(pair.flags, 0);
    EXPECT_EQ(pair.displayListAddress, 0u);
    EXPECT_EQ(pair.displayListCounter, 0u);
    EXPECT_EQ(pair.gameCallCount, 0u);
    EXPECT_FALSE(pair.depthRead || pair.depthWrite || pair.syncRequired);
    EXPECT_TRUE(pair.fillRectsOnly);
    EXPECT_TRUE(pair.discards.empty());
    EXPECT_EQ(pair.ditherPatterns[0], 0u);
    EXPECT_TRUE(pair.scissorRect.isNull());
    EXPECT_TRUE(pair.drawColorRect.isNull());
    EXPECT_TRUE(pair.drawDepthRect.isNull());
    EXPECT_EQ(pair.flushReason, FramebufferPair::FlushReason::None);
}

// Blender of cycle 1 (P, A, M, B at L bits 30, 26, 22, 18) and cycle 2 (28,
// 24, 20, 16).
std::uint32_t blender(std::uint32_t a1, std::uint32_t m1, std::uint32_t b1, std::uint32_t a2, std::uint32_t m2,
                      std::uint32_t b2) {
    // The P fields stay 0. For example, blender(3, 2, 1, 0, 0, 0) is 0x0C840000, and the same
    // selectors in cycle 2 give 0x03210000.
    return (a1 << 26) | (m1 << 22) | (b1 << 18) | (a2 << 24) | (m2 << 20) | (b2 << 16);
}

// A pair stops being a candidate when its single call is a rectangle whose blender has A = 3, M =
// 2 and B = 1 in a cycle that counts. In one-cycle mode that is cycle 1, and only with force
// blend. In two-cycle mode cycle 1 counts even without force blend, while cycle 2 needs it.
// Changing B from 1 to 0 is enough to keep the pair a candidate, and fill mode ignores the
// blender.
TEST(FramebufferPair, EarlyPresentCandidate) {
    constexpr std::uint32_t forceBlend = 1u << 14;
    const std::uint32_t copiesCycle1 = blender(3, 2, 1, 0, 0, 0);
    const std::uint32_t copiesCycle2 = blender(0, 0, 0, 3, 2, 1);
    struct Row {
        const char* name;
        Projection::Type type;
        std::uint32_t L, H;
        bool candidate;
    };
    const std::vector<Row> table = {
        {"one-cycle, force blend, cycle 1 copies", Projection::Type::Rectangle, forceBlend | copiesCycle1, oneCycle,
         false},
        {"one-cycle without force blend", Projection::Type::Rectangle, copiesCycle1, oneCycle, true},
        {"one-cycle, force blend, other blender", Projection::Type::Rectangle, forceBlend | blender(3, 2, 0, 0, 0, 0),
         oneCycle, true},
        {"two-cycle, cycle 1 copies", Projection::Type::Rectangle, copiesCycle1, twoCycle, false},
        {"two-cycle, cycle 2 copies without force blend", Projection::Type::Rectangle, copiesCycle2, twoCycle, true},
        {"two-cycle, cycle 2 copies with force blend", Projection::Type::Rectangle, forceBlend | copiesCycle2,
         twoCycle, false},
        {"fill mode does not decide", Projection::Type::Rectangle, forceBlend | copiesCycle1, fillCycle, true},
        {"not a rectangle", Projection::Type::Perspective, forceBlend | copiesCycle1, oneCycle, true},
    };
    for (const Row& row : table) {
        FramebufferPair pair;
        pair.changeProjection(0, row.type);
        pair.addGameCall(gameCallWith(row.L, row.H));
        EXPECT_EQ(pair.earlyPresentCandidate(), row.candidate) << row.name;
    }
    FramebufferPair empty;
    EXPECT_TRUE(empty.earlyPresentCandidate());
    // Each of these calls would rule the pair out if it stood alone. Two of them do not, so the
    // test for the copying blender applies to a pair with one call.
    FramebufferPair two;
    two.changeProjection(0, Projection::Type::Rectangle);
    two.addGameCall(gameCallWith(forceBlend | copiesCycle1, oneCycle));
    two.addGameCall(gameCallWith(forceBlend | copiesCycle1, oneCycle));
    EXPECT_TRUE(two.earlyPresentCandidate());
}

TEST(FramebufferPair, Texts) {
    EXPECT_STREQ(FramebufferPair::flushReasonText(FramebufferPair::FlushReason::SamplingFromColorImage),
                 "The next framebuffer pair samples from this color image.");
    EXPECT_STREQ(FramebufferPair::flushReasonText(FramebufferPair::FlushReason::SamplingFromDepthImage),
                 "The next framebuffer pair samples from this depth image.");
    EXPECT_STREQ(FramebufferPair::flushReasonText(FramebufferPair::FlushReason::ColorImageChanged),
                 "The color image was changed.");
    EXPECT_STREQ(FramebufferPair::flushReasonText(FramebufferPair::FlushReason::DepthImageChanged),
                 "The depth image was changed.");
    EXPECT_STREQ(FramebufferPair::flushReasonText(FramebufferPair::FlushReason::ProcessDisplayListsEnd),
                 "All display lists were processed.");
    // 9 matches none of the reasons above and must reach the fallback text instead of reading past
    // a table or returning null.
    EXPECT_STREQ(FramebufferPair::flushReasonText(FramebufferPair::FlushReason(9)), "No valid reason provided.");
    EXPECT_STREQ(Projection::typeName(Projection::Type::Perspective), "Perspective");
    EXPECT_STREQ(Projection::typeName(Projection::Type::Orthographic), "Orthographic");
    EXPECT_STREQ(Projection::typeName(Projection::Type::Rectangle), "Rectangle");
    EXPECT_STREQ(Projection::typeName(Projection::Type::Triangle), "Triangle");
    EXPECT_STREQ(Projection::typeName(Projection::Type::None), "Unknown");
}

// The null scissor in the middle must leave the union untouched. The other two combine to the
// smallest left and top, 0 and -4, and the largest right and bottom, 80 and 40.
TEST(Projection, ScissorUnionOfNonNullScissorsAndPointLights) {
    Projection projection;
    GameCall call;
    call.callDesc.scissorRect = Prism::FixedRect(0, 0, 40, 40);
    projection.addGameCall(call);
    call.callDesc.scissorRect = Prism::FixedRect();
    projection.addGameCall(call);
    call.callDesc.scissorRect = Prism::FixedRect(20, -4, 80, 8);
    projection.addGameCall(call);
    EXPECT_EQ(projection.scissorRect, Prism::FixedRect(0, -4, 80, 40));
    EXPECT_EQ(projection.gameCallCount, 3u);
    EXPECT_TRUE(Projection{Projection::Type::Perspective}.usesViewport());
    EXPECT_TRUE(Projection{Projection::Type::Orthographic}.usesViewport());
    EXPECT_FALSE(Projection{Projection::Type::Rectangle}.usesViewport());
    EXPECT_FALSE(Projection{Projection::Type::Triangle}.usesViewport());

    interop::PointLight light{};
    light.groupBits = 7;
    projection.addPointLight(light);
    projection.addPointLight(light);
    EXPECT_EQ(projection.pointLightCount, 2u);
    // As with game calls, reset sets the count to 0 and keeps the storage, so pointLights.size()
    // is no measure of how many lights are valid.
    projection.reset();
    EXPECT_EQ(projection.pointLightCount, 0u);
    EXPECT_EQ(projection.pointLights.size(), 2u);
    EXPECT_TRUE(projection.scissorRect.isNull());
}

// A stored draw call is the closed call byte for byte, whatever its contents,
// and its game-call fields start from their defaults.
TEST(Projection, StoredDrawCallIsTheWholeRecord) {
    Projection projection;
    for (int n = 0; n < 3; n++) {
        DrawCall call;
        auto* bytes = reinterpret_cast<unsigned char*>(&call);
        // The pattern covers padding as well as fields, and the n * 13 term makes the three
        // records differ, so a slot holding a neighbour's data would fail the memcmp.
        for (std::size_t i = 0; i < sizeof(DrawCall); i++) bytes[i] = static_cast<unsigned char>(i * 7 + n * 13 + 1);
        // The projection merges this field into its scissor union, so it gets a proper null value
        // in place of the byte pattern.
        call.scissorRect = Prism::FixedRect();
        projection.addGameCall(call);
        const GameCall& stored = projection.gameCalls[projection.gameCallCount - 1];
        EXPECT_EQ(std::memcmp(&stored.callDesc, &call, sizeof(DrawCall)), 0) << n;
        EXPECT_EQ(stored.rdpVertexStart, 0u);
        EXPECT_EQ(stored.faceIndicesStart, 0u);
        EXPECT_EQ(stored.highlightColor, 0u);
        EXPECT_EQ(stored.interpolationEnabled, 0u);
    }
    EXPECT_EQ(projection.gameCallCount, 3u);
}

// A guest light record laid into the RSP as a raw copy of guest words.
void setLight(Prism::RSP& rsp, int index, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t kc,
              std::int8_t x, std::int8_t y, std::int8_t z) {
    std::uint8_t guest[16] = {r, g, b, kc, r, g, b, 0, std::uint8_t(x), std::uint8_t(y), std::uint8_t(z), 0, 0, 0,
                              0, 0};
    // XOR with 3 reverses the bytes within each 32-bit word, as a big-endian word looks on a
    // little-endian host. Guest byte 0, the red value, lands at 3; byte 3, kc, at 0; and byte 8,
    // the x direction, at 11.
    for (int k = 0; k < 16; k++) {
        rsp.lights[std::size_t(index)][std::size_t(k ^ 3)] = guest[k];
    }
}

// Members initialise in declaration order, so rdram and mi must stay above state, which takes
// pointers to them. GoogleTest builds a new fixture for each test, so no lights carry over from
// one to the next.
struct Lights : ::testing::Test {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(256, 0);
    std::uint32_t mi = 0;
    Prism::State state{rdram.data(), &mi, {}};
    Prism::LightManager manager;
};

// Lights with equal directions share one entry. Full red and full green each weigh 1, so the
// colour sum is (1, 1, 0) and the weight sum 2. A direction byte of 127 stands for 1.0.
TEST_F(Lights, SameDirectionAccumulatesWeightedColours) {
    setLight(*state.rsp, 0, 255, 0, 0, 0, 0, 127, 0);
    setLight(*state.rsp, 1, 0, 255, 0, 0, 0, 127, 0);
    manager.processDirLight(&state, 0);
    manager.processDirLight(&state, 1);
    ASSERT_EQ(manager.dirLights.size(), 1u);
    EXPECT_FLOAT_EQ(manager.dirLights[0].colorSum.x, 1.0f);
    EXPECT_FLOAT_EQ(manager.dirLights[0].colorSum.y, 1.0f);
    EXPECT_FLOAT_EQ(manager.dirLights[0].colorSum.z, 0.0f);
    EXPECT_FLOAT_EQ(manager.dirLights[0].weightSum, 2.0f);
    EXPECT_FLOAT_EQ(manager.dirLights[0].direction.y, 1.0f);

    // The colour is the weighted mean times the intensity: 1 / 2 * 1.5 = 0.75, with half of that,
    // 0.375, as specular. The position lies along the light's direction at the given distance, and
    // the radius is a hundredth of that distance, 250 for 25000.
    const interop::PointLight sun = manager.estimatedSunLight(1.5f, 25000.0f);
    EXPECT_FLOAT_EQ(sun.diffuseColor.x, 0.75f);
    EXPECT_FLOAT_EQ(sun.diffuseColor.y, 0.75f);
    EXPECT_FLOAT_EQ(sun.diffuseColor.z, 0.0f);
    EXPECT_FLOAT_EQ(sun.position.y, 25000.0f);
    EXPECT_FLOAT_EQ(sun.direction.y, 1.0f);
    EXPECT_FLOAT_EQ(sun.specularColor.x, 0.375f);
    EXPECT_FLOAT_EQ(sun.pointRadius, 250.0f);
    EXPECT_EQ(sun.attenuationRadius, 1.0e11f);
    EXPECT_EQ(sun.spotMaxCosine, 1.0f);
    EXPECT_EQ(sun.spotFalloffCosine, 1.0f);
    EXPECT_EQ(sun.shadowOffset, 0.0f);
    EXPECT_EQ(sun.attenuationExponent, 1.0f);
    EXPECT_EQ(sun.flickerIntensity, 0.0f);
    EXPECT_EQ(sun.groupBits, 1u);
}

// The grey light weighs less than the two white ones, which tie, so the earlier white light must
// win; a comparison that accepts equal weights would pick the third. The winner's direction is
// passed on unnormalised, with a length of about 0.71, while the position uses the unit vector and
// so lies exactly 100 away, at about -70.7 and 70.7. Diffuse is white, 1.0, times the intensity 2.
TEST_F(Lights, TheHeaviestDirectionWinsTheFirstOnTies) {
    setLight(*state.rsp, 0, 128, 128, 128, 0, 10, -20, 30);
    setLight(*state.rsp, 1, 255, 255, 255, 0, -64, 0, 64);
    setLight(*state.rsp, 2, 255, 255, 255, 0, 64, 0, 64);
    manager.processDirLight(&state, 0);
    manager.processDirLight(&state, 1);
    manager.processDirLight(&state, 2);
    ASSERT_EQ(manager.dirLights.size(), 3u);
    const interop::PointLight sun = manager.estimatedSunLight(2.0f, 100.0f);
    const double ex = -64.0 / 127, ez = 64.0 / 127;
    const double length = std::sqrt(ex * ex + ez * ez);
    EXPECT_FLOAT_EQ(sun.direction.x, float(ex));
    EXPECT_FLOAT_EQ(sun.direction.z, float(ez));
    EXPECT_NEAR(sun.position.x, ex / length * 100.0, 1e-3);
    EXPECT_NEAR(sun.position.z, ez / length * 100.0, 1e-3);
    EXPECT_FLOAT_EQ(sun.diffuseColor.x, 2.0f);
}

// A black light adds an entry of weight 0, and averaging its colour would divide by zero, so the
// result must be the same fixed sun as with no lights at all. Its position is also normalised:
// (0.5, 1) has length 1.118, and scaled to distance 10 that gives 4.472 and 8.944.
TEST_F(Lights, DefaultSunWithoutDirectionalLightsOrWithBlackOnes) {
    for (int withBlack = 0; withBlack < 2; withBlack++) {
        manager.reset();
        if (withBlack) {
            setLight(*state.rsp, 0, 0, 0, 0, 0, 0, 127, 0);
            manager.processDirLight(&state, 0);
        }
        const interop::PointLight sun = manager.estimatedSunLight(1.0f, 10.0f);
        EXPECT_FLOAT_EQ(sun.diffuseColor.x, 0.8f);
        EXPECT_FLOAT_EQ(sun.diffuseColor.y, 0.7f);
        EXPECT_FLOAT_EQ(sun.diffuseColor.z, 0.6f);
        EXPECT_FLOAT_EQ(sun.direction.x, 0.5f);
        EXPECT_FLOAT_EQ(sun.direction.y, 1.0f);
        EXPECT_FLOAT_EQ(sun.position.x, 4.472136f);
        EXPECT_FLOAT_EQ(sun.position.y, 8.944272f);
    }
}

// The record carries a non-zero kc of 8. With the last argument true it must not enter the
// directional list; with false the same record is taken as an ordinary directional light.
TEST_F(Lights, PointLightsAreSkippedOnlyWithPointLighting) {
    setLight(*state.rsp, 0, 255, 255, 255, 8, 0, 0, 127);
    manager.processLight(&state, 0, true);
    EXPECT_TRUE(manager.dirLights.empty());
    manager.processLight(&state, 0, false);
    EXPECT_EQ(manager.dirLights.size(), 1u);
}

// 51 / 255 is 0.2, so two additions sum to 0.4 in x. The estimate divides by the count before
// applying the factor: 0.4 / 2 * 0.5 = 0.1. The w component stays 0.
TEST_F(Lights, AmbientSumAndIndicesPastTheRecords) {
    setLight(*state.rsp, 2, 51, 102, 255, 0, 0, 0, 0);
    manager.processAmbientLight(&state, 2);
    manager.processAmbientLight(&state, 2);
    EXPECT_FLOAT_EQ(manager.ambientSum.x, 0.4f);
    EXPECT_FLOAT_EQ(manager.ambientSum.z, 2.0f);
    EXPECT_EQ(manager.ambientCount, 2u);
    const hlslpp::float4 ambient = manager.estimatedAmbientLight(0.5f);
    EXPECT_FLOAT_EQ(ambient.x, 0.1f);
    EXPECT_FLOAT_EQ(ambient.y, 0.2f);
    EXPECT_FLOAT_EQ(ambient.z, 0.5f);
    EXPECT_EQ(ambient.w, 0.0f);
    // The RSP holds eight records: an index past them adds nothing.
    manager.processAmbientLight(&state, 8);
    // Valid indices are 0 to 7. Each of the three entry points is called with a larger one, so
    // each needs its own bounds check or a path to a shared one.
    manager.processDirLight(&state, 200);
    manager.processLight(&state, 9, false);
    EXPECT_EQ(manager.ambientCount, 2u);
    EXPECT_TRUE(manager.dirLights.empty());
    manager.reset();
    EXPECT_EQ(manager.ambientCount, 0u);
    // After the reset the count is 0, and the mean must come out as 0 rather than the NaN of 0 /
    // 0.
    EXPECT_EQ(manager.estimatedAmbientLight(1.0f).x, 0.0f);
}

}  // namespace
