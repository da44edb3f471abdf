// The texture map: slots, versions, least-recently-used eviction by age
// against lifetime, replacements and their references in the pool.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <vector>

#include "prism/prism_texture_map.hpp"
#include "texture_fixtures.hpp"

using texture_fixtures::makeTexture;

namespace {

// Holds the outputs of one `use` call. The scale and dimensions start at -1, which no texture size
// or scale can produce, so a field the map left alone can be told from one it wrote.
struct UseResult {
    bool found = false;
    std::uint32_t index = 0;
    interop::float2 scale{-1.0f, -1.0f};
    interop::float3 dimensions{-1.0f, -1.0f, -1.0f};
    bool replaced = false;
    bool mipmaps = false;
    bool shifted = false;
};

// Starts from fresh outputs each time. A hit is not a plain query: it moves the slot to the front
// of the access list and stores `frame` as its last use, so a check made this way changes what a
// later eviction does.
UseResult use(Prism::TextureMap& map, std::uint64_t hash, std::uint64_t frame) {
    UseResult r;
    r.found = map.use(hash, frame, r.index, r.scale, r.dimensions, r.replaced, r.mipmaps, r.shifted);
    return r;
}

// Checks on each call that the return value agrees with the list of hashes. The evicted textures
// stay in `map.evictedTextures` and are destroyed along with the map.
std::vector<std::uint64_t> evict(Prism::TextureMap& map, std::uint64_t frame) {
    std::vector<std::uint64_t> hashes{0xDEAD};  // emptied by every call
    const bool any = map.evict(frame, hashes);
    EXPECT_EQ(any, !hashes.empty());
    return hashes;
}

// Exact float comparison is fine here because the expected ratios, such as 4 or 0.5, are exact in
// binary.
void expectScale(interop::float2 s, float x, float y) {
    EXPECT_EQ(s.x, x);
    EXPECT_EQ(s.y, y);
}

void expectDimensions(interop::float3 d, float x, float y, float z) {
    EXPECT_EQ(d.x, x);
    EXPECT_EQ(d.y, y);
    EXPECT_EQ(d.z, z);
}

// Eviction on an empty map must cope with having no access list entry to start from, and report
// nothing.
TEST(TextureMap, StartsEmpty) {
    Prism::TextureMap map;
    EXPECT_EQ(map.getMaxIndex(), 0u);
    EXPECT_EQ(map.mapVersion, 0u);
    EXPECT_TRUE(map.replacementsEnabled);
    EXPECT_TRUE(evict(map, 1000).empty());
    EXPECT_EQ(Prism::IdentityScale.x, 1.0f);
    EXPECT_EQ(Prism::IdentityScale.y, 1.0f);
}

// Adding counts as a use in the creation frame, so the newest slot leads the list, while slot
// indices follow the order of adding. Each add raises its slot's version and the map's by one: two
// adds give slot versions of 1 and a map version of 2.
TEST(TextureMap, AddFillsANewSlotAtTheFrontOfTheAccessList) {
    Prism::TextureMap map;
    map.add(0x1111, 5, makeTexture(32, 16));
    map.add(0x2222, 6, makeTexture(8, 4));
    ASSERT_EQ(map.getMaxIndex(), 2u);
    EXPECT_EQ(map.get(1)->width, 8u);
    EXPECT_EQ(map.slotHashes[0], 0x1111u);
    EXPECT_EQ(map.slotHashes[1], 0x2222u);
    EXPECT_EQ(map.slotCreationFrames[1], 6u);
    expectDimensions(map.slotDimensions[0], 32, 16, 1);
    EXPECT_EQ(map.slotVersions[0], 1u);
    EXPECT_EQ(map.mapVersion, 2u);
    ASSERT_EQ(map.accessList.size(), 2u);
    EXPECT_EQ(map.accessList.front().first, 1u);
    EXPECT_EQ(map.accessList.front().second, 6u);
    // The per-slot iterator is what lets `use` find a slot's list entry without a search, so it
    // has to keep pointing at that slot's entry.
    EXPECT_EQ(map.accessEntries[0], std::prev(map.accessList.end()));

    const UseResult r = use(map, 0x1111, 7);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.index, 0u);
    expectScale(r.scale, 1, 1);
    expectDimensions(r.dimensions, 32, 16, 1);
    EXPECT_FALSE(r.replaced);
    EXPECT_EQ(map.accessList.front().first, 0u);
    EXPECT_EQ(map.accessList.front().second, 7u);
    // The entry moved to the front and the list did not grow, so the use reordered an existing
    // entry instead of adding a second one.
    EXPECT_EQ(map.accessEntries[0], map.accessList.begin());
    EXPECT_EQ(map.accessList.size(), 2u);
    EXPECT_EQ(map.mapVersion, 2u) << "use changes no version";
}

