// Every framebuffer the game has drawn into, keyed by its RDRAM address: CPU
// write detection over guest memory, RAM snapshots, and the texture-memory
// ranges that hold texels loaded from framebuffers.
//
// CPU bookkeeping only. The GPU objects (tile-copy textures, reinterpretation
// sets, render targets) belong to the frame's GPU side; here the GPU is reached
// only through `NativeTargetAccess`, `FramebufferChangeFactory` and
// `TileCopyImages`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "prism/prism_framebuffer.hpp"
#include "prism/prism_framebuffer_changes.hpp"
#include "prism/prism_framebuffer_storage.hpp"

namespace rhi {
struct RenderTexture;
}

namespace Prism {

// The GPU objects of a tile copy: its texture and, for copies, the framebuffer
// that draws into it. Made and owned by the frame's GPU side.
class TileCopyImages {
public:
    virtual ~TileCopyImages() = default;
    // The texture draws sample the copy's texels from; null while there is
    // none.
    virtual rhi::RenderTexture* sampledTexture() const { return nullptr; }
};

// What tile-copy setup and recording need of the frame's GPU side: the render
// targets of framebuffers, the GPU objects of tile copies and the texture
// cache.
class TileCopyTargets {
public:
    virtual ~TileCopyTargets() = default;
    // Resizes the framebuffer's render target of that type to the scaled size
    // of its native size; true when the target grew (the caller rebuilds what
    // used it and the target keeps `scaleX`, `scaleY` as its scale).
    virtual bool resizeTarget(const Framebuffer& framebuffer, Framebuffer::Type type, float scaleX,
                              float scaleY) = 0;
    // The current size in pixels of the framebuffer's render target.
    virtual void targetSize(const Framebuffer& framebuffer, Framebuffer::Type type, std::uint32_t& width,
                            std::uint32_t& height) = 0;
    // The texture of a tile copy of that size and, for copies, the
    // framebuffer drawing into it; null when the device fails.
    virtual std::unique_ptr<TileCopyImages> createTileCopy(std::uint32_t width, std::uint32_t height, bool usesHDR,
                                                           bool copy) = 0;
    // True when the texture cache holds the hash for `frame`.
    virtual bool useTexture(std::uint64_t hash, std::uint64_t frame) = 0;
};

// Records leave the manager only through discards, so a game that draws into
// ever new addresses would pile them up, each one snapshotted and hashed at
// every RAM check. Beyond these bounds the State discards the records the GPU
// wrote least recently, as a CPU overwrite discards a record: a later use
// rebuilds it from RAM. A frame's few framebuffers stay far below both.
inline constexpr std::size_t maxTrackedFramebuffers = 64;
inline constexpr std::uint64_t maxTrackedFramebufferBytes = std::uint64_t{64} << 20;

class FramebufferManager {
public:
    // A GPU texture holding texels copied from a framebuffer's render target
    // or reinterpreted from another tile copy. A new entry is all zero.
    struct TileCopy {
        std::uint64_t id = 0;
        // True while a texture of `textureWidth` × `textureHeight` exists.
        bool hasTexture = false;
        std::unique_ptr<TileCopyImages> images;
        std::uint32_t textureWidth = 0;
        std::uint32_t textureHeight = 0;
        std::uint32_t address = 0;
        std::uint32_t left = 0;
        std::uint32_t top = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint64_t usedTimestamp = 0;
        bool scaleXEnabled = false;
        bool scaleYEnabled = false;
        std::uint32_t texelShift[2] = {0, 0};
        std::uint32_t texelMask[2] = {0, 0};
        std::uint32_t sourceLeft = 0;
        std::uint32_t sourceTop = 0;
        std::uint32_t ditherPattern = 0;
        float widthFactor = 0.0f;
        bool colorResized = false;
        bool depthResized = false;
        bool textureCreated = false;
        bool skip = false;
        // The native size the id was last handed out for. Ids are matched on
        // it rather than on the scaled texture size, so that they are reused
        // at every resolution scale.
        std::uint32_t nativeWidth = 0;
        std::uint32_t nativeHeight = 0;
    };

    struct RegionTMEM {
        std::uint32_t tmemStart = 0;
        std::uint32_t tmemEnd = 0;
        FramebufferTile tile;
        std::uint64_t tileCopyId = 0;
        bool unsynced = false;
    };

