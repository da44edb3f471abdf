// The texture cache: the game's texture-memory contents as GPU textures. Every
// upload queued by the texture-memory loader is copied to the GPU and, when it
// asks for it, decoded there by a compute pass on the "Prism Texture" thread;
// the finished textures enter the texture map, whose slots the raster shaders
// index, and leave it by age. Evicted textures live on until the last holder
// of a lock lets go of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "prism/interop.hpp"
#include "prism/prism_load_types.hpp"
#include "prism/prism_replacement_database.hpp"
#include "prism/prism_texture.hpp"
#include "prism/prism_texture_decode.hpp"
#include "prism/prism_replacement_map.hpp"
#include "prism/prism_texture_map.hpp"
#include "rhi/rhi.h"

namespace Prism {

class FileSystem;
class RenderWorker;
struct ShaderLibrary;

// The line the pack loader prints when setLowMipCache refuses a file.
inline constexpr const char* ReplacementLowMipCacheFailedMessage = "Failed to load low mip cache.\n";

// One queued texture-memory upload.
struct TextureUpload {
    std::uint64_t hash = 0;
    std::uint64_t creationFrame = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t tlut = 0;
    LoadTile loadTile;
    // The whole texture memory (4096 bytes), or nothing for an empty upload.
    std::vector<std::uint8_t> bytesTMEM;
    bool decodeTMEM = false;
};

// The hash of a texture's TMEM bytes in one hash version, as the texture-memory
// loader computes it.
using TMEMHashFunction = std::uint64_t (*)(const std::uint8_t* tmem, const LoadTile& tile, std::uint16_t width,
                                           std::uint16_t height, std::uint32_t tlut, std::uint32_t version);

class TextureCache {
public:
    // The size of texture memory and of every per-position upload buffer.
    static constexpr std::uint32_t TMEMSize = 4096;
    // The version of the hash that comes with every upload; packs of a newer
    // version are not used.
    static constexpr std::uint32_t CurrentHashVersion = 5;

    // Computes the older hash versions packs may be named by: the texture
    // loader's hasher (TMEMHasher::hash), set by whoever builds the cache;
    // tests may set their own. While null, every pack is searched with the
    // hash the upload came with.
    static TMEMHashFunction tmemHashFunction;

    // One request to the stream threads. The file system and the generation
    // are those of the load that queued it: a request of an unloaded pack is
    // dropped.
    struct StreamDescription {
        std::uint32_t directoryIndex = 0;
        std::string relativePath;
        bool fromPreload = false;
        std::shared_ptr<const FileSystem> fileSystem;
        std::uint64_t generation = 0;
    };

    // One decoded image, its copy to the GPU finished, for the upload thread.
    struct StreamResult {
        std::unique_ptr<Texture> texture;
        std::uint32_t directoryIndex = 0;
        std::string relativePath;
        bool fromPreload = false;
        std::uint64_t generation = 0;
    };

    // A resolved path waiting for the upload thread, with the generation of
    // the load it was resolved against. Its hash is that of the cached
    // texture it replaces (the pack may name it by an older hash version).
    struct PendingResolvedPath {
        ReplacementResolvedPath path;
        std::uint64_t generation = 0;
    };

    // One "Prism Stream" thread with its own copy worker.
    class StreamThread {
    public:
        std::unique_ptr<RenderWorker> worker;
        TextureCache* textureCache = nullptr;
        std::thread thread;
        std::atomic<bool> running{false};
        std::unique_ptr<rhi::RenderBuffer> uploadBuffer;

        explicit StreamThread(TextureCache* textureCache);
        ~StreamThread();
        StreamThread(const StreamThread&) = delete;
        StreamThread& operator=(const StreamThread&) = delete;
        void loop();
    };

