// Pack loading and streaming on lavapipe with validation: a pack as a folder
// and as a zipped pack, uploads under its hashes, what useTexture reports and
// the pixels the replacements hold; bad sources, databases, low-mip caches and
// images; unloading.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "prism/prism_filesystem.hpp"
#include "replacement_pack_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "texture_cache_fixture.hpp"

namespace {

using namespace pack_fixtures;
using texture_cache_test::randomTmem;

// Gathers the out-parameters of one useTexture call so a test can check them by name. The initial
// values are what a test sees for anything the call does not write.
struct Use {
    bool found = false;
    uint32_t index = 0;
    interop::float2 scale{};
    interop::float3 dimensions{};
    bool replaced = false;
    bool mipmaps = false;
    bool shifted = false;
};

// The usual order in a test is to write a pack under temp, build the cache, load the pack, upload,
// wait with waitForGPUUploads, and then ask use, replacementOf or pixels. Asking before the wait
// would race with the upload thread.
class ReplacementLoadingTest : public texture_cache_test::TextureCacheTest {
protected:
    void TearDown() override {
        // The hash function is a static member shared by the whole process, so a test that swaps
        // it, as HashVersionTest does, would otherwise change the hashes of the tests that run
        // after it.
        Prism::TextureCache::tmemHashFunction = savedHash;
        TextureCacheTest::TearDown();
    }

    // Replaces the fixture's cache with one that has the given number of stream threads; zero
    // leaves stream requests with nobody to take them. The reference points at the fixture's own
    // cache, so a second call makes it dangle.
    Prism::TextureCache &makeCache(uint32_t threads) {
        cache = std::make_unique<Prism::TextureCache>(directWorker.get(), copyWorker.get(), threads, library.get());
        cache->setReplacementPoolMaxSize(512ull << 20);
        return *cache;
    }

    // Queues random bytes under a hash chosen by the test, not one computed from the bytes, which
    // lets a test aim at a given pack entry. The last argument is the decodeTMEM flag that
    // HashVersionTest varies. It returns before the upload is done.
    void upload(uint64_t hash, uint32_t seed = 1) {
        const std::vector<uint8_t> tmem = randomTmem(seed);
        cache->queueGPUUploadTMEM(hash, 1, tmem.data(), int32_t(tmem.size()), TextureWidth, TextureHeight, 0, Prism::LoadTile{}, true);
    }

    Use use(uint64_t hash) {
        Use u;
        u.found = cache->useTexture(hash, 1, u.index, u.scale, u.dimensions, u.replaced, u.mipmaps, u.shifted);
        return u;
    }

    // Lets the stream threads finish what they were asked, then runs one more
    // upload batch, which takes their results.
    void settleStreams(uint32_t seed = 99) {
        // This wait has to come before the upload: a batch that ran while a stream thread was
        // still loading could miss its result, and the test would then see the substitute.
        cache->waitForAllStreamThreads(false);
        upload(0xFEED0000u + seed, seed);
        cache->waitForGPUUploads();
    }

    // Finds the texture shown for a hash through the slot index that useTexture reports. The hash
    // must have been uploaded already. The result is null when the slot shows no replacement, and
    // the cache keeps ownership, so the pointer must not outlive an unload.
    Prism::Texture *replacementOf(uint64_t hash) {
        // Done before the lock is taken, so that useTexture does not run while this thread already
        // holds the mutex.
        const Use u = use(hash);
        std::lock_guard<std::mutex> lock(cache->textureMapMutex);
        return cache->textureMap.slotReplacements[u.index];
    }

    // Reads a texture back for comparison with a pack's source pixels. It dereferences the pointer
    // unchecked and assumes four 8-bit channels, so it fits replacements decoded to RGBA8 and no
    // other format.
    std::vector<uint8_t> pixels(Prism::Texture *texture) {
        return readTexture(texture->gpuTexture.get(), texture->width, texture->height, rhi::RenderFormat::R8G8B8A8_UNORM);
    }