    struct CheckRegionsResult {
        std::uint64_t tileCopyId = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t lineWidth = 0;
        std::uint8_t siz = 0;
        std::uint8_t fmt = 0;
        bool reinterpret = false;
        bool needsSync = false;
    };

    // RAM side. `rdram` is guest memory from physical address 0 and
    // `rdramSize` its size: every read and write stops at its end.
    Framebuffer* get(std::uint32_t address, std::uint8_t siz, std::uint32_t width, std::uint32_t height);
    Framebuffer* find(std::uint32_t address);
    Framebuffer* findMostRecentContaining(std::uint32_t start, std::uint32_t end);
    std::uint64_t nextWriteTimestamp() { return ++writeTimestamp; }
    void changeRAM(const Framebuffer* written, std::uint32_t start, std::uint32_t end);
    void storeRAM(FramebufferStorage& storage, const std::uint8_t* rdram, std::uint32_t rdramSize,
                  std::uint32_t pairIndex) const;
    void checkRAM(const std::uint8_t* rdram, std::uint32_t rdramSize, std::vector<Framebuffer*>& changedOut,
                  bool updateHashes);
    void uploadRAM(FramebufferChangeFactory& factory, Framebuffer* const* framebufferList, std::size_t count,
                   FramebufferChangePool& pool, const std::uint8_t* rdram, std::uint32_t rdramSize,
                   bool allowDiscards, std::vector<FramebufferOperation>& operationsOut,
                   std::vector<std::uint32_t>& discardsOut, bool usesHDR);
    void performDiscards(const std::vector<std::uint32_t>& addresses);
    // Discards records, least recently written first (the lower address first
    // among equal timestamps), until at most `maxCount` remain and their
    // bytes add up to at most `maxBytes`: each counts the larger of its
    // `RAMBytes` and its extent (row bytes × height). The most recently
    // written record always stays. The discarded addresses are appended to
    // `discardsOut`.
    void boundTracking(std::size_t maxCount, std::uint64_t maxBytes, std::vector<std::uint32_t>& discardsOut);
    static std::uint64_t trackedBytes(const Framebuffer& framebuffer);
    void hashTracking(const std::uint8_t* rdram, std::uint32_t rdramSize);
    void resetTracking();

    // Texture-memory side. TMEM addresses are in 64-bit words.
    bool makeFramebufferTile(const Framebuffer* framebuffer, std::uint32_t loadStart, std::uint32_t loadEnd,
                             std::uint32_t lineWidth, std::uint32_t tileHeight, FramebufferTile& tileOut,
                             bool unused = false) const;
    void insertRegionsTMEM(std::uint32_t address, std::uint32_t tmemAddress, std::uint32_t size,
                           std::uint32_t tmemMask, bool mirror, bool unsynced, std::vector<RegionTMEM*>* newRegionsOut);
    void discardRegionsTMEM(std::uint32_t tmemAddress, std::uint32_t size, std::uint32_t tmemMask);
    CheckRegionsResult checkRegionsTMEM(std::uint32_t tmemStart, std::uint32_t tmemEnd, std::uint32_t lineWidth,
                                        std::uint8_t siz, std::uint8_t fmt, std::uint16_t unused, bool usesTLUT,
                                        std::uint32_t palette) const;
    void synchronizeRegionsTMEM();

    // What one recording of operations does, in order: the write-changes
    // draws, then the discards, the copies and the reinterpretations, each
    // behind one pipeline bind and one barrier batch on the GPU side.
    struct Recording {
        struct WriteChanges {
            Framebuffer* framebuffer = nullptr;
            FramebufferChange* change = nullptr;
        };
        struct Copy {
            std::uint64_t tileCopyId = 0;
            Framebuffer* framebuffer = nullptr;
            // The colour target grew: it is cleared, then these rows pasted.
            bool reloadColor = false;
            FramebufferChange* colorRows = nullptr;
            // The framebuffer was last written as depth: the depth target (
            // cleared and reloaded when it grew) is copied into the colour
            // target over this rectangle first.
            bool fromDepth = false;
            bool reloadDepth = false;
            FramebufferChange* depthRows = nullptr;
            FixedRect depthRect;
            // The rectangle of the resolved colour target drawn into the
            // tile copy, in scaled pixels.
            float rect[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        };
        struct Reinterpretation {
            enum class Palette : std::uint8_t { Dummy = 0, Cached = 1 };

