// Matching one game frame against the previous one: workloads by position,
// scenes by their view and projection, transforms by explicit id, by draw-call
// similarity and by distance, then tiles and look-ats of the paired calls.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <xxhash.h>

#include "prism/prism_buffer_uploader.hpp"
#include "prism/prism_game_frame.hpp"
#include "prism/prism_math.hpp"
#include "prism/prism_workload_queue.hpp"
#include "prism_call_hash.hpp"

namespace Prism {

namespace {

// Has to stay equal to the constant of the same name in forEachCallHash. That one sets a call's
// ordered flag, while this one decides which transforms of such a call are paired and how the view
// is interpolated.
constexpr std::uint32_t automaticGroupId = 0xFFFFFFFFu;
// Tested together with the next bit in matchScene: a call contributes a look-at pair only when
// both bits are set on both sides.
constexpr std::uint32_t geometryLighting = 0x20000;
constexpr std::uint32_t geometryTextureGen = 0x40000;

using IndexPair = std::pair<std::uint32_t, std::uint32_t>;

// An ordered set of index pairs kept in vectors: pairs are appended, then put
// in ascending order without repeats once before they are visited. Large sets
// are ordered by their first index with a counting sort, so that the cost
// grows with the number of pairs and not faster.
class PairSet {
public:
    // Resets limit with the pairs, because the counting sort sizes its table from it. The vectors
    // keep their capacity for the next scene.
    void clear() {
        pairs.clear();
        limit = 0;
    }
    // Keeps limit one above the largest first index seen, so a must be below 0xFFFFFFFF for a + 1
    // not to wrap to zero.
    void insert(std::uint32_t a, std::uint32_t b) {
        pairs.emplace_back(a, b);
        limit = std::max(limit, a + 1);
    }
    // Sorts in place and returns the member itself, so the reference holds until the next insert
    // or clear. A second call without an insert gives the same list again.
    const std::vector<IndexPair>& ordered() {
        // The counting sort pays for a table of limit entries, so it is used only when the pairs
        // are dense enough. With 100 pairs, a limit of 300 takes the counting sort (400 >= 300)
        // and a limit of 1000 takes std::sort.
        if (pairs.size() < 64 || pairs.size() * 4 < limit) {
            std::sort(pairs.begin(), pairs.end());
        } else {
            // The extra slot lets the counts sit one place to the right, so the running sum yields
            // bucket starts. First indices 0, 2, 2 with limit 3 count to 0, 1, 0, 2 and sum to 0,
            // 1, 1, 3: bucket 2 starts at 1 and the empty bucket 1 has no width.
            starts.assign(std::size_t(limit) + 1, 0);
            for (const IndexPair& p : pairs) {
                starts[p.first + 1]++;
            }
            for (std::size_t i = 1; i < starts.size(); i++) {
                starts[i] += starts[i - 1];
            }
            sorted.resize(pairs.size());
            for (const IndexPair& p : pairs) {
                // The increment moves the bucket's start past the pair just placed, which is how
                // the starts turn into ends by the time the loop finishes.
                sorted[starts[p.first]++] = p;
            }
            // starts[i] is now the end of bucket i; sort each bucket by its
            // second index.
            std::uint32_t begin = 0;
            for (std::uint32_t i = 0; i < limit; i++) {
                const std::uint32_t end = starts[i];
                if (end - begin > 1) {
                    std::sort(sorted.begin() + begin, sorted.begin() + end);
                }
                begin = end;
            }
            // Swapping instead of copying leaves both vectors with storage that the next call can
            // reuse.
            pairs.swap(sorted);
        }
        // The same pair can be inserted by several calls of a scene. Sorting has put the repeats
        // side by side, which std::unique relies on.
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
        return pairs;
    }

private:
    std::vector<IndexPair> pairs;
    std::vector<IndexPair> sorted;
    std::vector<std::uint32_t> starts;
    std::uint32_t limit = 0;
};

// One call of a scene: the hash it is looked up by, and the packed value holding its projection
// and call position with its ordering and tile flags.
struct CallEntry {
    std::uint64_t hash;
    GameCallMap value;
};

// The calls of the previous scene, found by hash through chains hung from a
// power-of-two table of heads.
class CallIndex {
public:
    static constexpr std::uint32_t none = 0xFFFFFFFFu;

    // Must run after entries has been filled and again after it changes, since first and following
    // read only the tables made here. The head table has at least two slots per entry: 8 entries
    // give 16 slots, 10 entries give 32. The size stays a power of two so that the mask can select
    // a slot.
    void build() {
        std::size_t size = 16;
        while (size < 2 * entries.size()) {
            size *= 2;
        }
        mask = size - 1;
        heads.assign(size, none);
        next.resize(entries.size());
        // Hung in reverse, so each chain lists equal hashes in insertion order.
        for (std::size_t i = entries.size(); i-- > 0;) {
            std::uint32_t& head = heads[entries[i].hash & mask];
            next[i] = head;
            head = std::uint32_t(i);
        }
    }
    // Returns an index into entries, or none when no entry has this hash.
    std::uint32_t first(std::uint64_t hash) const { return skip(heads[hash & mask], hash); }
    // Continues the chain from an index that first or following returned; none must not be passed
    // in, as it is used as an index here.
    std::uint32_t following(std::uint32_t i) const { return skip(next[i], entries[i].hash); }

