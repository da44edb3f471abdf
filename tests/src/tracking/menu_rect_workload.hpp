// Hand-filled workloads for the menu-rectangle capture and scope tests: one
// textured rectangle per call, each with its own RDP parameters, texture tile
// and six texture coordinates, as the full synchronisation lays them out.
#pragma once

#include <cstdint>

#include "prism/prism_framebuffer_pair.hpp"
#include "prism/prism_projection.hpp"
#include "prism/prism_workload.hpp"

namespace menu_rect_test {

// A projection of `type` opened in pair `pair_index`, which must exist.
inline Prism::Projection& add_projection(Prism::Workload& workload, Prism::Projection::Type type,
                                         std::size_t pair_index = 0) {
    Prism::FramebufferPair& pair = workload.fbPairs[pair_index];
    pair.projections.emplace_back();
    pair.projectionCount = std::uint32_t(pair.projections.size());
    pair.projections.back().type = type;
    return pair.projections.back();
}

// A 16 x 16 texel rectangle tagged `element` drawn at pixel x, y = 40, with
// prim colour (255, 255, 255, alpha); `s` shifts its texture coordinates
// (another frame of an animated sprite).
inline Prism::GameCall& add_rectangle(Prism::Workload& workload, Prism::Projection& projection,
                                      std::uint32_t element, std::int32_t x = 40, float alpha = 64.0f,
                                      float s = 0.0f) {
    Prism::DrawData& data = workload.drawData;
    Prism::GameCall game{};
    Prism::DrawCall& c = game.callDesc;
    c.menuElementId = element;
    c.callIndex = std::uint32_t(data.rdpParams.size());
    c.triangleCount = 2;
    c.rect = Prism::FixedRect(x * 4, 160, (x + 16) * 4, 224);
    c.otherMode = {0x0C192078u, 0xEF002C00u};
    c.combine = {0xFFFFFFFFu, 0xFC121824u};
    c.scissorRect = Prism::FixedRect(0, 0, 1280, 960);
    c.tileIndex = std::uint32_t(data.callTiles.size());
    c.tileCount = 1;
    c.textureOn = 1;
    game.rdpVertexStart = std::uint32_t(data.triTexcoords.size() / 2);

    interop::RDPParams params{};
    params.primColor = {255, 255, 255, alpha};
    params.envColor = {0, 0, 0, 255};
    params.fogColor = {1, 2, 3, 4};
    data.rdpParams.push_back(params);
    Prism::DrawCallTile tile;
    tile.valid = true;
    tile.tmemHashOrID = 0xABCDEF0123456789ull;
    tile.sampleWidth = 16;
    tile.sampleHeight = 16;
    tile.lineWidth = 16;
    data.callTiles.push_back(tile);
    interop::RDPTile rdp{};
    rdp.siz = 2;
    rdp.lrs = 60;
    rdp.lrt = 60;
    data.rdpTiles.push_back(rdp);
    for (const float v : {0.0f, 0.0f, 16.0f, 0.0f, 0.0f, 16.0f, 16.0f, 0.0f, 16.0f, 16.0f, 0.0f, 16.0f}) {
        data.triTexcoords.push_back(v + s);
    }
    projection.gameCalls.push_back(game);
    projection.gameCallCount = std::uint32_t(projection.gameCalls.size());
    return projection.gameCalls.back();
}

// Empties a workload and gives it one 320-pixel-wide 16-bit colour image.
inline void start_workload(Prism::Workload& workload, std::uint64_t id) {
    workload.fbPairs.clear();
    workload.drawData.rdpParams.clear();
    workload.drawData.callTiles.clear();
    workload.drawData.rdpTiles.clear();
    workload.drawData.triTexcoords.clear();
    workload.id = id;
    workload.fbPairs.resize(1);
    workload.fbPairCount = 1;
    Prism::FramebufferPair& pair = workload.fbPairs[0];
    pair.colorAddress = 0x100000;
    pair.colorSiz = 2;
    pair.colorWidth = 320;
}

}  // namespace menu_rect_test
