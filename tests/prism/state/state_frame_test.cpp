// One frame of draws on a State that was never set up, compared field by field
// with what the test computes from the frame's own inputs.
#include <gtest/gtest.h>

#include <vector>

#include "scene_driver.hpp"

namespace {

using Prism::DrawAttribute;
using Prism::FixedRect;
using Prism::FramebufferPair;
using Prism::Projection;
namespace fx = scene::fixture;

// An attribute's enumerator is its bit position in the status mask.
std::uint32_t bit(DrawAttribute a) { return 1u << std::uint32_t(a); }

// The word is laid out as red, green, blue, alpha from the top byte down. 0xFF800000, for example,
// gives (1, 128 / 255, 0, 0).
hlslpp::float4 color(std::uint32_t rgba) {
    return {float(rgba >> 24) / 255.0f, float((rgba >> 16) & 0xFF) / 255.0f, float((rgba >> 8) & 0xFF) / 255.0f,
            float(rgba & 0xFF) / 255.0f};
}

// The whole frame is drawn in the constructor, so each test begins with finished pairs and only
// reads them. The RSP fields and the display list position are set before the run because draw
// calls and pairs copy them while the frame is built; set afterwards, they wouldn't show.
struct FixtureFrame : ::testing::Test {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(0x1000, 0);
    std::uint32_t mi = 0;
    Prism::WorkloadQueue queue;
    Prism::State state{rdram.data(), &mi, {}};

