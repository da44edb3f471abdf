// The replacement pool: keys of loaded textures, reference counting, the
// least-recently-released order and eviction within the byte budget.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <unordered_set>
#include <vector>

#include "prism/prism_replacement_map.hpp"
#include "texture_fixtures.hpp"

using texture_fixtures::makeTexture;

namespace {

// The key the pool must give: one XXH3-64 pass over the directory index in
// little-endian bytes followed by the path.
std::uint64_t oneShotKey(std::uint32_t directoryIndex, const std::string& path) {
    // The four index bytes are present even for an empty path, so the hashed input is never
    // shorter than 4 bytes.
    std::vector<unsigned char> bytes(4 + path.size());
    // Shifting instead of copying the integer fixes the byte order on every host: 0x01020304
    // becomes 04 03 02 01.
    for (int i = 0; i < 4; i++) bytes[i] = static_cast<unsigned char>(directoryIndex >> (8 * i));
    // An empty path adds nothing after the index, so the copy is skipped. The length comes from
    // size(), which keeps bytes after an embedded nul in the key.
    if (!path.empty()) std::memcpy(bytes.data() + 4, path.data(), path.size());
    return XXH3_64bits(bytes.data(), bytes.size());
}

// Destroys the textures a pool hands back, as the cache would.
struct Evicted {
    // evict and clear append to this list, so one object can gather the results of several calls.
    std::vector<Prism::Texture*> textures;
    // The tests declare this after the pool, so it is destroyed first. That is sound only if the
    // pool has already forgotten these pointers, because the pool's own destructor deletes
    // whatever it still holds.
    ~Evicted() {
        for (Prism::Texture* t : textures) delete t;
    }
};

// The reverse map leads from a texture to its entry. It knows pooled textures only, so at() throws
// for a resident or evicted one.
std::uint32_t references(const Prism::ReplacementMap& pool, Prism::Texture* t) {
    return pool.loadedTextureReverseMap.at(t)->second.references;
}

TEST(ReplacementMap, StartsEmpty) {
    Prism::ReplacementMap pool;
    EXPECT_TRUE(pool.loadedTextureMap.empty());
    EXPECT_EQ(pool.usedTextureBytes, 0u);
    EXPECT_EQ(pool.cachedTextureBytes, 0u);
    EXPECT_EQ(pool.maxTextureBytes, 0u);
    EXPECT_FALSE(pool.singleDirectoryLoaded);
    Evicted evicted;
    // Zero cached bytes do not exceed a budget of zero, so evict has to return without taking
    // anything from the empty list.
    pool.evict(evicted.textures);
    EXPECT_TRUE(evicted.textures.empty());
}

TEST(ReplacementMap, KeysAreOneXXH3PassOverTheIndexAndThePath) {
    const std::string longPath(1000, 'x');
    struct Row {
        std::uint32_t directory;
        std::string path;
    };
    // The rows cover an empty path, an index with four different bytes, the largest index, and a
    // path with a nul inside its 10 bytes. The 1000-character path makes 1004 bytes, past the 240
    // at which XXH3 switches to its long-input algorithm.
    const Row rows[] = {
        {0, ""},
        {1, "a/b.png"},
        {0x01020304, "textures/ui/button.dds"},
        {0xFFFFFFFF, longPath},
        {7, std::string("nul\0inside", 10)},
    };
    Prism::ReplacementMap pool;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.directory);
        EXPECT_EQ(pool.hashFromRelativePath(row.directory, row.path), oneShotKey(row.directory, row.path));
    }
    // This check does not go through oneShotKey, so a mistake shared by the helper and the pool
    // would still show. Index 0 with an empty path hashes four zero bytes, not an empty input.
    const unsigned char zeros[4] = {0, 0, 0, 0};
    EXPECT_EQ(pool.hashFromRelativePath(0, ""), XXH3_64bits(zeros, 4));
    EXPECT_NE(pool.hashFromRelativePath(0, "a.png"), pool.hashFromRelativePath(1, "a.png"));
}

