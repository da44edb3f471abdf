// Pieces of hand-built workloads shared by the framebuffer renderer's tests
// and benchmarks: calls over the whole native picture, their descriptions,
// and textured rectangles of one cached sprite.
#pragma once

#include <cstdint>
#include <cstring>

#include "prism/interop.hpp"
#include "prism/prism_workload.hpp"

namespace fbr_test {

// Appends one call to the projection, scissored to a native picture of
// `width` × `height`, with zeroed RDP parameters.
inline Prism::GameCall& appendCall(Prism::Workload& w, Prism::Projection& projection, std::uint32_t width,
                                   std::uint32_t height) {
    Prism::GameCall& call = Prism::growCountedVector(projection.gameCalls, projection.gameCallCount);
    call = Prism::GameCall();
    call.callDesc.callIndex = w.gameCallCount++;
    call.callDesc.scissorRect = Prism::FixedRect(0, 0, std::int32_t(width) * 4, std::int32_t(height) * 4);
    w.drawData.rdpParams.emplace_back();
    std::memset(&w.drawData.rdpParams.back(), 0, sizeof(interop::RDPParams));
    return call;
}

// Gives the call its combiner and other-mode words and the shader flags.
inline void describeCall(Prism::Workload& w, Prism::GameCall& call, std::uint32_t ccL, std::uint32_t ccH,
                         std::uint32_t omL, std::uint32_t omH, std::uint32_t flags) {
    call.callDesc.combine = {ccL, ccH};
    call.callDesc.otherMode = {omL, omH};
    call.shaderDesc = {ccL, ccH, omL, omH, flags};
    w.drawData.renderParams.push_back({ccL, ccH, omL, omH, flags});
}

// Makes the call a 1:1 textured rectangle of a `size` × `size` sprite over
// `rect`: two triangles of six vertices from `vertex` on, in clip space with
// texel-centred coordinates and the given shade, reading tile `tileIndex`.
inline void appendSpriteRectangle(Prism::Workload& w, Prism::GameCall& call, const Prism::FixedRect& rect,
                                  std::uint32_t size, std::uint32_t tileIndex, std::uint32_t vertex,
                                  const float (&shade)[4]) {
    call.callDesc.rect = rect;
    call.callDesc.rectDsdx = 1024;
    call.callDesc.rectDtdy = 1024;
    call.callDesc.triangleCount = 2;
    call.callDesc.tileIndex = tileIndex;
    call.callDesc.tileCount = 1;
    call.rdpVertexStart = vertex;
    constexpr float quad[12] = {-1, 1, 1, 1, -1, -1, 1, -1, 1, 1, -1, -1};
    const float extent = float(size);
    for (int v = 0; v < 6; v++) {
        const float x = quad[v * 2], y = quad[v * 2 + 1];
        w.drawData.triPositions.insert(w.drawData.triPositions.end(), {x, y, 0.0f, 1.0f});
        w.drawData.triTexcoords.insert(w.drawData.triTexcoords.end(),
                                       {(x + 1.0f) * 0.5f * extent - 0.5f, (1.0f - y) * 0.5f * extent - 0.5f});
        w.drawData.triColors.insert(w.drawData.triColors.end(), {shade[0], shade[1], shade[2], shade[3]});
    }
}

// Appends the RGBA32 tile of a `size` × `size` sprite cached under `hash`.
inline void appendSpriteTile(Prism::Workload& w, std::uint32_t size, std::uint64_t hash) {
    interop::RDPTile tile = {};
    tile.siz = 2;
    tile.shifts = 1.0f;
    tile.shiftt = 1.0f;
    tile.lrs = float((size - 1) * 4);
    tile.lrt = float((size - 1) * 4);
    w.drawData.rdpTiles.push_back(tile);
    w.drawData.gpuTiles.push_back({});
    Prism::DrawCallTile callTile;
    callTile.tmemHashOrID = hash;
    callTile.sampleWidth = size;
    callTile.sampleHeight = size;
    callTile.valid = true;
    w.drawData.callTiles.push_back(callTile);
}

} // namespace fbr_test
