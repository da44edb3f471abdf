// Editing the pack of a single plain folder from the developer tools: a
// texture given an image of the pack, one entry's shift or operation changed,
// the pack-wide defaults changed, entries without files dropped, and the
// database written back into the folder.
#include <mutex>
#include <string>
#include <utility>

#include "prism_replacement_editing.hpp"

#include <algorithm>

#include "prism/prism_texture_cache.hpp"
#include "prism_replacement_saving.hpp"

namespace Prism {

std::string normalizeReplacementPath(std::string relativePath) {
    std::replace(relativePath.begin(), relativePath.end(), '\\', '/');
    return relativePath;
}

ReplacementResolvedPath addManualReplacement(ReplacementMap& replacementMap, std::uint64_t hash, const std::string& normalizedPath,
                                             ReplacementShift shift) {
    ReplacementDatabase& db = replacementMap.db;
    ReplacementTexture texture;
    texture.path = ReplacementDatabase::removeKnownExtension(normalizedPath);
    texture.hashes.prism = ReplacementDatabase::hashToString(hash);
    texture.operation = ReplacementOperation::Auto;
    texture.shift = shift;
    db.addReplacement(texture);

    ReplacementResolvedPath resolvedPath;
    resolvedPath.directoryIndex = 0;
    resolvedPath.hash = hash;
    resolvedPath.relativePath = normalizedPath;
    resolvedPath.operation = db.resolveOperation(texture.path, ReplacementOperation::Auto);
    resolvedPath.databaseOperation = ReplacementOperation::Auto;
    resolvedPath.shift = db.resolveShift(texture.path, shift);
    resolvedPath.databaseShift = shift;
    if (replacementMap.resolvedPathMaps.empty()) replacementMap.resolvedPathMaps.resize(1);
    replacementMap.resolvedPathMaps.front()[hash] = resolvedPath;
    return resolvedPath;
}

bool storeReplacementEntry(ReplacementMap& replacementMap, std::uint64_t hash, const ReplacementTexture& texture) {
    ReplacementDatabase& db = replacementMap.db;
    db.addReplacement(texture);
    if (replacementMap.resolvedPathMaps.empty()) return false;
    auto& resolvedPaths = replacementMap.resolvedPathMaps.front();
    const auto found = resolvedPaths.find(hash);
    if (found == resolvedPaths.end()) return false;
    ReplacementResolvedPath& resolvedPath = found->second;
    resolvedPath.databaseOperation = texture.operation;
    resolvedPath.databaseShift = texture.shift;
    resolvedPath.operation = db.resolveOperation(resolvedPath.relativePath, texture.operation);
    resolvedPath.shift = db.resolveShift(resolvedPath.relativePath, texture.shift);
    return true;
}

bool findReplacementEntry(const ReplacementMap& replacementMap, std::uint64_t hash, ReplacementTexture& texture) {
    texture = replacementMap.db.getReplacement(hash);
    return !texture.hashes.prism.empty();
}

void setDefaultReplacementShift(ReplacementMap& replacementMap, ReplacementShift shift) {
    replacementMap.db.configuration.defaultShift = shift;
    if (!replacementMap.resolvedPathMaps.empty()) replacementMap.db.resolveShifts(replacementMap.resolvedPathMaps.front());
}

void setDefaultReplacementOperation(ReplacementMap& replacementMap, ReplacementOperation operation) {
    replacementMap.db.configuration.defaultOperation = operation;
    if (!replacementMap.resolvedPathMaps.empty()) replacementMap.db.resolveOperations(replacementMap.resolvedPathMaps.front());
}

void TextureCache::removeUnusedEntriesFromDatabase() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;
    if (!replacementMap.singleDirectoryLoaded) return;
    replacementMap.removeUnusedEntriesFromDatabase();
}

bool TextureCache::saveReplacementDatabase() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;
    if (!replacementMap.singleDirectoryLoaded || replacementMap.replacementDirectories.empty()) return false;
    return saveReplacementDatabaseFile(replacementMap, replacementMap.replacementDirectories.front().sourcePath);
}

}  // namespace Prism