    FixtureFrame() {
        state.ext.workloadQueue = &queue;
        state.rsp->noN = true;
        state.rsp->cullBothMask = 0x3000;
        state.rsp->smoothShadingFlag = 0x200;
        state.displayListAddress = 0x80000;
        state.displayListCounter = 1;
        fx::run(state);
    }
    // The frame isn't ended with a full synchronisation, so the write slot is still the workload
    // that was just drawn.
    Prism::Workload& w() { return queue.writeSlot(); }
};

TEST_F(FixtureFrame, Pairs) {
    ASSERT_EQ(w().fbPairCount, 2u);
    EXPECT_EQ(w().fbPairSubmitted, 2u);
    const FramebufferPair& clear = w().fbPairs[0];
    const FramebufferPair& scene = w().fbPairs[1];
    EXPECT_EQ(clear.colorAddress, fx::clearAddress);
    EXPECT_EQ(clear.colorSiz, 2);
    EXPECT_EQ(clear.colorWidth, fx::width);
    EXPECT_EQ(clear.depthAddress, fx::firstDepth);
    EXPECT_EQ(scene.colorAddress, fx::sceneColor);
    // The scene's depth image is the address the first pair used as its colour image. This match
    // is what earns the first pair its depth clear mark below.
    EXPECT_EQ(scene.depthAddress, fx::clearAddress);
    EXPECT_EQ(clear.flushReason, FramebufferPair::FlushReason::ColorImageChanged);
    EXPECT_EQ(scene.flushReason, FramebufferPair::FlushReason::ProcessDisplayListsEnd);
    EXPECT_FALSE(clear.depthRead || clear.depthWrite);
    EXPECT_TRUE(scene.depthRead && scene.depthWrite);
    EXPECT_TRUE(clear.fillRectsOnly);
    EXPECT_FALSE(scene.fillRectsOnly);
    // The clear pair filled the scene pair's 16-bit depth image.
    EXPECT_EQ(clear.flags & 1, 1);
    EXPECT_EQ(scene.flags & 1, 0);
    // The counters are indexed by bits 6 and 7 of the high mode word and count calls. Three
    // triangles and one rectangle make 3 + 1 = 4, the scene's call count.
    EXPECT_EQ(clear.ditherPatterns[(fx::fillMode >> 6) & 3], 1u);
    EXPECT_EQ(scene.ditherPatterns[(fx::triangleModeH >> 6) & 3], 3u);
    EXPECT_EQ(scene.ditherPatterns[(fx::rectModeH >> 6) & 3], 1u);
    EXPECT_EQ(clear.gameCallCount, 1u);
    EXPECT_EQ(scene.gameCallCount, 4u);

    // Drawn areas: the fill covers whole pixels; each draw is cut to the scissor.
    EXPECT_EQ(clear.drawColorRect, FixedRect(0, 0, 1279, 959));
    EXPECT_TRUE(clear.drawDepthRect.isNull());
    // Both areas start as null rectangles, which a first merge replaces. The triangles use depth
    // and enter both areas; the textured rectangle enters the colour area alone, so the two must
    // not be derived from one another.
    FixedRect color, depth;
    for (const FixedRect& r : fx::triangleRects) {
        color.merge(fx::scissor.intersection(r));
        depth.merge(fx::scissor.intersection(r));
    }
    color.merge(fx::textureRect);
    EXPECT_EQ(scene.drawColorRect, color);
    EXPECT_EQ(scene.drawDepthRect, depth);
    EXPECT_EQ(scene.scissorRect, fx::scissor);
    EXPECT_EQ(clear.displayListAddress, 0x80000u);
    EXPECT_EQ(scene.displayListCounter, 1u);
    EXPECT_TRUE(clear.earlyPresentCandidate());
    EXPECT_TRUE(scene.earlyPresentCandidate());
}

TEST_F(FixtureFrame, ProjectionsAndCallOrder) {
    const FramebufferPair& scene = w().fbPairs[1];
    // A new projection starts when the type or the transform changes. The two perspective
    // triangles share both and so sit in one projection, which gives three projections for four
    // calls.
    ASSERT_EQ(scene.projectionCount, 3u);
    EXPECT_EQ(scene.projections[0].type, Projection::Type::Orthographic);
    EXPECT_EQ(scene.projections[0].transformIndex, fx::orthoIndex);
    EXPECT_EQ(scene.projections[1].type, Projection::Type::Perspective);
    EXPECT_EQ(scene.projections[1].transformIndex, fx::perspIndex);
    EXPECT_EQ(scene.projections[2].type, Projection::Type::Rectangle);
    EXPECT_EQ(scene.projections[2].transformIndex, 0u);
    EXPECT_EQ(scene.projections[0].gameCallCount, 1u);
    EXPECT_EQ(scene.projections[1].gameCallCount, 2u);
    EXPECT_EQ(scene.projections[2].gameCallCount, 1u);
    EXPECT_EQ(w().fbPairs[0].projections[0].type, Projection::Type::Rectangle);
    EXPECT_EQ(w().gameCallCount, 5u);
    // Call indices run through the whole workload and don't restart per pair or projection: the
    // fill is 0 and the scene's four calls are 1 to 4.
    EXPECT_EQ(w().fbPairs[0].projections[0].gameCalls[0].callDesc.callIndex, 0u);
    EXPECT_EQ(scene.projections[0].gameCalls[0].callDesc.callIndex, 1u);
    EXPECT_EQ(scene.projections[1].gameCalls[0].callDesc.callIndex, 2u);
    EXPECT_EQ(scene.projections[1].gameCalls[1].callDesc.callIndex, 3u);
    EXPECT_EQ(scene.projections[2].gameCalls[0].callDesc.callIndex, 4u);
    for (std::uint32_t p = 0; p < 3; p++) {
        EXPECT_EQ(scene.projections[p].scissorRect, fx::scissor) << p;
    }
}

TEST_F(FixtureFrame, CallFields) {
    const Prism::DrawCall& fill = w().fbPairs[0].projections[0].gameCalls[0].callDesc;
    EXPECT_EQ(fill.otherMode.H, fx::fillMode);
    EXPECT_EQ(fill.fillColor, fx::fillWord);
    EXPECT_EQ(fill.rect, FixedRect(0, 0, 1279, 959));
    // A rectangle counts as two triangles, and its transform range is 0 to 0 rather than the
    // 0xFFFF a pending call starts its minimum with.
    EXPECT_EQ(fill.triangleCount, 2u);
    EXPECT_EQ(fill.tileCount, 0u);
    EXPECT_EQ(fill.minTransformIndex, 0);
    EXPECT_EQ(fill.maxTransformIndex, 0);
    // Closed by the vertex load: what was set after it loaded, before the
    // lights were marked.
    EXPECT_EQ(fill.status, bit(DrawAttribute::OtherMode) | bit(DrawAttribute::Combine) |
                               bit(DrawAttribute::GeometryMode) | bit(DrawAttribute::PrimColor));

    const FramebufferPair& scene = w().fbPairs[1];
    const Prism::DrawCall* triangles[3] = {&scene.projections[0].gameCalls[0].callDesc,
                                           &scene.projections[1].gameCalls[0].callDesc,
                                           &scene.projections[1].gameCalls[1].callDesc};
    // The first two triangles share a colour and the third has its own. That change closes the
    // second call, which is why its status below holds the colour bit.
    const std::uint32_t prims[3] = {fx::firstPrim, fx::firstPrim, fx::secondPrim};
    // The last triangle call is closed by the texture rectangle, which sets
    // the pending call's texture fields first (and marks the texture).
    const std::uint32_t statuses[3] = {
        0, bit(DrawAttribute::PrimColor),
        bit(DrawAttribute::Combine) | bit(DrawAttribute::Texture) | bit(DrawAttribute::OtherMode)};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const Prism::DrawCall& call = *triangles[i];
        EXPECT_EQ(call.combine.L, fx::shadeW0);
        EXPECT_EQ(call.combine.H, fx::shadeW1);
        EXPECT_EQ(call.otherMode.L, fx::triangleModeL);
        EXPECT_EQ(call.otherMode.H, fx::triangleModeH);
        EXPECT_EQ(call.geometryMode, fx::lightingMode);
        const hlslpp::float4 prim = color(prims[i]);
        EXPECT_EQ(call.primColor.x, prim.x);
        EXPECT_EQ(call.primColor.y, prim.y);
        EXPECT_EQ(call.primColor.w, prim.w);
        EXPECT_EQ(call.fillColor, fx::fillWord);
        EXPECT_EQ(call.scissorRect, fx::scissor);
        EXPECT_EQ(call.triangleCount, 1u);
        EXPECT_EQ(call.minTransformIndex, fx::transformIndex);
        EXPECT_EQ(call.maxTransformIndex, fx::transformIndex);
        EXPECT_EQ(call.tileCount, 0u);
        EXPECT_EQ(call.loadOperationCount, 0u);
        EXPECT_EQ(call.textureOn, i == 2 ? 1 : 0);
        EXPECT_EQ(call.textureLevels, 1);
        EXPECT_EQ(call.NoN, 1);
        EXPECT_EQ(call.cullBothMask, 0x3000u);
        EXPECT_EQ(call.shadingSmoothMask, 0x200u);
        EXPECT_EQ(call.status, statuses[i]);
    }