    test_support::TempDir temp;
    // Initialised when the fixture is constructed, which is before a test body can install another
    // function.
    Prism::TMEMHashFunction savedHash = Prism::TextureCache::tmemHashFunction;
};

enum class Source { Folder, Zip };

class PackSourceTest : public ReplacementLoadingTest, public ::testing::WithParamInterface<Source> {
protected:
    // Writes the same files in either form and returns where to load them from. The second field
    // is empty for the folder and "textures" for the archive, so both kinds of base path go
    // through the loader.
    Prism::ReplacementDirectory writePack(const Pack &pack) {
        if (GetParam() == Source::Folder) {
            writeFolder(temp / "pack", pack.files);
            return {temp / "pack", ""};
        }
        writeZip(temp / "pack.prz", pack.files);
        return {temp / "pack.prz", "textures"};
    }
};

TEST_P(PackSourceTest, ReplacementsShowTheirOwnImages) {
    const Pack pack = makePack();
    Prism::TextureCache &cache = makeCache(2);
    ASSERT_TRUE(cache.loadReplacementDirectory(writePack(pack)));
    EXPECT_EQ(cache.textureMap.replacementMap.singleDirectoryLoaded, GetParam() == Source::Folder);
    // Only a single plain folder's database is kept for editing.
    EXPECT_EQ(cache.textureMap.replacementMap.db.textures.size(), GetParam() == Source::Folder ? 4u : 0u);
    for (uint64_t hash : {ExplicitHash, AutoHash, ShiftHash, StreamHash}) {
        EXPECT_TRUE(cache.hasReplacement(hash)) << std::hex << hash;
    }
    // A hash that no entry uses, to show that hasReplacement does not simply answer yes once a
    // pack is loaded.
    EXPECT_FALSE(cache.hasReplacement(0x42));

    // The low-mip record is resident and counted from the load on (the
    // preload joins the counts when the upload thread takes it).
    uint64_t used = 0, cached = 0, budget = 0;
    cache.getReplacementPoolStats(used, cached, budget);
    uint64_t lowMipBytes = 0;
    {
        // The upload thread can change the map at the same time, so the record's size is copied
        // out under the lock and no reference to the map leaves this block.
        std::lock_guard<std::mutex> lock(cache.textureMapMutex);
        const auto &lowMips = cache.textureMap.replacementMap.lowMipCacheTextures;
        ASSERT_EQ(lowMips.size(), 1u);
        lowMipBytes = lowMips.begin()->second.texture->memorySize;
    }
    EXPECT_GT(lowMipBytes, 0u);
    // A lower bound and not an equality, because the preload may or may not have joined the count
    // by now. The exact sum is checked at the end, once the streams have settled.
    EXPECT_GE(used, lowMipBytes);

    for (uint64_t hash : {ExplicitHash, AutoHash, ShiftHash, StreamHash}) {
        upload(hash);
    }
    cache.waitForGPUUploads();

    const Use explicitUse = use(ExplicitHash);
    EXPECT_TRUE(explicitUse.replaced);
    EXPECT_FLOAT_EQ(explicitUse.scale.x, 2.0f);
    EXPECT_FLOAT_EQ(explicitUse.scale.y, 2.0f);
    EXPECT_FALSE(explicitUse.mipmaps);
    EXPECT_FALSE(explicitUse.shifted);
    EXPECT_EQ(pixels(replacementOf(ExplicitHash)), pack.explicitPixels);

    const Use autoUse = use(AutoHash);
    EXPECT_TRUE(autoUse.replaced);
    EXPECT_TRUE(autoUse.mipmaps);
    EXPECT_FLOAT_EQ(autoUse.scale.x, 0.5f);
    EXPECT_FLOAT_EQ(autoUse.dimensions.z, 2.0f);

    const Use shiftUse = use(ShiftHash);
    EXPECT_TRUE(shiftUse.replaced);
    EXPECT_TRUE(shiftUse.shifted);
    EXPECT_EQ(pixels(replacementOf(ShiftHash)), pack.shiftPixels);

    // With stream threads the full image replaces the substitute.
    settleStreams();
    const Use streamUse = use(StreamHash);
    EXPECT_TRUE(streamUse.replaced);
    // The low-mip substitute gives 0.25 here, as WithoutStreamThreadsTheLowMipSubstituteStays
    // checks, so 2.0 shows that the full image has taken its place.
    EXPECT_FLOAT_EQ(streamUse.scale.x, 2.0f);
    EXPECT_EQ(pixels(replacementOf(StreamHash)), pack.streamPixels);
    EXPECT_GE(cache.streamLoadCount, 2u);  // the preload and the streamed file

    // Every replacement in use, the resident preload and low-mip record too.
    cache.getReplacementPoolStats(used, cached, budget);
    // Four hashes with four different files, so no texture is added twice. StreamHash now shows
    // the full image and not its low-mip record, which is why lowMipBytes is added separately
    // below.
    const uint64_t shown = replacementOf(AutoHash)->memorySize + replacementOf(ExplicitHash)->memorySize +
                           replacementOf(ShiftHash)->memorySize + replacementOf(StreamHash)->memorySize;
    EXPECT_EQ(used, lowMipBytes + shown);
    // Equality means that nothing sits in the pool unused: each cached byte belongs to a texture
    // that is shown or resident.
    EXPECT_EQ(cached, used);
}

// The lambda gives the instances readable names, such as
// Sources/PackSourceTest.ReplacementsShowTheirOwnImages/Zip. GoogleTest needs these suffixes to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sources, PackSourceTest, ::testing::Values(Source::Folder, Source::Zip),
                         [](const auto &info) { return info.param == Source::Folder ? "Folder" : "Zip"; });

