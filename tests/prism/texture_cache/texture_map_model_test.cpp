// Random operation sequences on the texture map and its replacement pool,
// checked after every step against a naive model: slots in plain records,
// recency as a counter instead of a linked list, eviction by sorting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "prism/prism_texture_map.hpp"
#include "texture_fixtures.hpp"

using texture_fixtures::makeTexture;

namespace {

// Naive twin of the replacement pool. Entries are never erased, only marked dead, and one counter
// stamps each add and each release to zero, so order comes from comparing stamps instead of from
// list positions. `cached` is the byte sum of the live entries and `used` the sum of those with a
// reference; a texture with three references still counts its bytes once.
struct ModelPool {
    struct Entry {
        Prism::Texture* texture;
        std::uint64_t bytes;
        std::uint32_t references = 0;
        // Set by add as well as by the last release, so a texture that was never referenced still
        // has a place in the eviction order.
        std::uint64_t releasedAt = 0;
        bool live = true;
    };
    std::vector<Entry> entries;
    std::uint64_t counter = 0;
    std::uint64_t used = 0;
    std::uint64_t cached = 0;

    // The pointer goes into `entries` and holds only until the next add, which can reallocate the
    // vector. Null means the texture is unknown or already evicted.
    Entry* find(Prism::Texture* t) {
        for (Entry& e : entries)
            if (e.live && e.texture == t) return &e;
        return nullptr;
    }
    void add(Prism::Texture* t) {
        entries.push_back({t, t->memorySize, 0, ++counter, true});
        cached += t->memorySize;
    }
    void increment(Prism::Texture* t) {
        Entry* e = find(t);
        if (e == nullptr) return;
        // Only the step from 0 to 1 moves the bytes into `used`; decrement takes them out on the
        // step back to 0.
        if (e->references == 0) used += e->bytes;
        e->references++;
    }
    void decrement(Prism::Texture* t) {
        Entry* e = find(t);
        // A release at zero is ignored, since the unsigned count would wrap.
        if (e == nullptr || e->references == 0) return;
        if (--e->references == 0) {
            e->releasedAt = ++counter;
            used -= e->bytes;
        }
    }
    // Unreferenced live textures, most recently released first.
    std::list<Prism::Texture*> unused() const {
        std::vector<const Entry*> list;
        for (const Entry& e : entries)
            if (e.live && e.references == 0) list.push_back(&e);
        // Stamps are unique, so the sort has no ties and gives one definite order to hold against
        // the real list.
        std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->releasedAt > b->releasedAt; });
        std::list<Prism::Texture*> out;
        for (const Entry* e : list) out.push_back(e->texture);
        return out;
    }
    // Drops the unreferenced texture with the oldest stamp until the total fits the budget. With
    // 80, 90 and 80 bytes cached, oldest first, and a budget of 100, the total goes 250, 170, 80
    // and the newest stays. `used` needs no change because the victims have no references.
    std::vector<Prism::Texture*> evict(std::uint64_t budget) {
        std::vector<Prism::Texture*> out;
        while (cached > budget) {
            Entry* oldest = nullptr;
            for (Entry& e : entries)
                if (e.live && e.references == 0 && (oldest == nullptr || e.releasedAt < oldest->releasedAt)) oldest = &e;
            // Everything left is referenced, so the pool stays over its budget rather than
            // dropping a referenced texture.
            if (oldest == nullptr) break;
            oldest->live = false;
            cached -= oldest->bytes;
            out.push_back(oldest->texture);
        }
        return out;
    }
};

// Naive twin of the texture map. A slot keeps its index for good, is found by linear search and
// carries its recency as a stamp in `usedAt`; the real access list must equal the occupied slots
// sorted by that stamp. Reference changes go to the ModelPool it is given, so both models must see
// the operations in the order the real map does.
struct ModelMap {
    struct Slot {
        bool occupied = false;
        std::uint64_t hash = 0;
        Prism::Texture* texture = nullptr;
        std::uint64_t creation = 0;
        std::uint64_t lastUse = 0;
        std::uint64_t usedAt = 0;  // recency stamp
        Prism::Texture* replacement = nullptr;
        bool shifted = false;
        bool referenced = false;
        std::uint32_t version = 0;
        float scaleX = 1, scaleY = 1;
        float replacementW = 0, replacementH = 0, replacementMips = 0;
    };
    std::vector<Slot> slots;
    std::vector<std::uint32_t> freeStack;
    std::uint32_t mapVersion = 0;
    std::uint64_t counter = 0;
    bool enabled = true;
    std::uint64_t reused = 0, stoppedEarly = 0, released = 0;
    ModelPool& pool;

