// DDS files of texture packs on the CPU: the header (basic and extended, with
// the legacy four-character and bit-mask pixel formats turned into DXGI
// values), the DXGI to GPU format table, and the upload layout of a file's mip
// levels. Nothing here touches the GPU, so the whole front end can be checked
// and fuzzed on its own; the texture cache records the copies it plans.
#pragma once

#include <array>
#include <cstdint>

#include "rhi/rhi_types.h"

namespace Prism::dds {

// Largest byte count of a file or of an upload buffer made from one.
inline constexpr std::uint64_t MaxImageBytes = 0x7FFFFFFFull;

enum class TextureType : std::uint32_t { Texture1D = 1, Texture2D = 2, Texture3D = 3, Cubemap = 4 };

// What the header says, as read: no check of sizes against the data.
struct Header {
    std::uint32_t dxgiFormat = 0;  // 0 when the pixel format has no DXGI value
    TextureType type = TextureType::Texture2D;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 1;
    std::uint32_t mipCount = 1;  // a count of 0 reads as 1
    std::uint32_t arraySize = 1;
    // Bytes before the first level, the "DDS " magic included.
    std::uint32_t headerSize = 0;
};

struct HeaderOutcome {
    Header header;
    const char* error = nullptr;  // null when the header decoded
    bool ok() const { return error == nullptr; }
};

HeaderOutcome decodeHeader(const std::uint8_t* bytes, std::uint64_t byteCount);

// The GPU format of a DXGI format value; UNKNOWN for the values with none.
rhi::RenderFormat renderFormatFromDXGI(std::uint32_t dxgiFormat);

// Texels per block side of a GPU format: 4 for the block-compressed formats,
// 1 for the others.
std::uint32_t blockSide(rhi::RenderFormat format);

inline std::uint64_t ceilDiv(std::uint64_t value, std::uint64_t divisor) { return (value + divisor - 1) / divisor; }

// Levels of a full chain down to 1 x 1 for the larger side.
std::uint32_t fullChainLength(std::uint32_t width, std::uint32_t height);

// One mip level in the upload buffer, laid out for the GPU level, and where
// its texels lie in the file.
struct Level {
    std::uint32_t width = 0;   // the GPU level's size in texels
    std::uint32_t height = 0;
    std::uint64_t offset = 0;  // in the upload buffer, a multiple of 512 (and of the texel size)
    std::uint32_t rowBytes = 0;  // bytes of one row of the GPU level
    std::uint32_t rowPitch = 0;  // rowBytes rounded up to a multiple of 256, in whole texels
    std::uint32_t rows = 0;      // rows of texels or blocks of the GPU level
    std::uint32_t rowWidth = 0;  // texels per row handed to the copy
    std::uint64_t sourceOffset = 0;  // in the file
    std::uint32_t sourceRowBytes = 0;  // the file level's own rows
    std::uint32_t sourceRows = 0;
};

// Enough for any side a 32-bit size can hold.
inline constexpr std::uint32_t MaxLevels = 32;

struct Layout {
    rhi::RenderFormat format = rhi::RenderFormat::UNKNOWN;
    rhi::RenderTextureDimension dimension = rhi::RenderTextureDimension::TEXTURE_2D;
    // The GPU texture's size: the file's, rounded up to whole blocks.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mipLevels = 0;
    std::uint32_t blockSide = 1;
    std::uint32_t formatSize = 1;
    // Bytes of the upload buffer: the end of the last level.
    std::uint64_t uploadSize = 0;
    std::array<Level, MaxLevels> levels{};
};

struct LayoutOutcome {
    Layout layout;
    const char* error = nullptr;  // null when the file can be uploaded
    bool ok() const { return error == nullptr; }
};

// Decodes the header and lays out every level, refusing what cannot become a
// GPU texture of at most maxSide texels a side: cube maps, volumes, arrays,
// formats without a GPU format, sides of 0, more levels than the sides allow,
// a file shorter than its levels, and uploads above MaxImageBytes.
LayoutOutcome planUpload(const std::uint8_t* bytes, std::uint64_t byteCount, std::uint32_t maxSide);

// Writes the upload buffer of a planned file: each level's rows from the file
// at the level's pitch, and zeros in every byte the file does not cover
// (padding after rows, rows past the file level's own, gaps between levels).
// destination holds layout.uploadSize bytes.
void fillUpload(const Layout& layout, const std::uint8_t* bytes, std::uint8_t* destination);

}  // namespace Prism::dds
