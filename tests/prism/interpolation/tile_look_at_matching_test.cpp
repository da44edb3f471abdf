// Tiles and look-ats of paired draw calls: scrolling across the wrap, the
// plausibility of a new delta, what must agree for a pair, and look-at deltas.
#include <gtest/gtest.h>

#include <memory>

#include "game_frame_builder.hpp"

namespace {

using namespace game_frame_test;
using Prism::Projection;

// Matching a frame against the one before it is tested here through the maps it leaves behind.
// Each test builds a workload in a queue slot, turns it into a game frame and matches that frame
// with the other one of a pair held by the fixture. Results are then read from the newer frame's
// map, which is indexed by queue slot. A tile's delta carries over from match to match, so tests
// that need an old delta must run their steps in slot order from 0.
constexpr std::uint32_t tileGroupCombiner = 0x77;

class TileLookAtTest : public ::testing::Test {
protected:
    std::unique_ptr<Prism::WorkloadQueue> queue = std::make_unique<Prism::WorkloadQueue>();
    // Two frames are enough because a match looks back by one only. Slot 2 reuses the frame of
    // slot 0, so maps older than the last two steps are gone.
    Prism::GameFrame frames[2];

    // A slot with one automatic transform, one perspective scene and a call
    // per tile, each call sampling its own tile.
    WorkloadBuilder tileSlot(std::uint32_t slot, std::initializer_list<interop::RDPTile> tiles,
                             std::uint8_t tileSetting = 1, std::initializer_list<std::uint64_t> hashes = {}) {
        WorkloadBuilder b(*queue, slot);
        b.addWorld(translation(0, 0, -10), group(automaticId, 1, tileSetting));
        b.addProjection(Projection::Type::Perspective, hlslpp::float4x4(), perspective());
        std::uint32_t k = 0;
        for (const interop::RDPTile& t : tiles) {
            // A tile beyond the end of the hash list gets hash 0. With no list given, the tiles of
            // both slots therefore have equal hashes.
            const std::uint64_t hash = k < hashes.size() ? hashes.begin()[k] : 0;
            const std::uint32_t index = b.addTile(t, hash);
            // The combiner grows with k, so calls within a slot differ while the k-th calls of two
            // slots agree. ReorderedTilesStillPair relies on this to tell which call drew which
            // tile.
            Prism::GameCall& call = b.addCall(tileGroupCombiner + k, 1, 1);
            call.callDesc.tileIndex = index;
            call.callDesc.tileCount = 1;
            k++;
        }
        // Tests may drop the builder, because the workload it filled stays in the queue slot,
        // where setFrame finds it.
        return b;
    }

    // Sets frame n % 2 from slot n and matches it against the other frame.
    MatchFlags step(std::uint32_t n) {
        // Slot numbers must rise by one per step. Step 2 fills frames[0] from slot 2 and matches
        // it with slot 1 in frames[1]; after a jump of two the other frame would not hold the slot
        // just before.
        Prism::GameFrame& frame = frames[n % 2];
        setFrame(frame, *queue, n);
        return match(frame, *queue, frames[(n + 1) % 2]);
    }