TEST(TextureMap, UseOfAnUncachedHashLeavesTheCallersDimensionsAndFlag) {
    Prism::TextureMap map;
    map.add(0x1111, 0, makeTexture(32, 16));
    // Both starting values are tried: with false alone, a flag left untouched would look the same
    // as one set to false.
    for (const bool replacedBefore : {false, true}) {
        UseResult r;
        r.replaced = replacedBefore;
        r.index = 99;
        r.mipmaps = true;
        r.shifted = true;
        // Called directly, since the helper would start from its own outputs and lose the values
        // set above.
        r.found = map.use(0x9999, 3, r.index, r.scale, r.dimensions, r.replaced, r.mipmaps, r.shifted);
        EXPECT_FALSE(r.found);
        EXPECT_EQ(r.index, 0u);
        expectScale(r.scale, 1, 1);
        expectDimensions(r.dimensions, -1, -1, -1);
        EXPECT_EQ(r.replaced, replacedBefore);
        EXPECT_FALSE(r.mipmaps);
        EXPECT_FALSE(r.shifted);
    }
    EXPECT_EQ(map.accessList.front().second, 0u) << "a miss touches no slot";
}

// Worked thresholds: minimum age is the lifetime (last use − creation)
// clamped to 8…128, and a slot goes once frame − last use reaches it.
TEST(TextureMap, EvictionThresholds) {
    // Rows come in pairs one frame apart, the last frame that keeps the slot and the first that
    // evicts it. For {100, 300}, frame 427 is 127 frames after the last use and 428 is 128, the
    // cap.
    struct Row {
        std::uint64_t created, lastUse, frame;
        bool evicted;
    };
    const Row rows[] = {
        {10, 10, 17, false}, {10, 10, 18, true},      // used only when created: 8 frames
        {100, 300, 427, false}, {100, 300, 428, true},  // lifetime 200, capped at 128
        {100, 120, 139, false}, {100, 120, 140, true},  // lifetime 20
        {0, 4, 11, false}, {0, 4, 12, true},            // lifetime 4 raised to 8
        {0, 128, 255, false}, {0, 128, 256, true},      // lifetime exactly 128
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.created << " " << row.lastUse << " " << row.frame);
        Prism::TextureMap map;
        map.add(0xAB, row.created, makeTexture(4, 4));
        // When both frames are equal no use follows, which shows that the add alone sets the last
        // use.
        if (row.lastUse != row.created) {
            ASSERT_TRUE(use(map, 0xAB, row.lastUse).found);
        }
        const auto hashes = evict(map, row.frame);
        EXPECT_EQ(hashes, row.evicted ? std::vector<std::uint64_t>{0xAB} : std::vector<std::uint64_t>{});
        // Asked after the eviction because a hit would refresh the last use and keep the slot.
        EXPECT_EQ(use(map, 0xAB, row.frame).found, !row.evicted);
    }
}

// Created at 0 and never used, the slot has the minimum age of 8 and goes at frame 8. Its index
// stays allocated and waits in the free list, and the texture moves to `evictedTextures` instead
// of being destroyed at once.
TEST(TextureMap, EvictedSlotIsFreedAndItsTextureWaitsForDestruction) {
    Prism::TextureMap map;
    Prism::Texture* texture = makeTexture(4, 4);
    map.add(0xAB, 0, texture);
    ASSERT_EQ(evict(map, 8), std::vector<std::uint64_t>{0xAB});
    EXPECT_EQ(map.evictedTextures, std::vector<Prism::Texture*>{texture});
    EXPECT_EQ(map.get(0), nullptr);
    EXPECT_EQ(map.slotHashes[0], 0u);
    EXPECT_EQ(map.slotCreationFrames[0], 0u);
    EXPECT_EQ(map.freeSlots, std::vector<std::uint32_t>{0});
    EXPECT_TRUE(map.accessList.empty());
    EXPECT_EQ(map.accessEntries[0], map.accessList.end());
    EXPECT_EQ(map.slotVersions[0], 1u) << "eviction leaves the version to the next add";
    EXPECT_EQ(map.getMaxIndex(), 1u) << "slots are never removed";
    EXPECT_FALSE(use(map, 0xAB, 8).found);
}

