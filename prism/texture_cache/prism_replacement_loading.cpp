// Opening texture packs and streaming their images: the per-directory tables
// of the replacement map, the databases and low-mip caches of the sources, the
// preloads, and the "Prism Stream" threads that read and decode images off the
// render path and hand them to the upload thread.
#include <cstdio>
#include <ctime>
#include <exception>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "prism/prism_common.hpp"
#include "prism/prism_filesystem.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_replacement_database.hpp"
#include "prism/prism_texture_cache.hpp"
#include "prism_replacement_database_json.hpp"

namespace Prism {

// While this is null, addResolvedPaths searches directories of older hash versions with the hash
// it was given.
TMEMHashFunction TextureCache::tmemHashFunction = nullptr;

// Stream threads.

TextureCache::StreamThread::StreamThread(TextureCache* textureCache) : textureCache(textureCache) {
    // Set before the thread starts, because the loop tests it first and would return at once.
    running = true;
    // The worker must also exist before the thread, which records into its command list. It
    // submits copy work on the device it shares with the direct worker.
    worker = std::make_unique<RenderWorker>(textureCache->directWorker->device, "Prism Stream Worker", rhi::RenderCommandListType::COPY);
    thread = std::thread(&StreamThread::loop, this);
}

TextureCache::StreamThread::~StreamThread() {
    {
        // Under the mutex, so that a thread between its test and its wait
        // cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(textureCache->streamRequestMutex);
        running = false;
    }
    // The condition is shared by the stream threads, so all are woken; those still running find
    // nothing changed and go back to sleep.
    textureCache->streamRequestChanged.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
    uploadBuffer.reset();
    worker.reset();
}

// Takes one request at a time, reads the file, decodes it, copies it to the GPU and queues the
// result for the upload thread. A request that cannot be read or decoded is dropped without a
// result. After running turns false, a request already taken is still finished before the loop
// ends.
void TextureCache::StreamThread::loop() {
    Thread::setCurrentThreadName("Prism Stream");
    Thread::setCurrentThreadPriority(Thread::Priority(2));

    std::vector<std::uint8_t> bytes;
    StreamDescription request;
    while (running) {
        // Drops the previous request's hold on its file system, so a sleeping thread does not keep
        // a closed pack open.
        request = StreamDescription();
        {
            std::unique_lock<std::mutex> lock(textureCache->streamRequestMutex);
            // A thread counts as busy except while it waits here, so it must already be in the
            // count when the loop starts. Taking a request and counting as busy happen under one
            // lock; otherwise waitForAllStreamThreads could see an empty stack and no busy thread
            // while a request was between the two.
            textureCache->busyStreamThreadCount--;
            textureCache->streamRequestChanged.wait(lock, [this] { return !running || !textureCache->streamRequestStack.empty(); });
            textureCache->busyStreamThreadCount++;
            if (!textureCache->streamRequestStack.empty()) {
                // Newest first: the request pushed last is served next.
                request = std::move(textureCache->streamRequestStack.back());
                textureCache->streamRequestStack.pop_back();
            }
        }

        // Empty after a wake-up for shutdown with nothing on the stack; the loop test then ends
        // the thread.
        if (request.relativePath.empty() || request.fileSystem == nullptr) {
            continue;
        }

        // Reading is timed, decoding is not. Sizes above FileSystem::MaxFileSize
        // and allocation failures count as unreadable.
        ElapsedTimer timer;
        const bool loaded = request.fileSystem->load(request.relativePath, bytes);
        textureCache->addStreamLoadTime(timer.elapsedMicroseconds());
        if (!loaded) {
            continue;
        }

        // Recording is ended even when loading fails, so that the next request can begin the list
        // again. The list of a failed load is not executed.
        worker->commandList->begin();
        std::unique_ptr<Texture> texture = loadTextureFromBytes(worker->device, worker->commandList.get(), bytes, uploadBuffer);
        worker->commandList->end();
        if (texture == nullptr) {
            continue;
        }

        // The copy into the texture is complete before the upload thread sees it.
        worker->execute();
        // The wait also frees uploadBuffer for the next request, which replaces it.
        worker->wait();
        {
            std::lock_guard<std::mutex> lock(textureCache->uploadQueueMutex);
            StreamResult result;
            result.texture = std::move(texture);
            result.directoryIndex = request.directoryIndex;
            result.relativePath = std::move(request.relativePath);
            result.fromPreload = request.fromPreload;
            // Copied from the request rather than read from the cache, so that a result of packs
            // closed in the meantime can be told apart.
            result.generation = request.generation;
            textureCache->streamResults.push_back(std::move(result));
        }
        textureCache->uploadQueueChanged.notify_all();
    }
}

// Returns once the stack is empty and no thread is working. With clearStack the waiting requests
// are dropped first, and only those already taken are waited for. The caller may hold
// textureMapMutex, which the stream threads do not take, but not streamRequestMutex.
void TextureCache::waitForAllStreamThreads(bool clearStack) {
    if (clearStack) {
        std::lock_guard<std::mutex> lock(streamRequestMutex);
        streamRequestStack.clear();
    }

    while (true) {
        {
            std::lock_guard<std::mutex> lock(streamRequestMutex);
            if (streamRequestStack.empty() && busyStreamThreadCount <= 0) {
                return;
            }
        }
        // Polls about once per millisecond. nanosleep writes the time left into delay when a
        // signal interrupts it, so the inner loop sleeps only the rest.
        timespec delay = {0, 1000000};
        while (nanosleep(&delay, &delay) != 0) {
        }
    }
}

// Statistics and pool.

void TextureCache::resetStreamPerformanceCounters() {
    std::lock_guard<std::mutex> lock(streamStatisticsMutex);
    streamLoadTimeTotal = 0;
    streamLoadCount = 0;
}

void TextureCache::addStreamLoadTime(std::uint64_t microseconds) {
    std::lock_guard<std::mutex> lock(streamStatisticsMutex);
    streamLoadTimeTotal += microseconds;
    streamLoadCount++;
}

std::uint64_t TextureCache::getAverageStreamLoadTime() {
    std::lock_guard<std::mutex> lock(streamStatisticsMutex);
    // A total above zero means at least one load was counted, so this test also prevents a
    // division by zero.
    if (streamLoadTimeTotal == 0) {
        return 0;
    }
    return streamLoadTimeTotal / streamLoadCount;
}

void TextureCache::setReplacementPoolMaxSize(std::uint64_t bytes) {
    // Only the limit changes here; unused textures above it go when evict is next called.
    std::lock_guard<std::mutex> lock(textureMapMutex);
    textureMap.replacementMap.maxTextureBytes = bytes;
}

void TextureCache::getReplacementPoolStats(std::uint64_t& usedBytes, std::uint64_t& cachedBytes, std::uint64_t& maxBytes) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    const ReplacementMap& map = textureMap.replacementMap;
    usedBytes = map.usedTextureBytes;
    cachedBytes = map.cachedTextureBytes;
    maxBytes = map.maxTextureBytes;
}

