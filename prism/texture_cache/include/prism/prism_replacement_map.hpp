// The replacement textures of loaded texture packs and the pool that counts
// their uses and evicts the unused ones beyond a byte budget, with the tables
// the pack loader keeps per loaded directory. No lock of its own: the texture
// cache changes it only under its texture-map mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "prism/prism_replacement_database.hpp"
#include "prism/prism_texture.hpp"

namespace Prism {

// A pack's read-only file system (a folder or a zip archive).
class FileSystem;

// One pack source: a folder, or a zipped pack with the folder inside it that
// acts as the pack root.
struct ReplacementDirectory {
    std::filesystem::path sourcePath;
    std::string zipBaseDirectory;
};

// The small mip levels of one pack image, shown while the full image streams.
struct LowMipCacheTexture {
    Texture* texture = nullptr;  // owned by the replacement map
    bool transitioned = false;
};

class ReplacementMap {
public:
    using UnusedTextureList = std::list<Texture*>;

    struct MapEntry {
        std::uint32_t directoryIndex = 0;
        std::string relativePath;
        Texture* texture = nullptr;  // owned by the map while the entry exists
        std::uint32_t references = 0;
        // Position in unusedTextureList; the list's end while referenced.
        UnusedTextureList::iterator unusedIterator{};
    };

    using LoadedTextureMap = std::unordered_map<std::uint64_t, MapEntry>;

    // One entry per loaded replacement texture, by hashFromRelativePath.
    LoadedTextureMap loadedTextureMap;
    // Pooled textures only, to their entry (stable across rehashing).
    std::unordered_map<Texture*, LoadedTextureMap::value_type*> loadedTextureReverseMap;
    // Pooled textures without references; the front was released last.
    UnusedTextureList unusedTextureList;
    std::vector<std::uint32_t> hashVersions;
    std::unordered_map<std::string, LowMipCacheTexture> lowMipCacheTextures;
    // Per loaded directory, by directory index.
    std::vector<std::shared_ptr<FileSystem>> fileSystems;
    std::vector<std::unordered_map<std::uint64_t, ReplacementResolvedPath>> resolvedPathMaps;
    std::vector<std::uint32_t> directoryHashVersions;
    std::vector<std::unordered_set<std::string>> streamedRelativePaths;
    std::vector<std::unordered_multimap<std::string, ReplacementResolvedPath>> streamPendingPaths;
    std::vector<ReplacementDirectory> replacementDirectories;
    std::uint64_t usedTextureBytes = 0;
    std::uint64_t cachedTextureBytes = 0;
    std::uint64_t maxTextureBytes = 0;
    // The database of a single loaded folder; a default one otherwise.
    ReplacementDatabase db;
    // The last load was exactly one plain folder: only then is db that
    // folder's database, and only then may it be edited and saved.
    bool singleDirectoryLoaded = false;

    ReplacementMap();
    ~ReplacementMap();
    ReplacementMap(const ReplacementMap&) = delete;
    ReplacementMap& operator=(const ReplacementMap&) = delete;

    // XXH3-64 (seed 0) of the directory index's four little-endian bytes
    // followed by the path's bytes.
    std::uint64_t hashFromRelativePath(std::uint32_t directoryIndex, std::string_view relativePath) const;
    Texture* getFromRelativePath(std::uint32_t directoryIndex, std::string_view relativePath) const;
    // Records a texture a loader has just created; pooled textures start
    // unreferenced. A key that already holds a texture keeps it and the result
    // is false: the caller still owns the given texture and disposes of it.
    bool addLoadedTexture(Texture* texture, std::uint32_t directoryIndex, std::string_view relativePath, bool pooled);
    // One texture-map slot more or fewer uses a pooled texture. A texture that
    // is not pooled, or a decrement at 0 references, changes nothing.
    void incrementReference(Texture* texture);
    void decrementReference(Texture* texture);
    // Brings the pool within its budget, least recently released first.
    void evict(std::vector<Texture*>& evictedTextures);
    // Forgets every loaded texture, handing all of them to the caller.
    void clear(std::vector<Texture*>& evictedTextures);
    // Drops the database entries no file backs: an entry with a path stays;
    // one without stays only when the first directory resolved a file for its
    // hash. With no directory loaded nothing changes.
    void removeUnusedEntriesFromDatabase();
    // Writes db as JSON indented by four spaces and a newline, then flushes.
    // False, with "JSON writing error: ..." on standard error when the
    // conversion throws, or when the stream went bad.
    bool saveDatabase(std::ostream& stream);
};

}  // namespace Prism