TEST(TextureMap, TheSlotFreedLastIsReusedFirst) {
    Prism::TextureMap map;
    map.add(0xA, 0, makeTexture(1, 1));  // slot 0
    map.add(0xB, 0, makeTexture(1, 1));  // slot 1
    map.add(0xC, 0, makeTexture(1, 1));  // slot 2
    ASSERT_TRUE(use(map, 0xB, 8).found);
    // From the back: A (slot 0), then C (slot 2), then B, used this frame.
    ASSERT_EQ(evict(map, 8), (std::vector<std::uint64_t>{0xA, 0xC}));
    // Freed in walk order, so slot 2 lies on top of the stack and D gets it, then E gets slot 0.
    EXPECT_EQ(map.freeSlots, (std::vector<std::uint32_t>{0, 2}));

    map.add(0xD, 9, makeTexture(2, 2));
    map.add(0xE, 9, makeTexture(3, 3));
    EXPECT_EQ(use(map, 0xD, 9).index, 2u);
    EXPECT_EQ(use(map, 0xE, 9).index, 0u);
    EXPECT_TRUE(map.freeSlots.empty());
    EXPECT_EQ(map.getMaxIndex(), 3u);
    // Slots 0 and 2 were filled twice and slot 1 once. The map version equals the five adds so
    // far; the use and the eviction added nothing.
    EXPECT_EQ(map.slotVersions, (std::vector<std::uint32_t>{2, 1, 2}));
    EXPECT_EQ(map.mapVersion, 5u);
    map.add(0xF, 9, makeTexture(1, 1));
    EXPECT_EQ(use(map, 0xF, 9).index, 3u) << "a new slot once none is free";
}

// List position sets only the order of the walk, not who goes: each slot is measured against its
// own lifetime. One that is too young is stepped over, and only a slot used in the evicting frame
// ends the walk.
TEST(TextureMap, AYoungerSlotGoesWhileAnOlderOneWithALongerLifetimeStays) {
    Prism::TextureMap map;
    map.add(0xA, 0, makeTexture(1, 1));    // lifetime 100 once used at 100
    map.add(0xB, 100, makeTexture(1, 1));  // lifetime 10 once used at 110
    map.add(0xC, 150, makeTexture(1, 1));  // used this frame
    ASSERT_TRUE(use(map, 0xA, 100).found);
    ASSERT_TRUE(use(map, 0xB, 110).found);
    ASSERT_TRUE(use(map, 0xC, 150).found);
    // A, at the back, is 50 frames old against 100: left. B, in front of it,
    // is 40 old against 10: evicted in the same walk.
    EXPECT_EQ(evict(map, 150), std::vector<std::uint64_t>{0xB});
    EXPECT_TRUE(use(map, 0xA, 150).found);
    EXPECT_FALSE(use(map, 0xB, 150).found);
}

// The frames here run backwards on purpose, as the list is ordered by call and not by frame
// number. That is the only way to get a slot that is due for eviction in front of one used in the
// current frame.
TEST(TextureMap, TheWalkStopsAtASlotUsedThisFrame) {
    Prism::TextureMap map;
    map.add(0xA, 0, makeTexture(1, 1));
    map.add(0xB, 0, makeTexture(1, 1));
    // A is used in frame 50; B is moved in front of it with an older frame,
    // old enough to go if the walk ever reached it.
    ASSERT_TRUE(use(map, 0xA, 50).found);
    ASSERT_TRUE(use(map, 0xB, 5).found);
    // A, at the back, has age 0 and ends the walk. B is 45 frames old against a minimum of 8 but
    // is never visited.
    EXPECT_TRUE(evict(map, 50).empty());
    EXPECT_TRUE(use(map, 0xB, 51).found);
    // Without the stop (A no longer used in the evicting frame) B goes.
    ASSERT_TRUE(use(map, 0xA, 60).found);
    ASSERT_TRUE(use(map, 0xB, 5).found);
    // A is 3 frames old against a lifetime of 60, so it is stepped over. B is 58 old against 8 and
    // goes.
    EXPECT_EQ(evict(map, 63), std::vector<std::uint64_t>{0xB});
}

