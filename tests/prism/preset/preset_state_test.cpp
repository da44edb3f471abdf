// Materials applied by the renderer state's end-of-frame synchronisation: a
// display list from the test encoder, walked by the interpreter, closes three
// untextured calls; a draw-call preset on the second call's key gives it a
// material with two overrides and the lights of a light preset.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../framebuffer/fakes.hpp"
#include "../interpreter/scene_rig.hpp"
#include "../state/recording_gpu.hpp"
#include "prism/prism_presets.hpp"

namespace {

using namespace Prism;
namespace dl = test_support::dl;
namespace f3d = test_support::dl::f3dex2;

constexpr std::uint32_t presetList = 0x6000;
constexpr std::uint32_t worldOffset = 0x100;
// A shaded combiner (cycle 2 passes the shade colour) and one-cycle modes
// that compare and update depth.
constexpr std::uint64_t mux = 0x00FFFFFFFFFE793Cull;
constexpr std::uint32_t otherModeH = 0x000000;
constexpr std::uint32_t otherModeL = 0x00000030;
const dl::Matrix world = {{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {30, -12, -250, 1}}};
constexpr std::uint32_t primColors[3] = {0xFF0000FF, 0x80FF0040, 0x0000FFFF};

struct PresetFrame : ::testing::Test {
    scene_rig::Rig rig;
    Prism::EmulatorConfiguration emulator;
    Prism::UserConfiguration user;
    state_test::RecordingGPU gpu;
    fb_test::FakeChangeFactory changes;

    PresetFrame() {
        rig.state.ext.emulatorConfig = &emulator;
        rig.state.ext.userConfig = &user;
        rig.state.gpu = &gpu;
        rig.state.framebufferChangeFactory = &changes;
        rig.writer(scene_rig::recordBase + worldOffset).matrix(world);
        // Three calls: each changes the primitive colour, the second also
        // culls front faces instead of back faces.
        rig.writer(presetList)
            .put({f3d::segment(1, scene_rig::recordBase), dl::rdp::setColorImage(0, 2, 320, 0x100000),
                  dl::rdp::setScissor(0, 0, 0, 320 * 4, 240 * 4),
                  f3d::matrix(scene_rig::segmented(scene_rig::projectionOffset), f3d::MTX_PROJECTION | f3d::MTX_LOAD),
                  f3d::matrix(scene_rig::segmented(worldOffset), f3d::MTX_MODELVIEW | f3d::MTX_LOAD),
                  f3d::viewport(scene_rig::segmented(scene_rig::viewportOffset)), dl::rdp::setCombine(mux),
                  dl::rdp::setOtherModes(otherModeH, otherModeL), dl::rdp::setEnvColor(0x00000000),
                  f3d::vertex(3, 0, scene_rig::segmented(scene_rig::verticesA)),
                  f3d::geometryMode(scene_rig::cullBoth, scene_rig::cullBack), dl::rdp::setPrimColor(0, 0, primColors[0]),
                  f3d::tri1(0, 1, 2), f3d::geometryMode(scene_rig::cullBoth, scene_rig::cullFront),
                  dl::rdp::setPrimColor(0, 0, primColors[1]), f3d::tri1(0, 1, 2),
                  f3d::geometryMode(scene_rig::cullBoth, scene_rig::cullBack), dl::rdp::setPrimColor(0, 0, primColors[2]),
                  f3d::tri1(0, 1, 2), f3d::endList()});
    }

    // Walks the list and ends the frame; the handed-over workload.
    const Workload& runFrame() {
        rig.identify();
        rig.walk(presetList);
        rig.state.fullSync();
        return rig.queue.workloads[rig.queue.previousWriteCursor()];
    }

    static std::vector<const GameCall*> callsOf(const Workload& w) {
        std::vector<const GameCall*> calls;
        for (std::uint32_t p = 0; p < w.fbPairCount; p++) {
            const FramebufferPair& pair = w.fbPairs[p];
            for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
                for (std::uint32_t k = 0; k < pair.projections[j].gameCallCount; k++) {
                    calls.push_back(&pair.projections[j].gameCalls[k]);
                }
            }
        }
        return calls;
    }
};

// The extra parameters every call with depth starts from.
interop::ExtraParams depthCallDefaults() {
    interop::ExtraParams p{};
    p.uvDetailScale = 1.0f;
    p.reflectionFresnelFactor = 1.0f;
    p.specularColor = {0.5f, 0.5f, 0.5f};
    p.specularExponent = 5.0f;
    p.solidAlphaMultiplier = 1.0f;
    p.shadowAlphaMultiplier = 1.0f;
    p.shadowRayBias = 1.0f;
    p.lightGroupMaskBits = 0xFFFFFFFFu;
    return p;
}