// Queries.

void TextureCache::addResolvedPaths(std::uint64_t hash, std::uint32_t width, std::uint32_t height, std::uint32_t tlut,
                                    const LoadTile& loadTile, const std::vector<std::uint8_t>& bytesTMEM, bool decodeTMEM,
                                    std::vector<ReplacementResolvedPath>& resolvedPaths, std::uint64_t onlyHash) {
    // The caller holds textureMapMutex. At most one path is appended, from the last directory that
    // has the texture, so later packs override earlier ones.
    const ReplacementMap& map = textureMap.replacementMap;
    if (map.resolvedPathMaps.empty()) {
        return;
    }

    // The hash of each older version is computed once, when a directory of
    // that version is first searched; the current version is the given hash.
    // Older versions come from the whole texture memory: an upload without it,
    // or a cache without the hasher, keeps the given hash.
    const bool recompute = tmemHashFunction != nullptr && decodeTMEM && bytesTMEM.size() >= TMEMSize;
    std::uint64_t lookup[CurrentHashVersion] = {};
    bool computed[CurrentHashVersion] = {};
    for (std::size_t d = map.resolvedPathMaps.size(); d-- > 0;) {
        const std::uint32_t version = d < map.directoryHashVersions.size() ? map.directoryHashVersions[d] : 0;
        if (version > CurrentHashVersion) {
            continue;
        }
        std::uint64_t directoryHash = hash;
        if (version < CurrentHashVersion && recompute) {
            if (!computed[version]) {
                lookup[version] = tmemHashFunction(bytesTMEM.data(), loadTile, std::uint16_t(width), std::uint16_t(height), tlut, version);
                computed[version] = true;
            }
            directoryHash = lookup[version];
        }
        // The filter is compared with the hash in this directory's version, so onlyHash names the
        // texture as the pack does. Zero lets every texture through.
        if (onlyHash != 0 && directoryHash != onlyHash) {
            continue;
        }
        const auto found = map.resolvedPathMaps[d].find(directoryHash);
        if (found != map.resolvedPathMaps[d].end()) {
            resolvedPaths.push_back(found->second);
            return;
        }
    }
}