    const Prism::DrawCall& rect = scene.projections[2].gameCalls[0].callDesc;
    EXPECT_EQ(rect.rect, fx::textureRect);
    // The steps are fixed point with ten fraction bits: 1024 is 1.0, one texel per pixel.
    EXPECT_EQ(rect.rectDsdx, 1024);
    EXPECT_EQ(rect.rectDtdy, 1024);
    EXPECT_EQ(rect.combine.L, fx::textureW0);
    EXPECT_EQ(rect.otherMode.H, fx::rectModeH);
    EXPECT_EQ(rect.textureOn, 1);
    EXPECT_EQ(rect.textureTile, 0);
    EXPECT_EQ(rect.textureLevels, 1);
    EXPECT_EQ(rect.tileIndex, 0u);
    EXPECT_EQ(rect.tileCount, 1u);
    // A call refers to its loads as a start and a count in the workload's shared list. The
    // rectangle owns the only load, at position 0.
    EXPECT_EQ(rect.loadOperationStart, 0u);
    EXPECT_EQ(rect.loadOperationCount, 1u);
    EXPECT_EQ(rect.triangleCount, 2u);
    EXPECT_EQ(rect.primColor.y, color(fx::secondPrim).y);

    // The pending call keeps its state, with the per-call counters cleared.
    EXPECT_EQ(state.drawCall.triangleCount, 0u);
    EXPECT_EQ(state.drawCall.rectDsdx, 0);
    EXPECT_EQ(state.drawCall.loadOperationCount, 0u);
    // Back at the neutral start for a minimum; a kept index would widen the range of the next
    // call.
    EXPECT_EQ(state.drawCall.minTransformIndex, 0xFFFF);
    EXPECT_EQ(state.drawCall.combine.L, fx::textureW0);
}