    const ShaderLibrary* shaderLibrary = nullptr;
    // Uploads not finished yet: an entry leaves only once its texture is in
    // the texture map.
    std::deque<TextureUpload> uploadQueue;
    // Upload-heap buffers of TMEMSize bytes, one per position in a batch.
    std::vector<std::unique_ptr<rhi::RenderBuffer>> uploadBuffers;
    std::vector<std::unique_ptr<rhi::RenderBuffer>> replacementUploadBuffers;
    std::vector<std::unique_ptr<TextureDecodeDescriptorSet>> decodeDescriptorSets;
    std::mutex uploadQueueMutex;
    std::condition_variable uploadQueueChanged;
    std::condition_variable uploadQueueFinished;
    std::thread uploadThread;
    std::atomic<bool> uploadThreadRunning{false};
    // Replacement paths to apply and images the stream threads finished,
    // both guarded by uploadQueueMutex.
    std::vector<PendingResolvedPath> pendingResolvedPaths;
    std::vector<StreamResult> streamResults;
    // Last in, first out: the texture requested last is served first.
    std::deque<StreamDescription> streamRequestStack;
    std::mutex streamRequestMutex;
    std::condition_variable streamRequestChanged;
    // Stream threads not waiting for a request.
    std::int32_t busyStreamThreadCount = 0;
    std::vector<std::unique_ptr<StreamThread>> streamThreads;
    std::mutex streamStatisticsMutex;
    std::uint64_t streamLoadTimeTotal = 0;
    std::uint64_t streamLoadCount = 0;
    // Counts loads and unloads, under textureMapMutex: work stamped with an
    // older value belongs to packs no longer loaded and is dropped.
    std::uint64_t replacementGeneration = 0;
    TextureMap textureMap;
    std::mutex textureMapMutex;
    RenderWorker* directWorker = nullptr;
    RenderWorker* copyWorker = nullptr;
    std::unique_ptr<rhi::RenderCommandList> replacementCommandList;
    std::unique_ptr<rhi::RenderCommandFence> replacementFence;
    std::unique_ptr<rhi::RenderCommandSemaphore> uploadSemaphore;
    std::unique_ptr<rhi::RenderPool> uploadPool;
    std::mutex uploadPoolMutex;
    std::int32_t lockCounter = 0;

    // Starts the upload thread. The workers are the "Texture Direct" and
    // "Texture Copy" workers, used only by the cache from now on.
    TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, std::uint32_t threadCount, const ShaderLibrary* shaderLibrary);
    // Stops the upload thread after at most one more batch and releases
    // everything; uploads queued afterwards are never processed.
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // Queues one upload and returns at once. byteCount is at most TMEMSize;
    // null bytes or a count of 0 make an empty upload.
    void queueGPUUploadTMEM(std::uint64_t hash, std::uint64_t creationFrame, const std::uint8_t* bytes, std::int32_t byteCount,
                            std::int32_t width, std::int32_t height, std::uint32_t tlut, const LoadTile& loadTile, bool decodeTMEM);
    // The slot of a cached hash for drawing, made the most recently used.
    bool useTexture(std::uint64_t hash, std::uint64_t frame, std::uint32_t& textureIndex, interop::float2& textureScale,
                    interop::float3& textureDimensions, bool& textureReplaced, bool& hasMipmaps, bool& shiftedByHalf);
    bool useTexture(std::uint64_t hash, std::uint64_t frame, std::uint32_t& textureIndex);
    // The texture of a slot useTexture gave; null for a free slot.
    Texture* getTexture(std::uint32_t textureIndex);
    // Evicts by age; the hashes are forgotten by the caller's loader.
    bool evict(std::uint64_t frame, std::vector<std::uint64_t>& evictedHashes);
    // Holders keep evicted textures alive; the decrement that reaches 0
    // destroys them.
    void incrementLock();
    void decrementLock();
    // Returns once every upload queued before the call is in the texture map.
    void waitForGPUUploads();

    // Records the upload of 8-bit RGBA pixels into a new gpuTexture of
    // dstTexture on the command list: a staging buffer (from the pool under
    // its mutex when a pool is given) replaces dstUploadBuffer. The caller
    // submits the list and moves the texture to shader-read layout. False, with
    // nothing changed or recorded, for a side of 0 or above the device's
    // largest 2D texture, a row pitch below a row of pixels, or fewer bytes
    // than height rows of rowPitch.
    static bool setRGBA32(Texture* dstTexture, rhi::RenderDevice* device, rhi::RenderCommandList* commandList, const std::uint8_t* bytes,
                          std::uint64_t byteCount, std::uint32_t width, std::uint32_t height, std::uint32_t rowPitch,
                          std::unique_ptr<rhi::RenderBuffer>& dstUploadBuffer, rhi::RenderPool* pool = nullptr,
                          std::mutex* poolMutex = nullptr);