    explicit ModelMap(ModelPool& p) : pool(p) {}

    Slot* find(std::uint64_t hash) {
        for (Slot& s : slots)
            if (s.occupied && s.hash == hash) return &s;
        return nullptr;
    }
    // Fills the most recently freed slot, or appends one when none is free. The hash must not be
    // cached yet, which addOne checks: find would see only the first of two slots with the same
    // hash.
    void add(std::uint64_t hash, std::uint64_t frame, Prism::Texture* texture) {
        std::uint32_t index;
        if (!freeStack.empty()) {
            reused++;
            index = freeStack.back();
            freeStack.pop_back();
        } else {
            index = std::uint32_t(slots.size());
            slots.emplace_back();
        }
        Slot& s = slots[index];
        // The reset below wipes the whole record, so the version is carried across it. It counts
        // the changes at this index over all the textures that pass through: a slot left at
        // version 3 shows 4 once refilled.
        const std::uint32_t version = s.version;
        s = Slot{};
        s.occupied = true;
        s.hash = hash;
        s.texture = texture;
        s.creation = frame;
        s.lastUse = frame;
        s.usedAt = ++counter;
        s.version = version + 1;
        mapVersion++;
    }
    void replace(std::uint64_t hash, Prism::Texture* t, bool shifted, bool counted) {
        Slot* s = find(hash);
        if (s == nullptr) return;
        // Same pointer, null included: only the shift flag changes. Versions, the reference count
        // and the referenced flag stay as the earlier call left them.
        if (s->replacement == t) {
            s->shifted = shifted;
            return;
        }
        if (s->replacement != nullptr && s->referenced) pool.decrement(s->replacement);
        s->replacement = t;
        s->shifted = shifted;
        // Null never takes a reference, whatever the caller asks for, so the increment at the end
        // cannot be reached with null.
        s->referenced = counted && t != nullptr;
        if (t != nullptr) {
            // A 64 wide replacement for a 16 wide texture gives 4. The divisor is the slot's own
            // texture, whose sides addOne keeps at 1 or more.
            s->scaleX = float(t->width) / float(s->texture->width);
            s->scaleY = float(t->height) / float(s->texture->height);
            s->replacementW = float(t->width);
            s->replacementH = float(t->height);
            s->replacementMips = float(t->mipmaps);
        } else {
            s->scaleX = s->scaleY = 1;
            s->replacementW = s->replacementH = s->replacementMips = 0;
        }
        s->version++;
        mapVersion++;
        if (s->referenced) pool.increment(t);
    }
    // Walks from the least recently used slot and frees each one whose age has reached its
    // minimum, reporting hashes and textures in that order. Neither the slot versions nor
    // mapVersion rise.
    std::vector<std::uint64_t> evict(std::uint64_t frame, std::vector<Prism::Texture*>& evicted) {
        std::vector<Slot*> order;
        for (Slot& s : slots)
            if (s.occupied) order.push_back(&s);
        std::sort(order.begin(), order.end(), [](Slot* a, Slot* b) { return a->usedAt < b->usedAt; });
        std::vector<std::uint64_t> hashes;
        for (Slot* s : order) {
            const std::uint64_t age = frame - s->lastUse;
            const std::uint64_t lifetime = s->lastUse - s->creation;
            // Created at 10 and last used at 40 gives a lifetime of 30, so the slot stays at frame
            // 69 and goes at frame 70. The subtractions are unsigned and rely on frames that never
            // run backwards.
            const std::uint64_t minimum = lifetime < 8 ? 8 : lifetime > 128 ? 128 : lifetime;
            if (age < minimum) {
                // Sequence never lowers its frame, so the slots after this one in recency order
                // were used this frame too and the walk can end. The count takes only stops that
                // left slots unvisited.
                if (s->lastUse == frame) {
                    if (s != order.back()) stoppedEarly++;
                    break;
                }
                // Too young for its own lifetime, but a more recently used slot can have a shorter
                // one, so the walk goes on.
                continue;
            }
            hashes.push_back(s->hash);
            evicted.push_back(s->texture);
            if (s->referenced && s->replacement != nullptr) {
                pool.decrement(s->replacement);
                released++;
            }
            freeStack.push_back(std::uint32_t(s - slots.data()));
            const std::uint32_t version = s->version;
            const float w = s->replacementW, h = s->replacementH, m = s->replacementMips;
            *s = Slot{};
            s->version = version;
            // Eviction leaves the replacement dimensions as they were.
            s->replacementW = w, s->replacementH = h, s->replacementMips = m;
        }
        return hashes;
    }
    // The pool counts are left alone: a texture that was referenced here keeps that reference, and
    // pool eviction passes over it from then on. mapVersion rises even if no slot had a
    // replacement. Skipped slots keep their shift flag, which a null replace can have set.
    void clearReplacements() {
        for (Slot& s : slots) {
            if (s.replacement == nullptr) continue;
            s.replacement = nullptr;
            s.shifted = s.referenced = false;
            s.version++;
        }
        mapVersion++;
    }
};