TEST(TextureMap, ReplacementIsReportedWithItsScaleDimensionsMipmapsAndShift) {
    Prism::TextureMap map;
    map.add(0xA, 0, makeTexture(32, 16));
    Prism::Texture* replacement = makeTexture(128, 32, 0, 3);
    map.replacementMap.addLoadedTexture(replacement, 0, "a.dds", false);
    map.replace(0xA, replacement, true, false);
    const UseResult r = use(map, 0xA, 1);
    EXPECT_TRUE(r.replaced);
    // 128 / 32 and 32 / 16, each side on its own. The third dimension of a replacement is its mip
    // count.
    expectScale(r.scale, 4, 2);
    expectDimensions(r.dimensions, 128, 32, 3);
    EXPECT_TRUE(r.mipmaps);
    EXPECT_TRUE(r.shifted);
    EXPECT_EQ(map.slotReplacements[0], replacement);

    // One mip level is no mipmaps.
    Prism::Texture* single = makeTexture(16, 16, 0, 1);
    map.replacementMap.addLoadedTexture(single, 0, "b.png", false);
    map.replace(0xA, single, false, false);
    const UseResult s = use(map, 0xA, 2);
    EXPECT_FALSE(s.mipmaps);
    EXPECT_FALSE(s.shifted);
    // Measured against the slot's own 32 by 16 texture, not the replacement it displaces: 16 / 32
    // and 16 / 16.
    expectScale(s.scale, 0.5f, 1);
}

TEST(TextureMap, VersionsCountEveryChangeOfWhatASlotShows) {
    Prism::TextureMap map;
    map.add(0xA, 0, makeTexture(8, 8));
    map.add(0xB, 0, makeTexture(8, 8));
    Prism::Texture* r1 = makeTexture(16, 16);
    Prism::Texture* r2 = makeTexture(32, 32);
    map.replacementMap.addLoadedTexture(r1, 0, "r1", false);
    map.replacementMap.addLoadedTexture(r2, 0, "r2", false);

    // Expected versions after a step. The steps share one map, so each row builds on all the rows
    // before it and a step put in between shifts the numbers below it.
    struct Step {
        const char* what;
        std::function<void()> run;
        std::uint32_t slotA, slotB, mapVersion;
    };
    // Changing only the shift flag, repeating null or naming an uncached hash raises nothing. A
    // clear raises the version only of slots that had a replacement, here B, but raises the map's
    // version each time.
    const Step steps[] = {
        {"start", [] {}, 1, 1, 2},
        {"replace A", [&] { map.replace(0xA, r1, false, false); }, 2, 1, 3},
        {"same texture again", [&] { map.replace(0xA, r1, true, false); }, 2, 1, 3},
        {"another texture", [&] { map.replace(0xA, r2, true, false); }, 3, 1, 4},
        {"no replacement", [&] { map.replace(0xA, nullptr, false, false); }, 4, 1, 5},
        {"null again", [&] { map.replace(0xA, nullptr, false, false); }, 4, 1, 5},
        {"uncached hash", [&] { map.replace(0xC, r1, false, false); }, 4, 1, 5},
        {"replace B", [&] { map.replace(0xB, r2, false, false); }, 4, 2, 6},
        {"clear", [&] { map.clearReplacements(); }, 4, 3, 7},
        {"clear with none", [&] { map.clearReplacements(); }, 4, 3, 8},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        EXPECT_EQ(map.slotVersions[0], step.slotA);
        EXPECT_EQ(map.slotVersions[1], step.slotB);
        EXPECT_EQ(map.mapVersion, step.mapVersion);
    }
    EXPECT_EQ(map.slotReplacements[1], nullptr);
    EXPECT_FALSE(use(map, 0xB, 1).replaced);
}

