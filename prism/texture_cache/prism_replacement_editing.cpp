// Editing the pack of a single plain folder from the developer tools: a
// texture given an image of the pack, one entry's shift or operation changed,
// the pack-wide defaults changed, entries without files dropped, and the
// database written back into the folder.
#include <mutex>
#include <string>
#include <utility>

#include "prism_replacement_editing.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "prism/prism_filesystem.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_texture_cache.hpp"
#include "prism_replacement_saving.hpp"

namespace Prism {

std::string normalizeReplacementPath(std::string relativePath) {
    // Every backslash becomes a slash, so "ui\icons\a.png" turns into "ui/icons/a.png". Nothing
    // else changes: case, doubled slashes and ".." segments stay as given, and an empty path stays
    // empty.
    std::replace(relativePath.begin(), relativePath.end(), '\\', '/');
    return relativePath;
}

ReplacementResolvedPath addManualReplacement(ReplacementMap& replacementMap, std::uint64_t hash, const std::string& normalizedPath,
                                             ReplacementShift shift) {
    ReplacementDatabase& db = replacementMap.db;
    ReplacementTexture texture;
    // The entry's path loses its extension here, while the resolved path below keeps the full
    // name, which is the one the file is loaded by.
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
    // Two values are kept side by side: databaseOperation and databaseShift hold what the entry
    // asks for, operation and shift hold the outcome of resolving it. Keeping the request lets a
    // later change of the pack-wide defaults resolve the path afresh.
    resolvedPath.databaseOperation = ReplacementOperation::Auto;
    resolvedPath.shift = db.resolveShift(texture.path, shift);
    resolvedPath.databaseShift = shift;
    // Calling front() on an empty vector is undefined, so directory 0's map is created first when
    // no path has been resolved yet.
    if (replacementMap.resolvedPathMaps.empty()) replacementMap.resolvedPathMaps.resize(1);
    // Assigning through the index replaces a path already resolved for this hash, so a second
    // manual replacement of the same texture takes over from the first.
    replacementMap.resolvedPathMaps.front()[hash] = resolvedPath;
    return resolvedPath;
}

bool storeReplacementEntry(ReplacementMap& replacementMap, std::uint64_t hash, const ReplacementTexture& texture) {
    ReplacementDatabase& db = replacementMap.db;
    db.addReplacement(texture);
    // From here on, false means only that there is no resolved path to refresh. The entry has
    // already gone into the database by then.
    if (replacementMap.resolvedPathMaps.empty()) return false;
    auto& resolvedPaths = replacementMap.resolvedPathMaps.front();
    const auto found = resolvedPaths.find(hash);
    if (found == resolvedPaths.end()) return false;
    ReplacementResolvedPath& resolvedPath = found->second;
    // The path's own request must follow the entry too, otherwise the next change of a pack-wide
    // default would resolve from the old values and undo this edit.
    resolvedPath.databaseOperation = texture.operation;
    resolvedPath.databaseShift = texture.shift;
    resolvedPath.operation = db.resolveOperation(resolvedPath.relativePath, texture.operation);
    resolvedPath.shift = db.resolveShift(resolvedPath.relativePath, texture.shift);
    return true;
}

bool findReplacementEntry(const ReplacementMap& replacementMap, std::uint64_t hash, ReplacementTexture& texture) {
    texture = replacementMap.db.getReplacement(hash);
    // An entry with an empty hash string stands for "not found". The output has been overwritten
    // by then, so the caller's earlier contents are lost even when the result is false.
    return !texture.hashes.prism.empty();
}

void setDefaultReplacementShift(ReplacementMap& replacementMap, ReplacementShift shift) {
    replacementMap.db.configuration.defaultShift = shift;
    // The new default has to be in the configuration before this call, since the paths are
    // resolved against it. With no resolved paths, storing the default is all there is to do.
    if (!replacementMap.resolvedPathMaps.empty()) replacementMap.db.resolveShifts(replacementMap.resolvedPathMaps.front());
}

void setDefaultReplacementOperation(ReplacementMap& replacementMap, ReplacementOperation operation) {
    replacementMap.db.configuration.defaultOperation = operation;
    if (!replacementMap.resolvedPathMaps.empty()) replacementMap.db.resolveOperations(replacementMap.resolvedPathMaps.front());
}

bool TextureCache::addReplacement(std::uint64_t hash, const std::string& relativePath, ReplacementShift shift) {
    // Let the stream threads and the queued uploads finish first: the image
    // is then not half-way through a stream, and a texture queued for the
    // hash is in the map.
    waitForAllStreamThreads(false);
    waitForGPUUploads();

    // Locked only after both waits, so this thread does not hold the texture map while it waits
    // for other work to finish.
    std::lock_guard<std::mutex> lock(textureMapMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;
    if (!replacementMap.singleDirectoryLoaded || replacementMap.fileSystems.empty()) return false;

    // The file is read under the name it is recorded by, with "/" between
    // folders as everywhere in a pack.
    const std::string normalizedPath = normalizeReplacementPath(relativePath);
    std::vector<std::uint8_t> bytes;
    if (!replacementMap.fileSystems.front()->load(normalizedPath, bytes)) return false;

    std::unique_ptr<Texture> newTexture;
    // The image is decoded and uploaded only if the map holds no texture for this path yet.
    // Otherwise newTexture stays null, which selects the second branch further down.
    if (replacementMap.getFromRelativePath(0, normalizedPath) == nullptr) {
        std::unique_ptr<rhi::RenderBuffer> uploadBuffer;
        replacementCommandList->begin();
        newTexture = loadTextureFromBytes(copyWorker->device, replacementCommandList.get(), bytes, uploadBuffer);
        replacementCommandList->end();
        // The command list is already closed here but was never submitted, and neither the
        // database nor the resolved paths have been touched, so a file that cannot be decoded
        // leaves the pack as it was.
        if (newTexture == nullptr) return false;
        const rhi::RenderCommandList* commandList = replacementCommandList.get();
        copyWorker->commandQueue->executeCommandLists(&commandList, 1, nullptr, 0, nullptr, 0, replacementFence.get());
        // The wait blocks until the copy is done. It must stay inside this block, because
        // uploadBuffer is destroyed at the closing brace and the GPU reads from it until the fence
        // signals.
        copyWorker->commandQueue->waitForCommandFence(replacementFence.get());
    }

    // Recorded only once the file has been read and, if needed, uploaded, so each failure return
    // above comes before the first change to the pack.
    const ReplacementResolvedPath resolvedPath = addManualReplacement(replacementMap, hash, normalizedPath, shift);
    {
        // The queue mutex is taken while the texture-map mutex is held. Code that needs both must
        // keep this order, or two threads could deadlock.
        std::lock_guard<std::mutex> queueLock(uploadQueueMutex);
        if (newTexture != nullptr) {
            // The new texture is queued in the same form as a streamed one, and the hash's
            // resolved path is left pending under the same normalized path, so that the two can be
            // matched.
            StreamResult result;
            result.texture = std::move(newTexture);
            result.directoryIndex = 0;
            result.relativePath = normalizedPath;
            result.fromPreload = false;
            result.generation = replacementGeneration;
            streamResults.push_back(std::move(result));
            replacementMap.streamPendingPaths.front().emplace(normalizedPath, resolvedPath);
        } else {
            // The texture is already loaded, so only the pairing of hash and path is queued,
            // without a stream result.
            pendingResolvedPaths.push_back({resolvedPath, replacementGeneration});
        }
    }
    // Notified after the queue mutex is released, so a woken thread does not at once block on it
    // again.
    uploadQueueChanged.notify_all();
    return true;
}

void TextureCache::setReplacementShift(std::uint64_t hash, ReplacementShift shift) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    if (!textureMap.replacementMap.singleDirectoryLoaded) return;
    ReplacementTexture texture;
    if (!findReplacementEntry(textureMap.replacementMap, hash, texture)) return;
    texture.shift = shift;
    // The whole entry is written back with only its shift changed, so its path, hashes and
    // operation survive the edit.
    setReplacementTextureOperationOrShift(this, hash, std::move(texture));
}

void TextureCache::setReplacementOperation(std::uint64_t hash, ReplacementOperation operation) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    if (!textureMap.replacementMap.singleDirectoryLoaded) return;
    ReplacementTexture texture;
    if (!findReplacementEntry(textureMap.replacementMap, hash, texture)) return;
    texture.operation = operation;
    setReplacementTextureOperationOrShift(this, hash, std::move(texture));
}