    std::vector<CallEntry> entries;

private:
    // Compares the full 64-bit hash, because a chain also holds entries that merely share the low
    // bits selected by the mask.
    std::uint32_t skip(std::uint32_t i, std::uint64_t hash) const {
        while (i != none && entries[i].hash != hash) {
            i = next[i];
        }
        return i;
    }

    std::vector<std::uint32_t> heads;
    std::vector<std::uint32_t> next;
    std::size_t mask = 0;
};

// Orders a candidate list by score, equal scores keeping their list order (a
// stable sort without the temporary buffer the library's stable sort takes).
// Long lists go through a radix sort on the score's bits, which is stable by
// construction. A NaN score sorts last; -0 and +0 are equal.
class CandidateOrder {
public:
    // Returns positions in the candidate list and leaves the list itself untouched. The reference
    // is to a member, so it is overwritten by the next sort on the same object.
    const std::vector<std::uint32_t>& sort(const std::vector<MatchCandidate>& candidates) {
        const std::size_t n = candidates.size();
        order.resize(n);
        keys.resize(n);
        for (std::uint32_t i = 0; i < n; i++) {
            order[i] = i;
            keys[i] = sortKey(candidates[i].score);
        }
        // Breaking ties by position makes the unstable std::sort give the same order as the radix
        // sort below, so the list length does not affect the result.
        if (n < 256) {
            std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
                return keys[a] < keys[b] || (keys[a] == keys[b] && a < b);
            });
            return order;
        }
        spare.resize(n);
        // Four passes over the key's bytes, lowest first. A pass must keep the order of entries
        // with equal bytes, or it would undo the work of the passes before it.
        for (int shift = 0; shift < 32; shift += 8) {
            std::uint32_t counts[257] = {};
            for (const std::uint32_t i : order) {
                counts[((keys[i] >> shift) & 0xFF) + 1]++;
            }
            // Read before the running sum, while the slots still hold plain counts. If one byte
            // value accounts for n entries, the pass would not move anything.
            if (counts[((keys[order[0]] >> shift) & 0xFF) + 1] == n) {
                continue;  // every key has the same byte here
            }
            for (int b = 1; b <= 256; b++) {
                counts[b] += counts[b - 1];
            }
            for (const std::uint32_t i : order) {
                spare[counts[(keys[i] >> shift) & 0xFF]++] = i;
            }
            order.swap(spare);
        }
        return order;
    }

private:
    // Maps a float to an unsigned key with the same order: negative values have their bits
    // inverted, the others get the top bit set. So -1.0 (0xBF800000) becomes 0x407FFFFF and 1.0
    // (0x3F800000) becomes 0xBF800000. Positive infinity gives 0xFF800000, still below the NaN
    // key.
    static std::uint32_t sortKey(float score) {
        if (std::isnan(score)) {
            return 0xFFFFFFFFu;
        }
        // Looks like a no-op but replaces -0 by +0, whose bits differ. Without it -0 would get the
        // key 0x7FFFFFFF and sort ahead of +0 at 0x80000000.
        if (score == 0.0f) {
            score = 0.0f;
        }
        std::uint32_t bits;
        std::memcpy(&bits, &score, sizeof(bits));
        return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
    }

    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> spare;
    std::vector<std::uint32_t> keys;
};

// Working containers of the render thread, reused from match to match so that
// a steady frame allocates nothing.
struct MatchScratch {
    // Resized, never cleared, so that while the number of arrays stays the
    // same the uploads' format lists keep their storage.
    std::vector<BufferUploader::Upload> uploads;
    // Kept apart from transformCandidates because pairScenes is still walking this list while
    // matchScene fills the other one.
    std::vector<MatchCandidate> sceneCandidates;
    std::vector<bool> scenesTaken;
    std::vector<bool> prevScenesTaken;
    // The current scene's calls, visited one after another; the previous scene's calls go into
    // prevCalls, which is searched by hash.
    std::vector<CallEntry> calls;
    CallIndex prevCalls;
    PairSet transformPairs;
    PairSet tilePairs;
    PairSet lookAtPairs;
    std::vector<MatchCandidate> transformCandidates;
    // Needs to be a different object from transformOrder: pairScenes iterates over the result of
    // this sort while the matchScene calls inside that loop sort their transforms.
    CandidateOrder sceneOrder;
    CandidateOrder transformOrder;
};

// One instance per thread, so match, pairScenes and matchScene share the same containers while
// nested in each other. A member still in use by an outer method must not be touched by an inner
// one.
MatchScratch& scratch() {
    thread_local MatchScratch s;
    return s;
}

// Follows the three indices without checking them and returns a reference into the queue's own
// storage.
const Projection& projectionAt(const WorkloadQueue& queue, const GameIndices::Projection& p) {
    return queue.workloads[p.workloadIndex].fbPairs[p.framebufferPairIndex].projections[p.projectionIndex];
}

// The vertices a world transform owns: from its start to the next one's, the
// last transform up to the workload's vertex count.
std::pair<std::uint32_t, std::uint32_t> transformVertices(const DrawData& d, std::uint32_t t) {
    // The result is a start and a count, not a start and an end. With starts 0, 10, 25 and 40
    // world indices, transform 1 gives {10, 15} and transform 2 gives {25, 15}. The starts must
    // not decrease, since the count is an unsigned difference.
    const std::uint32_t first = d.worldTransformVertexStarts[t];
    const std::uint32_t end = t + 1 < d.worldTransformVertexStarts.size() ? d.worldTransformVertexStarts[t + 1]
                                                                           : std::uint32_t(d.worldIndices.size());
    return {first, end - first};
}