// Applies one random operation at a time to the real map and to the models. Slot textures are
// deleted in evictOne, those the pool evicted in the destructor, and the rest go with the map.
class Sequence {
public:
    explicit Sequence(std::uint64_t seed) : rng(seed), model(pool) {}

    ~Sequence() {
        // Holding these until the end also means that no new texture can get the address of an
        // evicted one, so comparing pointers stays unambiguous.
        for (Prism::Texture* t : poolEvicted) delete t;
    }

    // What the sequence went through, so the test can show it reached every
    // path worth comparing.
    struct Coverage {
        std::uint64_t slotsEvicted = 0, slotsReused = 0, replacedUses = 0, walksStoppedEarly = 0,
                      releasedByEviction = 0, poolEvicted = 0;
    } coverage;

    void step() {
        // Out of 200: 40 adds, 80 uses, 20 replaces, 16 slot evictions, 20 frame advances, 12 pool
        // adds, 9 pool evictions, 1 clear and 2 toggles. Clears are rare because each one wipes
        // the replacements that the other paths need.
        const int op = pick(0, 199);
        if (op < 40) addOne();
        else if (op < 120) useOne();
        else if (op < 140) replaceOne();
        else if (op < 156) evictOne();
        else if (op < 176) frame += std::uint64_t(pick(0, 6));
        else if (op < 188) addPooled();
        else if (op < 197) evictPool();
        else if (op < 198) {
            map.clearReplacements();
            model.clearReplacements();
        } else {
            map.replacementsEnabled = !map.replacementsEnabled;
            model.enabled = map.replacementsEnabled;
        }
        compare();
    }

private:
    std::mt19937_64 rng;
    Prism::TextureMap map;
    ModelPool pool;
    ModelMap model;
    std::uint64_t frame = 0;
    int paths = 0;
    std::vector<Prism::Texture*> poolEvicted;

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    // Only 24 hashes, so hits and repeats are frequent. The multiplier is odd, which keeps the
    // products distinct in 64 bits and none of them 0, the hash of a free slot.
    std::uint64_t someHash() { return std::uint64_t(pick(1, 24)) * 0x9E3779B97F4A7C15ull; }

    void addOne() {
        std::uint64_t hash = someHash();
        if (model.find(hash) != nullptr) return;
        Prism::Texture* t = makeTexture(std::uint32_t(pick(1, 64)), std::uint32_t(pick(1, 64)));
        map.add(hash, frame, t);
        model.add(hash, frame, t);
    }

