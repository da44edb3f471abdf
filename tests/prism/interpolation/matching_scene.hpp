// A game frame of many moving objects for the steady-state allocation test and
// the matching benchmark: world transforms paired half by explicit id and half
// through draw calls (in groups of four identical calls, so the score pass
// chooses), scrolling tiles and turning look-ats, each frame a little further
// on than the one before.
#pragma once

#include <cstdint>

#include "game_frame_builder.hpp"

namespace game_frame_test {

struct MatchingSceneSize {
    std::uint32_t transforms = 500;
    std::uint32_t tiles = 200;
    std::uint32_t lookAts = 50;
};

inline void buildMatchingScene(Prism::WorkloadQueue& queue, std::uint32_t slot, const MatchingSceneSize& size,
                               std::uint32_t frame) {
    WorkloadBuilder b(queue, slot);
    const float t = float(frame);
    b.addProjection(Prism::Projection::Type::Perspective, translation(0.1f * t, 0, 0), perspective());
    for (std::uint32_t l = 0; l < size.lookAts; l++) {
        b.addLookAt(hlslpp::float3(1.0f, 0.01f * t, 0.0f), hlslpp::float3(0.0f, 1.0f, 0.01f * float(l)));
    }
    std::uint32_t tile = 0;
    for (std::uint32_t i = 0; i < size.transforms; i++) {
        const bool explicitId = (i % 2) == 0;
        Prism::TransformGroup g = explicitId ? group(1000 + i, 0) : group(automaticId, 1, 1);
        g.positionInterpolation = 2;
        g.vertexInterpolation = (i % 8) == 1 ? 1 : 0;
        g.texcoordInterpolation = (i % 8) == 3 ? 1 : 0;
        hlslpp::float4x4 world = translation(float(i % 50) * 4.0f + 0.5f * t, float(i / 50) * 4.0f, -20.0f);
        world[0][0] = 1.0f + 0.001f * t;
        const std::uint32_t index = b.addWorld(world, g);
        const std::uint16_t lookAt =
            size.lookAts > 0 && (i % 4) == 1 ? std::uint16_t(((i / 4) % size.lookAts) << 2 | 1) : 0;
        const float wobble = (i % 8) == 1 ? 0.01f * t : 0.0f;
        const float scroll = float(frame % 16);
        const std::uint32_t v = b.addVertices({0, 0, wobble, 1, 0, 0, 0, 1, 0}, {scroll, 0, scroll + 1, 0, scroll, 1},
                                              lookAt);
        if (!explicitId) {
            const std::uint32_t face = b.addFaces({v, v + 1, v + 2});
            Prism::GameCall& call = b.addCall(i / 8, std::uint16_t(index), std::uint16_t(index));
            call.faceIndicesStart = face;
            if (lookAt != 0) {
                call.callDesc.geometryMode = lightingTexgen;
            }
            if (tile < size.tiles) {
                call.callDesc.tileIndex = b.addTile(game_frame_test::tile(4.0f * scroll, 0));
                call.callDesc.tileCount = 1;
                tile++;
            }
        }
    }
}

}  // namespace game_frame_test