bool sameParams(const interop::ExtraParams& a, const interop::ExtraParams& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

interop::PointLight light(interop::float3 position, float radius, interop::float3 diffuse, interop::float3 specular) {
    interop::PointLight l{};
    l.position = position;
    l.direction = {0.0f, -1.0f, 0.0f};
    l.diffuseColor = diffuse;
    l.specularColor = specular;
    l.attenuationRadius = radius;
    l.pointRadius = 3.0f;
    l.groupBits = 5;
    return l;
}

TEST_F(PresetFrame, EmptyLibrariesLeaveEveryCallAtItsDefaults) {
    const Workload& w = runFrame();
    const std::vector<const GameCall*> calls = callsOf(w);
    ASSERT_EQ(calls.size(), 3u);
    ASSERT_EQ(w.drawData.extraParams.size(), 3u);
    for (std::size_t i = 0; i < 3; i++) {
        EXPECT_TRUE(sameParams(w.drawData.extraParams[i], depthCallDefaults())) << i;
        EXPECT_EQ(calls[i]->interpolationEnabled, 1) << i;
    }
    EXPECT_TRUE(w.pointLights.empty());
    // The first and third calls differ only in their primitive colour, which
    // is not part of a key.
    EXPECT_EQ(rig.state.presetDrawCalls.seenKeys.size(), 2u);
}

TEST_F(PresetFrame, AMaterialOnTheSecondCallsKey) {
    const interop::PointLight enabledLight = light({1.0f, 2.0f, 3.0f}, 100.0f, {1.0f, 0.5f, 0.25f}, {0.5f, 0.5f, 0.5f});
    const interop::PointLight disabledLight = light({-7.0f, 0.0f, 0.0f}, 10.0f, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f});
    PresetLights& lamps = rig.state.presetLights.presetMap["lamps"];
    lamps.lights["on"] = {enabledLight, true};
    lamps.lights["off"] = {disabledLight, false};

    PresetMaterial& material = rig.state.presetMaterials.presetMap["shiny"];
    material.description.solidAlphaMultiplier = 0.25f;
    material.description.depthDecalBias = 0.5f;
    // Fields outside the override set are not applied.
    material.description.roughnessFactor = 9.0f;
    material.description.specularColor = {9.0f, 9.0f, 9.0f};
    enabledAttributes(material.description) = (1u << 9) | (1u << 18);
    material.lightPresetName = "lamps";
    material.lightScale = 2.0f;
    material.lightPrimColorTint = 1.0f;
    material.interpolationEnabled = false;

    // The second call's key, from the words this test wrote: the two words
    // of its combiner command and its culling bits.
    PresetDrawCall& preset = rig.state.presetDrawCalls.presetMap["second call"];
    preset.key.combineL = dl::rdp::setCombine(mux).w0;
    preset.key.combineH = dl::rdp::setCombine(mux).w1;
    preset.key.geometryMode = scene_rig::cullFront;
    preset.mask.attribute = (1u << 7) | (1u << 11);
    preset.mask.geometryMode = scene_rig::cullBoth;
    preset.materialPresetName = "shiny";

    const Workload& w = runFrame();
    const std::vector<const GameCall*> calls = callsOf(w);
    ASSERT_EQ(calls.size(), 3u);
    ASSERT_EQ(w.drawData.extraParams.size(), 3u);
    interop::ExtraParams expected = depthCallDefaults();
    expected.solidAlphaMultiplier = 0.25f;
    expected.depthDecalBias = 0.5f;
    EXPECT_TRUE(sameParams(w.drawData.extraParams[0], depthCallDefaults()));
    EXPECT_TRUE(sameParams(w.drawData.extraParams[1], expected));
    EXPECT_TRUE(sameParams(w.drawData.extraParams[2], depthCallDefaults()));
    EXPECT_EQ(calls[0]->interpolationEnabled, 1);
    EXPECT_EQ(calls[1]->interpolationEnabled, 0);
    EXPECT_EQ(calls[2]->interpolationEnabled, 1);

    // First the enabled light of the enabled light preset as it is, then the
    // material's copy: twice as far out, moved by the world translation,
    // twice the reach, colours times the second call's primitive colour.
    ASSERT_EQ(w.pointLights.size(), 2u);
    EXPECT_EQ(std::memcmp(&w.pointLights[0], &enabledLight, sizeof(interop::PointLight)), 0);
    const float prim[3] = {0x80 / 255.0f, 0xFF / 255.0f, 0x00 / 255.0f};
    interop::PointLight placed = enabledLight;
    placed.position = {1.0f * 2.0f + 30.0f, 2.0f * 2.0f - 12.0f, 3.0f * 2.0f - 250.0f};
    placed.attenuationRadius = 200.0f;
    placed.diffuseColor = {1.0f * prim[0], 0.5f * prim[1], 0.25f * prim[2]};
    placed.specularColor = {0.5f * prim[0], 0.5f * prim[1], 0.5f * prim[2]};
    const interop::PointLight& got = w.pointLights[1];
    EXPECT_NEAR(got.position.x, placed.position.x, 1e-3f);
    EXPECT_NEAR(got.position.y, placed.position.y, 1e-3f);
    EXPECT_NEAR(got.position.z, placed.position.z, 1e-3f);
    EXPECT_FLOAT_EQ(got.attenuationRadius, placed.attenuationRadius);
    EXPECT_FLOAT_EQ(got.diffuseColor.x, placed.diffuseColor.x);
    EXPECT_FLOAT_EQ(got.diffuseColor.y, placed.diffuseColor.y);
    EXPECT_FLOAT_EQ(got.diffuseColor.z, placed.diffuseColor.z);
    EXPECT_FLOAT_EQ(got.specularColor.x, placed.specularColor.x);
    EXPECT_FLOAT_EQ(got.specularColor.z, placed.specularColor.z);
    EXPECT_EQ(got.pointRadius, placed.pointRadius);
    EXPECT_EQ(got.direction.y, placed.direction.y);
    EXPECT_EQ(got.groupBits, placed.groupBits);
}

}  // namespace