    // A pack image (DDS or PNG, told by its first four bytes) as a new texture
    // whose upload is recorded on the command list, with the staging buffer in
    // dstUploadBuffer; the caller keeps the buffer until the list has run,
    // submits the list and moves the texture to shader-read layout. None, with
    // dstUploadBuffer as it was, for bytes that are no image, an image that
    // does not decode or does not fit the device's textures, more than
    // 2 GiB - 1 bytes of upload, or memory running out.
    static std::unique_ptr<Texture> loadTextureFromBytes(rhi::RenderDevice* device, rhi::RenderCommandList* commandList,
                                                         const std::vector<std::uint8_t>& bytes,
                                                         std::unique_ptr<rhi::RenderBuffer>& dstUploadBuffer,
                                                         rhi::RenderPool* pool = nullptr, std::mutex* poolMutex = nullptr);
    // Records the upload of a DDS file into a new gpuTexture of dstTexture,
    // each level laid out for the GPU level (sides rounded up to whole blocks)
    // with the file level's own rows and zeros around them. False, with
    // nothing changed or recorded, for a header that does not decode, a cube
    // map, volume, array or format without a GPU format, a side of 0 or above
    // the device's largest texture, more levels than the sides allow, a file
    // shorter than its levels, or an upload above 2 GiB - 1.
    static bool setDDS(Texture* dstTexture, rhi::RenderDevice* device, rhi::RenderCommandList* commandList, const std::uint8_t* bytes,
                       std::uint64_t byteCount, std::unique_ptr<rhi::RenderBuffer>& dstUploadBuffer, rhi::RenderPool* pool = nullptr,
                       std::mutex* poolMutex = nullptr);
    // Uploads a pack's whole low-mip cache file into dstUploadBuffer and
    // records one texture per record whose path the table does not hold yet
    // (of several records for a path in the file, the first), adding their
    // bytes to totalMemory. False, with the table, the total and the command
    // list as they were, when any record of the file is bad: the loader then
    // prints ReplacementLowMipCacheFailedMessage.
    static bool setLowMipCache(rhi::RenderDevice* device, rhi::RenderCommandList* commandList, const std::uint8_t* bytes,
                               std::uint64_t byteCount, std::unique_ptr<rhi::RenderBuffer>& dstUploadBuffer,
                               std::unordered_map<std::string, LowMipCacheTexture>& lowMipCacheTextures, std::uint64_t& totalMemory);

    // Unloads everything, then loads the sources in order: file systems,
    // databases, low-mip caches, path resolution and preloads. False, with
    // nothing loaded, when a source cannot be opened.
    bool loadReplacementDirectories(const std::vector<ReplacementDirectory>& directories);
    bool loadReplacementDirectory(const ReplacementDirectory& directory);
    void clearReplacementDirectories();
    // Queues the replacement of every cached texture (or of one hash) again.
    // Takes textureMapMutex, then uploadQueueMutex.
    void reloadReplacements(bool clearQueue, std::uint64_t onlyHash = 0);
    // Appends the path the loaded packs give for one texture, the directory
    // loaded last winning. The caller holds textureMapMutex.
    void addResolvedPaths(std::uint64_t hash, std::uint32_t width, std::uint32_t height, std::uint32_t tlut, const LoadTile& loadTile,
                          const std::vector<std::uint8_t>& bytesTMEM, bool decodeTMEM, std::vector<ReplacementResolvedPath>& resolvedPaths,
                          std::uint64_t onlyHash = 0);
    // Whether a loaded pack resolves the hash unchanged. Takes textureMapMutex.
    bool hasReplacement(std::uint64_t hash);
    // Returns once no request is queued and every stream thread waits.
    void waitForAllStreamThreads(bool clearStack);
    void resetStreamPerformanceCounters();
    void addStreamLoadTime(std::uint64_t microseconds);
    std::uint64_t getAverageStreamLoadTime();
    void setReplacementPoolMaxSize(std::uint64_t bytes);
    void getReplacementPoolStats(std::uint64_t& usedBytes, std::uint64_t& cachedBytes, std::uint64_t& maxBytes);

    // Editing the pack of a single plain folder while the game runs. Each of
    // these does nothing (the two with a result return false) unless exactly
    // one plain folder is loaded; the pack is then directory 0.
    //
    // Makes the image at relativePath (relative to the pack folder) the
    // replacement of the hash and hands it to the upload thread. False, with
    // nothing changed, for a file that cannot be sized or read, is empty, or
    // is no image the loader knows.
    bool addReplacement(std::uint64_t hash, const std::string& relativePath, ReplacementShift shift);
    // Change the shift or operation of the database entry of a hash; a hash
    // without an entry is ignored.
    void setReplacementShift(std::uint64_t hash, ReplacementShift shift);
    void setReplacementOperation(std::uint64_t hash, ReplacementOperation operation);
    // Change the pack-wide default and re-resolve every replacement from it.
    void setReplacementDefaultShift(ReplacementShift shift);
    void setReplacementDefaultOperation(ReplacementOperation operation);
    // Drops the database entries whose image files are missing.
    void removeUnusedEntriesFromDatabase();
    // Writes the database into the pack folder as "prism.json", keeping the
    // one it replaces as "prism.json.old". False, with "prism.json" as it was,
    // when any step fails.
    bool saveReplacementDatabase();

    // reloadReplacements for a caller that holds textureMapMutex (the
    // database edits).
    void reloadReplacementsLocked(bool clearQueue, std::uint64_t onlyHash);

private:
    void uploadThreadLoop();
};

// Stores the entry of a hash and, when directory 0 resolved a file for it,
// re-resolves that file's operation and shift and hands it to the upload
// thread again. Called with the cache's texture-map mutex held.
void setReplacementTextureOperationOrShift(TextureCache* textureCache, std::uint64_t hash, ReplacementTexture texture);

}  // namespace Prism