TEST_F(FixtureFrame, TilesLoadsAndArrays) {
    const Prism::DrawData& data = w().drawData;
    ASSERT_EQ(data.callTiles.size(), 1u);
    ASSERT_EQ(data.rdpTiles.size(), 1u);
    const Prism::LoadTile t = fx::renderTile();
    const Prism::DrawCallTile& callTile = data.callTiles[0];
    EXPECT_TRUE(callTile.valid);
    EXPECT_EQ(callTile.loadTile, t);
    // A mask is an exponent: a mask of 5 repeats after 1 << 5 = 32 texels, and that is the size
    // sampled.
    EXPECT_EQ(callTile.sampleWidth, 1 << t.masks);
    EXPECT_EQ(callTile.sampleHeight, 1 << t.maskt);
    // The line field counts 64-bit words. A texel has 4 << siz bits, so a word holds 16 >> siz
    // texels; at siz 2 a line of 8 is 8 << 2 = 32 texels. The stride further down is the same
    // length in bytes, eight to the word.
    EXPECT_EQ(callTile.lineWidth, t.line << (4 - t.siz));
    EXPECT_FALSE(callTile.tmemOverflow);
    EXPECT_EQ(callTile.tmemHashOrID, 0u);
    const interop::RDPTile& rdpTile = data.rdpTiles[0];
    EXPECT_EQ(rdpTile.stride, t.line * 8);
    EXPECT_EQ(rdpTile.address, t.tmem * 8);
    EXPECT_EQ(rdpTile.masks, 1 << t.masks);
    EXPECT_EQ(rdpTile.maskt, 1 << t.maskt);
    EXPECT_EQ(rdpTile.lrs, float(t.lrs));
    EXPECT_EQ(rdpTile.cms, 2);
    // Both axes clamp at exactly their mask: native sampler clamp/clamp.
    EXPECT_EQ(rdpTile.nativeSampler, 1u + 3u * 2u + 2u);

    ASSERT_EQ(data.loadOperations.size(), 1u);
    EXPECT_EQ(data.loadOperations[0].type, Prism::LoadOperation::Type::Block);
    EXPECT_EQ(data.loadOperations[0].texture.address, fx::textureAddress);
    EXPECT_EQ(w().drawRange(Prism::DrawDataRange::LoadOperations).end, 1u);

    // Three triangles of three vertices each. Rectangles add no face indices; their vertices go to
    // the separate arrays checked next.
    EXPECT_EQ(data.faceIndices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // Two rectangles: a unit quad each.
    ASSERT_EQ(data.triPositions.size(), 48u);
    EXPECT_EQ(data.triColors.size(), 48u);
    ASSERT_EQ(data.triTexcoords.size(), 24u);
    // 32 pixels at one texel per pixel: s and t run from 0 to 32 texels.
    EXPECT_EQ(data.triTexcoords[12 + 2], 32.0f);
    EXPECT_EQ(data.triTexcoords[12 + 5], 32.0f);
}

TEST_F(FixtureFrame, LightsPerProjectionAndTheEstimatedSun) {
    const FramebufferPair& scene = w().fbPairs[1];
    // Each closed call feeds the lights it was drawn with into its projection:
    // two of one direction with colours (1, 0, 0) and (0, 1, 0), weight 1 each,
    // then the ambient light.
    const std::uint32_t callsPerProjection[3] = {1, 2, 1};
    for (int p = 0; p < 3; p++) {
        SCOPED_TRACE(p);
        const Prism::LightManager& lights = scene.projections[p].lightManager;
        const float calls = float(callsPerProjection[p]);
        // Two lights of the same direction are merged into one entry whose sums grow, so the list
        // stays at one light however many calls feed it.
        ASSERT_EQ(lights.dirLights.size(), 1u);
        EXPECT_EQ(lights.dirLights[0].direction.y, 1.0f);
        EXPECT_EQ(lights.dirLights[0].direction.x, 0.0f);
        EXPECT_FLOAT_EQ(lights.dirLights[0].colorSum.x, calls);
        EXPECT_FLOAT_EQ(lights.dirLights[0].colorSum.y, calls);
        EXPECT_FLOAT_EQ(lights.dirLights[0].colorSum.z, 0.0f);
        // Two lights of weight 1 per call: the middle projection, with two calls, reaches 4.
        EXPECT_FLOAT_EQ(lights.dirLights[0].weightSum, 2.0f * calls);
        EXPECT_EQ(lights.ambientCount, callsPerProjection[p]);
        EXPECT_FLOAT_EQ(lights.ambientSum.x, 0.2f * calls);
        const interop::PointLight sun =
            lights.estimatedSunLight(state.sunEstimation.intensity, state.sunEstimation.distance);
        // The colour sum is divided by the weight sum, which cancels the number of calls: 1 / 2 =
        // 0.5, times the intensity of 1.5. The position is the direction times the distance, 1 *
        // 25000 on the y axis.
        EXPECT_FLOAT_EQ(sun.diffuseColor.x, 0.5f * 1.5f);
        EXPECT_FLOAT_EQ(sun.diffuseColor.y, 0.5f * 1.5f);
        EXPECT_FLOAT_EQ(sun.diffuseColor.z, 0.0f);
        EXPECT_FLOAT_EQ(sun.position.y, 25000.0f);
    }
    // Calls closed before any light was loaded feed nothing.
    EXPECT_TRUE(w().fbPairs[0].projections[0].lightManager.dirLights.empty());
    EXPECT_EQ(w().fbPairs[0].projections[0].lightManager.ambientCount, 0u);
}

// A pending call with one triangle in a fresh projection of the current pair.
struct OneCall : FixtureFrame {
    scene::Driver d{state};
    // Adds two triangles with the same settings to the pending call, so a single use puts six face
    // indices into it.
    void drawOne() {
        d.triangle(0, 0, 0, Projection::Type::Perspective, FixedRect(0, 0, 4, 4));
        d.triangle(0, 0, 0, Projection::Type::Perspective, FixedRect(0, 0, 4, 4));
    }
    // Lights reach a projection when a call is closed, so a flush has to come before this. It
    // looks at the last projection of the current pair.
    const Prism::LightManager& lastLights() {
        const FramebufferPair& pair = w().currentFramebufferPair();
        return pair.projections[pair.projectionCount - 1].lightManager;
    }
};

TEST_F(OneCall, ALightCountAboveSevenFeedsSevenLightsAndRecordSevenAsAmbient) {
    for (int i = 0; i < 8; i++) {
        // Each record carries its own number: the first byte is red, 10 to 80, and the ninth is
        // the x direction, 0 to 7. A light taken from the wrong record is therefore easy to
        // recognise.
        std::uint8_t record[16] = {std::uint8_t(10 * (i + 1)), 0, 0, 0, 0, 0, 0, 0, std::uint8_t(i), 0, 0, 0, 0, 0,
                                   0, 0};
        d.light(i, record);
    }
    // The count of 255 is cut to seven directional lights, and the record after them, number 7,
    // supplies the ambient colour: 10 * 8 = 80. Without the limit the loop would run past the
    // eight records.
    d.vertexLoad(255);
    d.projection(9, Projection::Type::Perspective);
    drawOne();
    state.flush();
    const Prism::LightManager& lights = lastLights();
    ASSERT_EQ(lights.dirLights.size(), 7u);
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(lights.dirLights[std::size_t(i)].direction.x, float(i) / 127.0f);
    }
    EXPECT_EQ(lights.ambientCount, 1u);
    EXPECT_FLOAT_EQ(lights.ambientSum.x, 80.0f / 255.0f);
}

