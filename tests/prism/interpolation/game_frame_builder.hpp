// Hand-built workloads for the game-frame and matching tests: world and
// projection transforms with their groups, vertices, RDP tiles, look-ats and
// calls, written into the slots of a workload ring the way the renderer state
// fills them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "prism/prism_game_frame.hpp"
#include "prism/prism_workload_queue.hpp"

namespace game_frame_test {

inline constexpr std::uint32_t automaticId = 0xFFFFFFFFu;
inline constexpr std::uint32_t lightingTexgen = 0x20000 | 0x40000;

// A group with the given id and ORDER, TILE off and the other settings at
// their defaults.
inline Prism::TransformGroup group(std::uint32_t id, std::uint8_t ordering = 1, std::uint8_t tile = 0) {
    Prism::TransformGroup g;
    g.groupId = id;
    g.ordering = ordering;
    g.tileInterpolation = tile;
    return g;
}

inline hlslpp::float4x4 translation(float x, float y, float z) {
    hlslpp::float4x4 m;
    m[3] = hlslpp::float4(x, y, z, 1.0f);
    return m;
}

inline hlslpp::float4x4 perspective() {
    // Rows (a, 0, 0, 0), (0, b, 0, 0), (0, 0, c, -1), (0, 0, d, 0).
    return hlslpp::float4x4(1.5f, 0, 0, 0, 0, 2.0f, 0, 0, 0, 0, -1.0f, -1.0f, 0, 0, -0.2f, 0);
}

// One slot of the ring, filled from scratch.
class WorkloadBuilder {
public:
    WorkloadBuilder(Prism::WorkloadQueue& queue, std::uint32_t slot) : w(queue.workloads[slot]) { restart(); }

    // Empties the slot and opens its first framebuffer pair.
    void restart() {
        w.reset();
        w.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    }

    Prism::Workload& workload() { return w; }
    Prism::DrawData& data() { return w.drawData; }

    std::uint32_t addGroup(const Prism::TransformGroup& g) {
        w.drawData.transformGroups.push_back(g);
        return std::uint32_t(w.drawData.transformGroups.size() - 1);
    }

    // A world transform that owns the vertices added after it.
    std::uint32_t addWorld(const hlslpp::float4x4& m, const Prism::TransformGroup& g) {
        Prism::DrawData& d = w.drawData;
        d.worldTransforms.push_back(m);
        d.worldTransformGroupIndices.push_back(addGroup(g));
        d.worldTransformVertexStarts.push_back(std::uint32_t(d.worldIndices.size()));
        return std::uint32_t(d.worldTransforms.size() - 1);
    }

    // Vertices under the last world transform: three position floats and two
    // texture-coordinate floats each.
    std::uint32_t addVertices(std::initializer_list<float> positions, std::initializer_list<float> texcoords = {},
                              std::uint16_t lookAtEntry = 0) {
        Prism::DrawData& d = w.drawData;
        const std::uint32_t first = std::uint32_t(d.worldIndices.size());
        const std::size_t n = positions.size() / 3;
        d.positions.insert(d.positions.end(), positions);
        d.velocities.insert(d.velocities.end(), 3 * n, 0.0f);
        if (texcoords.size() == 0) {
            d.texcoords.insert(d.texcoords.end(), 2 * n, 0.0f);
        } else {
            d.texcoords.insert(d.texcoords.end(), texcoords);
        }
        d.texcoordVelocities.insert(d.texcoordVelocities.end(), 2 * n, 0.0f);
        d.worldIndices.insert(d.worldIndices.end(), n, std::uint16_t(d.worldTransforms.size() - 1));
        d.lookAtIndices.insert(d.lookAtIndices.end(), n, lookAtEntry);
        return first;
    }

    std::uint32_t addFaces(std::initializer_list<std::uint32_t> vertices) {
        Prism::DrawData& d = w.drawData;
        const std::uint32_t first = std::uint32_t(d.faceIndices.size());
        d.faceIndices.insert(d.faceIndices.end(), vertices);
        return first;
    }