TEST_F(ReplacementLoadingTest, WithoutStreamThreadsTheLowMipSubstituteStays) {
    const Pack pack = makePack(false);
    writeFolder(temp / "pack", pack.files);
    Prism::TextureCache &cache = makeCache(0);
    ASSERT_TRUE(cache.loadReplacementDirectory({temp / "pack", ""}));
    upload(StreamHash);
    cache.waitForGPUUploads();
    // A second batch with an unrelated hash gives a finished stream the chance to be picked up.
    // The substitute still showing afterwards means that no load took place, not that the test
    // looked too early.
    upload(0x77, 7);
    cache.waitForGPUUploads();

    const Use u = use(StreamHash);
    EXPECT_TRUE(u.replaced);
    // The two axes differ, so swapped width and height would be noticed.
    EXPECT_FLOAT_EQ(u.scale.x, 0.25f);
    EXPECT_FLOAT_EQ(u.scale.y, 0.5f);
    EXPECT_EQ(pixels(replacementOf(StreamHash)), pack.lowMipPixels);
    // The request waits; unloading drops it.
    cache.clearReplacementDirectories();
    EXPECT_TRUE(cache.streamRequestStack.empty());
    EXPECT_FALSE(use(StreamHash).replaced);
}

TEST_F(ReplacementLoadingTest, PreloadsWithoutStreamThreadsLoadWhenNeeded) {
    const Pack pack = makePack();
    writeFolder(temp / "pack", pack.files);
    Prism::TextureCache &cache = makeCache(0);
    ASSERT_TRUE(cache.loadReplacementDirectory({temp / "pack", ""}));
    // No stream thread exists to have preloaded the file, so the replacement must be loaded in the
    // course of handling this upload.
    upload(AutoHash);
    cache.waitForGPUUploads();
    EXPECT_TRUE(use(AutoHash).replaced);
    EXPECT_TRUE(use(AutoHash).mipmaps);
}