    void useOne() {
        const std::uint64_t hash = someHash();
        // The starting values differ from what a miss must write, so an output the map forgot to
        // set shows up. The dimensions must still be -1 after a miss.
        std::uint32_t index = 7;
        interop::float2 scale{};
        interop::float3 dims{-1, -1, -1};
        bool replaced = false, mips = true, shifted = true;
        const bool found = map.use(hash, frame, index, scale, dims, replaced, mips, shifted);
        ModelMap::Slot* s = model.find(hash);
        ASSERT_EQ(found, s != nullptr);
        if (s == nullptr) {
            EXPECT_EQ(index, 0u);
            EXPECT_EQ(dims.x, -1.0f);
            EXPECT_FALSE(replaced);
            EXPECT_FALSE(mips);
            EXPECT_FALSE(shifted);
            EXPECT_EQ(scale.x, 1.0f);
            EXPECT_EQ(scale.y, 1.0f);
            return;
        }
        EXPECT_EQ(index, std::uint32_t(s - model.slots.data()));
        const bool expectReplaced = model.enabled && s->replacement != nullptr;
        coverage.replacedUses += expectReplaced ? 1 : 0;
        EXPECT_EQ(replaced, expectReplaced);
        if (expectReplaced) {
            EXPECT_EQ(scale.x, s->scaleX);
            EXPECT_EQ(scale.y, s->scaleY);
            EXPECT_EQ(dims.x, s->replacementW);
            EXPECT_EQ(dims.y, s->replacementH);
            EXPECT_EQ(dims.z, s->replacementMips);
            EXPECT_EQ(mips, s->replacement->mipmaps > 1);
            EXPECT_EQ(shifted, s->shifted);
        } else {
            EXPECT_EQ(scale.x, 1.0f);
            EXPECT_EQ(scale.y, 1.0f);
            EXPECT_EQ(dims.x, float(s->texture->width));
            EXPECT_EQ(dims.y, float(s->texture->height));
            EXPECT_EQ(dims.z, 1.0f);
            EXPECT_FALSE(mips);
            EXPECT_FALSE(shifted);
        }
        // Recorded after the checks and only for a hit; a miss changes no recency.
        s->lastUse = frame;
        s->usedAt = ++model.counter;
    }

    void replaceOne() {
        const std::uint64_t hash = someHash();
        Prism::Texture* t = nullptr;
        // 0 passes null, 1 passes what the slot already shows, to reach the path that only changes
        // the shift flag, and 2 or 3 pass a random live pool texture. An uncached hash or an empty
        // pool falls back to null.
        const int choice = pick(0, 3);
        if (choice == 1) {
            if (ModelMap::Slot* s = model.find(hash)) t = s->replacement;
        } else if (choice >= 2) {
            std::vector<Prism::Texture*> live;
            for (auto& e : pool.entries)
                if (e.live) live.push_back(e.texture);
            if (!live.empty()) t = live[std::size_t(pick(0, int(live.size()) - 1))];
        }
        const bool shifted = pick(0, 1) == 1;
        // Pooled textures are always reference counted (the pool could
        // otherwise destroy one a slot shows); null may come either way.
        const bool counted = t != nullptr || pick(0, 1) == 1;
        map.replace(hash, t, shifted, counted);
        model.replace(hash, t, shifted, counted);
    }

    void evictOne() {
        // Filled beforehand so that the comparison also proves the map empties the vector.
        std::vector<std::uint64_t> hashes{1, 2, 3};
        std::vector<Prism::Texture*> expectedTextures;
        const bool any = map.evict(frame, hashes);
        const std::vector<std::uint64_t> expected = model.evict(frame, expectedTextures);
        EXPECT_EQ(hashes, expected);
        coverage.slotsEvicted += expected.size();
        // The model keeps running totals, so these are copied, while the eviction count above is
        // summed per call.
        coverage.slotsReused = model.reused;
        coverage.walksStoppedEarly = model.stoppedEarly;
        coverage.releasedByEviction = model.released;
        EXPECT_EQ(any, !expected.empty());
        EXPECT_EQ(map.evictedTextures, expectedTextures);
        // The map destroys whatever is still in this list when it dies, so the entries must be
        // cleared once deleted here.
        for (Prism::Texture* t : map.evictedTextures) delete t;
        map.evictedTextures.clear();
    }

    void addPooled() {
        Prism::Texture* t = makeTexture(std::uint32_t(pick(1, 256)), std::uint32_t(pick(1, 256)),
                                        std::uint64_t(pick(1, 100)), std::uint32_t(pick(0, 3)));
        ASSERT_TRUE(map.replacementMap.addLoadedTexture(t, 0, "p" + std::to_string(paths++), true));
        pool.add(t);
    }

