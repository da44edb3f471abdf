// The texture-memory decode pass: its push constants and the descriptor set of
// one dispatch, which turns the raw 4 KiB of texture memory (a one-dimensional
// texture of bytes) into an RGBA texture of the tile's size.
#pragma once

#include <cstdint>

#include "rhi/rhi_builders.h"

namespace Prism {

// The pass's push constants, as the shader declares them.
struct TextureDecodeCB {
    std::uint32_t Resolution[2] = {0, 0};
    std::uint32_t fmt = 0;
    std::uint32_t siz = 0;
    std::uint32_t address = 0;
    std::uint32_t stride = 0;
    std::uint32_t tlut = 0;
    std::uint32_t palette = 0;
};
static_assert(sizeof(TextureDecodeCB) == 32);

// Binding 1: the raw texture memory, read in shader-read layout; binding 2:
// the RGBA output, written in general layout.
struct TextureDecodeDescriptorSet : rhi::RenderDescriptorSetBase {
    std::uint32_t TMEM = 0;
    std::uint32_t RGBA32 = 0;

    explicit TextureDecodeDescriptorSet(rhi::RenderDevice* device) {
        begin();
        TMEM = addTexture(1);
        RGBA32 = addReadWriteTexture(2);
        end();
        create(device);
    }
};

}  // namespace Prism