    // A projection transform and a projection of the given type using it, in
    // the last framebuffer pair.
    std::uint32_t addProjection(Prism::Projection::Type type, const hlslpp::float4x4& view,
                                const hlslpp::float4x4& proj, const Prism::TransformGroup& g = group(automaticId)) {
        Prism::DrawData& d = w.drawData;
        d.viewTransforms.push_back(view);
        d.projTransforms.push_back(proj);
        d.viewProjTransforms.push_back(hlslpp::mul(view, proj));
        d.viewProjTransformGroupIndices.push_back(addGroup(g));
        const std::uint32_t transformIndex = std::uint32_t(d.viewProjTransforms.size() - 1);
        return w.currentFramebufferPair().changeProjection(transformIndex, type);
    }

    // A projection sharing an existing projection transform.
    std::uint32_t addProjectionOn(Prism::Projection::Type type, std::uint32_t transformIndex) {
        return w.currentFramebufferPair().changeProjection(transformIndex, type);
    }

    std::uint32_t addTile(const interop::RDPTile& tile, std::uint64_t hash = 0) {
        Prism::DrawData& d = w.drawData;
        d.rdpTiles.push_back(tile);
        Prism::DrawCallTile callTile;
        callTile.tmemHashOrID = hash;
        d.callTiles.push_back(callTile);
        return std::uint32_t(d.rdpTiles.size() - 1);
    }

    std::uint32_t addLookAt(const hlslpp::float3& x, const hlslpp::float3& y) {
        interop::RSPLookAt lookAt{};
        lookAt.x = {x.x, x.y, x.z};
        lookAt.y = {y.x, y.y, y.z};
        w.drawData.rspLookAts.push_back(lookAt);
        return std::uint32_t(w.drawData.rspLookAts.size() - 1);
    }

    // A call in the last projection of the last framebuffer pair.
    Prism::GameCall& addCall(std::uint32_t combinerL, std::uint16_t firstTransform, std::uint16_t lastTransform,
                             std::uint32_t triangles = 1) {
        Prism::GameCall call;
        call.callDesc.combine.L = combinerL;
        call.callDesc.combine.H = 0xFFFFFFFF;
        call.callDesc.otherMode.L = 0;
        call.callDesc.otherMode.H = 0x00080000;
        call.callDesc.minTransformIndex = firstTransform;
        call.callDesc.maxTransformIndex = lastTransform;
        call.callDesc.triangleCount = triangles;
        Prism::FramebufferPair& pair = w.currentFramebufferPair();
        pair.addGameCall(call);
        Prism::Projection& projection = pair.projections[pair.projectionCount - 1];
        return projection.gameCalls[projection.gameCallCount - 1];
    }

private:
    Prism::Workload& w;
};

inline interop::RDPTile tile(float uls, float ult, int masks = 64, int maskt = 64) {
    interop::RDPTile t{};
    t.fmt = 0;
    t.siz = 2;
    t.stride = 64;
    t.masks = masks;
    t.maskt = maskt;
    t.uls = uls;
    t.ult = ult;
    t.lrs = uls + 124.0f;
    t.lrt = ult + 124.0f;
    return t;
}

// Sets a game frame from one slot.
inline void setFrame(Prism::GameFrame& frame, Prism::WorkloadQueue& queue, std::uint32_t slot) {
    frame.set(queue, &slot, 1);
}

struct MatchFlags {
    bool uploaded = false;
    bool tilesChanged = false;
    bool lookAtsMatched = false;
};

inline MatchFlags match(Prism::GameFrame& frame, Prism::WorkloadQueue& queue, const Prism::GameFrame& previous,
                        Prism::RenderWorker* worker = nullptr, Prism::BufferUploader* uploader = nullptr) {
    MatchFlags f;
    frame.match(worker, queue, previous, uploader, f.uploaded, f.tilesChanged, f.lookAtsMatched);
    return f;
}

}  // namespace game_frame_test