// The map that the previous frame built for this queue slot when it was itself matched, or null if
// it has none. Null means there is no motion history to carry over; matching still goes ahead
// without it.
const GameFrameMap::WorkloadMap* previousMap(const GameFrame& previous, std::uint32_t slot) {
    if (!previous.matched || slot >= previous.frameMap.workloads.size()) {
        return nullptr;
    }
    const GameFrameMap::WorkloadMap& map = previous.frameMap.workloads[slot];
    return map.mapped ? &map : nullptr;
}

// The look-at a call uses: the entry of the vertex of its first face index,
// when the call has a triangle and that vertex has a look-at.
bool callLookAt(const DrawData& d, const GameCall& call, std::uint32_t& lookAt) {
    if (call.callDesc.triangleCount == 0 || call.faceIndicesStart >= d.faceIndices.size()) {
        return false;
    }
    const std::uint32_t vertex = d.faceIndices[call.faceIndicesStart];
    if (vertex >= d.lookAtIndices.size()) {
        return false;
    }
    // Bit 0 says whether the vertex has a look-at and the index starts at bit 2; bit 1 is not
    // looked at here. An entry of 13 (binary 1101) therefore means look-at 3.
    const std::uint16_t entry = d.lookAtIndices[vertex];
    if ((entry & 1) == 0) {
        return false;
    }
    lookAt = entry >> 2;
    return lookAt < d.rspLookAts.size();
}

// std::lround rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
std::int32_t roundToInt(float v) { return std::int32_t(std::lround(v)); }

// The remainder in the range 0 to m - 1 for a positive m, where the % operator would keep the sign
// of a: -3 with m = 8 gives 5. A zero m is not allowed, and matchTiles tests for it first.
std::int32_t positiveMod(std::int32_t a, std::int32_t m) {
    const std::int64_t r = std::int64_t(a) % m;
    return std::int32_t(r < 0 ? r + m : r);
}

// The rectangle coordinates are left out on purpose: their difference is the motion that
// matchTiles records.
bool tilesAgree(const interop::RDPTile& t, const interop::RDPTile& p) {
    return t.fmt == p.fmt && t.siz == p.siz && t.stride == p.stride && t.masks == p.masks && t.maskt == p.maskt &&
           t.shifts == p.shifts && t.shiftt == p.shiftt && t.cms == p.cms && t.cmt == p.cmt;
}

// Works through the pairs in ascending order and takes the first acceptable one, so a current tile
// gets the lowest previous tile that is still free and agrees with it. There is no score as there
// is for transforms.
void matchTiles(const std::vector<IndexPair>& pairs, const DrawData& current, const DrawData& previous,
                GameFrameMap::WorkloadMap& map, const GameFrameMap::WorkloadMap* prevMap, bool& tilesChanged) {
    for (const auto& [a, b] : pairs) {
        GameFrameMap::TileMap& e = map.tiles[a];
        if (e.matched || map.prevTilesUsed[b]) {
            continue;
        }
        const interop::RDPTile& t = current.rdpTiles[a];
        const interop::RDPTile& p = previous.rdpTiles[b];
        if (!tilesAgree(t, p)) {
            continue;
        }
        // Brings in the delta recorded for the previous tile one frame earlier, which the loop
        // below uses to predict where the rectangle should be now.
        if (prevMap != nullptr) {
            e = prevMap->tiles[b];
        }
        const hlslpp::float4 old = e.delta;
        const float tc[4] = {t.uls, t.ult, t.lrs, t.lrt};
        const float pc[4] = {p.uls, p.ult, p.lrs, p.lrt};
        hlslpp::float4 next;
        bool moved = false;
        // Components 0 and 2 lie on the s axis, 1 and 3 on the t axis, and each axis has its own
        // mask and clamp settings.
        for (int c = 0; c < 4; c++) {
            const bool sAxis = (c % 2) == 0;
            const std::int32_t m = sAxis ? t.masks : t.maskt;
            const std::int32_t cm = sAxis ? t.cms : t.cmt;
            const std::int32_t actual = roundToInt(tc[c]);
            const std::int32_t predicted = roundToInt(pc[c] + old[c]);
            // With cm zero, the old delta is kept if it predicts the new coordinate up to a wrap
            // of 4 * m. For m = 32, a previous 120 with delta 10 predicts 130; an actual 2 is the
            // same position modulo 128, so the delta stays 10 instead of turning into -118.
            bool keep = cm == 0;
            if (keep) {
                keep = m != 0 ? positiveMod(actual, 4 * m) == positiveMod(predicted, 4 * m) : actual == predicted;
            }
            const float raw = tc[c] - pc[c];
            next[c] = (keep || std::fabs(raw) >= float(2 * m)) ? old[c] : raw;
            // Looks at the real change of the coordinate and not at the stored delta, and the
            // negated comparison makes a NaN count as movement.
            moved = moved || !(raw == 0.0f);
        }
        e.prevCoords = hlslpp::float4(t.uls - old.x, t.ult - old.y, t.lrs - old.z, t.lrt - old.w);
        e.delta = next;
        e.matched = true;
        map.prevTilesUsed[b] = true;
        if (moved) {
            tilesChanged = true;
        }
    }
}