TEST(ReplacementMap, LoadedTexturesAreFoundByDirectoryAndPath) {
    Prism::ReplacementMap pool;
    // The last argument of addLoadedTexture makes the difference: false leaves a texture resident
    // and outside the budget accounting, true puts it in the pool. The same path under two
    // directories must give two separate entries.
    Prism::Texture* resident = makeTexture(4, 4, 16);
    Prism::Texture* pooled = makeTexture(8, 8, 64);
    EXPECT_TRUE(pool.addLoadedTexture(resident, 0, "a.png", false));
    EXPECT_TRUE(pool.addLoadedTexture(pooled, 1, "a.png", true));
    EXPECT_EQ(pool.getFromRelativePath(0, "a.png"), resident);
    EXPECT_EQ(pool.getFromRelativePath(1, "a.png"), pooled);
    EXPECT_EQ(pool.getFromRelativePath(2, "a.png"), nullptr);
    EXPECT_EQ(pool.getFromRelativePath(0, "b.png"), nullptr);

    const auto& entry = pool.loadedTextureMap.at(pool.hashFromRelativePath(1, "a.png"));
    EXPECT_EQ(entry.directoryIndex, 1u);
    EXPECT_EQ(entry.relativePath, "a.png");
    EXPECT_EQ(entry.references, 0u);
    // A pooled texture starts with no references, so it goes straight onto the unused list and
    // could be evicted at once.
    EXPECT_EQ(entry.unusedIterator, pool.unusedTextureList.begin());

    // Only the pooled one is in the pool and its bytes.
    EXPECT_EQ(pool.loadedTextureReverseMap.size(), 1u);
    EXPECT_EQ(pool.unusedTextureList, std::list<Prism::Texture*>{pooled});
    // Only the pooled texture's 64 bytes count; the resident one's 16 are left out.
    EXPECT_EQ(pool.cachedTextureBytes, 64u);
    EXPECT_EQ(pool.usedTextureBytes, 0u);
    const auto& residentEntry = pool.loadedTextureMap.at(pool.hashFromRelativePath(0, "a.png"));
    // end() is the mark for "not on the unused list". Code that erases through this iterator has
    // to compare it with end() first.
    EXPECT_EQ(residentEntry.unusedIterator, pool.unusedTextureList.end());
}

TEST(ReplacementMap, ASecondTextureUnderAKeyIsRefusedAndTheFirstKept) {
    Prism::ReplacementMap pool;
    Prism::Texture* first = makeTexture(4, 4, 16);
    ASSERT_TRUE(pool.addLoadedTexture(first, 0, "a.png", true));
    // Both kinds of add are tried, since each must be refused before it touches a list, a map or a
    // byte count.
    for (const bool pooled : {true, false}) {
        Prism::Texture* second = makeTexture(4, 4, 16);
        EXPECT_FALSE(pool.addLoadedTexture(second, 0, "a.png", pooled));
        delete second;  // the caller's to dispose of
    }
    EXPECT_EQ(pool.getFromRelativePath(0, "a.png"), first);
    EXPECT_EQ(pool.unusedTextureList, std::list<Prism::Texture*>{first});
    EXPECT_EQ(pool.loadedTextureReverseMap.size(), 1u);
    // Still the first texture's 16 bytes; counting a refused one would give 32.
    EXPECT_EQ(pool.cachedTextureBytes, 16u);
}

TEST(ReplacementMap, ReferencesMoveTexturesOffAndBackOntoTheUnusedList) {
    Prism::ReplacementMap pool;
    Prism::Texture* a = makeTexture(4, 4, 10);
    Prism::Texture* b = makeTexture(4, 4, 20);
    pool.addLoadedTexture(a, 0, "a", true);
    pool.addLoadedTexture(b, 0, "b", true);
    // Each add goes to the front, so the list runs from newest to oldest and eviction takes from
    // the back.
    EXPECT_EQ(pool.unusedTextureList, (std::list<Prism::Texture*>{b, a}));

    // The first reference takes the texture off the unused list, and the second only raises the
    // count. Erasing again on the second would use an iterator that is already end().
    pool.incrementReference(a);
    pool.incrementReference(a);
    EXPECT_EQ(references(pool, a), 2u);
    EXPECT_EQ(pool.unusedTextureList, std::list<Prism::Texture*>{b});
    EXPECT_EQ(pool.loadedTextureReverseMap.at(a)->second.unusedIterator, pool.unusedTextureList.end());
    EXPECT_EQ(pool.usedTextureBytes, 10u) << "counted once however many slots";

    // The count falls from 2 to 1, so the texture is still in use and its bytes stay in
    // usedTextureBytes until the next call.
    pool.decrementReference(a);
    EXPECT_EQ(pool.usedTextureBytes, 10u);
    pool.decrementReference(a);
    EXPECT_EQ(pool.usedTextureBytes, 0u);
    EXPECT_EQ(pool.unusedTextureList, (std::list<Prism::Texture*>{a, b})) << "released last, at the front";

    // Referenced again before any eviction: back in use without reloading.
    pool.incrementReference(a);
    EXPECT_EQ(pool.unusedTextureList, std::list<Prism::Texture*>{b});
    EXPECT_EQ(pool.usedTextureBytes, 10u);
    // Cached bytes cover pooled textures whether referenced or not, 10 + 20 here, so taking and
    // releasing references never changes them.
    EXPECT_EQ(pool.cachedTextureBytes, 30u);
}