bool TextureCache::hasReplacement(std::uint64_t hash) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    const ReplacementMap& map = textureMap.replacementMap;
    for (std::size_t d = map.resolvedPathMaps.size(); d-- > 0;) {
        if (map.resolvedPathMaps[d].find(hash) != map.resolvedPathMaps[d].end()) {
            return true;
        }
    }
    return false;
}

void TextureCache::reloadReplacements(bool clearQueue, std::uint64_t onlyHash) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    reloadReplacementsLocked(clearQueue, onlyHash);
}

// Resolves the textures now in the slots and queues what it finds for the upload thread. The
// caller holds textureMapMutex, which protects the slots and tables and keeps
// replacementGeneration steady until the paths are stamped with it.
void TextureCache::reloadReplacementsLocked(bool clearQueue, std::uint64_t onlyHash) {
    std::vector<ReplacementResolvedPath> resolvedPaths;
    for (std::size_t slot = 0; slot < textureMap.slotTextures.size(); slot++) {
        const Texture* texture = textureMap.slotTextures[slot];
        if (texture == nullptr) {
            continue;
        }
        const std::size_t count = resolvedPaths.size();
        addResolvedPaths(textureMap.slotHashes[slot], texture->width, texture->height, texture->tlut, texture->loadTile,
                         texture->bytesTMEM, texture->decodeTMEM, resolvedPaths, onlyHash);
        if (resolvedPaths.size() > count) {
            // Applied to this slot's texture, whatever hash version named it
            // in the pack.
            resolvedPaths.back().hash = textureMap.slotHashes[slot];
        }
    }

    {
        // Taken while textureMapMutex is held. Code that needs both must keep this order, or two
        // threads can block each other for good.
        std::lock_guard<std::mutex> lock(uploadQueueMutex);
        if (clearQueue) {
            pendingResolvedPaths.clear();
        }
        for (ReplacementResolvedPath& path : resolvedPaths) {
            pendingResolvedPaths.push_back({std::move(path), replacementGeneration});
        }
    }
    uploadQueueChanged.notify_all();
}

// Loading and unloading.

bool TextureCache::loadReplacementDirectory(const ReplacementDirectory& directory) {
    return loadReplacementDirectories({directory});
}

