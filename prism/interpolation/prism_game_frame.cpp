/*
 * Sorts the projections of a game frame's workloads into perspective and orthographic scenes, and
 * derives the hashes and id maps that describe its calls and transforms. Call set first: it stores
 * the workload indices, fills the scenes, hands point lights to the perspective projections and
 * resets frameMap. The projection and look-at processors later read that state. The hash and id
 * helpers are const and leave the frame as it is, giving their results to the caller.
 */
#include "prism/prism_game_frame.hpp"

#include <utility>

#include <xxhash.h>

#include "prism/prism_math.hpp"
#include "prism/prism_workload_queue.hpp"
#include "prism_call_hash.hpp"

namespace Prism {

namespace {

// Transforms whose group has this id go into neither output of buildTransformIdMap.
constexpr std::uint32_t automaticGroupId = 0xFFFFFFFFu;
// Largest matrix difference, inclusive, at which two projections still share a scene.
constexpr float sceneTolerance = 1e-6f;

const Projection& projectionAt(const WorkloadQueue& queue, const GameIndices::Projection& p) {
    return queue.workloads[p.workloadIndex].fbPairs[p.framebufferPairIndex].projections[p.projectionIndex];
}

bool usesDepth(const FramebufferPair& pair) { return pair.depthRead || pair.depthWrite; }

}  // namespace

// Packs a call's position and flags into one integer: projection index in bits 0 to 9, call index
// in bits 10 to 29, the flags in bits 30, 31 and 32. The masks drop higher bits, so projection
// indices must stay below 1024 and call indices below 1048576. For projection 3, call 5 and no
// flags the value is 3 + 5 * 1024 = 5123.
GameCallMap GameCallMap::make(std::uint32_t projectionIndex, std::uint32_t callIndex, bool orderedTransforms,
                              bool tileInterpolation, bool tileHashCheck) {
    GameCallMap map;
    map.value = std::uint64_t(projectionIndex & 0x3FF) | (std::uint64_t(callIndex & 0xFFFFF) << 10) |
                (std::uint64_t(orderedTransforms) << 30) | (std::uint64_t(tileInterpolation) << 31) |
                (std::uint64_t(tileHashCheck) << 32);
    return map;
}

// Rebuilds the frame from count workload indices into the queue. The queue is not const because
// perspective projections receive their workload's point lights. With a count of zero the scene
// lists end up empty, but frameMap still gets its four reset entries.
void GameFrame::set(WorkloadQueue& queue, const std::uint32_t* indices, std::uint32_t count) {
    matched = false;
    presetScene = PresetScene();
    // Emptied scenes keep their storage for the next frame.
    for (std::vector<GameScene>* scenes : {&perspectiveScenes, &orthographicScenes}) {
        for (GameScene& scene : *scenes) {
            // Cleared before the move, so scenes taken from spareScenes further down start without
            // old projections.
            scene.projections.clear();
            spareScenes.push_back(std::move(scene));
        }
        scenes->clear();
    }
    workloads.assign(indices, indices + count);

    for (const std::uint32_t w : workloads) {
        const Workload& workload = queue.workloads[w];
        for (std::uint32_t p = 0; p < workload.fbPairCount; p++) {
            const FramebufferPair& pair = workload.fbPairs[p];
            for (std::uint32_t k = 0; k < pair.projectionCount; k++) {
                const GameIndices::Projection indices{w, p, k};
                std::vector<GameScene>* scenes = nullptr;
                switch (pair.projections[k].type) {
                case Projection::Type::Perspective: scenes = &perspectiveScenes; break;
                case Projection::Type::Orthographic: scenes = &orthographicScenes; break;
                default: break;
                }
                // Projections of other types belong to no scene, so the scene passes of the
                // projection processor don't visit them.
                if (scenes == nullptr) {
                    continue;
                }
                bool joined = false;
                // The first compatible scene wins, so the order of workloads, pairs and
                // projections decides the grouping.
                for (GameScene& scene : *scenes) {
                    if (isSceneCompatible(queue, scene, indices)) {
                        scene.projections.push_back(indices);
                        joined = true;
                        break;
                    }
                }
                if (!joined) {
                    if (spareScenes.empty()) {
                        scenes->emplace_back();
                    } else {
                        scenes->push_back(std::move(spareScenes.back()));
                        spareScenes.pop_back();
                    }
                    // A new scene gets its first entry at once; isSceneCompatible calls front() on
                    // it and relies on no listed scene being empty.
                    scenes->back().projections.push_back(indices);
                }
            }
        }
    }

    // Lights come from the workload that owns the projection, not from the whole scene, which may
    // span several workloads.
    for (const GameScene& scene : perspectiveScenes) {
        for (const GameIndices::Projection& p : scene.projections) {
            Workload& workload = queue.workloads[p.workloadIndex];
            Projection& projection = workload.fbPairs[p.framebufferPairIndex].projections[p.projectionIndex];
            for (const interop::PointLight& light : workload.pointLights) {
                projection.addPointLight(light);
            }
        }
    }

    // Four default entries; an entry's lists are emptied in place so that
    // matching refills them without allocating.
    frameMap.workloads.resize(4);
    // The processors index this list by workload index, not by position in the workloads list, so
    // those indices must stay below 4. While mapped is false they ignore the entry's matches,
    // which makes the zero in prevWorkloadIndex a mere filler.
    for (GameFrameMap::WorkloadMap& map : frameMap.workloads) {
        map.viewProjections.clear();
        map.transforms.clear();
        map.tiles.clear();
        map.lookAts.clear();
        map.prevTransformsUsed.clear();
        map.prevTilesUsed.clear();
        map.prevLookAtsUsed.clear();
        map.prevWorkloadIndex = 0;
        map.mapped = false;
        map.worldLerped = false;
    }
}

// Depth addresses are compared just when both pairs use depth, so a pair without depth can match
// pairs with different depth buffers. The relation is therefore not transitive: with the same
// color buffer, A at depth 0x1000 and C at 0x2000 both match a depthless B, but not each other.
bool GameFrame::areFramebufferPairsCompatible(const WorkloadQueue& queue, const GameIndices::FramebufferPair& a,
                                              const GameIndices::FramebufferPair& b) {
    if (a.workloadIndex == b.workloadIndex && a.framebufferPairIndex == b.framebufferPairIndex) {
        return true;
    }
    const FramebufferPair& pa = queue.workloads[a.workloadIndex].fbPairs[a.framebufferPairIndex];
    const FramebufferPair& pb = queue.workloads[b.workloadIndex].fbPairs[b.framebufferPairIndex];
    if (usesDepth(pa) && usesDepth(pb) && pa.depthAddress != pb.depthAddress) {
        return false;
    }
    return pa.colorAddress == pb.colorAddress && pa.colorFmt == pb.colorFmt && pa.colorSiz == pb.colorSiz &&
           pa.colorWidth == pb.colorWidth;
}

// Compares the candidate with the scene's first projection alone, so small differences can't add
// up along a chain of members. The scene must not be empty. View and projection matrices are each
// tested against sceneTolerance, using the transform index of either projection within its own
// workload.
bool GameFrame::isSceneCompatible(const WorkloadQueue& queue, const GameScene& scene,
                                  const GameIndices::Projection& projection) {
    const GameIndices::Projection& first = scene.projections.front();
    const GameIndices::FramebufferPair firstPair{first.workloadIndex, first.framebufferPairIndex};
    const GameIndices::FramebufferPair pair{projection.workloadIndex, projection.framebufferPairIndex};
    if (!areFramebufferPairsCompatible(queue, firstPair, pair)) {
        return false;
    }
    const DrawData& fd = queue.workloads[first.workloadIndex].drawData;
    const DrawData& pd = queue.workloads[projection.workloadIndex].drawData;
    const std::uint32_t ft = projectionAt(queue, first).transformIndex;
    const std::uint32_t pt = projectionAt(queue, projection).transformIndex;
    if (matrixDifference(fd.viewTransforms[ft], pd.viewTransforms[pt]) > sceneTolerance) {
        return false;
    }
    return !(matrixDifference(fd.projTransforms[ft], pd.projTransforms[pt]) > sceneTolerance);
}

// Writes the fields into a fixed 28-byte layout, lowest byte first, so neither struct padding nor
// host byte order affects the hashed input. Calls that agree in combiner, other mode, geometry
// mode, triangle count and transform id hash get equal hashes, so a hash alone does not identify
// one call.
std::uint64_t GameFrame::hashFromCall(const GameCall& call, std::uint32_t transformIdHash) const {
    const DrawCall& d = call.callDesc;
    const std::uint64_t combiner = (std::uint64_t(d.combine.H) << 32) | d.combine.L;
    const std::uint64_t otherMode = (std::uint64_t(d.otherMode.H) << 32) | d.otherMode.L;
    std::uint8_t bytes[28];
    auto put = [&bytes](std::size_t offset, std::uint64_t value, std::size_t size) {
        for (std::size_t i = 0; i < size; i++) {
            // A 4-byte value of 0x0102 is stored as 02 01 00 00.
            bytes[offset + i] = std::uint8_t(value >> (8 * i));
        }
    };
    put(0, combiner, 8);
    put(8, otherMode, 8);
    put(16, d.geometryMode, 4);
    put(20, d.triangleCount, 4);
    put(24, transformIdHash, 4);
    return XXH3_64bits(bytes, sizeof(bytes));
}

// Adds one entry for each hash that forEachCallHash reports. The map is not cleared here, unlike
// in buildTransformIdMap, so earlier entries stay and a caller who wants a fresh map must empty it
// first.
void GameFrame::buildCallHashMap(std::uint32_t projectionIndex, const Workload& workload,
                                 const Projection& projection, CallHashMap& map) const {
    forEachCallHash(*this, projectionIndex, workload, projection,
                    [&map](std::uint64_t hash, GameCallMap value) { map.emplace(hash, value); });
}

// Maps group ids to world transform indices, replacing what both outputs held. With ordering 0
// throughout, groups 5, 0, 5 for transforms 0, 1, 2 give 5 to 0 and 5 to 2 in idMap, and 1 in
// zeroIdTransforms.
void GameFrame::buildTransformIdMap(const Workload& workload, FlatMultimap<std::uint32_t, std::uint32_t>& idMap,
                                    std::vector<std::uint32_t>& zeroIdTransforms) const {
    idMap.clear();
    zeroIdTransforms.clear();
    const DrawData& d = workload.drawData;
    for (std::uint32_t i = 0; i < d.worldTransformGroupIndices.size(); i++) {
        const TransformGroup& g = d.transformGroups[d.worldTransformGroupIndices[i]];
        if (g.groupId == automaticGroupId) {
            continue;
        }
        // Id 0 is collected whatever its ordering; a nonzero id with a nonzero ordering ends up in
        // neither output.
        if (g.groupId == 0) {
            zeroIdTransforms.push_back(i);
        } else if (g.ordering == 0) {
            idMap.emplace(g.groupId, i);
        }
    }
}

bool GameFrame::isDebuggerCameraEnabled(const WorkloadQueue& queue) const {
    for (const std::uint32_t w : workloads) {
        if (queue.workloads[w].debuggerCamera.enabled != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace Prism