TEST(ReplacementMap, ReferenceCallsOutsideTheContractChangeNothing) {
    Prism::ReplacementMap pool;
    Prism::Texture* resident = makeTexture(4, 4, 10);
    Prism::Texture* pooled = makeTexture(4, 4, 20);
    // This texture is never added to the pool, so a lookup by its pointer finds nothing.
    Prism::Texture stranger;
    pool.addLoadedTexture(resident, 0, "r", false);
    pool.addLoadedTexture(pooled, 0, "p", true);

    pool.decrementReference(pooled);  // at 0 already
    pool.incrementReference(resident);
    pool.decrementReference(resident);
    pool.incrementReference(&stranger);
    pool.decrementReference(&stranger);
    // The count is unsigned: a decrement at 0 would wrap to a huge value instead of going
    // negative.
    EXPECT_EQ(references(pool, pooled), 0u);
    // A release that ignored the zero count could also put the texture on the list a second time,
    // and eviction would then hand it back twice.
    EXPECT_EQ(pool.unusedTextureList, std::list<Prism::Texture*>{pooled});
    EXPECT_EQ(pool.usedTextureBytes, 0u);
    EXPECT_EQ(pool.cachedTextureBytes, 20u);
    // The calls for the resident texture and the stranger must not create reverse entries as a
    // side effect of looking them up.
    EXPECT_EQ(pool.loadedTextureReverseMap.size(), 1u);
    EXPECT_EQ(pool.loadedTextureMap.size(), 2u);
}

