// Framebuffer work queued for the GPU and the framebuffer rectangle a tile
// copy reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Prism {

// A rectangle of a framebuffer that the game reads back as a texture. Exactly
// 32 bytes and hashed as raw bytes: the padding stays zero.
struct FramebufferTile {
    std::uint32_t address = 0;
    std::uint8_t siz = 0;
    std::uint8_t fmt = 0;
    std::uint8_t padding[2] = {0, 0};
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;
    std::uint32_t lineWidth = 0;
    std::uint32_t ditherPattern = 0;

    bool valid() const { return top < bottom && left < right; }
    std::uint64_t hash() const;
};

static_assert(sizeof(FramebufferTile) == 32);
static_assert(offsetof(FramebufferTile, left) == 8 && offsetof(FramebufferTile, ditherPattern) == 28);

// One queued piece of framebuffer GPU work; `type` decides which fields mean
// something.
struct FramebufferOperation {
    enum class Type : std::uint32_t { None = 0, WriteChanges = 1, CopyTile = 2, ReinterpretTile = 3 };

    Type type = Type::None;
    std::uint32_t address = 0;
    std::uint64_t changeId = 0;
    std::uint64_t tileCopyId = 0;
    FramebufferTile tile;
    std::uint64_t srcTileCopyId = 0;
    std::uint8_t srcSiz = 0;
    std::uint8_t srcFmt = 0;
    std::uint64_t dstTileCopyId = 0;
    std::uint8_t dstSiz = 0;
    std::uint8_t dstFmt = 0;
    bool scaleXEnabled = false;
    // Kept for the debugger's display only.
    bool scaleYEnabled = false;
    std::uint32_t texelShift[2] = {0, 0};
    std::uint32_t texelMask[2] = {0, 0};
    std::uint64_t tlutHash = 0;
    std::uint32_t tlutMode = 0;
};

}  // namespace Prism