TEST(TextureMap, TheSameReplacementAgainOnlyChangesTheShiftBit) {
    Prism::TextureMap map;
    map.add(0xA, 0, makeTexture(8, 8));
    Prism::Texture* pooled = makeTexture(16, 16, 100);
    map.replacementMap.addLoadedTexture(pooled, 0, "p", true);
    map.replace(0xA, pooled, false, true);
    // A reference into the pool's own entry, so the later checks read the current count and not a
    // copy.
    const auto& entry = *map.replacementMap.loadedTextureReverseMap.at(pooled);
    ASSERT_EQ(entry.second.references, 1u);
    const std::uint32_t version = map.slotVersions[0];

    map.replace(0xA, pooled, true, true);
    EXPECT_TRUE(map.replacementShiftedByHalf[0]);
    EXPECT_EQ(entry.second.references, 1u) << "no second reference";
    EXPECT_EQ(map.slotVersions[0], version);
    EXPECT_TRUE(use(map, 0xA, 1).shifted);
    // Passing false for the counted flag must not drop the bit: the slot still holds the one
    // reference it took, and the bit is what gets it released later.
    map.replace(0xA, pooled, false, false);
    EXPECT_FALSE(map.replacementShiftedByHalf[0]);
    EXPECT_TRUE(map.replacementReferenced[0]) << "the referenced bit stays";
    EXPECT_EQ(entry.second.references, 1u);
}

// The switch acts when a slot is used, not when a replacement is stored, so turning it back on
// shows the replacement again without another `replace`.
TEST(TextureMap, WithReplacementsDisabledUseReportsTheSlotsOwnTexture) {
    Prism::TextureMap map;
    map.add(0xA, 0, makeTexture(8, 4));
    Prism::Texture* replacement = makeTexture(64, 64, 0, 4);
    map.replacementMap.addLoadedTexture(replacement, 0, "x", false);
    map.replace(0xA, replacement, true, false);
    map.replacementsEnabled = false;
    const UseResult r = use(map, 0xA, 1);
    EXPECT_TRUE(r.found);
    EXPECT_FALSE(r.replaced);
    expectScale(r.scale, 1, 1);
    expectDimensions(r.dimensions, 8, 4, 1);
    EXPECT_FALSE(r.mipmaps);
    EXPECT_FALSE(r.shifted);
    EXPECT_EQ(map.slotReplacements[0], replacement) << "stored all the same";
    map.replacementsEnabled = true;
    EXPECT_TRUE(use(map, 0xA, 2).replaced);
}

// Replacing with null means no replacement: the identity scale, dimensions
// 0, and no reference taken, while the one displaced is released.
TEST(TextureMap, ANullReplacementClearsTheSlotsReplacement) {
    Prism::TextureMap map;
    map.add(0xA, 0, makeTexture(8, 8));
    Prism::Texture* pooled = makeTexture(32, 16, 100);
    Prism::ReplacementMap& pool = map.replacementMap;
    pool.addLoadedTexture(pooled, 0, "p", true);
    map.replace(0xA, pooled, true, true);
    ASSERT_EQ(pool.usedTextureBytes, 100u);

    map.replace(0xA, nullptr, true, true);
    EXPECT_EQ(map.slotReplacements[0], nullptr);
    EXPECT_FALSE(map.replacementReferenced[0]);
    expectScale(map.replacementScales[0], 1, 1);
    expectDimensions(map.replacementDimensions[0], 0, 0, 0);
    EXPECT_EQ(pool.usedTextureBytes, 0u);
    // With its last reference gone the texture moves to the front of the unused list but stays
    // loaded, so the lookup below still finds it.
    EXPECT_EQ(pool.unusedTextureList.front(), pooled);
    EXPECT_EQ(pool.loadedTextureReverseMap.at(pooled)->second.references, 0u);
    const UseResult r = use(map, 0xA, 1);
    EXPECT_FALSE(r.replaced);
    expectScale(r.scale, 1, 1);
    expectDimensions(r.dimensions, 8, 8, 1);
}