// Takes pairs first come, first served like matchTiles, but carries no history: the deltas are
// plain differences between the two frames. The flag is raised by a pairing alone, even if the
// vectors did not change.
void matchLookAts(const std::vector<IndexPair>& pairs, const DrawData& current, const DrawData& previous,
                  GameFrameMap::WorkloadMap& map, bool& lookAtsMatched) {
    for (const auto& [a, b] : pairs) {
        GameFrameMap::LookAtMap& e = map.lookAts[a];
        if (e.matched || map.prevLookAtsUsed[b]) {
            continue;
        }
        const interop::RSPLookAt& l = current.rspLookAts[a];
        const interop::RSPLookAt& pl = previous.rspLookAts[b];
        e.deltaX = hlslpp::float4(l.x.x - pl.x.x, l.x.y - pl.x.y, l.x.z - pl.x.z, 0.0f);
        e.deltaY = hlslpp::float4(l.y.x - pl.y.x, l.y.y - pl.y.y, l.y.z - pl.y.z, 0.0f);
        e.matched = true;
        map.prevLookAtsUsed[b] = true;
        lookAtsMatched = true;
    }
}

// Scores each current scene against each previous one by how far the view and projection matrices
// of their first projections differ, then pairs greedily from the lowest score. With scores 1 for
// (0,1), 2 for (1,1), 3 for (0,0) and 9 for (1,0), the result is 0 with 1, then 1 with 0.
void pairScenes(GameFrame& frame, WorkloadQueue& queue, const GameFrame& previous,
                const std::vector<GameScene>& scenes, const std::vector<GameScene>& prevScenes,
                std::span<ModifiedBuffers, 4> modified, bool& tilesChanged, bool& lookAtsMatched) {
    MatchScratch& s = scratch();
    s.sceneCandidates.clear();
    for (std::uint32_t i = 0; i < scenes.size(); i++) {
        for (std::uint32_t j = 0; j < prevScenes.size(); j++) {
            // The score is taken from the first projection, so a scene without projections cannot
            // be a candidate and stays unpaired.
            if (scenes[i].projections.empty() || prevScenes[j].projections.empty()) {
                continue;
            }
            const GameIndices::Projection& f = scenes[i].projections.front();
            const GameIndices::Projection& g = prevScenes[j].projections.front();
            const DrawData& fd = queue.workloads[f.workloadIndex].drawData;
            const DrawData& gd = queue.workloads[g.workloadIndex].drawData;
            const std::uint32_t ft = projectionAt(queue, f).transformIndex;
            const std::uint32_t gt = projectionAt(queue, g).transformIndex;
            const float score = matrixDifference(fd.viewTransforms[ft], gd.viewTransforms[gt]) +
                                matrixDifference(fd.projTransforms[ft], gd.projTransforms[gt]);
            s.sceneCandidates.push_back({i, j, score});
        }
    }
    s.scenesTaken.assign(scenes.size(), false);
    s.prevScenesTaken.assign(prevScenes.size(), false);
    for (const std::uint32_t k : s.sceneOrder.sort(s.sceneCandidates)) {
        const MatchCandidate& c = s.sceneCandidates[k];
        // Both sides are checked, which keeps the pairing one to one; a scene left over when the
        // other list is shorter gets no partner.
        if (s.scenesTaken[c.currentIndex] || s.prevScenesTaken[c.previousIndex]) {
            continue;
        }
        s.scenesTaken[c.currentIndex] = true;
        s.prevScenesTaken[c.previousIndex] = true;
        frame.matchScene(queue, previous, scenes[c.currentIndex], prevScenes[c.previousIndex], modified, tilesChanged,
                         lookAtsMatched);
    }
}

}  // namespace

bool operator<(const MatchCandidate& a, const MatchCandidate& b) { return a.score < b.score; }

// Measures how alike two world transforms are; matchScene adds the three measures into one score.
// The body, which may be null, supplies the motion expected from the frame before.
TransformMatch computeTransformMatch(const hlslpp::float4x4& world, const hlslpp::float4x4& viewProj,
                                     const hlslpp::float4x4& prevWorld, const hlslpp::float4x4& prevViewProj,
                                     const RigidBody* body) {
    TransformMatch r;
    const float dc = hlslpp::determinant(extract3x3(world));
    const float dp = hlslpp::determinant(extract3x3(prevWorld));
    // Determinants of opposite sign mean that one of the matrices is mirrored, and the pair is
    // rejected. A zero determinant passes this test.
    if (dc * dp < 0.0f) {
        r.screenDistance = r.worldDistance = r.rotationDifference = FLT_MAX;
        r.valid = false;
        return r;
    }
    const hlslpp::float3 t = world[3].xyz();
    const hlslpp::float3 pt = prevWorld[3].xyz();
    // Comparing against the expected position favours objects that keep moving steadily: a
    // previous x of 10 with velocity 2 and a current x of 12 has a world distance of 0, not 2. The
    // screen distance below uses the unmoved previous position.
    const hlslpp::float3 predicted = body != nullptr ? pt + body->linearVelocity.xyz() : pt;

    auto project = [](const hlslpp::float3& p, float w, const hlslpp::float4x4& vp) {
        const hlslpp::float4 q = hlslpp::mul(hlslpp::float4(p, w), vp);
        // Points with w close to zero are left undivided, as the division would blow up or give
        // infinities.
        return std::fabs(q.w) < 1e-6f ? q.xyz() : q.xyz() / q.w;
    };
    r.screenDistance = hlslpp::length(project(t, world[3][3], viewProj) - project(pt, prevWorld[3][3], prevViewProj));
    r.worldDistance = hlslpp::length(t - predicted);
    float rotation = 0.0f;
    for (int row = 0; row < 3; row++) {
        // Normalising the rows removes scale from the comparison. A row adds 0 when its direction
        // is unchanged, 1 at a right angle and 2 when reversed, so the sum runs from 0 to 6.
        rotation += 1.0f - hlslpp::dot(hlslpp::normalize(world[row].xyz()), hlslpp::normalize(prevWorld[row].xyz()));
    }
    r.rotationDifference = rotation;
    r.valid = true;
    return r;
}

