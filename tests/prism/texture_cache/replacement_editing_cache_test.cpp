// Editing and saving through the texture cache on lavapipe: every operation
// acts only while exactly one plain folder is loaded, and then on directory 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "prism/prism_filesystem.hpp"
#include "prism/prism_replacement_database.hpp"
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

ReplacementTexture entry(const std::string& path, const std::string& prism) {
    ReplacementTexture texture;
    texture.path = path;
    texture.hashes.prism = prism;
    return texture;
}

class ReplacementEditingCacheTest : public TextureCacheTest {
protected:
    // The pack tables as the loader leaves them for the given folders; the
    // database is that of a single plain folder when `singleFolder` is set.
    void loadFolders(Prism::TextureCache& cache, const std::vector<fs::path>& folders, bool singleFolder) {
        std::lock_guard<std::mutex> lock(cache.textureMapMutex);
        Prism::ReplacementMap& map = cache.textureMap.replacementMap;
        for (const fs::path& folder : folders) {
            map.fileSystems.push_back(std::make_shared<Prism::FileSystemDirectory>(folder));
            map.replacementDirectories.push_back({folder, ""});
        }
        map.resolvedPathMaps.resize(folders.size());
        map.directoryHashVersions.assign(folders.size(), 5);
        map.streamedRelativePaths.resize(folders.size());
        map.streamPendingPaths.resize(folders.size());
        map.singleDirectoryLoaded = singleFolder;
        map.db.textures = {entry("", "0000000000000001"), entry("", "0000000000000002"), entry("x/y", "0000000000000003")};
        map.db.buildHashMaps();
        ReplacementResolvedPath resolved;
        resolved.hash = 1;
        resolved.relativePath = "0000000000000001.png";
        map.resolvedPathMaps[0][1] = resolved;
    }

    ReplacementDatabase database(Prism::TextureCache& cache) {
        std::lock_guard<std::mutex> lock(cache.textureMapMutex);
        return cache.textureMap.replacementMap.db;
    }
};

// A zipped pack (the loader leaves singleDirectoryLoaded clear) or two
// folders: nothing changes and nothing is written.
TEST_F(ReplacementEditingCacheTest, WithoutASingleFolderEveryOperationIsANoOp) {
    TempDir first;
    TempDir second;
    for (const bool twoFolders : {false, true}) {
        SCOPED_TRACE(twoFolders ? "two folders" : "a pack that is not a plain folder");
        Prism::TextureCache& cache = makeCache();
        std::vector<fs::path> folders = {first.path()};
        if (twoFolders) folders.push_back(second.path());
        loadFolders(cache, folders, false);
        const ReplacementDatabase before = database(cache);

        EXPECT_FALSE(cache.saveReplacementDatabase());
        cache.removeUnusedEntriesFromDatabase();

        EXPECT_EQ(database(cache), before);
        EXPECT_TRUE(fs::is_empty(first.path()));
        EXPECT_TRUE(fs::is_empty(second.path()));
    }
}

TEST_F(ReplacementEditingCacheTest, ASingleFolderIsCleanedAndSavedIntoItsFolder) {
    TempDir folder;
    Prism::TextureCache& cache = makeCache();
    loadFolders(cache, {folder.path()}, true);

    ASSERT_TRUE(cache.saveReplacementDatabase());
    const std::string first = read_text(folder / "prism.json");
    EXPECT_NE(first.find("0000000000000002"), std::string::npos);

    // The automatic entry without a file goes; the others stay in order.
    cache.removeUnusedEntriesFromDatabase();
    const ReplacementDatabase cleaned = database(cache);
    ASSERT_EQ(cleaned.textures.size(), 2u);
    EXPECT_EQ(cleaned.textures[0].hashes.prism, "0000000000000001");
    EXPECT_EQ(cleaned.textures[1].path, "x/y");

    ASSERT_TRUE(cache.saveReplacementDatabase());
    EXPECT_EQ(read_text(folder / "prism.json.old"), first);
    EXPECT_EQ(read_text(folder / "prism.json").find("0000000000000002"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "prism.json.new"));
}

}  // namespace