// Budget cases: pooled textures a (10 bytes), b (20), c (40), added in that
// order, then the listed ones referenced and the released ones released in
// order. evict hands back the least recently released first.
TEST(ReplacementMap, EvictionWithinTheBudget) {
    // The integers index the textures a, b and c as 0, 1 and 2, and cachedAfter is what remains of
    // their 70 bytes.
    struct Row {
        const char* what;
        std::uint64_t budget;
        std::vector<int> referenced;  // taken and kept
        std::vector<int> released;    // taken, then released in this order
        std::vector<int> evicted;     // in order
        std::uint64_t cachedAfter;
    };
    // With budget 45, eviction goes from 70 to 60 to 40 and stops there, so c survives. In the
    // last row the releases 1, 0, 2 leave b at the back, then a, then c: 70 falls to 50, then to
    // 40, and c stays.
    const Row rows[] = {
        {"budget 0, all unreferenced", 0, {}, {}, {0, 1, 2}, 0},
        {"budget equal to the bytes", 70, {}, {}, {}, 70},
        {"one byte over", 69, {}, {}, {0}, 60},
        {"stops once within", 45, {}, {}, {0, 1}, 40},
        {"one never referenced, added before the releases, goes first", 0, {}, {2, 0}, {1, 2, 0}, 0},
        {"referenced ones stay, above the budget", 0, {1, 2}, {}, {0}, 60},
        {"all referenced", 0, {0, 1, 2}, {}, {}, 70},
        {"release order decides", 45, {}, {1, 0, 2}, {1, 0}, 40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Prism::ReplacementMap pool;
        Prism::Texture* t[3] = {makeTexture(1, 1, 10), makeTexture(1, 1, 20), makeTexture(1, 1, 40)};
        // The index doubles as the path, so the checks below can look each texture up again by
        // name.
        for (int i = 0; i < 3; i++) pool.addLoadedTexture(t[i], 0, std::to_string(i), true);
        for (int i : row.referenced) pool.incrementReference(t[i]);
        // All references are taken before any is released, so the order of the released textures
        // on the list comes from the release loop alone.
        for (int i : row.released) pool.incrementReference(t[i]);
        for (int i : row.released) pool.decrementReference(t[i]);
        pool.maxTextureBytes = row.budget;
        Evicted evicted;
        pool.evict(evicted.textures);
        std::vector<Prism::Texture*> expected;
        for (int i : row.evicted) expected.push_back(t[i]);
        EXPECT_EQ(evicted.textures, expected);
        EXPECT_EQ(pool.cachedTextureBytes, row.cachedAfter);
        for (int i = 0; i < 3; i++) {
            const bool gone = std::find(expected.begin(), expected.end(), t[i]) != expected.end();
            // An evicted texture must vanish from both maps. One left in either would be a pointer
            // to memory that Evicted is about to delete.
            EXPECT_EQ(pool.getFromRelativePath(0, std::to_string(i)), gone ? nullptr : t[i]);
            EXPECT_EQ(pool.loadedTextureReverseMap.count(t[i]), gone ? 0u : 1u);
        }
    }
}

TEST(ReplacementMap, AnOlderReleasedTextureGoesBeforeOneNeverReferenced) {
    Prism::ReplacementMap pool;
    Prism::Texture* released = makeTexture(1, 1, 10);
    Prism::Texture* fresh = makeTexture(1, 1, 10);
    pool.addLoadedTexture(released, 0, "a", true);
    pool.incrementReference(released);
    pool.decrementReference(released);
    pool.addLoadedTexture(fresh, 0, "b", true);
    // The two textures hold 20 bytes, so exactly one has to go. The later add went in front of the
    // released texture, which leaves that one at the back.
    pool.maxTextureBytes = 10;
    Evicted evicted;
    pool.evict(evicted.textures);
    EXPECT_EQ(evicted.textures, std::vector<Prism::Texture*>{released});
    EXPECT_EQ(pool.getFromRelativePath(0, "b"), fresh);
}

TEST(ReplacementMap, ResidentTexturesAreNeverEvicted) {
    Prism::ReplacementMap pool;
    Prism::Texture* resident = makeTexture(1, 1, 100);
    pool.addLoadedTexture(resident, 0, "r", false);
    // This puts the pool 100 bytes over its zero budget with nothing on the unused list. evict
    // must stop when the list runs out and not wait for the byte count to fall.
    pool.cachedTextureBytes += resident->memorySize;  // the loader counts resident bytes
    Evicted evicted;
    pool.evict(evicted.textures);
    EXPECT_TRUE(evicted.textures.empty());
    EXPECT_EQ(pool.getFromRelativePath(0, "r"), resident);
    EXPECT_EQ(pool.cachedTextureBytes, 100u);
}

TEST(ReplacementMap, AnEvictedPathCanBeStreamedAgain) {
    Prism::ReplacementMap pool;
    pool.streamedRelativePaths.resize(2);
    pool.streamedRelativePaths[1] = {"a.png", "b.png"};
    pool.addLoadedTexture(makeTexture(1, 1, 10), 1, "a.png", true);
    Evicted evicted;
    pool.evict(evicted.textures);
    ASSERT_EQ(evicted.textures.size(), 1u);
    // Eviction removes the path from its own directory's streamed set, so that a later request is
    // not taken for one already streamed. Other paths stay.
    EXPECT_EQ(pool.streamedRelativePaths[1], std::unordered_set<std::string>{"b.png"});
    EXPECT_TRUE(pool.loadedTextureMap.empty());

    // A directory without a table of streamed paths is passed over.
    pool.addLoadedTexture(makeTexture(1, 1, 10), 5, "c.png", true);
    // Directory 5 lies beyond the two tables, so the index has to be checked before use. The list
    // still holds the first texture, hence the size of 2 below.
    pool.evict(evicted.textures);
    EXPECT_EQ(evicted.textures.size(), 2u);
    EXPECT_EQ(pool.cachedTextureBytes, 0u);
}

TEST(ReplacementMap, ClearHandsBackEveryTextureAndKeepsTheDirectoryTables) {
    Prism::ReplacementMap pool;
    Prism::Texture* resident = makeTexture(1, 1, 5);
    Prism::Texture* pooled = makeTexture(1, 1, 10);
    Prism::Texture* referenced = makeTexture(1, 1, 20);
    Prism::Texture* lowMip = makeTexture(1, 1, 1);
    pool.addLoadedTexture(resident, 0, "r", false);
    pool.addLoadedTexture(pooled, 0, "p", true);
    pool.addLoadedTexture(referenced, 0, "q", true);
    // A referenced texture is off the unused list, so clear has to walk the loaded map to find it.
    pool.incrementReference(referenced);
    pool.lowMipCacheTextures["q"] = {lowMip, true};
    pool.hashVersions = {4, 5};
    pool.directoryHashVersions = {5};
    pool.streamedRelativePaths.resize(1);
    pool.streamedRelativePaths[0].insert("q");
    pool.resolvedPathMaps.resize(1);
    pool.resolvedPathMaps[0][0x1234].relativePath = "q";
    pool.streamPendingPaths.resize(1);
    pool.streamPendingPaths[0].emplace("q", Prism::ReplacementResolvedPath{});
    pool.replacementDirectories.push_back({"/packs/one", ""});
    pool.singleDirectoryLoaded = true;
    pool.maxTextureBytes = 1000;

    Evicted evicted;
    pool.clear(evicted.textures);
    // Three loaded textures and one low-mip texture, whatever their reference counts and although
    // the budget of 1000 was not exceeded.
    ASSERT_EQ(evicted.textures.size(), 4u);
    EXPECT_EQ(evicted.textures.back(), lowMip) << "low-mip textures after the loaded ones";
    for (Prism::Texture* t : {resident, pooled, referenced}) {
        // The last element is the low-mip texture, so the search stops before it and end() - 1
        // serves as the not-found result.
        EXPECT_NE(std::find(evicted.textures.begin(), evicted.textures.end() - 1, t), evicted.textures.end() - 1);
    }
    EXPECT_TRUE(pool.loadedTextureMap.empty());
    EXPECT_TRUE(pool.loadedTextureReverseMap.empty());
    EXPECT_TRUE(pool.unusedTextureList.empty());
    EXPECT_TRUE(pool.lowMipCacheTextures.empty());
    EXPECT_TRUE(pool.hashVersions.empty());
    EXPECT_TRUE(pool.streamPendingPaths.empty());
    EXPECT_TRUE(pool.replacementDirectories.empty());
    EXPECT_FALSE(pool.singleDirectoryLoaded);
    EXPECT_EQ(pool.usedTextureBytes, 0u);
    EXPECT_EQ(pool.cachedTextureBytes, 0u);
    // Left for the unloading code and the next load.
    EXPECT_EQ(pool.maxTextureBytes, 1000u);
    EXPECT_EQ(pool.directoryHashVersions, std::vector<std::uint32_t>{5});
    EXPECT_EQ(pool.streamedRelativePaths.size(), 1u);
    EXPECT_EQ(pool.resolvedPathMaps.size(), 1u);
}

TEST(ReplacementMap, ResolvedPathsStartWithAutoOperationAndShift) {
    const Prism::ReplacementResolvedPath path;
    EXPECT_EQ(path.directoryIndex, 0u);
    EXPECT_EQ(path.hash, 0u);
    EXPECT_TRUE(path.relativePath.empty());
    EXPECT_EQ(path.operation, Prism::ReplacementOperation::Auto);
    EXPECT_EQ(path.databaseOperation, Prism::ReplacementOperation::Auto);
    EXPECT_EQ(path.shift, Prism::ReplacementShift::Auto);
    EXPECT_EQ(path.databaseShift, Prism::ReplacementShift::Auto);
    // The numeric values are pinned as well, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<std::uint32_t>(Prism::ReplacementOperation::Auto), 3u);
    EXPECT_EQ(static_cast<std::uint32_t>(Prism::ReplacementShift::Half), 1u);
}

TEST(ReplacementMap, DestructionDestroysLoadedAndLowMipTextures) {
    // The counter is global and other tests in the process create textures too, so it is reset
    // before counting.
    texture_fixtures::liveGpuTextures = 0;
    {
        // Nothing is evicted or cleared in this scope, so the pool's destructor alone has to
        // delete the resident, the pooled and the low-mip texture.
        Prism::ReplacementMap pool;
        pool.addLoadedTexture(makeTexture(1, 1, 5), 0, "r", false);
        pool.addLoadedTexture(makeTexture(1, 1, 5), 0, "p", true);
        pool.lowMipCacheTextures["p"] = {makeTexture(1, 1, 1), false};
        EXPECT_EQ(texture_fixtures::liveGpuTextures, 3);
    }
    EXPECT_EQ(texture_fixtures::liveGpuTextures, 0);
}

}  // namespace
