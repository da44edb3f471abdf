// Editing and saving through the texture cache on lavapipe: every operation
// acts only while exactly one plain folder is loaded, and then on directory 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "prism/prism_filesystem.hpp"
#include "prism/prism_replacement_database.hpp"
#include "replacement_image_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "texture_cache_fixture.hpp"

using Prism::ReplacementDatabase;
using Prism::ReplacementOperation;
using Prism::ReplacementResolvedPath;
using Prism::ReplacementShift;
using Prism::ReplacementTexture;
using test_support::read_text;
using test_support::TempDir;
using texture_cache_test::TextureCacheTest;
namespace fs = std::filesystem;

namespace {

// Sets only the path and the prism hash text. An empty path makes an automatic entry, one that
// names no file of its own.
ReplacementTexture entry(const std::string& path, const std::string& prism) {
    ReplacementTexture texture;
    texture.path = path;
    texture.hashes.prism = prism;
    return texture;
}

// Directory iteration has no guaranteed order, so the names are sorted to be comparable with a
// fixed list. Subfolders are named but not entered.
std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Fills the cache's replacement tables by hand, which lets a test choose the single-folder flag
// independently of the number of folders.
class ReplacementEditingCacheTest : public TextureCacheTest {
protected:
    // The pack tables as the loader leaves them for the given folders; the
    // database is that of a single plain folder when `singleFolder` is set.
    void loadFolders(Prism::TextureCache& cache, const std::vector<fs::path>& folders, bool singleFolder) {
        // The mutex is held for the whole fill, so the tables appear together and not half built.
        std::lock_guard<std::mutex> lock(cache.textureMapMutex);
        Prism::ReplacementMap& map = cache.textureMap.replacementMap;
        for (const fs::path& folder : folders) {
            map.fileSystems.push_back(std::make_shared<Prism::FileSystemDirectory>(folder));
            map.replacementDirectories.push_back({folder, ""});
        }
        // These lists run parallel to the folders: position i in each belongs to folder i. They
        // have to be sized before the write to resolvedPathMaps[0] below, which also means at
        // least one folder must be given.
        map.resolvedPathMaps.resize(folders.size());
        map.directoryHashVersions.assign(folders.size(), 5);
        map.streamedRelativePaths.resize(folders.size());
        map.streamPendingPaths.resize(folders.size());
        map.singleDirectoryLoaded = singleFolder;
        // The three entries differ in what backs them: the first has no path but gets a resolved
        // file below, the second has neither, and the third names its own path. Clean-up is judged
        // on that difference.
        map.db.textures = {entry("", "0000000000000001"), entry("", "0000000000000002"), entry("x/y", "0000000000000003")};
        map.db.buildHashMaps();
        ReplacementResolvedPath resolved;
        resolved.hash = 1;
        resolved.relativePath = "0000000000000001.png";
        map.resolvedPathMaps[0][1] = resolved;
    }

