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

namespace Prism {

// The GPU objects of a tile copy: its texture and, for copies, the framebuffer
// that draws into it. Made and owned by the frame's GPU side.
class TileCopyImages {
public:
    virtual ~TileCopyImages() = default;
};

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
};

} // namespace Prism