// Pairs workloads by position and their transforms by id first, then lets the scenes pair what is
// left, and finally uploads the velocity arrays that were rewritten. The three flags are outputs:
// the first two resets clear them, and matchUploaded is set on both ways out.
void GameFrame::match(RenderWorker* worker, WorkloadQueue& queue, const GameFrame& previous,
                      BufferUploader* uploader, bool& matchUploaded, bool& tilesChanged, bool& lookAtsMatched) {
    tilesChanged = false;
    lookAtsMatched = false;
    // previousMap checks this when the next frame is matched against this one; without it the
    // motion history would be dropped.
    matched = true;
    // Indexed by the workload's queue slot and not by its position in the frame, so slots must be
    // below 4.
    ModifiedBuffers modified[4] = {};

    for (std::size_t i = 0; i < workloads.size() && i < previous.workloads.size(); i++) {
        const std::uint32_t c = workloads[i];
        const std::uint32_t p = previous.workloads[i];
        Workload& current = queue.workloads[c];
        const Workload& prev = queue.workloads[p];
        const DrawData& cd = current.drawData;
        const DrawData& pd = prev.drawData;
        // The map is also addressed by queue slot, which is how matchScene and the next frame's
        // previousMap find it.
        GameFrameMap::WorkloadMap& m = frameMap.workloads[c];
        m.prevWorkloadIndex = p;
        m.mapped = true;
        m.worldLerped = false;
        // Clearing before resizing resets the entries to their defaults; a resize alone would
        // leave matches from an earlier use of this slot in place. The storage is kept.
        m.viewProjections.clear();
        m.viewProjections.resize(cd.viewProjTransforms.size());
        m.transforms.clear();
        m.transforms.resize(cd.worldTransforms.size());
        m.tiles.clear();
        m.tiles.resize(cd.rdpTiles.size());
        m.lookAts.clear();
        m.lookAts.resize(cd.rspLookAts.size());
        m.prevTransformsUsed.assign(pd.worldTransforms.size(), false);
        m.prevTilesUsed.assign(pd.rdpTiles.size(), false);
        m.prevLookAtsUsed.assign(pd.rspLookAts.size(), false);

        // Must come before the merge below. The previous workload's map is only read, so it has to
        // be filled in already.
        buildTransformIdMap(current, current.transformIdMap, current.transformIdList);
        const GameFrameMap::WorkloadMap* pm = previousMap(previous, p);

        ModifiedBuffers mods;
        // Walks both maps side by side, relying on their ascending ids. Ids 2, 5, 7 against 5, 7,
        // 9 match 5 and 7; an id found on one side only is passed over.
        auto ci = current.transformIdMap.begin();
        auto pi = prev.transformIdMap.begin();
        while (ci != current.transformIdMap.end() && pi != prev.transformIdMap.end()) {
            if (ci->first < pi->first) {
                ++ci;
            } else if (pi->first < ci->first) {
                ++pi;
            } else {
                matchTransform(current, prev, m, pm, ci->second, pi->second, mods);
                ++ci;
                ++pi;
            }
        }
        modified[c].positionVelocities = modified[c].positionVelocities || mods.positionVelocities;
        modified[c].texcoordVelocities = modified[c].texcoordVelocities || mods.texcoordVelocities;
    }

    // Runs after the id matches, so the transforms they claimed are already marked and are
    // skipped. Perspective and orthographic scenes go separately, so a scene cannot be paired with
    // one of the other kind.
    pairScenes(*this, queue, previous, perspectiveScenes, previous.perspectiveScenes, modified, tilesChanged,
               lookAtsMatched);
    pairScenes(*this, queue, previous, orthographicScenes, previous.orthographicScenes, modified, tilesChanged,
               lookAtsMatched);

    // Each rewritten array goes whole into its typed buffer pair.
    MatchScratch& s = scratch();
    // Has to agree with the number of add calls further down, since the list is sized from it and
    // then filled by index.
    std::size_t count = 0;
    for (std::uint32_t w = 0; w < 4; w++) {
        count += (modified[w].positionVelocities ? 1 : 0) + (modified[w].texcoordVelocities ? 1 : 0);
    }
    // Without an uploader the matching and the velocities are still done; only the upload is left
    // out and reported as such.
    if (count == 0 || uploader == nullptr) {
        matchUploaded = false;
        return;
    }
    // Sized exactly, because the list is reused between matches and a leftover entry would be
    // submitted again.
    s.uploads.resize(count);
    std::size_t n = 0;
    // Records a pointer to the array's data without copying the values, so the array must not be
    // reallocated while the upload is pending.
    auto add = [&s, &n](const std::vector<float>& values, BufferPair& destination) {
        BufferUploader::Upload& upload = s.uploads[n++];
        upload.data = values.data();
        upload.begin = 0;
        upload.end = values.size();
        upload.stride = sizeof(float);
        upload.bufferFlags = rhi::RenderBufferFlag::FORMATTED;
        upload.formats.assign(1, rhi::RenderFormat::R32_FLOAT);
        upload.destination = &destination;
    };
    for (std::uint32_t w = 0; w < 4; w++) {
        Workload& workload = queue.workloads[w];
        if (modified[w].positionVelocities) {
            add(workload.drawData.velocities, workload.drawBuffers[DrawBufferSlot::Velocities]);
        }
        if (modified[w].texcoordVelocities) {
            add(workload.drawData.texcoordVelocities, workload.drawBuffers[DrawBufferSlot::TexcoordVelocities]);
        }
    }
    uploader->submit(worker, s.uploads);
    matchUploaded = true;
}