    // Returns a copy taken under the lock, so a snapshot stays as it was while later edits change
    // the cache.
    ReplacementDatabase database(Prism::TextureCache& cache) {
        std::lock_guard<std::mutex> lock(cache.textureMapMutex);
        return cache.textureMap.replacementMap.db;
    }
};

// A zipped pack (the loader leaves singleDirectoryLoaded clear) or two
// folders: nothing changes, nothing is loaded and nothing is written.
TEST_F(ReplacementEditingCacheTest, WithoutASingleFolderEveryOperationIsANoOp) {
    TempDir first;
    TempDir second;
    // The file is a real 8 by 8 PNG, so the refusals below cannot be put down to a missing or
    // unreadable image.
    const std::vector<uint8_t> png = replacement_fixtures::pngFromPixels(replacement_fixtures::noise(8 * 8 * 4, 3), 8, 8, 4);
    test_support::write_text(first / "image.png", std::string(png.begin(), png.end()));
    for (const bool twoFolders : {false, true}) {
        SCOPED_TRACE(twoFolders ? "two folders" : "a pack that is not a plain folder");
        Prism::TextureCache& cache = makeCache();
        std::vector<fs::path> folders = {first.path()};
        if (twoFolders) folders.push_back(second.path());
        // The flag is false in both rounds. The first round shows that one folder is not enough by
        // itself when the flag is clear.
        loadFolders(cache, folders, false);
        const ReplacementDatabase before = database(cache);
        // This is a copy and not a reference, since a reference would follow a wrong edit and the
        // comparison would still succeed.
        const ReplacementResolvedPath resolvedBefore = cache.textureMap.replacementMap.resolvedPathMaps[0].at(1);

        EXPECT_FALSE(cache.saveReplacementDatabase());
        cache.removeUnusedEntriesFromDatabase();
        // Hash 1 is in the database and hash 9 is not, so overwriting an entry and appending one
        // are both refused.
        EXPECT_FALSE(cache.addReplacement(1, "image.png", ReplacementShift::None));
        EXPECT_FALSE(cache.addReplacement(9, "image.png", ReplacementShift::None));
        cache.setReplacementShift(1, ReplacementShift::None);
        cache.setReplacementOperation(1, ReplacementOperation::Preload);
        cache.setReplacementDefaultShift(ReplacementShift::None);
        cache.setReplacementDefaultOperation(ReplacementOperation::Preload);

        EXPECT_EQ(database(cache), before);
        const ReplacementResolvedPath& resolvedAfter = cache.textureMap.replacementMap.resolvedPathMaps[0].at(1);
        EXPECT_EQ(resolvedAfter.operation, resolvedBefore.operation);
        EXPECT_EQ(resolvedAfter.shift, resolvedBefore.shift);
        EXPECT_EQ(cache.textureMap.replacementMap.resolvedPathMaps[0].size(), 1u);
        EXPECT_TRUE(cache.textureMap.replacementMap.loadedTextureMap.empty());
        // The folder listing shows that the refused save left no JSON file, under its final name
        // or a temporary one.
        EXPECT_EQ(folderNames(first.path()), std::vector<std::string>{"image.png"});
        EXPECT_TRUE(fs::is_empty(second.path()));
    }
}

TEST_F(ReplacementEditingCacheTest, ASingleFolderIsCleanedAndSavedIntoItsFolder) {
    TempDir folder;
    Prism::TextureCache& cache = makeCache();
    loadFolders(cache, {folder.path()}, true);

    ASSERT_TRUE(cache.saveReplacementDatabase());
    // The first save still contains entry 2. Its text is kept because the second save has to
    // preserve exactly this content as the old file.
    const std::string first = read_text(folder / "prism.json");
    EXPECT_NE(first.find("0000000000000002"), std::string::npos);

    // The automatic entry without a file goes; the others stay in order.
    cache.removeUnusedEntriesFromDatabase();
    const ReplacementDatabase cleaned = database(cache);
    // Entry 1 survives through its resolved file although its path is empty, and "x/y" survives
    // through its path although no file was resolved for it. Entry 2 has neither and goes.
    ASSERT_EQ(cleaned.textures.size(), 2u);
    EXPECT_EQ(cleaned.textures[0].hashes.prism, "0000000000000001");
    EXPECT_EQ(cleaned.textures[1].path, "x/y");

    // The second save finds a prism.json already there: that file becomes prism.json.old, the new
    // content lacks entry 2, and no prism.json.new is left behind.
    ASSERT_TRUE(cache.saveReplacementDatabase());
    EXPECT_EQ(read_text(folder / "prism.json.old"), first);
    EXPECT_EQ(read_text(folder / "prism.json").find("0000000000000002"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "prism.json.new"));
}

// A folder pack loaded by the cache's own loader, edited while textures of
// its hashes are cached.
class ManualReplacementTest : public ReplacementEditingCacheTest {
protected:
    // The cached textures are 16 by 8 and the replacement image is 32 by 16, which is where the
    // expected scale of 2 on both axes comes from.
    static constexpr uint32_t Width = 16;
    static constexpr uint32_t Height = 8;
    static constexpr uint64_t First = 0x1111222233334444ull;
    static constexpr uint64_t Second = 0x00000000000000abull;

    // The order matters: the pack's files have to be on disk before the loader reads the folder,
    // and the two textures are uploaded after it. The edits in the tests therefore act on textures
    // that are already cached without a replacement.
    void SetUp() override {
        ReplacementEditingCacheTest::SetUp();
        bigPixels = replacement_fixtures::noise(32 * 16 * 4, 7);
        // The texture list is empty, so an entry seen later came from an edit. The pack's default
        // shift is none, which lets an explicit Half be told apart from the default.
        writeFile("prism.json", "{\"configuration\": {\"configurationVersion\": 3, \"defaultShift\": \"none\", \"hashVersion\": 5}, \"textures\": []}");
        const std::vector<uint8_t> png = replacement_fixtures::pngFromPixels(bigPixels, 32, 16, 4);
        fs::create_directories(folder / "ui");
        writeFile("ui/big.png", std::string(png.begin(), png.end()));
        // One file has no bytes and the other has bytes that are no image, giving two different
        // ways for loading to fail.
        writeFile("empty.png", "");
        writeFile("bad.png", "not an image at all");

        cache = std::make_unique<Prism::TextureCache>(directWorker.get(), copyWorker.get(), 1, library.get());
        cache->setReplacementPoolMaxSize(512ull << 20);
        ASSERT_TRUE(cache->loadReplacementDirectory({folder.path(), ""}));
        // The edits do nothing without this flag, so set-up stops here rather than letting the
        // tests fail later for an unclear reason.
        ASSERT_TRUE(cache->textureMap.replacementMap.singleDirectoryLoaded);
        upload(First, 1);
        upload(Second, 2);
        cache->waitForGPUUploads();
    }