// The caller must hold the texture-map mutex, as both setters above do: the map is changed here
// without locking. An entry that directory 0 resolved no file for is still updated in the
// database, but nothing is reloaded.
void setReplacementTextureOperationOrShift(TextureCache* textureCache, std::uint64_t hash, ReplacementTexture texture) {
    if (storeReplacementEntry(textureCache->textureMap.replacementMap, hash, texture)) {
        textureCache->reloadReplacementsLocked(false, hash);
    }
}

void TextureCache::setReplacementDefaultShift(ReplacementShift shift) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    if (!textureMap.replacementMap.singleDirectoryLoaded) return;
    setDefaultReplacementShift(textureMap.replacementMap, shift);
    // A default can affect many textures, so 0 is passed where the single-entry edits pass their
    // hash.
    reloadReplacementsLocked(false, 0);
}

void TextureCache::setReplacementDefaultOperation(ReplacementOperation operation) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    if (!textureMap.replacementMap.singleDirectoryLoaded) return;
    setDefaultReplacementOperation(textureMap.replacementMap, operation);
    reloadReplacementsLocked(false, 0);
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
    // The second check guards front() below, and false also tells the caller that nothing was
    // written. The mutex stays held during the save, so no edit made under it can change the
    // database halfway through.
    if (!replacementMap.singleDirectoryLoaded || replacementMap.replacementDirectories.empty()) return false;
    return saveReplacementDatabaseFile(replacementMap, replacementMap.replacementDirectories.front().sourcePath);
}

}  // namespace Prism