// Matches one pair of scenes in stages: the view-projection, then candidate pairs gathered from
// calls with equal hashes, then transforms by score, and last the tiles and look-ats.
void GameFrame::matchScene(WorkloadQueue& queue, const GameFrame& previous, const GameScene& scene,
                           const GameScene& prevScene, std::span<ModifiedBuffers, 4> modified, bool& tilesChanged,
                           bool& lookAtsMatched) {
    if (scene.projections.empty() || prevScene.projections.empty()) {
        return;
    }
    MatchScratch& s = scratch();
    const GameIndices::Projection& first = scene.projections.front();
    const GameIndices::Projection& prevFirst = prevScene.projections.front();
    const std::uint32_t w = first.workloadIndex;
    const std::uint32_t pw = prevFirst.workloadIndex;
    Workload& current = queue.workloads[w];
    const Workload& prev = queue.workloads[pw];
    const DrawData& cd = current.drawData;
    const DrawData& pd = prev.drawData;
    GameFrameMap::WorkloadMap& m = frameMap.workloads[w];
    const GameFrameMap::WorkloadMap* pm = previousMap(previous, pw);
    if (!m.mapped) {
        // No workload of the previous frame was paired with this one, so its
        // maps were never sized: nothing of it can be matched.
        return;
    }

    // Call hashes and the view-projection of the scene.
    s.calls.clear();
    // The first projection that finds a match settles the scene's view motion, and the later ones
    // copy its entry, so the whole scene follows a single camera movement.
    bool vpSet = false;
    std::uint32_t vpIndex = 0;
    for (std::uint32_t h = 0; h < scene.projections.size(); h++) {
        const GameIndices::Projection& pi = scene.projections[h];
        const Workload& hw = queue.workloads[pi.workloadIndex];
        const Projection& projection = projectionAt(queue, pi);
        forEachCallHash(*this, h, hw, projection,
                        [&s](std::uint64_t hash, GameCallMap value) { s.calls.push_back({hash, value}); });

        GameFrameMap::ViewProjectionMap& e = m.viewProjections[projection.transformIndex];
        if (vpSet) {
            e = m.viewProjections[vpIndex];
            continue;
        }
        // The previous scene has no projection at this position to compare with. The calls were
        // collected above all the same, so they can still be matched.
        if (h >= prevScene.projections.size()) {
            continue;
        }
        // An entry matched earlier is left alone: updating its rigid body twice in one frame would
        // push the previous decomposition out of its slot.
        if (!e.matched) {
            const Projection& q = projectionAt(queue, prevScene.projections[h]);
            const hlslpp::float4x4& cur = cd.viewTransforms[projection.transformIndex];
            const hlslpp::float4x4& before = pd.viewTransforms[q.transformIndex];
            const TransformGroup& g = cd.transformGroups[cd.viewProjTransformGroupIndices[projection.transformIndex]];
            std::uint8_t pos = 0, rot = 0, sca = 0, skew = 0;
            bool decompose = false;
            // An automatic view is accepted without checking the previous group. It uses setting 1
            // for its components and no decomposition, so it is interpolated element by element.
            if (g.groupId == automaticGroupId) {
                e.matched = true;
                pos = rot = sca = skew = 1;
            } else if (g.groupId != 0) {
                pos = g.positionInterpolation;
                rot = g.rotationInterpolation;
                sca = g.scaleInterpolation;
                skew = g.skewInterpolation;
                decompose = g.decompose != 0;
                const TransformGroup& pg = pd.transformGroups[pd.viewProjTransformGroupIndices[q.transformIndex]];
                // With an explicit id the previous projection must carry the same id; otherwise
                // the camera is treated as a different one and its motion is reset below.
                e.matched = pg.groupId == g.groupId;
            } else {
                e.matched = false;
            }
            if (!e.matched) {
                e.rigidBody = RigidBody();
            } else {
                // The history has to be copied before the updates, since automatic translation
                // compares the new move with the last one and the decomposition goes into the
                // other slot of the copied pair.
                if (pm != nullptr) {
                    e.rigidBody = pm->viewProjections[q.transformIndex].rigidBody;
                }
                e.rigidBody.updateLinear(before, cur, pos);
                e.rigidBody.updateAngular(before, cur, rot, sca, skew);
                e.rigidBody.updateDecomposition(cur, decompose);
                e.prevTransformIndex = q.transformIndex;
            }
        }
        if (e.matched) {
            vpSet = true;
            vpIndex = projection.transformIndex;
        }
    }

    s.prevCalls.entries.clear();
    for (std::uint32_t h = 0; h < prevScene.projections.size(); h++) {
        const GameIndices::Projection& pi = prevScene.projections[h];
        forEachCallHash(*this, h, queue.workloads[pi.workloadIndex], projectionAt(queue, pi),
                        [&s](std::uint64_t hash, GameCallMap value) { s.prevCalls.entries.push_back({hash, value}); });
    }
    // Must follow the loop that fills the entries and precede the lookups below.
    s.prevCalls.build();

    // Pairs of transforms, tiles and look-ats from calls with equal hashes.
    // The pairs go into ordered sets, so the order the calls are visited in
    // does not matter.
    s.transformPairs.clear();
    s.tilePairs.clear();
    s.lookAtPairs.clear();
    // Equal hashes are matched many to many: 2 identical calls now and 3 before give 6
    // combinations, and the later stages choose among them.
    for (const CallEntry& n : s.calls) {
        for (std::uint32_t mi = s.prevCalls.first(n.hash); mi != CallIndex::none; mi = s.prevCalls.following(mi)) {
            const GameCallMap& cn = n.value;
            const GameCallMap& cm = s.prevCalls.entries[mi].value;
            const GameIndices::Projection& cp = scene.projections[cn.projectionIndex()];
            const GameIndices::Projection& dp = prevScene.projections[cm.projectionIndex()];
            const DrawData& cdd = queue.workloads[cp.workloadIndex].drawData;
            const DrawData& pdd = queue.workloads[dp.workloadIndex].drawData;
            const GameCall& callC = projectionAt(queue, cp).gameCalls[cn.callIndex()];
            const GameCall& callD = projectionAt(queue, dp).gameCalls[cm.callIndex()];
            const DrawCall& dc = callC.callDesc;
            const DrawCall& dd = callD.callDesc;

            // The transform range includes both ends, so 4 to 6 counts 3. Signed arithmetic lets a
            // reversed range come out as zero or less, which the test below rejects.
            const std::int32_t countC = std::int32_t(dc.maxTransformIndex) - dc.minTransformIndex + 1;
            const std::int32_t countD = std::int32_t(dd.maxTransformIndex) - dd.minTransformIndex + 1;
            if (countC == countD && countC > 0 && cn.orderedTransforms() && cm.orderedTransforms()) {
                // Pairs transforms by their position in the call: ranges 4 to 6 and 10 to 12 give
                // (4,10), (5,11) and (6,12).
                for (std::int32_t k = 0; k < countC; k++) {
                    const std::uint32_t a = dc.minTransformIndex + k;
                    const std::uint32_t b = dd.minTransformIndex + k;
                    const TransformGroup& ga = cdd.transformGroups[cdd.worldTransformGroupIndices[a]];
                    const TransformGroup& gb = pdd.transformGroups[pdd.worldTransformGroupIndices[b]];
                    // The ordered flag says only that at least one transform of the call
                    // qualifies, so each pair is checked again here.
                    if (ga.groupId == gb.groupId &&
                        (ga.groupId == automaticGroupId || (ga.groupId != 0 && ga.ordering == 1))) {
                        s.transformPairs.insert(a, b);
                    }
                }
            }

            if (dc.tileCount == dd.tileCount && dc.tileCount > 0 && cn.tileInterpolation() &&
                cm.tileInterpolation()) {
                // Hashes are compared only if both calls ask for it; otherwise tiles are paired by
                // position alone.
                const bool hashCheck = cn.tileHashCheck() && cm.tileHashCheck();
                for (std::uint32_t k = 0; k < dc.tileCount; k++) {
                    const std::uint32_t a = dc.tileIndex + k;
                    const std::uint32_t b = dd.tileIndex + k;
                    if (!hashCheck || cdd.callTiles[a].tmemHashOrID == pdd.callTiles[b].tmemHashOrID) {
                        s.tilePairs.insert(a, b);
                    }
                }
            }

            const std::uint32_t both = geometryLighting | geometryTextureGen;
            std::uint32_t lookAtC = 0;
            std::uint32_t lookAtD = 0;
            if ((dc.geometryMode & both) == both && (dd.geometryMode & both) == both &&
                callLookAt(cdd, callC, lookAtC) && callLookAt(pdd, callD, lookAtD)) {
                s.lookAtPairs.insert(lookAtC, lookAtD);
            }
        }
    }

    // World transforms by score.
    s.transformCandidates.clear();
    // The view-projections of the two first projections serve for all candidates of the scene, so
    // the screen distances are comparable with each other.
    const hlslpp::float4x4& vp = cd.viewProjTransforms[projectionAt(queue, first).transformIndex];
    const hlslpp::float4x4& pvp = pd.viewProjTransforms[projectionAt(queue, prevFirst).transformIndex];
    for (const auto& [a, b] : s.transformPairs.ordered()) {
        const TransformMatch r = computeTransformMatch(cd.worldTransforms[a], vp, pd.worldTransforms[b], pvp,
                                                       pm != nullptr ? &pm->transforms[b].rigidBody : nullptr);
        if (!r.valid) {
            continue;
        }
        float score = 0.0f;
        for (const float v : {r.worldDistance, r.rotationDifference, r.screenDistance}) {
            // An infinite, NaN or FLT_MAX measure fails this comparison and adds nothing, leaving
            // the pair to be judged by the remaining measures.
            if (v < FLT_MAX) {
                score += v;
            }
        }
        s.transformCandidates.push_back({a, b, score});
    }
    ModifiedBuffers mods;
    // Greedy from the best score. As matchTransform marks both sides, a later candidate that
    // shares a transform with an accepted one is skipped, as are transforms already matched by id.
    for (const std::uint32_t k : s.transformOrder.sort(s.transformCandidates)) {
        const MatchCandidate& c = s.transformCandidates[k];
        if (m.transforms[c.currentIndex].matched || m.prevTransformsUsed[c.previousIndex]) {
            continue;
        }
        matchTransform(current, prev, m, pm, c.currentIndex, c.previousIndex, mods);
    }
    modified[w].positionVelocities = modified[w].positionVelocities || mods.positionVelocities;
    modified[w].texcoordVelocities = modified[w].texcoordVelocities || mods.texcoordVelocities;

    matchTiles(s.tilePairs.ordered(), cd, pd, m, pm, tilesChanged);
    matchLookAts(s.lookAtPairs.ordered(), cd, pd, m, lookAtsMatched);
}