    void writeFile(const std::string& name, const std::string& bytes) { test_support::write_text(folder / name, bytes); }

    // Only queues the upload; callers wait separately. The seed determines the texture memory, so
    // different seeds stand for different textures.
    void upload(uint64_t hash, uint32_t seed) {
        const std::vector<uint8_t> tmem = texture_cache_test::randomTmem(seed);
        cache->queueGPUUploadTMEM(hash, 1, tmem.data(), int32_t(tmem.size()), Width, Height, 0, Prism::LoadTile{}, true);
    }

    // One more upload batch: it takes whatever the edits handed over.
    void settle() {
        // The counter gives each call a new hash and seed: 0xFEED0000 with 100, then 0xFEED0001
        // with 101. The extra textures thus never reuse First or Second within these tests.
        upload(0xFEED0000u + settled, 100 + settled);
        settled++;
        cache->waitForGPUUploads();
    }

    // Holds what useTexture reports through its reference parameters, with defaults that read as a
    // texture without a replacement.
    struct Use {
        uint32_t index = 0;
        interop::float2 scale{};
        interop::float3 dimensions{};
        bool replaced = false;
        bool mipmaps = false;
        bool shifted = false;
    };
    // A failed lookup is reported but does not stop the test, so the returned values may then be
    // just the defaults.
    Use use(uint64_t hash) {
        Use u;
        EXPECT_TRUE(cache->useTexture(hash, 1, u.index, u.scale, u.dimensions, u.replaced, u.mipmaps, u.shifted));
        return u;
    }
    // The slot index comes from use, and the lock is then taken only to read the table. The
    // pointer is borrowed from the cache and is null when the slot has no replacement.
    Prism::Texture* replacementOf(uint64_t hash) {
        const Use u = use(hash);
        std::lock_guard<std::mutex> lock(cache->textureMapMutex);
        return cache->textureMap.slotReplacements[u.index];
    }
    // Gives null for a hash without a resolved path. Otherwise the pointer leads into the cache's
    // own map and outlives the lock, so use it before an edit that could remove the entry.
    const ReplacementResolvedPath* resolvedPath(uint64_t hash) {
        std::lock_guard<std::mutex> lock(cache->textureMapMutex);
        const auto& paths = cache->textureMap.replacementMap.resolvedPathMaps.at(0);
        const auto found = paths.find(hash);
        return found == paths.end() ? nullptr : &found->second;
    }
    // Counts loaded images, not replaced hashes, which is how a test sees that two hashes share
    // one image.
    size_t loadedTextures() {
        std::lock_guard<std::mutex> lock(cache->textureMapMutex);
        return cache->textureMap.replacementMap.loadedTextureMap.size();
    }