TEST(TextureMap, ReferencesFollowSlotsThroughReplaceAndEviction) {
    Prism::TextureMap map;
    map.add(0xA, 0, makeTexture(8, 8));
    map.add(0xB, 0, makeTexture(8, 8));
    Prism::ReplacementMap& pool = map.replacementMap;
    Prism::Texture* p = makeTexture(16, 16, 64);
    Prism::Texture* q = makeTexture(16, 16, 32);
    pool.addLoadedTexture(p, 0, "p", true);
    pool.addLoadedTexture(q, 0, "q", true);
    // at() throws if the texture has left the pool, so a texture dropped too early fails the test
    // here too.
    auto references = [&](Prism::Texture* t) { return pool.loadedTextureReverseMap.at(t)->second.references; };

    map.replace(0xA, p, false, true);
    map.replace(0xB, p, false, true);
    EXPECT_EQ(references(p), 2u);
    // Two references but 64 bytes: a texture's size counts once, when its first reference is
    // taken.
    EXPECT_EQ(pool.usedTextureBytes, 64u);
    EXPECT_EQ(pool.unusedTextureList, std::list<Prism::Texture*>{q});

    map.replace(0xB, q, false, true);  // displaces p on B
    EXPECT_EQ(references(p), 1u);
    EXPECT_EQ(references(q), 1u);
    // p still has A's reference, so both textures count: 64 + 32.
    EXPECT_EQ(pool.usedTextureBytes, 96u);
    EXPECT_TRUE(pool.unusedTextureList.empty());

    // B is used later; only A's slot goes, releasing its reference on p.
    ASSERT_TRUE(use(map, 0xB, 20).found);
    // A was last used at 0 and is 20 frames old against the minimum of 8. B was used in this
    // frame.
    EXPECT_EQ(evict(map, 20), std::vector<std::uint64_t>{0xA});
    EXPECT_EQ(references(p), 0u);
    EXPECT_EQ(pool.unusedTextureList, std::list<Prism::Texture*>{p});
    EXPECT_EQ(pool.usedTextureBytes, 32u);
    EXPECT_EQ(map.slotReplacements[0], nullptr);
    EXPECT_FALSE(map.replacementReferenced[0]);
    expectScale(map.replacementScales[0], 1, 1);

    // An unreferenced replacement is not released by eviction.
    map.replace(0xB, p, false, false);  // releases q
    EXPECT_EQ(references(q), 0u);
    EXPECT_EQ(references(p), 0u);
    // B was created at 0 and last used at 20, so its lifetime is 20 and it goes exactly when it is
    // 20 frames old.
    EXPECT_EQ(evict(map, 40), std::vector<std::uint64_t>{0xB});
    // The slot showed p without a reference, so eviction has none to give back and the count must
    // stay at 0.
    EXPECT_EQ(references(p), 0u);
    EXPECT_EQ(pool.usedTextureBytes, 0u);
}

// Clearing forgets the slot's referenced bit without telling the pool. The count of 1 therefore
// remains, and no later replace or eviction of this slot gives it back.
TEST(TextureMap, ClearingReplacementsReleasesNoReference) {
    Prism::TextureMap map;
    map.add(0xA, 0, makeTexture(8, 8));
    Prism::Texture* p = makeTexture(16, 16, 64);
    map.replacementMap.addLoadedTexture(p, 0, "p", true);
    map.replace(0xA, p, true, true);
    map.clearReplacements();
    EXPECT_EQ(map.slotReplacements[0], nullptr);
    EXPECT_FALSE(map.replacementShiftedByHalf[0]);
    EXPECT_FALSE(map.replacementReferenced[0]);
    EXPECT_EQ(map.replacementMap.loadedTextureReverseMap.at(p)->second.references, 1u);
    EXPECT_FALSE(use(map, 0xA, 1).replaced);
}

TEST(TextureMap, DestructionDestroysSlotEvictedAndPoolTexturesOnce) {
    // The counter is shared by all tests in the process, so it starts from a known value.
    texture_fixtures::liveGpuTextures = 0;
    {
        Prism::TextureMap map;
        map.add(0xA, 0, makeTexture(8, 8));
        map.add(0xB, 4, makeTexture(8, 8));
        // A is 8 frames old and goes, while B, created at 4, is only 4 old and keeps its slot for
        // the replacement below.
        ASSERT_EQ(evict(map, 8), std::vector<std::uint64_t>{0xA});
        Prism::Texture* replacement = makeTexture(16, 16, 10);
        map.replacementMap.addLoadedTexture(replacement, 0, "r", true);
        map.replace(0xB, replacement, false, true);
        Prism::Texture* lowMip = makeTexture(4, 4, 1);
        map.replacementMap.lowMipCacheTextures["r"] = {lowMip, false};
        // One texture for each place the map can hold one: A waiting in `evictedTextures`, B in
        // its slot, the replacement in the pool and the low mip texture in its cache.
        EXPECT_EQ(texture_fixtures::liveGpuTextures, 4);
    }
    // Leaving the scope destroyed the map. A texture it failed to destroy would keep this above 0.
    EXPECT_EQ(texture_fixtures::liveGpuTextures, 0);
}

}  // namespace