    const Prism::GameFrameMap::TileMap& tileMap(std::uint32_t n, std::uint32_t t) const {
        return frames[n % 2].frameMap.workloads[n].tiles[t];
    }
};

TEST_F(TileLookAtTest, ScrollingAcrossTheWrapKeepsTheDeltaAndStartsBeforeTheWrap) {
    tileSlot(0, {tile(248, 0)});
    step(0);
    tileSlot(1, {tile(252, 0)});
    MatchFlags f = step(1);
    // The first match: no delta yet, so the tile is drawn where it is.
    EXPECT_TRUE(f.tilesChanged);
    const auto& first = tileMap(1, 0);
    EXPECT_TRUE(first.matched);
    EXPECT_EQ(first.prevCoords.x, 252.0f);
    EXPECT_EQ(first.prevCoords.z, 376.0f);
    // The new delta, 252 − 248 = 4, is already recorded but takes effect in the next match. The
    // previous coordinates above still equal the current ones, with the right edge at 252 + 124 =
    // 376.
    EXPECT_EQ(first.delta.x, 4.0f);
    EXPECT_EQ(first.delta.y, 0.0f);

    // Taken raw, this move is 0 − 252 = −252, which would run the texture backwards over nearly a
    // whole period. The delta has to stay 4, and the start at −4 shows the same texels as 252 did,
    // since the two differ by 256.
    tileSlot(2, {tile(0, 0)});
    f = step(2);
    EXPECT_TRUE(f.tilesChanged);
    const auto& wrapped = tileMap(2, 0);
    EXPECT_EQ(wrapped.delta.x, 4.0f);  // 252 + 4 = 256, the same as 0 modulo 256
    EXPECT_EQ(wrapped.prevCoords.x, -4.0f);
    EXPECT_EQ(wrapped.delta.z, 4.0f);  // lrs 376 -> 124
    EXPECT_EQ(wrapped.prevCoords.z, 120.0f);
    EXPECT_EQ(wrapped.delta.y, 0.0f);
    EXPECT_EQ(wrapped.prevCoords.y, 0.0f);
}

TEST_F(TileLookAtTest, AChangeOfTwoMaskSizesKeepsTheOldDelta) {
    tileSlot(0, {tile(248, 0)});
    step(0);
    tileSlot(1, {tile(252, 0)});
    step(1);
    tileSlot(2, {tile(0, 0)});
    step(2);
    struct Case {
        float uls;
        float delta;
    };
    // From 0 with delta 4 and masks 64: 128 quarter texels is two mask sizes.
    for (const Case c : {Case{128, 4}, Case{127, 127}, Case{-128, 4}, Case{4, 4}, Case{6, 6}}) {
        // Step 3 writes only frames[1], so frames[0] keeps slot 2 at position 0 with delta 4, and
        // each case starts from the same state. A move of 127 is below the limit of 128 and
        // becomes the delta; 128 and −128 reach it and leave 4 in place.
        tileSlot(3, {tile(c.uls, 0)});
        step(3);
        EXPECT_EQ(tileMap(3, 0).delta.x, c.delta) << c.uls;
        // The start position comes from the delta carried into this match, not from the one just
        // chosen. For 127 the new delta is 127, yet the start is 127 − 4 = 123.
        EXPECT_EQ(tileMap(3, 0).prevCoords.x, c.uls - 4.0f) << c.uls;
    }
}

TEST_F(TileLookAtTest, ClampedOrUnmaskedTilesTakeOnlyMovesBelowTwoMaskSizes) {
    interop::RDPTile clamped = tile(0, 0);
    clamped.cms = 2;
    interop::RDPTile moved = clamped;
    moved.uls = 8;
    // Both corners move by 8, from 0 to 8 and from 124 to 132, so the tile scrolls without
    // changing size.
    moved.lrs = 132;
    tileSlot(0, {clamped, tile(0, 0, 0)});
    step(0);
    // The mask is 0 in both slots, so the pair agrees on it and only the move of 12 is refused.
    // With a limit of 2 × 0 = 0, even a standstill would count as too far.
    interop::RDPTile unmasked = tile(12, 0, 0);
    tileSlot(1, {moved, unmasked});
    step(1);
    EXPECT_EQ(tileMap(1, 0).delta.x, 8.0f);
    EXPECT_EQ(tileMap(1, 1).delta.x, 0.0f);  // mask 0: |raw| >= 0 always keeps the old delta
    // Refusing a move affects the delta alone; the tiles are still a pair.
    EXPECT_TRUE(tileMap(1, 1).matched);
}

TEST_F(TileLookAtTest, AddressAndPaletteMayDifferButShiftsMustAgree) {
    struct Case {
        const char* name;
        void (*change)(interop::RDPTile&);
        bool pairs;
    };
    // Each entry alters one field of the current tile only. The shift is raised to the smallest
    // float above 0, which shows that shifts are compared exactly, with no tolerance.
    const Case cases[] = {
        {"address", [](interop::RDPTile& t) { t.address = 0x400; }, true},
        {"palette", [](interop::RDPTile& t) { t.palette = 3; }, true},
        {"sampler", [](interop::RDPTile& t) { t.nativeSampler = 1; }, true},
        {"shifts", [](interop::RDPTile& t) { t.shifts = std::nextafter(0.0f, 1.0f); }, false},
        {"shiftt", [](interop::RDPTile& t) { t.shiftt = 1.0f; }, false},
        {"stride", [](interop::RDPTile& t) { t.stride = 32; }, false},
        {"cmt", [](interop::RDPTile& t) { t.cmt = 1; }, false},
    };
    for (const Case& c : cases) {
        tileSlot(0, {tile(0, 0)});
        // The earlier frame is only set, not matched. A step here would match it with frames[1],
        // which from the second case on still holds the case before.
        setFrame(frames[0], *queue, 0);
        interop::RDPTile changed = tile(4, 0);
        c.change(changed);
        tileSlot(1, {changed});
        step(1);
        EXPECT_EQ(tileMap(1, 0).matched, c.pairs) << c.name;
    }
}

TEST_F(TileLookAtTest, UnchangedCornersMatchWithoutRaisingTilesChanged) {
    tileSlot(0, {tile(16, 8)});
    setFrame(frames[0], *queue, 0);
    tileSlot(1, {tile(16, 8)});
    const MatchFlags f = step(1);
    EXPECT_TRUE(tileMap(1, 0).matched);
    // The flag reports corners that differ between the frames, not that a pair was found.
    EXPECT_FALSE(f.tilesChanged);
}

TEST_F(TileLookAtTest, ReorderedTilesStillPair) {
    tileSlot(0, {tile(0, 0), tile(100, 0)});
    setFrame(frames[0], *queue, 0);
    // The calls come in the other order: tile 0 of the current frame is drawn
    // by the call that drew tile 1 before.
    WorkloadBuilder b(*queue, 1);
    // Group and projection are the same as in tileSlot, leaving the order of calls as the
    // difference that matters.
    b.addWorld(translation(0, 0, -10), group(automaticId, 1, 1));
    b.addProjection(Projection::Type::Perspective, hlslpp::float4x4(), perspective());
    Prism::GameCall& second = b.addCall(tileGroupCombiner + 1, 1, 1);
    second.callDesc.tileIndex = b.addTile(tile(102, 0));
    second.callDesc.tileCount = 1;
    Prism::GameCall& firstCall = b.addCall(tileGroupCombiner, 1, 1);
    firstCall.callDesc.tileIndex = b.addTile(tile(1, 0));
    firstCall.callDesc.tileCount = 1;
    step(1);
    // Paired through their calls, the tiles move by 102 − 100 = 2 and 1 − 0 = 1. Pairing by index
    // would give 102 and −99, both under the limit of 128, so the mistake would show up in the
    // deltas.
    EXPECT_EQ(tileMap(1, 0).delta.x, 2.0f);
    EXPECT_EQ(tileMap(1, 1).delta.x, 1.0f);
    // This list is indexed by the previous frame's tiles, and each of the two was claimed once.
    EXPECT_EQ(frames[1].frameMap.workloads[1].prevTilesUsed, (std::vector<bool>{true, true}));
}

TEST_F(TileLookAtTest, AutomaticTilesPairOnlyWithTheSameTextureHash) {
    struct Case {
        std::uint8_t setting;
        std::uint64_t prevHash, curHash;
        bool pairs;
    };
    // Setting 2 needs equal hashes, setting 1 pairs 5 with 6 regardless, and setting 0 refuses
    // even equal ones.
    for (const Case c : {Case{2, 5, 5, true}, Case{2, 5, 6, false}, Case{1, 5, 6, true}, Case{0, 5, 5, false}}) {
        tileSlot(0, {tile(0, 0)}, c.setting, {c.prevHash});
        setFrame(frames[0], *queue, 0);
        tileSlot(1, {tile(4, 0)}, c.setting, {c.curHash});
        step(1);
        EXPECT_EQ(tileMap(1, 0).matched, c.pairs) << int(c.setting) << " " << c.curHash;
    }
}

// A slot whose calls light with texture generation, each reading the look-at
// entry of its first face's vertex.
class LookAtTest : public TileLookAtTest {
protected:
    WorkloadBuilder lookAtSlot(std::uint32_t slot, std::initializer_list<std::uint16_t> entries,
                               std::uint32_t lookAtCount) {
        WorkloadBuilder b(*queue, slot);
        b.addWorld(translation(0, 0, -10), group(automaticId));
        b.addProjection(Projection::Type::Perspective, hlslpp::float4x4(), perspective());
        for (std::uint32_t l = 0; l < lookAtCount; l++) {
            // The vectors encode slot and index, so a delta reveals which entries were paired.
            // Entry 0 of slot 1 against entry 0 of slot 0 gives y 0 in the first and z 10 in the
            // second; against entry 1 it would give −1 and 9.
            b.addLookAt(hlslpp::float3(float(slot), float(l), 0), hlslpp::float3(0, 1, float(10 * slot + l)));
        }
        for (const std::uint16_t entry : entries) {
            // One vertex serves as all three corners. The triangle has no area, but its first
            // index is enough to lead to the look-at entry.
            const std::uint32_t v = b.addVertices({0, 0, 0}, {}, entry);
            const std::uint32_t face = b.addFaces({v, v, v});
            Prism::GameCall& call = b.addCall(0x55, 1, 1);
            call.callDesc.geometryMode = lightingTexgen;
            call.faceIndicesStart = face;
        }
        return b;
    }
};

TEST_F(LookAtTest, TwoPairsWithOneCurrentIndexTakeOnlyTheFirst) {
    // An entry keeps the look-at index above its two low bits and the presence flag in bit 0, so
    // these are 1 and 5.
    lookAtSlot(0, {(0 << 2) | 1, (1 << 2) | 1}, 2);
    setFrame(frames[0], *queue, 0);
    lookAtSlot(1, {(0 << 2) | 1}, 1);
    const MatchFlags f = step(1);
    EXPECT_TRUE(f.lookAtsMatched);
    const auto& map = frames[1].frameMap.workloads[1];
    ASSERT_EQ(map.lookAts.size(), 1u);
    EXPECT_TRUE(map.lookAts[0].matched);
    EXPECT_EQ(map.lookAts[0].deltaX.x, 1.0f);  // slot 1 against slot 0, look-at 0 both
    EXPECT_EQ(map.lookAts[0].deltaX.y, 0.0f);
    EXPECT_EQ(map.lookAts[0].deltaY.z, 10.0f);
    EXPECT_EQ(map.lookAts[0].deltaY.w, 0.0f);
    // Look-at 1 of the previous frame stays unclaimed, as the single current entry was already
    // taken by look-at 0.
    EXPECT_EQ(map.prevLookAtsUsed, (std::vector<bool>{true, false}));
}

TEST_F(LookAtTest, ALookAtPairsOnlyForACallWithATriangleAndAPresentLookAtInsideBothLists) {
    struct Case {
        const char* name;
        std::uint16_t entry;
        std::uint32_t lookAts;
        std::uint32_t triangles;
        bool pairs;
    };
    // The last two entries isolate one condition each: 4 names index 1 of two look-ats but lacks
    // bit 0, while 21 has bit 0 but names index 5 in a list of one.
    const Case cases[] = {
        {"present", (0 << 2) | 1, 1, 1, true},
        {"no look-ats in either workload", 0, 0, 1, false},
        {"no triangle, no face index", (0 << 2) | 1, 1, 0, false},
        {"presence bit clear", (1 << 2), 2, 1, false},
        {"index past the list", (5 << 2) | 1, 1, 1, false},
    };
    for (const Case& c : cases) {
        // Both slots get the same content, so a refused pair comes from the condition under test
        // and not from a difference between frames.
        for (const std::uint32_t slot : {0u, 1u}) {
            WorkloadBuilder b = c.triangles > 0 ? lookAtSlot(slot, {c.entry}, c.lookAts) : lookAtSlot(slot, {}, c.lookAts);
            if (c.triangles == 0) {
                // Lit and texture-generated but without a triangle: its first
                // face index lies past the end of the face list.
                b.addVertices({0, 0, 0}, {}, c.entry);
                Prism::GameCall& call = b.addCall(0x55, 1, 1, 0);
                call.callDesc.geometryMode = lightingTexgen;
                call.faceIndicesStart = std::uint32_t(b.data().faceIndices.size());
            }
        }
        setFrame(frames[0], *queue, 0);
        const MatchFlags f = step(1);
        EXPECT_EQ(f.lookAtsMatched, c.pairs) << c.name;
        const auto& map = frames[1].frameMap.workloads[1];
        // The map has an entry for each current look-at whether or not it paired, so its size
        // proves no match. It is empty when there are none, hence the check before reading entry 0
        // below.
        EXPECT_EQ(map.lookAts.size(), c.lookAts) << c.name;
        EXPECT_EQ(!map.lookAts.empty() && map.lookAts[0].matched, c.pairs) << c.name;
    }
}

}  // namespace