    TempDir folder;
    std::vector<uint8_t> bigPixels;
    uint32_t settled = 0;
};

TEST_F(ManualReplacementTest, AFileThatIsNoImageChangesNothing) {
    // The three paths fail differently: a file without bytes, no file at all, and bytes that
    // cannot be decoded. Each must leave the database, the resolved paths and the loaded images as
    // they were.
    for (const char* path : {"empty.png", "missing.png", "bad.png"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(cache->addReplacement(First, path, ReplacementShift::None));
        EXPECT_TRUE(database(*cache).textures.empty());
        EXPECT_EQ(resolvedPath(First), nullptr);
        // Replacements reach a texture during an upload batch, so one has to run before "not
        // replaced" means anything.
        settle();
        EXPECT_FALSE(use(First).replaced);
        EXPECT_EQ(loadedTextures(), 0u);
    }
}

TEST_F(ManualReplacementTest, AnImageReplacesTheTextureAndIsRecorded) {
    // The backslash is turned into a slash. The database then stores "ui/big" without its
    // extension, while the resolved path keeps "ui/big.png", the name of the actual file.
    ASSERT_TRUE(cache->addReplacement(First, "ui\\big.png", ReplacementShift::Half));

    const ReplacementDatabase db = database(*cache);
    ASSERT_EQ(db.textures.size(), 1u);
    EXPECT_EQ(db.textures[0].path, "ui/big");
    EXPECT_EQ(db.textures[0].hashes.prism, "1111222233334444");
    EXPECT_EQ(db.textures[0].hashes.rice, "");
    EXPECT_EQ(db.textures[0].operation, ReplacementOperation::Auto);
    EXPECT_EQ(db.textures[0].shift, ReplacementShift::Half);
    const ReplacementResolvedPath* path = resolvedPath(First);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->relativePath, "ui/big.png");
    // The entry itself stays Auto; Stream is what it resolves to, as the pack's JSON sets no
    // operation of its own.
    EXPECT_EQ(path->operation, ReplacementOperation::Stream);
    EXPECT_EQ(path->shift, ReplacementShift::Half);

    settle();
    const Use first = use(First);
    EXPECT_TRUE(first.replaced);
    // The scale is replacement size over original size: 32 / 16 and 16 / 8 both give 2.
    EXPECT_FLOAT_EQ(first.scale.x, 2.0f);
    EXPECT_FLOAT_EQ(first.scale.y, 2.0f);
    EXPECT_TRUE(first.shifted);
    Prism::Texture* image = replacementOf(First);
    ASSERT_NE(image, nullptr);
    // Reading the texture back and comparing it with the source pixels shows that the decoded
    // image arrived on the GPU unchanged, not merely that a flag was set.
    EXPECT_EQ(readTexture(image->gpuTexture.get(), 32, 16, rhi::RenderFormat::R8G8B8A8_UNORM), bigPixels);

    // The same image for a second hash is not loaded again; with an Auto
    // shift it follows the pack's default, None.
    ASSERT_TRUE(cache->addReplacement(Second, "ui/big.png", ReplacementShift::Auto));
    EXPECT_EQ(loadedTextures(), 1u);
    settle();
    const Use second = use(Second);
    EXPECT_TRUE(second.replaced);
    EXPECT_FALSE(second.shifted);
    // The equal pointers confirm that both hashes use one texture object, although each keeps its
    // own shift.
    EXPECT_EQ(replacementOf(Second), image);

    // A new default reaches the Auto entry only.
    cache->setReplacementDefaultShift(ReplacementShift::Half);
    // The resolved path changes at once, but the cached texture shows the new shift only after the
    // next upload batch, hence the settle before use.
    EXPECT_EQ(resolvedPath(Second)->shift, ReplacementShift::Half);
    EXPECT_EQ(resolvedPath(First)->shift, ReplacementShift::Half);
    settle();
    EXPECT_TRUE(use(Second).shifted);
    EXPECT_EQ(database(*cache).configuration.defaultShift, ReplacementShift::Half);
    // While the default is Half the two entries look alike. Going back to None separates them:
    // Second follows the default and First keeps its explicit Half.
    cache->setReplacementDefaultShift(ReplacementShift::None);
    settle();
    EXPECT_FALSE(use(Second).shifted);
    EXPECT_TRUE(use(First).shifted);
}

// Changing one entry: its database entry, its resolved path and, once the
// upload thread has run, what the texture shows.
TEST_F(ManualReplacementTest, OneEntryChangesItsShiftAndOperation) {
    ASSERT_TRUE(cache->addReplacement(First, "ui/big.png", ReplacementShift::None));
    settle();
    ASSERT_FALSE(use(First).shifted);

    // One call updates three places: the database entry that gets saved, the path's databaseShift
    // that later resolving starts from, and the resolved shift in effect.
    cache->setReplacementShift(First, ReplacementShift::Half);
    EXPECT_EQ(database(*cache).textures.at(0).shift, ReplacementShift::Half);
    EXPECT_EQ(resolvedPath(First)->databaseShift, ReplacementShift::Half);
    EXPECT_EQ(resolvedPath(First)->shift, ReplacementShift::Half);
    settle();
    EXPECT_TRUE(use(First).shifted);

    cache->setReplacementOperation(First, ReplacementOperation::Stall);
    EXPECT_EQ(database(*cache).textures.at(0).operation, ReplacementOperation::Stall);
    EXPECT_EQ(resolvedPath(First)->operation, ReplacementOperation::Stall);
    // A new default resolves the paths again, yet the entry's own Stall is concrete and stays in
    // force.
    cache->setReplacementDefaultOperation(ReplacementOperation::Preload);
    EXPECT_EQ(resolvedPath(First)->operation, ReplacementOperation::Stall);
    settle();
    EXPECT_TRUE(use(First).replaced);

    // A hash without an entry is ignored.
    const ReplacementDatabase before = database(*cache);
    // Second is a cached texture but has no database entry. The setters change existing entries
    // only and must not create one, so the database stays equal and no resolved path appears.
    cache->setReplacementShift(Second, ReplacementShift::Half);
    cache->setReplacementOperation(Second, ReplacementOperation::Preload);
    EXPECT_EQ(database(*cache), before);
    EXPECT_EQ(resolvedPath(Second), nullptr);
}

}  // namespace