TEST_F(OneCall, PointLightsAreLeftOutOnlyWithPositionalLighting) {
    const std::uint8_t point[16] = {255, 255, 255, 4, 255, 255, 255, 0, 0, 0, 127, 0, 0, 0, 0, 0};
    d.light(0, point);
    d.vertexLoad(1);
    // All four combinations are tried, and the light is dropped only when both switches are on. In
    // the other three it is fed as a directional light from its direction bytes.
    for (const bool positional : {false, true}) {
        for (const bool microcodeLights : {false, true}) {
            SCOPED_TRACE(testing::Message() << positional << microcodeLights);
            state.rsp->pointLighting = microcodeLights;
            // Both values have the lighting bit 0x00020000; the positional case adds 0x00400000.
            d.geometryMode(positional ? 0x00420000u : 0x00020000u);
            // Opens a new projection in each round. Without it the light fed in the earlier rounds
            // would still be there in the last one, which expects none.
            d.projection(9, Projection::Type::Perspective);
            drawOne();
            state.flush();
            EXPECT_EQ(lastLights().dirLights.size(), positional && microcodeLights ? 0u : 1u);
        }
    }
}

TEST_F(OneCall, VertexTestZGroupsCountTheirFaceIndices) {
    d.projection(9, Projection::Type::Perspective);
    // Mode 1 opens a group. The field is written directly, so the attribute must be marked by
    // hand, or the pending call would not be closed at the change.
    state.rsp->vertexTestZMode = 1;
    state.updateDrawStatusAttribute(DrawAttribute::Extended);
    drawOne();  // starts the group: counts nothing itself
    // Returning to mode 0 leaves the group open; it stays active until mode 2 ends it.
    state.rsp->vertexTestZMode = 0;
    state.updateDrawStatusAttribute(DrawAttribute::Extended);
    drawOne();
    drawOne();  // two triangles more in the same call
    state.flush();
    EXPECT_EQ(state.extended.vertexTestZActive, 1);
    // Two uses of drawOne with two triangles each make four triangles of three indices: 12.
    EXPECT_EQ(w().vertexTestZIndexCount, 3u * 4u);
    state.rsp->vertexTestZMode = 2;
    state.updateDrawStatusAttribute(DrawAttribute::Extended);
    drawOne();
    state.flush();
    EXPECT_EQ(state.extended.vertexTestZActive, 0);
    // Still 12, so the triangles drawn after mode 2 weren't added to the closed group.
    EXPECT_EQ(w().vertexTestZIndexCount, 12u);
}