// Replaces the loaded packs with the given ones, later directories winning over earlier ones. The
// old packs are closed first, so when a source fails to open, false is returned and the tables of
// neither set are in place.
bool TextureCache::loadReplacementDirectories(const std::vector<ReplacementDirectory>& directories) {
    // Must come before the lock below, because it locks textureMapMutex itself and a std::mutex
    // cannot be locked twice by one thread.
    clearReplacementDirectories();

    std::lock_guard<std::mutex> lock(textureMapMutex);
    ReplacementMap& map = textureMap.replacementMap;
    map.replacementDirectories = directories;

    // Filled locally and moved into the map once all sources are open. Position i means the same
    // directory in each table and in the stream requests.
    std::vector<std::shared_ptr<FileSystem>> fileSystems;
    std::vector<std::unordered_map<std::uint64_t, ReplacementResolvedPath>> resolvedPathMaps;
    std::vector<std::uint32_t> directoryHashVersions;
    std::vector<std::unordered_set<std::string>> preloadPaths;
    for (const ReplacementDirectory& directory : directories) {
        std::error_code error;
        if (std::filesystem::is_regular_file(directory.sourcePath, error)) {
            std::shared_ptr<FileSystem> zip = FileSystemZip::create(directory.sourcePath, directory.zipBaseDirectory);
            if (zip == nullptr) {
                std::fprintf(stderr, "Failed to load file system as a pack for replacements.\n");
                map.singleDirectoryLoaded = false;
                return false;
            }
            fileSystems.push_back(std::move(zip));
        } else if (std::filesystem::is_directory(directory.sourcePath, error)) {
            if (!std::filesystem::exists(directory.sourcePath, error)) {
                std::fprintf(stderr, "Failed to load file system as a directory for replacements.\n");
                map.singleDirectoryLoaded = false;
                return false;
            }
            fileSystems.push_back(std::make_shared<FileSystemDirectory>(directory.sourcePath));
            // Becomes true only for a single plain directory, the case in which the parsed
            // database is kept below. A zip pack leaves the false that clear has set.
            map.singleDirectoryLoaded = directories.size() == 1;
        } else {
            std::fprintf(stderr, "Failed to identify what type of filesystem the path is.\n");
            map.singleDirectoryLoaded = false;
            return false;
        }
        resolvedPathMaps.emplace_back();
        directoryHashVersions.push_back(0);
        preloadPaths.emplace_back();
    }

    rhi::RenderCommandList* commandList = replacementCommandList.get();
    commandList->begin();
    std::set<std::uint32_t> versions;
    std::vector<std::unique_ptr<rhi::RenderBuffer>> lowMipUploadBuffers;
    std::uint64_t lowMipBytes = 0;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = fileSystems.size(); i-- > 0;) {
        const FileSystem& fileSystem = *fileSystems[i];
        if (fileSystem.load(std::string(ReplacementDatabaseFilename), bytes)) {
            try {
                const nlohmann::json document = nlohmann::json::parse(bytes.begin(), bytes.end());
                ReplacementDatabase database;
                from_json(document, database);
                // A database with a newer hash version than this code knows is passed over, and
                // its directory keeps an empty path map.
                if (database.configuration.hashVersion <= CurrentHashVersion) {
                    try {
                        database.resolvePaths(&fileSystem, std::uint32_t(i), resolvedPathMaps[i], false, nullptr, &preloadPaths[i]);
                    } catch (const std::exception& exception) {
                        // What resolved before the file system failed stays.
                        std::fprintf(stderr, "Failed to resolve replacement paths: %s\n", exception.what());
                    }
                    directoryHashVersions[i] = database.configuration.hashVersion;
                    versions.insert(database.configuration.hashVersion);
                    if (map.singleDirectoryLoaded) {
                        map.db = std::move(database);
                    }
                }
            } catch (const nlohmann::json::exception& exception) {
                std::fprintf(stderr, "JSON parsing error: %s\n", exception.what());
            }
        }

        if (fileSystem.load(std::string(ReplacementLowMipCacheFilename), bytes)) {
            lowMipUploadBuffers.emplace_back();
            if (!setLowMipCache(copyWorker->device, commandList, bytes.data(), bytes.size(), lowMipUploadBuffers.back(),
                                map.lowMipCacheTextures, lowMipBytes)) {
                std::fprintf(stderr, "%s", ReplacementLowMipCacheFailedMessage);
            }
        }
    }
    commandList->end();
    // The list is submitted only when a cache has delivered textures. The wait must end before the
    // upload buffers are released below.
    if (!map.lowMipCacheTextures.empty()) {
        const rhi::RenderCommandList* lists[] = {commandList};
        copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, replacementFence.get());
        copyWorker->commandQueue->waitForCommandFence(replacementFence.get());
        // Low mips count as used as well as cached. They are not in the unused list that evict
        // works through, so they reduce the room left for pooled textures.
        map.usedTextureBytes += lowMipBytes;
        map.cachedTextureBytes += lowMipBytes;
    }
    lowMipUploadBuffers.clear();

    // The set leaves the versions sorted and without repeats: packs at 3, 1 and 3 give 1, 3.
    map.hashVersions.assign(versions.begin(), versions.end());
    map.fileSystems = std::move(fileSystems);
    map.resolvedPathMaps = std::move(resolvedPathMaps);
    map.directoryHashVersions = std::move(directoryHashVersions);
    map.streamedRelativePaths = std::move(preloadPaths);
    map.streamPendingPaths.clear();
    map.streamPendingPaths.resize(map.fileSystems.size());

    // Without stream threads nothing would serve the preloads: the upload
    // thread then reads them when a texture first needs them.
    bool queued = false;
    if (!streamThreads.empty()) {
        std::lock_guard<std::mutex> requestLock(streamRequestMutex);
        for (std::size_t i = 0; i < map.streamedRelativePaths.size(); i++) {
            for (const std::string& path : map.streamedRelativePaths[i]) {
                StreamDescription request;
                request.directoryIndex = std::uint32_t(i);
                request.relativePath = path;
                request.fromPreload = true;
                request.fileSystem = map.fileSystems[i];
                request.generation = replacementGeneration;
                streamRequestStack.push_back(std::move(request));
                queued = true;
            }
        }
    }
    if (queued) {
        streamRequestChanged.notify_all();
        // textureMapMutex stays locked during this wait. That works only because the stream
        // threads do not take it; locking it in their loop would deadlock here.
        waitForAllStreamThreads(false);
    }

    // The variant that does not lock, since textureMapMutex is already held. It matches the
    // textures in the slots against the new tables.
    reloadReplacementsLocked(true, 0);
    return true;
}

