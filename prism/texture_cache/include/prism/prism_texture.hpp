// One cached GPU texture: a texture decoded from the game's texture memory, or
// a replacement image from a texture pack.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "prism/interop.hpp"
#include "prism/prism_load_types.hpp"
#include "rhi/rhi.h"

namespace Prism {

// Scale of a slot without a replacement.
inline constexpr interop::float2 IdentityScale{1.0f, 1.0f};

struct Texture {
    // Frame of the upload that created the texture (0 for replacement images).
    std::uint64_t creationFrame = 0;
    // The texture the shaders sample; empty for texture memory not decoded.
    std::unique_ptr<rhi::RenderTexture> gpuTexture;
    // The raw texture-memory bytes, one 8-bit texel per byte; empty for
    // replacement images.
    std::unique_ptr<rhi::RenderTexture> gpuTMEM;
    rhi::RenderFormat format = rhi::RenderFormat::UNKNOWN;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t tlut = 0;
    LoadTile loadTile;
    // Mip levels of gpuTexture, set by the image decoder; 0 for texture memory.
    std::uint32_t mipmaps = 0;
    // Bytes of the staging data; the replacement pool counts these.
    std::uint64_t memorySize = 0;
    std::vector<std::uint8_t> bytesTMEM;
    bool decodeTMEM = false;
};

}  // namespace Prism
