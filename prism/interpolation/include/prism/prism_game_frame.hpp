// One game frame as the interpolator sees it: the workload slots it is made
// of, their projections grouped into scenes, and the maps that tie every
// transform, RDP tile and look-at of the frame to its counterpart in the
// previous game frame. The render thread owns two of them and alternates.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "prism/hlslpp.hpp"
#include "prism/prism_flat_multimap.hpp"
#include "prism/prism_preset_scene.hpp"
#include "prism/prism_projection.hpp"
#include "prism/prism_rigid_body.hpp"
#include "prism/prism_workload.hpp"

namespace Prism {

class BufferUploader;
class RenderWorker;
class WorkloadQueue;

struct GameIndices {
    struct Projection {
        std::uint32_t workloadIndex = 0;
        std::uint32_t framebufferPairIndex = 0;
        std::uint32_t projectionIndex = 0;
    };

    struct FramebufferPair {
        std::uint32_t workloadIndex = 0;
        std::uint32_t framebufferPairIndex = 0;
    };
};

// Projections of one type that share a compatible framebuffer pair and the
// same view and projection transforms; the first one stands for the scene.
struct GameScene {
    std::vector<GameIndices::Projection> projections;
};

struct GameFrameMap {
    struct ViewProjectionMap {
        RigidBody rigidBody;
        std::uint32_t prevTransformIndex = 0;
        bool matched = false;
    };

    struct TransformMap {
        RigidBody rigidBody;
        std::uint32_t prevTransformIndex = 0;
        bool matched = false;
    };

    // The four floats are uls, ult, lrs, lrt, in quarter texels.
    struct TileMap {
        hlslpp::float4 delta;
        hlslpp::float4 prevCoords;
        bool matched = false;
    };

    struct LookAtMap {
        hlslpp::float4 deltaX;
        hlslpp::float4 deltaY;
        bool matched = false;
    };

    struct WorkloadMap {
        std::vector<ViewProjectionMap> viewProjections;
        std::vector<TransformMap> transforms;
        std::vector<TileMap> tiles;
        std::vector<LookAtMap> lookAts;
        std::vector<bool> prevTransformsUsed;
        std::vector<bool> prevTilesUsed;
        std::vector<bool> prevLookAtsUsed;
        std::uint32_t prevWorkloadIndex = 0;
        bool mapped = false;
        // Set by the transform processor once it has filled the workload's
        // interpolated world transforms from this map, at worldLerpWeight;
        // cleared whenever the map is made again.
        bool worldLerped = false;
        float worldLerpWeight = 0.0f;
    };

    std::vector<WorkloadMap> workloads;
};

// The value stored per draw call in a call-hash map: bits 0-9 the position of
// the call's projection in its scene, bits 10-29 the call's index in that
// projection, then three flags gathered from the call's transform groups.
struct GameCallMap {
    static constexpr std::uint32_t projectionIndexLimit = 1u << 10;
    static constexpr std::uint32_t callIndexLimit = 1u << 20;

    std::uint64_t value = 0;

    // Whether a call at these positions can be named by the two fields; a call
    // that cannot is left out of the map and stays unmatched.
    static bool fits(std::uint32_t projectionIndex, std::uint32_t callIndex) {
        return projectionIndex < projectionIndexLimit && callIndex < callIndexLimit;
    }
    static GameCallMap make(std::uint32_t projectionIndex, std::uint32_t callIndex, bool orderedTransforms,
                            bool tileInterpolation, bool tileHashCheck);

    std::uint32_t projectionIndex() const { return std::uint32_t(value & 0x3FF); }
    std::uint32_t callIndex() const { return std::uint32_t((value >> 10) & 0xFFFFF); }
    // Some transform of the call is matched automatically, or explicitly with
    // ORDER 1.
    bool orderedTransforms() const { return ((value >> 30) & 1) != 0; }
    // Some transform of the call has TILE not 0.
    bool tileInterpolation() const { return ((value >> 31) & 1) != 0; }
    // Some transform of the call has TILE 2.
    bool tileHashCheck() const { return ((value >> 32) & 1) != 0; }
};

using CallHashMap = FlatMultimap<std::uint64_t, GameCallMap>;

// Which velocity arrays of a workload matching rewrote.
struct ModifiedBuffers {
    bool positionVelocities = false;
    bool texcoordVelocities = false;

