// A framebuffer the game keeps in RDRAM, and the 32-byte description of a
// rectangle of one that the game reads back as a texture.
//
// Guest memory is held as 32-bit words in host byte order (the guest byte at
// address a is host byte a ^ 3), so every copy of framebuffer bytes between RAM
// and the GPU swaps each 32-bit word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "prism/prism_common.hpp"
#include "prism/prism_framebuffer_changes.hpp"
#include "prism/prism_framebuffer_operation.hpp"
#include "prism/prism_framebuffer_storage.hpp"

namespace Prism {

// What the tracking code needs of a framebuffer's native-resolution staging
// object. The frame's GPU side implements it over its native target; a
// framebuffer without one uploads and reads back nothing.
class NativeTargetAccess {
public:
    virtual ~NativeTargetAccess() = default;

    // Uploads `rowCount` rows of swapped RAM (console byte order) starting at
    // `rowStart` into `change`. Returns the number of changed pixels: compared
    // with the previous upload when `full` is false and one exists, otherwise
    // `width` × `rowCount`; 0 on failure.
    virtual std::uint32_t copyFromRAM(FramebufferChange* change, std::uint32_t width, std::uint32_t rowCount,
                                      std::uint32_t rowStart, std::uint8_t siz, std::uint8_t fmt,
                                      const std::uint8_t* swappedRAM, bool full) = 0;

    // Copies rows [rowStart, rowEnd) of the next read-back buffer, converted to
    // native pixels in console byte order, to `dst`: the first `bytes` of
    // them (fewer than the rows hold when guest memory ends before them).
    virtual void copyToRAM(std::uint32_t rowStart, std::uint32_t rowEnd, std::uint32_t width, std::uint8_t siz,
                           std::uint8_t* dst, std::size_t bytes) = 0;
};

struct Framebuffer {
    enum class Type : std::uint8_t { None = 0, Color = 1, Depth = 2 };

    std::uint32_t addressStart = 0;
    std::uint32_t addressEnd = 0;
    std::uint8_t siz = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t maxHeight = 0;
    std::uint32_t loadedHeight = 0;
    std::unique_ptr<NativeTargetAccess> nativeTarget;
    std::vector<std::uint8_t> swappedRAM;
    // The area the last GPU write covered, in the pixels of the render targets
    // that write drew into (so already multiplied by their resolution scale;
    // at scale 1 these are framebuffer pixels), in the quarter-pixel units of
    // FixedRect. Readers use it as it is, without scaling it again.
    FixedRect lastWriteRect;
    std::uint8_t lastWriteFmt = 0;
    Type lastWriteType = Type::None;
    std::uint64_t lastWriteTimestamp = 0;
    std::int32_t modifiedBytes = 0;
    std::uint32_t RAMBytes = 0;
    std::uint64_t RAMHash = 0;
    std::array<std::uint32_t, 4> ditherPatterns = {0, 0, 0, 0};
    std::unordered_map<std::uint64_t, std::uint64_t> tileCopyHashes;
    std::uint64_t tileCopyHashesUsedTimestamp = 0;
    std::uint64_t tileCopyHashesWriteTimestamp = 0;
    bool widthChanged = false;
    bool sizChanged = false;
    bool rdramChanged = false;
    bool compatiblePresent = false;
    bool usedAsDepth = false;

    // Bytes per row: two 4-bit pixels share a byte.
    std::uint32_t imageRowBytes(std::uint32_t pixels) const { return std::uint32_t((std::uint64_t(pixels) << siz) >> 1); }
    bool contains(std::uint32_t start, std::uint32_t end) const { return start >= addressStart && addressEnd >= end; }
    bool overlaps(std::uint32_t start, std::uint32_t end) const { return addressStart < end && start < addressEnd; }
    void discardLastWrite();
    bool isLastWriteDifferent(Type type) const { return lastWriteType != Type::None && lastWriteType != type; }
    void clearChanged();
    void addDitherPatterns(const std::uint32_t counts[4]);
    std::uint32_t bestDitherPattern() const;

    // Writes rows [rowStart, rowEnd) of converted native pixels back into guest
    // memory. `rdram` points at the framebuffer's first byte and `available` is
    // the number of guest bytes from there to the end of guest memory: nothing
    // is written past it. Bytes land on their own guest addresses; a partial
    // word keeps the guest bytes the rows do not cover.
    void copyNativeToRAM(std::uint8_t* rdram, std::size_t available, std::uint32_t width, std::uint32_t rowStart,
                         std::uint32_t rowEnd);

    // Uploads `rowCount` rows of guest memory at `ramBytes` (`available` bytes
    // readable there; rows past it read as zero) into `change`. Returns the
    // changed-pixel count (0 = failure or no change).
    std::uint32_t copyRAMToNativeAndChanges(FramebufferChange* change, const std::uint8_t* ramBytes,
                                            std::size_t available, std::uint32_t rowStart, std::uint32_t rowCount,
                                            std::uint8_t fmt, bool full);

    // A change image holding the stored snapshot of rows from `rowStart`, or
    // null when there is none or the upload failed.
    FramebufferChange* readChangeFromStorage(FramebufferChangeFactory& factory, const FramebufferStorage& storage,
                                             FramebufferChangePool& pool, FramebufferChange::Type type,
                                             std::uint8_t fmt, std::uint32_t pairIndex, std::uint32_t rowStart,
                                             std::uint32_t rowCount, bool usesHDR);

    // The same from guest bytes at `ramBytes` (`available` bytes readable).
    FramebufferChange* readChangeFromBytes(FramebufferChangeFactory& factory, FramebufferChangePool& pool,
                                           FramebufferChange::Type type, std::uint8_t fmt,
                                           const std::uint8_t* ramBytes, std::size_t available,
                                           std::uint32_t rowStart, std::uint32_t rowCount, bool usesHDR);
};

// Copies `bytes` bytes rounded down to whole 32-bit words from `src` to `dst`,
// swapping the byte order of each word. `dst` and `src` may be the same.
void swapWords(std::uint8_t* dst, const std::uint8_t* src, std::size_t bytes);

} // namespace Prism
