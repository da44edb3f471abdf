// The other-mode and draw-flag bits the raster shader tests build their
// descriptions from.
#pragma once

#include <cstdint>

namespace raster_test {

// Blender selectors of one cycle: first colour, first factor, second colour,
// second factor.
constexpr uint32_t blender(uint32_t cycle, uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
    const uint32_t shift = cycle * 2;
    return (p << (30 - shift)) | (a << (26 - shift)) | (m << (22 - shift)) | (b << (18 - shift));
}

constexpr uint32_t OneCycle = 0u << 20;
constexpr uint32_t TwoCycle = 1u << 20;
constexpr uint32_t CopyMode = 2u << 20;
constexpr uint32_t FillMode = 3u << 20;
constexpr uint32_t AlphaCompare = 1u << 0;
constexpr uint32_t ZCmp = 1u << 4;
constexpr uint32_t ZUpd = 1u << 5;
constexpr uint32_t CvgAdd = 1u << 8;
constexpr uint32_t Decal = 3u << 10;
constexpr uint32_t ForceBlend = 1u << 14;
constexpr uint32_t FlagNoN = 1u << 1;
constexpr uint32_t FlagCull = 1u << 2;
constexpr uint32_t FlagSmooth = 1u << 3;
constexpr uint32_t FlagTexture0 = 1u << 17;
constexpr uint32_t FlagHDR = 1u << 29;

}  // namespace raster_test