TEST_F(OneCall, SpriteCommandGroups) {
    d.projection(9, Projection::Type::Perspective);
    state.endSpriteCommand();  // none open: nothing
    state.startSpriteCommand(0x55);
    state.startSpriteCommand(0x55);  // the same id: nothing
    // Each rectangle becomes a call of its own, even though the three lie side by side with the
    // same settings.
    d.fillRect(0, 0, 40, 40);
    d.fillRect(40, 0, 80, 40);
    d.fillRect(80, 0, 120, 40);
    // The third rectangle is still pending here. Ending the group has to close it first, otherwise
    // the count would stop at 2.
    state.endSpriteCommand();
    state.startSpriteCommand(0x66);
    state.endSpriteCommand();  // a group without calls adds nothing
    EXPECT_EQ(state.spriteCommandId, 0u);
    ASSERT_EQ(w().spriteCommands.size(), 1u);
    const Prism::SpriteCommand& group = w().spriteCommands[0];
    const FramebufferPair& pair = w().currentFramebufferPair();
    EXPECT_EQ(group.id, 0x55u);
    EXPECT_EQ(group.callCount, 3u);
    // A group finds its calls by position: pair, projection and first call within that projection.
    // The rectangles opened a projection of their own after the perspective one, so their first
    // call is number 0.
    EXPECT_EQ(group.fbPairIndex, w().currentFramebufferPairIndex());
    EXPECT_EQ(group.projectionIndex, pair.projectionCount - 1);
    EXPECT_EQ(group.callIndex, 0u);
    EXPECT_EQ(pair.projections[group.projectionIndex].gameCalls[0].callDesc.rect, FixedRect(0, 0, 40, 40));
}

}  // namespace
