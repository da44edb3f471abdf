// Every framebuffer the game has drawn into, keyed by its RDRAM address: CPU
// write detection over guest memory, RAM snapshots, and the texture-memory
// ranges that hold texels loaded from framebuffers.
//
// CPU bookkeeping only. The GPU objects (tile-copy textures, reinterpretation
// sets, render targets) belong to the frame's GPU side; here the GPU is reached
// only through `NativeTargetAccess` and `FramebufferChangeFactory`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "prism/prism_framebuffer.hpp"
#include "prism/prism_framebuffer_changes.hpp"
#include "prism/prism_framebuffer_storage.hpp"

namespace Prism {

class FramebufferManager {
public:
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

    std::unordered_map<std::uint32_t, Framebuffer> framebuffers;
    std::unordered_map<std::uint64_t, std::uint64_t> reinterpretedTileCopies;
    std::list<RegionTMEM> regionsTMEM;
    FramebufferChangePool changePool;
    std::uint64_t usedTimestamp = 0;
    std::uint64_t writeTimestamp = 0;

private:
    void discardRange(std::uint32_t start, std::uint64_t end);
};

} // namespace Prism
