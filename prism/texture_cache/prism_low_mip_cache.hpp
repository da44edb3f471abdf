// The low-mip cache file of a texture pack on the CPU: its records read and
// every level checked against the file and against the GPU texture it will
// fill, before anything is created.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rhi/rhi_types.h"

namespace Prism {

struct LowMipCacheLevel {
    std::uint32_t width = 0;  // texels
    std::uint32_t height = 0;
    std::uint64_t offset = 0;  // from the start of the file, a multiple of 512
    std::uint32_t size = 0;
    std::uint32_t rowPitch = 0;
    std::uint32_t rowWidth = 0;  // texels per row handed to the copy
};

struct LowMipCacheRecord {
    // Relative to the pack root, backslashes read as slashes.
    std::string path;
    rhi::RenderFormat format = rhi::RenderFormat::UNKNOWN;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The sum of the level sizes.
    std::uint64_t memorySize = 0;
    std::vector<LowMipCacheLevel> levels;
};

struct LowMipCacheParse {
    // In file order; of several records for one path only the first.
    std::vector<LowMipCacheRecord> records;
    const char* error = nullptr;  // null when the whole file is good
    std::uint64_t errorOffset = 0;  // start of the record that failed
    bool ok() const { return error == nullptr; }
};

// Reads every record of the file. One bad record fails the whole file: a
// wrong magic, a version above 3, a format without a GPU format, no levels, a
// side of 0 or above maxSide, more levels than the sides allow, a level whose
// pitch is below its row bytes or not whole texels, whose rows at that pitch
// do not fit its size, or whose data runs past the file, and a file above
// 2 GiB - 1.
LowMipCacheParse parseLowMipCache(const std::uint8_t* bytes, std::uint64_t byteCount, std::uint32_t maxSide);

}  // namespace Prism