    void evictPool() {
        const std::uint64_t budget = std::uint64_t(pick(0, 400));
        map.replacementMap.maxTextureBytes = budget;
        // The pool appends to the vector, so this call's victims are the entries from the old size
        // on.
        const std::size_t before = poolEvicted.size();
        map.replacementMap.evict(poolEvicted);
        const std::vector<Prism::Texture*> got(poolEvicted.begin() + std::ptrdiff_t(before), poolEvicted.end());
        EXPECT_EQ(got, pool.evict(budget));
        coverage.poolEvicted += got.size();
    }

    void compare() {
        // Fatal and first, because the loop below indexes the real map's vectors by the model's
        // size.
        ASSERT_EQ(map.getMaxIndex(), model.slots.size());
        EXPECT_EQ(map.freeSlots, model.freeStack);
        EXPECT_EQ(map.mapVersion, model.mapVersion);
        std::vector<std::pair<std::uint32_t, std::uint64_t>> order;
        std::vector<const ModelMap::Slot*> byRecency;
        for (std::size_t i = 0; i < model.slots.size(); i++) {
            const ModelMap::Slot& s = model.slots[i];
            SCOPED_TRACE(i);
            ASSERT_EQ(map.slotVersions[i], s.version);
            ASSERT_EQ(map.slotHashes[i], s.hash);
            ASSERT_EQ(map.get(std::uint32_t(i)), s.texture);
            ASSERT_EQ(map.slotReplacements[i], s.replacement);
            ASSERT_EQ(map.replacementReferenced[i], s.referenced);
            ASSERT_EQ(map.replacementShiftedByHalf[i], s.shifted);
            // A free slot must read as creation frame 0, hash 0 and null texture, with its list
            // entry at end().
            ASSERT_EQ(map.slotCreationFrames[i], s.occupied ? s.creation : 0u);
            ASSERT_EQ(map.accessEntries[i] == map.accessList.end(), !s.occupied);
            if (s.occupied) byRecency.push_back(&s);
        }
        std::sort(byRecency.begin(), byRecency.end(), [](auto* a, auto* b) { return a->usedAt > b->usedAt; });
        for (const ModelMap::Slot* s : byRecency)
            order.emplace_back(std::uint32_t(s - model.slots.data()), s->lastUse);
        // Each element pairs a slot index with its last use frame, most recent first, so this
        // checks order and frames together.
        EXPECT_EQ(std::vector(map.accessList.begin(), map.accessList.end()), order);
        EXPECT_EQ(map.slotByHash.size(), byRecency.size());

        const Prism::ReplacementMap& real = map.replacementMap;
        EXPECT_EQ(real.unusedTextureList, pool.unused());
        EXPECT_EQ(real.usedTextureBytes, pool.used);
        EXPECT_EQ(real.cachedTextureBytes, pool.cached);
        for (const auto& e : pool.entries) {
            // at() throws for a texture the pool no longer lists, so evicted entries are skipped.
            if (!e.live) continue;
            ASSERT_EQ(real.loadedTextureReverseMap.at(e.texture)->second.references, e.references);
        }
    }
};

TEST(TextureMapModel, RandomSequencesMatchTheNaiveModel) {
    // Sums over all seeds. The standard fixes the engine's numbers but not how
    // uniform_int_distribution maps them, so the totals can differ between standard libraries and
    // are held to floors, not exact counts.
    Sequence::Coverage total;
    for (std::uint64_t seed = 1; seed <= 24; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Sequence run(seed);
        for (int i = 0; i < 1500; i++) {
            run.step();
            // An ASSERT in a helper returns only from that helper, so the loop has to stop the run
            // itself.
            if (testing::Test::HasFatalFailure()) return;
        }
        total.slotsEvicted += run.coverage.slotsEvicted;
        total.slotsReused += run.coverage.slotsReused;
        total.replacedUses += run.coverage.replacedUses;
        total.walksStoppedEarly += run.coverage.walksStoppedEarly;
        total.releasedByEviction += run.coverage.releasedByEviction;
        total.poolEvicted += run.coverage.poolEvicted;
    }
    // The sequences went through every path the comparison covers.
    EXPECT_GE(total.slotsEvicted, 500u);
    EXPECT_GE(total.slotsReused, 500u);
    EXPECT_GE(total.replacedUses, 200u);
    EXPECT_GE(total.walksStoppedEarly, 100u);
    EXPECT_GE(total.releasedByEviction, 50u);
    EXPECT_GE(total.poolEvicted, 100u);
}

}  // namespace