// Records one pairing and then compares the vertices the two transforms own. The caller must have
// checked that both are free, as nothing is tested here. Settings come from the current frame's
// group.
void GameFrame::matchTransform(Workload& current, const Workload& previous, GameFrameMap::WorkloadMap& map,
                               const GameFrameMap::WorkloadMap* prevMap, std::uint32_t currentIndex,
                               std::uint32_t previousIndex, ModifiedBuffers& mods) {
    DrawData& cd = current.drawData;
    const DrawData& pd = previous.drawData;
    GameFrameMap::TransformMap& e = map.transforms[currentIndex];
    // Takes over the previous transform's motion state, including its last decomposition, before
    // the updates advance it by one frame.
    if (prevMap != nullptr) {
        e.rigidBody = prevMap->transforms[previousIndex].rigidBody;
    }
    const hlslpp::float4x4& cur = cd.worldTransforms[currentIndex];
    const hlslpp::float4x4& prev = pd.worldTransforms[previousIndex];
    const TransformGroup& g = cd.transformGroups[cd.worldTransformGroupIndices[currentIndex]];
    e.rigidBody.updateLinear(prev, cur, g.positionInterpolation);
    e.rigidBody.updateAngular(prev, cur, g.rotationInterpolation, g.scaleInterpolation, g.skewInterpolation);
    e.rigidBody.updatePerspective(prev, cur, g.perspectiveInterpolation);
    e.rigidBody.updateDecomposition(cur, g.decompose != 0);
    e.matched = true;
    e.prevTransformIndex = previousIndex;
    map.prevTransformsUsed[previousIndex] = true;

    const auto [fa, na] = transformVertices(cd, currentIndex);
    const auto [fb, nb] = transformVertices(pd, previousIndex);
    XXH64_hash_t ha = 0;
    XXH64_hash_t hb = 0;
    // Position hashes are also needed for texture coordinate setting 2, which depends on whether
    // the vertices stayed put, even if vertex interpolation is off.
    if (g.vertexInterpolation != 0 || g.texcoordInterpolation == 2) {
        // Vertices correspond by their order, so differing counts cannot be compared. The early
        // return skips the texture coordinates too, but the transform itself stays matched.
        if (na != nb) {
            return;
        }
        // Three floats per vertex, so the offset is in floats and the length in bytes: 5 vertices
        // hash 60 bytes.
        ha = XXH3_64bits(cd.positions.data() + 3 * std::size_t(fa), 3 * std::size_t(na) * sizeof(float));
        hb = XXH3_64bits(pd.positions.data() + 3 * std::size_t(fb), 3 * std::size_t(nb) * sizeof(float));
        // Equal hashes are taken as unchanged positions, which saves the subtraction and leaves
        // the velocities as they were. Otherwise each velocity is the current position minus the
        // previous one.
        if (g.vertexInterpolation != 0 && ha != hb) {
            for (std::size_t i = 0; i < 3 * std::size_t(na); i++) {
                cd.velocities[3 * std::size_t(fa) + i] = cd.positions[3 * std::size_t(fa) + i] -
                                                         pd.positions[3 * std::size_t(fb) + i];
            }
            mods.positionVelocities = true;
        }
    }
    if (g.texcoordInterpolation != 0) {
        if (na != nb) {
            return;
        }
        const XXH64_hash_t ta =
            XXH3_64bits(cd.texcoords.data() + 2 * std::size_t(fa), 2 * std::size_t(na) * sizeof(float));
        const XXH64_hash_t tb =
            XXH3_64bits(pd.texcoords.data() + 2 * std::size_t(fb), 2 * std::size_t(nb) * sizeof(float));
        // Setting 2 accepts a texture coordinate change only if the positions did not change;
        // other nonzero settings accept it either way.
        if ((g.texcoordInterpolation != 2 || ha == hb) && ta != tb && na > 0) {
            const hlslpp::float2 wrap = current.texcoordWrapPoint;
            // Turns a jump of more than half a period into the short way round: with a period of
            // 32, a difference of 30 becomes -2. A zero period means that the axis does not wrap,
            // and the test also avoids dividing by it.
            auto unwrap = [](float d, float period) {
                if (period != 0.0f && std::fabs(d) > 0.5f * period) {
                    d -= std::round(d / period) * period;
                }
                return d;
            };
            for (std::size_t k = 0; k < na; k++) {
                const std::size_t ia = 2 * (std::size_t(fa) + k);
                const std::size_t ib = 2 * (std::size_t(fb) + k);
                cd.texcoordVelocities[ia] = unwrap(cd.texcoords[ia] - pd.texcoords[ib], wrap.x);
                cd.texcoordVelocities[ia + 1] = unwrap(cd.texcoords[ia + 1] - pd.texcoords[ib + 1], wrap.y);
            }
        }
        mods.texcoordVelocities = true;
    }
}

}  // namespace Prism