    bool any() const { return positionVelocities || texcoordVelocities; }
};

struct MatchCandidate {
    std::uint32_t currentIndex = 0;
    std::uint32_t previousIndex = 0;
    // Lower is better.
    float score = 0.0f;
};

bool operator<(const MatchCandidate& a, const MatchCandidate& b);

// How far a transform of the previous frame lies from one of this frame.
struct TransformMatch {
    float screenDistance = 0.0f;
    float worldDistance = 0.0f;
    float rotationDifference = 0.0f;
    // False when the handedness changed; the three values are then FLT_MAX.
    bool valid = false;
};

// Compares a world transform with a previous one, both seen through their
// frame's view-projection; body, when given, predicts the previous
// translation by its last linear velocity.
TransformMatch computeTransformMatch(const hlslpp::float4x4& world, const hlslpp::float4x4& viewProj,
                                     const hlslpp::float4x4& prevWorld, const hlslpp::float4x4& prevViewProj,
                                     const RigidBody* body);

class GameFrame {
public:
    GameFrameMap frameMap;
    std::vector<GameScene> perspectiveScenes;
    std::vector<GameScene> orthographicScenes;
    // Slots of the workload ring that make up the frame.
    std::vector<std::uint32_t> workloads;
    // The frame's scene lighting and tone mapping; every set resets it to
    // the defaults.
    PresetScene presetScene;
    bool matched = false;

    // Rebuilds the frame from the given slots: scenes, point lights of the
    // perspective projections, four empty workload maps, the default scene.
    void set(WorkloadQueue& queue, const std::uint32_t* indices, std::uint32_t count);
    static bool isSceneCompatible(const WorkloadQueue& queue, const GameScene& scene,
                                  const GameIndices::Projection& projection);
    static bool areFramebufferPairsCompatible(const WorkloadQueue& queue, const GameIndices::FramebufferPair& a,
                                              const GameIndices::FramebufferPair& b);
    // Adds one entry per call of the projection.
    void buildCallHashMap(std::uint32_t projectionIndex, const Workload& workload, const Projection& projection,
                          CallHashMap& map) const;
    // XXH3-64 of the call's combiner, other mode, geometry mode, triangle
    // count and the transform-id hash, 28 little-endian bytes.
    std::uint64_t hashFromCall(const GameCall& call, std::uint32_t transformIdHash) const;
    // Explicit ids with ORDER 0 into idMap, id-0 transforms into
    // zeroIdTransforms; both are cleared first.
    void buildTransformIdMap(const Workload& workload, FlatMultimap<std::uint32_t, std::uint32_t>& idMap,
                             std::vector<std::uint32_t>& zeroIdTransforms) const;
    bool isDebuggerCameraEnabled(const WorkloadQueue& queue) const;

    // Pairs this frame against the previous one and fills frameMap. The
    // velocity arrays it rewrote are submitted to the uploader, into the
    // workloads' velocity buffer pairs; matchUploaded tells whether they were.
    // Without an uploader matching alone runs and nothing is submitted.
    void match(RenderWorker* worker, WorkloadQueue& queue, const GameFrame& previous, BufferUploader* uploader,
               bool& matchUploaded, bool& tilesChanged, bool& lookAtsMatched);
    void matchScene(WorkloadQueue& queue, const GameFrame& previous, const GameScene& scene,
                    const GameScene& prevScene, std::span<ModifiedBuffers, 4> modified, bool& tilesChanged,
                    bool& lookAtsMatched);
    static void matchTransform(Workload& current, const Workload& previous, GameFrameMap::WorkloadMap& map,
                               const GameFrameMap::WorkloadMap* prevMap, std::uint32_t currentIndex,
                               std::uint32_t previousIndex, ModifiedBuffers& mods);
private:
    // Scenes of earlier frames, kept with their storage.
    std::vector<GameScene> spareScenes;
};

}  // namespace Prism