TEST_F(ReplacementLoadingTest, AMissingSecondSourceLoadsNothing) {
    const Pack pack = makePack();
    writeFolder(temp / "pack", pack.files);
    Prism::TextureCache &cache = makeCache(1);
    testing::internal::CaptureStderr();
    // The first source is good, yet the call must fail as a whole. The checks below make sure that
    // nothing of it stays registered, and that an upload under one of its hashes still works and
    // shows the original.
    EXPECT_FALSE(cache.loadReplacementDirectories({{temp / "pack", ""}, {temp / "missing", ""}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to identify what type of filesystem the path is.\n");
    EXPECT_FALSE(cache.hasReplacement(ExplicitHash));
    EXPECT_TRUE(cache.textureMap.replacementMap.fileSystems.empty());
    EXPECT_FALSE(cache.textureMap.replacementMap.singleDirectoryLoaded);
    upload(ExplicitHash);
    cache.waitForGPUUploads();
    EXPECT_FALSE(use(ExplicitHash).replaced);
}

TEST_F(ReplacementLoadingTest, AFileThatIsNoZipIsRefused) {
    // The path exists as a regular file, so it gets past the check that rejects a missing path in
    // the test above and fails later, when it is opened as an archive. That is why the expected
    // message differs.
    test_support::write_text(temp / "pack.folder", "not a zip");
    Prism::TextureCache &cache = makeCache(1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cache.loadReplacementDirectory({temp / "pack.folder", ""}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to load file system as a pack for replacements.\n");
}

// An archive that cannot be mapped says why before the loader's own line.
TEST_F(ReplacementLoadingTest, AnEmptyArchiveSaysWhyItCannotBeMapped) {
    test_support::write_text(temp / "empty.zip", "");
    Prism::TextureCache &cache = makeCache(1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cache.loadReplacementDirectory({temp / "empty.zip", ""}));
    // mmap refuses a length of zero with EINVAL, and "Invalid argument" is the system's text for
    // that error. The comparison is exact, so it also depends on the order of the two lines.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mmap failed with error Invalid argument.\nFailed to load file system as a pack for replacements.\n");
}

TEST_F(ReplacementLoadingTest, TwoFoldersLeaveEditingOffAndTheLaterWins) {
    Pack first = makePack(false);
    Pack second = makePack(false);
    // Puts a different image, 16 by 8 with four channels, at the same path in the second folder,
    // so size and pixels both tell which folder was used.
    second.files["explicit/big.png"] = replacement_fixtures::pngFromPixels(second.shiftPixels, 16, 8, 4);
    writeFolder(temp / "a", first.files);
    writeFolder(temp / "b", second.files);
    Prism::TextureCache &cache = makeCache(1);
    ASSERT_TRUE(cache.loadReplacementDirectories({{temp / "a", ""}, {temp / "b", ""}}));
    EXPECT_FALSE(cache.textureMap.replacementMap.singleDirectoryLoaded);
    EXPECT_TRUE(cache.textureMap.replacementMap.db.textures.empty());
    upload(ExplicitHash);
    cache.waitForGPUUploads();
    // The later folder's image gives 1.0, while the image makePack writes at this path gives 2.0,
    // as ReplacementsShowTheirOwnImages expects.
    EXPECT_FLOAT_EQ(use(ExplicitHash).scale.x, 1.0f);
    EXPECT_EQ(pixels(replacementOf(ExplicitHash)), second.shiftPixels);
}

// Hash version of a pack, what the upload carries, and whether it is replaced.
struct VersionCase {
    const char *name;
    uint32_t hashVersion;
    bool decodeTMEM;
    bool replaced;
};

class HashVersionTest : public ReplacementLoadingTest, public ::testing::WithParamInterface<VersionCase> {};

// A stand-in for the older hashes: the version in the top byte.
uint64_t olderHash(const uint8_t *tmem, const Prism::LoadTile &, uint16_t width, uint16_t height, uint32_t, uint32_t version) {
    // The fields do not overlap: version in bits 56 to 63, first byte in 32 to 39, width in 16 to
    // 31, height in 0 to 15. Version 2 therefore gives a hash starting with 0x02. The unnamed
    // parameters are ignored but needed to match the function pointer's type.
    return (uint64_t(version) << 56) | (uint64_t(tmem[0]) << 32) | (uint64_t(width) << 16) | height;
}

TEST_P(HashVersionTest, PacksAreSearchedWithTheirOwnHashVersion) {
    const VersionCase c = GetParam();
    Prism::TextureCache::tmemHashFunction = &olderHash;
    const std::vector<uint8_t> tmem = randomTmem(3);
    // Below version 5 the entry is listed under the older hash of these bytes, so the upload under
    // ExplicitHash can find it only if the cache hashes the bytes again with the pack's version.
    // Versions 5 and 6 list ExplicitHash itself.
    const uint64_t packHash = c.hashVersion < 5 ? olderHash(tmem.data(), {}, TextureWidth, TextureHeight, 0, c.hashVersion) : ExplicitHash;
    Pack pack = makePack(false);
    pack.files["prism.json"] = bytesOf(database({textureEntry("explicit/big", packHash, "stall")}, c.hashVersion));
    writeFolder(temp / "pack", pack.files);
    Prism::TextureCache &cache = makeCache(1);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(cache.loadReplacementDirectory({temp / "pack", ""}));
    // A pack with a newer hash version loads successfully and silently; its entries are just not
    // offered, which the next check shows for version 6.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(cache.hasReplacement(packHash), c.hashVersion <= 5) << std::hex << packHash;
    cache.queueGPUUploadTMEM(ExplicitHash, 1, tmem.data(), 4096, TextureWidth, TextureHeight, 0, Prism::LoadTile{}, c.decodeTMEM);
    cache.waitForGPUUploads();
    // With version 2 and decodeTMEM true, the older hash is recomputed from the bytes and matches
    // the entry. With the flag false, the search uses ExplicitHash as given, which this pack does
    // not list, so the original stays.
    EXPECT_EQ(use(ExplicitHash).replaced, c.replaced);
}

INSTANTIATE_TEST_SUITE_P(Versions, HashVersionTest,
                         ::testing::Values(VersionCase{"Current", 5, true, true}, VersionCase{"Newer", 6, true, false},
                                           VersionCase{"OlderRecomputed", 2, true, true},
                                           VersionCase{"OlderUndecodedKeepsTheGivenHash", 2, false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ReplacementLoadingTest, ABadDatabaseKeepsTheRestOfThePack) {
    Pack good = makePack(false);
    Pack bad = makePack(false);
    bad.files["prism.json"] = bytesOf("{\"textures\": [");
    writeFolder(temp / "good", good.files);
    writeFolder(temp / "bad", bad.files);
    Prism::TextureCache &cache = makeCache(1);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(cache.loadReplacementDirectories({{temp / "good", ""}, {temp / "bad", ""}}));
    const std::string printed = testing::internal::GetCapturedStderr();
    // rfind with position 0 can match only at the start, so this tests for the prefix. The rest of
    // the line is the parser's own wording and is left open; the newline count below makes sure
    // that it is a single message.
    EXPECT_EQ(printed.rfind("JSON parsing error: ", 0), 0u) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    EXPECT_TRUE(cache.hasReplacement(ExplicitHash));
    // Directories are indexed in the order they were passed, so 1 is the bad one.
    EXPECT_TRUE(cache.textureMap.replacementMap.resolvedPathMaps[1].empty());
    // The bad directory keeps its low-mip cache.
    EXPECT_EQ(cache.textureMap.replacementMap.lowMipCacheTextures.size(), 1u);
    upload(ExplicitHash);
    cache.waitForGPUUploads();
    EXPECT_EQ(pixels(replacementOf(ExplicitHash)), good.explicitPixels);
}

TEST_F(ReplacementLoadingTest, ABadLowMipCacheKeepsNoTexture) {
    Pack pack = makePack(false);
    pack.files["prism-low-mip-cache.bin"] = bytesOf("LOMCbad");
    writeFolder(temp / "pack", pack.files);
    Prism::TextureCache &cache = makeCache(1);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(cache.loadReplacementDirectory({temp / "pack", ""}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to load low mip cache.\n");
    EXPECT_TRUE(cache.textureMap.replacementMap.lowMipCacheTextures.empty());
    // Starting from 1 makes sure that the zeros checked below were written by the call and are not
    // left over from initialisation.
    uint64_t used = 1, cached = 1, budget = 0;
    cache.getReplacementPoolStats(used, cached, budget);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(cached, 0u);
    EXPECT_TRUE(cache.hasReplacement(ExplicitHash));
}

TEST_F(ReplacementLoadingTest, ABadImageReplacesNothing) {
    Pack pack = makePack(false);
    // Begins with the first four bytes of the PNG signature and then breaks off, so the file looks
    // like a PNG at a glance but cannot be decoded. Loading the pack still succeeds, and the other
    // image in the same batch must be unaffected.
    pack.files["explicit/big.png"] = bytesOf("\x89PNG not really");
    writeFolder(temp / "pack", pack.files);
    Prism::TextureCache &cache = makeCache(1);
    ASSERT_TRUE(cache.loadReplacementDirectory({temp / "pack", ""}));
    upload(ExplicitHash);
    upload(ShiftHash, 2);
    cache.waitForGPUUploads();
    EXPECT_FALSE(use(ExplicitHash).replaced);
    EXPECT_TRUE(use(ShiftHash).replaced);
}

TEST_F(ReplacementLoadingTest, UnloadingForgetsEveryReplacement) {
    const Pack pack = makePack();
    writeFolder(temp / "pack", pack.files);
    Prism::TextureCache &cache = makeCache(1);
    ASSERT_TRUE(cache.loadReplacementDirectory({temp / "pack", ""}));
    upload(ExplicitHash);
    cache.waitForGPUUploads();
    ASSERT_TRUE(use(ExplicitHash).replaced);
    cache.clearReplacementDirectories();
    for (uint64_t hash : {ExplicitHash, AutoHash, ShiftHash, StreamHash}) {
        EXPECT_FALSE(cache.hasReplacement(hash));
    }
    // The texture was already showing its replacement, so unloading has to detach it from the slot
    // as well as forget the entry.
    EXPECT_FALSE(use(ExplicitHash).replaced);
    EXPECT_EQ(cache.getAverageStreamLoadTime(), 0u);
    uint64_t used = 1, cached = 1, budget = 0;
    cache.getReplacementPoolStats(used, cached, budget);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(cached, 0u);
    EXPECT_EQ(budget, 512ull << 20);
    // After one lock and unlock no evicted texture may still be waiting to be freed.
    cache.incrementLock();
    cache.decrementLock();
    EXPECT_TRUE(cache.textureMap.evictedTextures.empty());
}

// One file named as Preload by one hash and as Stream by another: the stream
// use shows the resident texture without counting a reference on it.
TEST_F(ReplacementLoadingTest, AResidentTextureIsNeverReferenceCounted) {
    Pack pack = makePack(false);
    pack.files["prism.json"] = bytesOf(database({textureEntry("explicit/big", ExplicitHash, "preload"),
                                                 textureEntry("explicit/big", StreamHash, "stream")}));
    writeFolder(temp / "pack", pack.files);
    Prism::TextureCache &cache = makeCache(1);
    // Overrides the 512 MiB set by makeCache. With no budget at all, a texture treated as
    // evictable would be the first to go, so its staying also shows that it is resident.
    cache.setReplacementPoolMaxSize(0);
    ASSERT_TRUE(cache.loadReplacementDirectory({temp / "pack", ""}));
    // The stream use comes first on purpose: it is the one that could wrongly count a reference on
    // the shared texture.
    upload(StreamHash);
    upload(ExplicitHash, 2);
    cache.waitForGPUUploads();
    EXPECT_TRUE(use(StreamHash).replaced);
    EXPECT_EQ(replacementOf(StreamHash), replacementOf(ExplicitHash));
    // Taken only after the replacementOf calls, which lock the same non-recursive mutex; calling
    // them from here on would lock it twice on one thread.
    std::lock_guard<std::mutex> lock(cache.textureMapMutex);
    const Prism::ReplacementMap &map = cache.textureMap.replacementMap;
    EXPECT_TRUE(map.loadedTextureReverseMap.empty());
    EXPECT_EQ(map.usedTextureBytes, map.cachedTextureBytes);
}

// A Stall read of a file that is also streaming: the first texture under the
// key stays, the second is dropped, and both hashes show the one kept.
TEST_F(ReplacementLoadingTest, AFileLoadedTwiceKeepsTheFirstTexture) {
    Pack pack = makePack(false);
    pack.files["prism.json"] = bytesOf(database({textureEntry("explicit/big", ExplicitHash, "stream"),
                                                 textureEntry("explicit/big", ShiftHash, "stall")}));
    writeFolder(temp / "pack", pack.files);
    Prism::TextureCache &cache = makeCache(1);
    ASSERT_TRUE(cache.loadReplacementDirectory({temp / "pack", ""}));
    upload(ExplicitHash);
    upload(ShiftHash, 2);
    cache.waitForGPUUploads();
    // The streamed copy may arrive before or after the Stall read. Settling makes sure that both
    // have been handled, so the checks hold whichever texture came first.
    settleStreams();
    Prism::Texture *kept = replacementOf(ShiftHash);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(replacementOf(ExplicitHash), kept);
    uint64_t used = 0, cached = 0, budget = 0;
    cache.getReplacementPoolStats(used, cached, budget);
    // Counted once, beside the resident low-mip record of the pack.
    const uint64_t lowMipBytes = cache.textureMap.replacementMap.lowMipCacheTextures.at("streamed/tex.png").texture->memorySize;
    // If the dropped copy were still counted, this would be higher by another kept->memorySize.
    EXPECT_EQ(cached, lowMipBytes + kept->memorySize);
    EXPECT_EQ(used, lowMipBytes + kept->memorySize);
    std::lock_guard<std::mutex> lock(cache.textureMapMutex);
    EXPECT_EQ(cache.textureMap.replacementMap.loadedTextureMap.size(), 1u);
}

TEST_F(ReplacementLoadingTest, StreamStatistics) {
    Prism::TextureCache &cache = makeCache(1);
    // With no loads recorded the average is 0, so the count must not be used as a divisor
    // unchecked.
    EXPECT_EQ(cache.getAverageStreamLoadTime(), 0u);
    cache.addStreamLoadTime(10);
    cache.addStreamLoadTime(21);
    // (10 + 21) / 2 is 15.5, and the integer division drops the fraction.
    EXPECT_EQ(cache.getAverageStreamLoadTime(), 15u);
    cache.resetStreamPerformanceCounters();
    EXPECT_EQ(cache.getAverageStreamLoadTime(), 0u);
}

// A request for a file that cannot be read still counts as one load.
TEST_F(ReplacementLoadingTest, AnUnreadableRequestIsCounted) {
    Prism::TextureCache &cache = makeCache(1);
    writeFolder(temp / "empty", {{"x.txt", {1}}});
    Prism::TextureCache::StreamDescription request;
    request.relativePath = "missing.png";
    // The folder is real and can be opened; it just has no file of the requested name, so the
    // failure happens in the read and not in the file system's setup.
    request.fileSystem = std::make_shared<Prism::FileSystemDirectory>(temp / "empty");
    {
        // The request is pushed straight onto the stack, without an upload. The block releases the
        // mutex before the notify and the wait, since the stream thread needs it to take the
        // request.
        std::lock_guard<std::mutex> lock(cache.streamRequestMutex);
        cache.streamRequestStack.push_back(request);
    }
    cache.streamRequestChanged.notify_all();
    cache.waitForAllStreamThreads(false);
    std::lock_guard<std::mutex> lock(cache.streamStatisticsMutex);
    EXPECT_EQ(cache.streamLoadCount, 1u);
}

// A pack file whose recorded size passes 2 GiB - 1: never allocated or read,
// counted like an unreadable file, and nothing is handed back.
class HugeFileSystem : public Prism::FileSystem {
public:
    using Prism::FileSystem::load;
    Prism::FileSystemIterator begin() const override { return {}; }
    Prism::FileSystemIterator end() const override { return {}; }
    // Records that it was reached and fails. The flag is what the test checks, because a failed
    // read alone would look the same as a refusal by size.
    bool load(const std::string &, uint8_t *, size_t) const override {
        loadCalled = true;
        return false;
    }
    // One byte above the limit, the smallest size that has to be refused.
    uint64_t getSize(const std::string &) const override { return Prism::FileSystem::MaxFileSize + 1; }
    // Claims that the file exists, so the refusal must come from its size.
    bool exists(const std::string &) const override { return true; }
    std::string makeCanonical(const std::string &path) const override { return path; }
    // Mutable because load is const, and atomic because load would run on a stream thread while
    // the test reads the flag from its own.
    mutable std::atomic<bool> loadCalled{false};
};

TEST_F(ReplacementLoadingTest, AFileAbove2GiBIsNeverRead) {
    Prism::TextureCache &cache = makeCache(1);
    // Kept under its own type, so the test can still read loadCalled after the request has taken a
    // share in it.
    auto fileSystem = std::make_shared<HugeFileSystem>();
    Prism::TextureCache::StreamDescription request;
    request.relativePath = "huge.png";
    request.fileSystem = fileSystem;
    {
        std::lock_guard<std::mutex> lock(cache.streamRequestMutex);
        cache.streamRequestStack.push_back(request);
    }
    cache.streamRequestChanged.notify_all();
    cache.waitForAllStreamThreads(false);
    EXPECT_FALSE(fileSystem->loadCalled);
    {
        // The inner block gives up the statistics lock before the upload queue's is taken, so the
        // two are not held together and set no lock order.
        std::lock_guard<std::mutex> lock(cache.streamStatisticsMutex);
        EXPECT_EQ(cache.streamLoadCount, 1u);
    }
    std::lock_guard<std::mutex> lock(cache.uploadQueueMutex);
    EXPECT_TRUE(cache.streamResults.empty());
}

// A result of a load since replaced is dropped, never registered or shown.
TEST_F(ReplacementLoadingTest, AResultOfAnEarlierLoadIsDropped) {
    const Pack pack = makePack(false);
    writeFolder(temp / "pack", pack.files);
    Prism::TextureCache &cache = makeCache(1);
    ASSERT_TRUE(cache.loadReplacementDirectory({temp / "pack", ""}));
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(cache.textureMapMutex);
        // Noted after the first load; the second load below must move the cache to another
        // generation, which makes a result carrying this number stale.
        generation = cache.replacementGeneration;
    }
    ASSERT_TRUE(cache.loadReplacementDirectory({temp / "pack", ""}));
    {
        std::lock_guard<std::mutex> lock(cache.uploadQueueMutex);
        Prism::TextureCache::StreamResult stale;
        // An empty texture with no image behind it, so showing it by mistake could not pass the
        // pixel check at the end.
        stale.texture = std::make_unique<Prism::Texture>();
        stale.relativePath = "explicit/big.png";
        stale.generation = generation;
        cache.streamResults.push_back(std::move(stale));
    }
    cache.uploadQueueChanged.notify_all();
    // Brings a batch that takes the queued result, under a hash unrelated to the stale path.
    upload(0x99);
    cache.waitForGPUUploads();
    {
        std::lock_guard<std::mutex> lock(cache.textureMapMutex);
        // Index 0 is the one directory loaded. Null means that the stale texture was not
        // registered under its path.
        EXPECT_EQ(cache.textureMap.replacementMap.getFromRelativePath(0, "explicit/big.png"), nullptr);
    }
    upload(ExplicitHash);
    cache.waitForGPUUploads();
    // The first texture under a key is the one kept, so a stale entry here would have blocked the
    // real file. The right pixels show that the path was free and was read again.
    EXPECT_EQ(pixels(replacementOf(ExplicitHash)), pack.explicitPixels);
}

}  // namespace