// Locks one mutex at a time and holds none while waiting for the stream threads, so the caller
// must not hold any of them either.
void TextureCache::clearReplacementDirectories() {
    {
        // From here on, work of the packs loaded so far is dropped wherever
        // it is.
        std::lock_guard<std::mutex> lock(textureMapMutex);
        replacementGeneration++;
    }

    waitForAllStreamThreads(true);
    resetStreamPerformanceCounters();

    std::vector<StreamResult> droppedResults;
    {
        std::lock_guard<std::mutex> lock(uploadQueueMutex);
        // Swapped out so that the textures are destroyed after the mutex is released.
        droppedResults.swap(streamResults);
        pendingResolvedPaths.clear();
    }
    // Their copies finished before they were handed over, and nothing shows them.
    droppedResults.clear();

    std::lock_guard<std::mutex> lock(textureMapMutex);
    // Work resolved against the tables after the first step is stale too.
    replacementGeneration++;
    ReplacementMap& map = textureMap.replacementMap;
    map.streamedRelativePaths.clear();
    map.streamPendingPaths.clear();
    map.fileSystems.clear();
    map.resolvedPathMaps.clear();
    map.directoryHashVersions.clear();
    textureMap.clearReplacements();
    // The textures are not deleted here: their pointers move to the evicted list, and the map
    // starts again with empty totals.
    map.clear(textureMap.evictedTextures);
}

}  // namespace Prism
