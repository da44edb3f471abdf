/*
 * Tracks replacement textures by directory and path and picks which ones give way when the pool is
 * full. A pooled texture starts in the unused list, leaves it with its first reference and returns
 * to the front with its last release, so evict finds the longest unused at the back. Evicting and
 * clearing hand the pointers to the caller's list instead of deleting them. The pack's database is
 * also pruned and written here. There is no locking, so callers must serialise access.
 */
#include "prism/prism_replacement_map.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>
#include <iomanip>
#include <ostream>
#include <utility>

#include "prism_replacement_database_json.hpp"

// The streaming state on the stack.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace Prism {

ReplacementMap::ReplacementMap() = default;

// Deletes what is still listed. Textures handed over by evict or clear have left these maps, so
// they are not deleted twice.
ReplacementMap::~ReplacementMap() {
    for (auto& [key, entry] : loadedTextureMap) delete entry.texture;
    for (auto& [path, lowMip] : lowMipCacheTextures) delete lowMip.texture;
}

std::uint64_t ReplacementMap::hashFromRelativePath(std::uint32_t directoryIndex,
                                                   std::string_view relativePath) const {
    // The index is hashed before the path, so one path in two directories gets two keys. Splitting
    // it by shifts keeps the byte order the same on any machine: 258 gives 2, 1, 0, 0.
    const unsigned char index[4] = {
        static_cast<unsigned char>(directoryIndex),
        static_cast<unsigned char>(directoryIndex >> 8),
        static_cast<unsigned char>(directoryIndex >> 16),
        static_cast<unsigned char>(directoryIndex >> 24),
    };
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, index, sizeof(index));
    XXH3_64bits_update(&state, relativePath.data(), relativePath.size());
    return XXH3_64bits_digest(&state);
}

Texture* ReplacementMap::getFromRelativePath(std::uint32_t directoryIndex, std::string_view relativePath) const {
    const auto found = loadedTextureMap.find(hashFromRelativePath(directoryIndex, relativePath));
    return found != loadedTextureMap.end() ? found->second.texture : nullptr;
}

// Returns false when the path already has a texture; the new one is then not taken over and stays
// with the caller.
bool ReplacementMap::addLoadedTexture(Texture* texture, std::uint32_t directoryIndex, std::string_view relativePath,
                                      bool pooled) {
    const std::uint64_t key = hashFromRelativePath(directoryIndex, relativePath);
    auto [position, inserted] = loadedTextureMap.try_emplace(key);
    MapEntry& entry = position->second;
    if (inserted) {
        entry.unusedIterator = unusedTextureList.end();
    } else if (entry.texture != nullptr) {
        return false;
    }

    entry.directoryIndex = directoryIndex;
    entry.relativePath = relativePath;
    entry.texture = texture;
    // A texture outside the pool can be found by path but has no reverse entry, so reference calls
    // ignore it and evict does not pick it.
    if (!pooled) return true;

    unusedTextureList.push_front(texture);
    entry.unusedIterator = unusedTextureList.begin();
    // This keeps the address of the map's element, so the map must not move its elements when it
    // grows.
    loadedTextureReverseMap[texture] = &*position;
    cachedTextureBytes += texture->memorySize;
    return true;
}

void ReplacementMap::incrementReference(Texture* texture) {
    const auto found = loadedTextureReverseMap.find(texture);
    if (found == loadedTextureReverseMap.end()) return;
    MapEntry& entry = found->second->second;
    if (entry.references == 0) {
        unusedTextureList.erase(entry.unusedIterator);
        entry.unusedIterator = unusedTextureList.end();
        usedTextureBytes += texture->memorySize;
    }
    entry.references++;
}

void ReplacementMap::decrementReference(Texture* texture) {
    const auto found = loadedTextureReverseMap.find(texture);
    if (found == loadedTextureReverseMap.end()) return;
    MapEntry& entry = found->second->second;
    if (entry.references == 0) return;
    entry.references--;
    if (entry.references == 0) {
        // Goes to the front, to be evicted last. Its bytes stay in the cached total and leave only
        // the used one.
        unusedTextureList.push_front(texture);
        entry.unusedIterator = unusedTextureList.begin();
        usedTextureBytes -= texture->memorySize;
    }
}

void ReplacementMap::evict(std::vector<Texture*>& evictedTextures) {
    // Ends early when only referenced textures are left, even above the limit. With a limit of
    // 100, 130 cached and two unused textures of 20, both go and 90 remain.
    while (cachedTextureBytes > maxTextureBytes && !unusedTextureList.empty()) {
        Texture* texture = unusedTextureList.back();
        evictedTextures.push_back(texture);
        const auto found = loadedTextureReverseMap.find(texture);
        if (found != loadedTextureReverseMap.end()) {
            const LoadedTextureMap::value_type* position = found->second;
            const MapEntry& entry = position->second;
            if (entry.directoryIndex < streamedRelativePaths.size()) {
                streamedRelativePaths[entry.directoryIndex].erase(entry.relativePath);
            }
            // Copied first, because position and entry refer to the element that the erase
            // destroys.
            const std::uint64_t key = position->first;
            loadedTextureReverseMap.erase(found);
            loadedTextureMap.erase(key);
        }
        unusedTextureList.pop_back();
        cachedTextureBytes -= texture->memorySize;
    }
}

// Leaves the file systems, resolved paths and streamed paths alone; clearReplacementDirectories
// empties those itself before this call.
void ReplacementMap::clear(std::vector<Texture*>& evictedTextures) {
    for (auto& [key, entry] : loadedTextureMap) {
        if (entry.texture != nullptr) evictedTextures.push_back(entry.texture);
    }
    for (auto& [path, lowMip] : lowMipCacheTextures) {
        if (lowMip.texture != nullptr) evictedTextures.push_back(lowMip.texture);
    }
    loadedTextureMap.clear();
    loadedTextureReverseMap.clear();
    unusedTextureList.clear();
    lowMipCacheTextures.clear();
    replacementDirectories.clear();
    hashVersions.clear();
    streamPendingPaths.clear();
    singleDirectoryLoaded = false;
    usedTextureBytes = 0;
    cachedTextureBytes = 0;
}

void ReplacementMap::removeUnusedEntriesFromDatabase() {
    if (resolvedPathMaps.empty()) return;
    const auto& firstDirectory = resolvedPathMaps.front();
    std::vector<ReplacementTexture> kept;
    kept.reserve(db.textures.size());
    for (ReplacementTexture& texture : db.textures) {
        // An entry with its own path stays. One without stays only if its hash resolved to a file
        // in the first directory.
        bool used = !texture.path.empty();
        if (!used) {
            const auto found = firstDirectory.find(ReplacementDatabase::stringToHash(texture.hashes.prism));
            used = found != firstDirectory.end() && !found->second.relativePath.empty();
        }
        if (used) kept.push_back(std::move(texture));
    }
    db.textures = std::move(kept);
    // The kept entries have moved to new positions, so the lookup maps are built again.
    db.buildHashMaps();
}

bool ReplacementMap::saveDatabase(std::ostream& stream) {
    try {
        // The document is built before anything is written, so a failed conversion leaves the
        // stream untouched.
        nlohmann::json json;
        to_json(json, db);
        stream << std::setw(4) << json << '\n';
        stream.flush();
        return !stream.bad();
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "JSON writing error: %s\n", exception.what());
        return false;
    }
}

}  // namespace Prism