            std::uint64_t srcTileCopyId = 0;
            std::uint64_t dstTileCopyId = 0;
            std::uint32_t setIndex = 0;
            Palette palette = Palette::Dummy;
            std::uint64_t paletteHash = 0;
            // The pass's push constants, in order.
            std::uint32_t width = 0;
            std::uint32_t height = 0;
            float widthFactor = 0.0f;
            std::uint32_t srcSiz = 0;
            std::uint32_t srcFmt = 0;
            std::uint32_t dstSiz = 0;
            std::uint32_t dstFmt = 0;
            std::uint32_t tlut = 0;
            std::uint32_t ditherPattern = 0;
            std::uint32_t sequence = 0;
            std::uint32_t sourceLeft = 0;
            std::uint32_t sourceTop = 0;
            std::uint32_t usesHDR = 0;
        };

        std::vector<WriteChanges> writeChanges;
        // Tile copies whose new textures are discarded before their first use.
        std::vector<std::uint64_t> discards;
        std::vector<Copy> copies;
        std::vector<Reinterpretation> reinterpretations;

        void clear();
    };

    // Tile-copy side.
    static FramebufferOperation makeTileCopyTMEM(std::uint64_t tileCopyId, const FramebufferTile& tile);
    // `secondFlag` is stored nowhere.
    static FramebufferOperation makeTileReintepretation(std::uint64_t srcTileCopyId, std::uint8_t srcSiz,
                                                        std::uint8_t srcFmt, std::uint64_t dstTileCopyId,
                                                        std::uint8_t dstSiz, std::uint8_t dstFmt, bool scaleXEnabled,
                                                        bool secondFlag, const std::uint32_t texelShift[2],
                                                        const std::uint32_t texelMask[2], std::uint64_t tlutHash,
                                                        std::uint32_t tlutMode);
    // An id for a tile copy of that native size: a copy of the same rounded
    // size not yet taken in this cycle, or a new one.
    std::uint64_t findTileCopyId(std::uint32_t width, std::uint32_t height);
    std::uint64_t getUsedTimestamp() const { return usedTimestamp; }
    // Starts a new cycle: every tile copy may be taken again.
    void clearUsedTileCopies();
    void destroyAllTileCopies();
    void resetOperations() { reinterpretSetCursor = 0; }
    // Sizes and allocates the tile copies the operations write.
    void setupOperations(const std::vector<FramebufferOperation>& operations, float scaleX, float scaleY,
                         TileCopyTargets& targets, bool usesHDR);
    // The recording of the operations, in this thread's scratch record,
    // which the next recording on this thread reuses.
    const Recording& recordOperations(FramebufferChangeFactory& factory, FramebufferChangePool& changePool,
                                      const FramebufferStorage* storage,
                                      const std::vector<FramebufferOperation>& operations, TileCopyTargets& targets,
                                      std::uint32_t pairIndex, std::uint64_t frame, bool usesHDR);
    const Recording& performOperations(FramebufferChangeFactory& factory, FramebufferChangePool& changePool,
                                       const FramebufferStorage* storage,
                                       const std::vector<FramebufferOperation>& operations, TileCopyTargets& targets,
                                       float scaleX, float scaleY, std::uint32_t pairIndex, std::uint64_t frame,
                                       bool usesHDR);

    std::unordered_map<std::uint32_t, Framebuffer> framebuffers;
    std::unordered_map<std::uint64_t, TileCopy> tileCopies;
    std::unordered_map<std::uint64_t, std::uint64_t> reinterpretedTileCopies;
    std::uint32_t reinterpretSetCursor = 0;
    std::list<RegionTMEM> regionsTMEM;
    FramebufferChangePool changePool;
    std::uint64_t usedTimestamp = 0;
    std::uint64_t writeTimestamp = 0;

private:
    void discardRange(std::uint32_t start, std::uint64_t end);
    void setupCopy(const FramebufferOperation& operation, float scaleX, float scaleY, TileCopyTargets& targets,
                   bool usesHDR);
    void setupReinterpretation(const FramebufferOperation& operation, TileCopyTargets& targets, bool usesHDR);
    void allocate(TileCopy& tileCopy, TileCopyTargets& targets, bool usesHDR, bool copy);
};

} // namespace Prism
