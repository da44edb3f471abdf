/*
 * Reads the header of a DDS image, works out where each of its mip levels goes in a GPU upload
 * buffer, and copies the levels there. Control runs in two steps: planUpload decodes the header,
 * refuses what it can't lay out and returns a Layout, then fillUpload carries that layout out on
 * the same file bytes. The pixel format passes through two numberings on the way, first to a DXGI
 * value and then to a rhi::RenderFormat. Nothing is shared between calls, and a refusal comes back
 * as an error text in the outcome. All bounds are checked while planning, so fillUpload must be
 * given only a layout that was returned without an error.
 */
#include "prism_dds.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace Prism::dds {

namespace {

// The basic header: "DDS ", then 124 bytes with the 32-byte pixel format at
// offset 76 of the file; the extended header adds 20 bytes.
constexpr std::uint32_t Magic = 0x20534444;  // "DDS "
constexpr std::uint32_t BasicHeaderSize = 128;
constexpr std::uint32_t ExtendedHeaderSize = BasicHeaderSize + 20;

// Set in the flags at offset 8 when the depth field at offset 24 holds a value.
constexpr std::uint32_t FlagDepth = 0x800000;

// Bits of the pixel format's flags at offset 80. Apart from PixelFourCC they also serve as
// MaskFormat::kind.
constexpr std::uint32_t PixelAlphaOnly = 0x2;
constexpr std::uint32_t PixelFourCC = 0x4;
constexpr std::uint32_t PixelRGB = 0x40;
constexpr std::uint32_t PixelLuminance = 0x20000;
constexpr std::uint32_t PixelBumpDuDv = 0x80000;

// Bits of the field at offset 112, consulted only for files without the extended header.
constexpr std::uint32_t Caps2Cubemap = 0x200;
constexpr std::uint32_t Caps2Volume = 0x200000;

// Values of the extended header's dimension field. A cube map there is a 2D resource with
// MiscTextureCube set, not a dimension of its own.
constexpr std::uint32_t ResourceTexture1D = 2;
constexpr std::uint32_t ResourceTexture2D = 3;
constexpr std::uint32_t ResourceTexture3D = 4;
constexpr std::uint32_t MiscTextureCube = 0x4;

// Packs the first character into the lowest byte, the order readU32 gives, so 'D','X','1','0'
// becomes 0x30315844. The casts through uint8_t stop a negative char from spreading its sign over
// the upper bytes. It must stay constexpr to serve as a case label.
constexpr std::uint32_t fourCC(char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 | std::uint32_t(std::uint8_t(c)) << 16 |
           std::uint32_t(std::uint8_t(d)) << 24;
}

// Assembles the value byte by byte, so neither the alignment of p nor the host's byte order
// matters. The caller has to make sure that four bytes are there.
std::uint32_t readU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// DXGI values of the legacy four-character codes, and of the numeric codes
// older writers store in the same field.
std::uint32_t dxgiFromFourCC(std::uint32_t code) {
    switch (code) {
    case fourCC('D', 'X', 'T', '1'): return 71;  // BC1_UNORM
    // DXT2 and DXT4 differ from DXT3 and DXT5 only in having premultiplied alpha. The block layout
    // is the same, so they share a format and that distinction is dropped.
    case fourCC('D', 'X', 'T', '2'):
    case fourCC('D', 'X', 'T', '3'): return 74;  // BC2_UNORM
    case fourCC('D', 'X', 'T', '4'):
    case fourCC('D', 'X', 'T', '5'): return 77;  // BC3_UNORM
    case fourCC('A', 'T', 'I', '1'):
    case fourCC('B', 'C', '4', 'U'): return 80;  // BC4_UNORM
    case fourCC('B', 'C', '4', 'S'): return 81;  // BC4_SNORM
    case fourCC('A', 'T', 'I', '2'):
    case fourCC('B', 'C', '5', 'U'): return 83;  // BC5_UNORM
    case fourCC('B', 'C', '5', 'S'): return 84;  // BC5_SNORM
    case fourCC('R', 'G', 'B', 'G'): return 68;  // R8G8_B8G8_UNORM
    case fourCC('G', 'R', 'G', 'B'): return 69;  // G8R8_G8B8_UNORM
    case fourCC('Y', 'U', 'Y', '2'): return 107;  // YUY2
    case 36: return 11;   // A16B16G16R16: R16G16B16A16_UNORM
    case 110: return 13;  // Q16W16V16U16: R16G16B16A16_SNORM
    case 111: return 54;  // R16F: R16_FLOAT
    case 112: return 34;  // G16R16F: R16G16_FLOAT
    case 113: return 10;  // A16B16G16R16F: R16G16B16A16_FLOAT
    case 114: return 41;  // R32F: R32_FLOAT
    case 115: return 16;  // G32R32F: R32G32_FLOAT
    case 116: return 2;   // A32B32G32R32F: R32G32B32A32_FLOAT
    // 0 is not reported as an error here; it travels on in Header::dxgiFormat until planUpload
    // finds no GPU format for it.
    default: return 0;
    }
}

struct MaskFormat {
    std::uint32_t kind;  // one of the Pixel* flags
    std::uint32_t bits;
    std::uint32_t r, g, b, a;
    std::uint32_t dxgi;
};

// The bit-mask layouts that have a DXGI format.
constexpr MaskFormat MaskFormats[] = {
    {PixelRGB, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, 28},  // R8G8B8A8_UNORM
    {PixelRGB, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 87},  // B8G8R8A8_UNORM
    {PixelRGB, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0x00000000, 88},  // B8G8R8X8_UNORM
    {PixelRGB, 32, 0x000003FF, 0x000FFC00, 0x3FF00000, 0xC0000000, 24},  // R10G10B10A2_UNORM
    {PixelRGB, 32, 0x0000FFFF, 0xFFFF0000, 0x00000000, 0x00000000, 35},  // R16G16_UNORM
    {PixelRGB, 32, 0xFFFFFFFF, 0x00000000, 0x00000000, 0x00000000, 41},  // R32_FLOAT
    {PixelRGB, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 86},                  // B5G5R5A1_UNORM
    {PixelRGB, 16, 0xF800, 0x07E0, 0x001F, 0x0000, 85},                  // B5G6R5_UNORM
    {PixelRGB, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 115},                 // B4G4R4A4_UNORM
    {PixelLuminance, 8, 0xFF, 0x00, 0x00, 0x00, 61},                     // R8_UNORM
    {PixelLuminance, 16, 0xFFFF, 0x0000, 0x0000, 0x0000, 56},            // R16_UNORM
    {PixelLuminance, 16, 0x00FF, 0x0000, 0x0000, 0xFF00, 49},            // R8G8_UNORM
    {PixelAlphaOnly, 8, 0x00, 0x00, 0x00, 0xFF, 65},                     // A8_UNORM
    {PixelBumpDuDv, 16, 0x00FF, 0xFF00, 0x0000, 0x0000, 51},             // R8G8_SNORM
    {PixelBumpDuDv, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, 31},  // R8G8B8A8_SNORM
    {PixelBumpDuDv, 32, 0x0000FFFF, 0xFFFF0000, 0x00000000, 0x00000000, 37},  // R16G16_SNORM
};

// Finds the table row equal in kind, bit count and all four masks; there is no nearest match. 16
// bits with masks F800, 07E0, 001F and 0 give 85, while 24-bit RGB has no row and gives 0.
std::uint32_t dxgiFromMasks(std::uint32_t flags, std::uint32_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                            std::uint32_t a) {
    // Files may set several flags, for instance RGB together with one for alpha, so the first kind
    // in this order decides and the other bits are ignored.
    std::uint32_t kind = 0;
    if (flags & PixelRGB) {
        kind = PixelRGB;
    } else if (flags & PixelLuminance) {
        kind = PixelLuminance;
    } else if (flags & PixelBumpDuDv) {
        kind = PixelBumpDuDv;
    } else if (flags & PixelAlphaOnly) {
        kind = PixelAlphaOnly;
    } else {
        return 0;
    }
    for (const MaskFormat& f : MaskFormats) {
        if (f.kind == kind && f.bits == bits && f.r == r && f.g == g && f.b == b && f.a == a) {
            return f.dxgi;
        }
    }
    return 0;
}

// Divides and multiplies instead of masking bits because the alignment need not be a power of two:
// planUpload passes 1,536 for 12-byte formats. The alignment must not be 0.
std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) { return ceilDiv(value, alignment) * alignment; }

}  // namespace

// Counts the levels from the longer side down to 1, halving and rounding down: 256 by 64 gives 9,
// and 5 by 5 gives 3 (5, 2, 1). Sides of 0 give 1.
std::uint32_t fullChainLength(std::uint32_t width, std::uint32_t height) {
    std::uint32_t side = std::max(width, height);
    std::uint32_t levels = 1;
    while (side > 1) {
        side >>= 1;
        levels++;
    }
    return levels;
}

// Only decodes: cube maps, volumes, arrays and unknown formats still succeed here, and planUpload
// turns them away. After an error the header may be partly filled, so check the outcome before
// using it.
HeaderOutcome decodeHeader(const std::uint8_t* bytes, std::uint64_t byteCount) {
    HeaderOutcome outcome;
    if (bytes == nullptr || byteCount < 4 || readU32(bytes) != Magic) {
        outcome.error = "not a DDS file";
        return outcome;
    }
    // From here on, the fixed offsets below 128 can be read without further length checks.
    if (byteCount < BasicHeaderSize) {
        outcome.error = "DDS header is cut short";
        return outcome;
    }
    if (readU32(bytes + 4) != 124 || readU32(bytes + 76) != 32) {
        outcome.error = "DDS header has the wrong size";
        return outcome;
    }
    Header& header = outcome.header;
    const std::uint32_t flags = readU32(bytes + 8);
    header.height = readU32(bytes + 12);
    header.width = readU32(bytes + 16);
    // Without its flag the depth field is ignored, and a stored 0 counts as 1. The mip count gets
    // the same minimum, so a file that states no levels has one.
    header.depth = (flags & FlagDepth) ? std::max<std::uint32_t>(readU32(bytes + 24), 1) : 1;
    header.mipCount = std::max<std::uint32_t>(readU32(bytes + 28), 1);
    const std::uint32_t pixelFlags = readU32(bytes + 80);
    const std::uint32_t code = readU32(bytes + 84);
    const std::uint32_t caps2 = readU32(bytes + 112);
    header.headerSize = BasicHeaderSize;

    // Must come before the general four-character lookup, which has no entry for this code and
    // would return 0. The format, dimension and array size then come from the extended header, and
    // the pixel data starts at byte 148.
    if ((pixelFlags & PixelFourCC) && code == fourCC('D', 'X', '1', '0')) {
        if (byteCount < ExtendedHeaderSize) {
            outcome.error = "DDS extended header is cut short";
            return outcome;
        }
        header.headerSize = ExtendedHeaderSize;
        header.dxgiFormat = readU32(bytes + 128);
        const std::uint32_t resourceDimension = readU32(bytes + 132);
        const std::uint32_t miscFlags = readU32(bytes + 136);
        header.arraySize = readU32(bytes + 140);
        switch (resourceDimension) {
        case ResourceTexture1D: header.type = TextureType::Texture1D; break;
        case ResourceTexture2D: header.type = (miscFlags & MiscTextureCube) ? TextureType::Cubemap : TextureType::Texture2D; break;
        case ResourceTexture3D: header.type = TextureType::Texture3D; break;
        default: outcome.error = "DDS extended header has an unknown dimension"; return outcome;
        }
        if (header.type != TextureType::Texture3D) {
            header.depth = 1;
        }
        return outcome;
    }

    if (pixelFlags & PixelFourCC) {
        header.dxgiFormat = dxgiFromFourCC(code);
    } else {
        header.dxgiFormat = dxgiFromMasks(pixelFlags, readU32(bytes + 88), readU32(bytes + 92), readU32(bytes + 96),
                                          readU32(bytes + 100), readU32(bytes + 104));
    }
    if (caps2 & Caps2Cubemap) {
        header.type = TextureType::Cubemap;
    } else if (caps2 & Caps2Volume) {
        header.type = TextureType::Texture3D;
    } else {
        header.type = TextureType::Texture2D;
        header.depth = 1;
    }
    return outcome;
}

// RenderFormat follows the DXGI order but leaves some formats out, so each range is shifted by its
// own amount: 71 (BC1_UNORM) becomes 55. Values outside the ranges give 0, among them some that
// the lookups above return, such as 65 (A8_UNORM) and 85 (B5G6R5_UNORM). A change to the enum's
// order means changing these offsets too.
rhi::RenderFormat renderFormatFromDXGI(std::uint32_t v) {
    std::uint32_t gpu = 0;
    if (v >= 1 && v <= 18) {
        gpu = v;  // R32G32B32A32, R32G32B32, R16G16B16A16, R32G32
    } else if (v == 27 || v == 28) {
        gpu = v - 8;  // R8G8B8A8_TYPELESS, _UNORM
    } else if (v >= 30 && v <= 32) {
        gpu = v - 9;  // R8G8B8A8_UINT, _SNORM, _SINT
    } else if (v >= 33 && v <= 40) {
        gpu = v - 8;  // R16G16, R32_TYPELESS, D32_FLOAT
    } else if (v >= 41 && v <= 43) {
        gpu = v - 7;  // R32_FLOAT, _UINT, _SINT
    } else if (v >= 48 && v <= 64) {
        gpu = v - 11;  // R8G8, R16, R8
    } else if (v >= 70 && v <= 84) {
        gpu = v - 16;  // BC1 to BC5
    } else if (v == 87) {
        gpu = 24;  // B8G8R8A8_UNORM
    } else if (v >= 94 && v <= 99) {
        gpu = v - 25;  // BC6H, BC7
    }
    return rhi::RenderFormat(gpu);
}

std::uint32_t blockSide(rhi::RenderFormat format) { return rhi::RenderFormatIsBlockCompressed(format) ? 4 : 1; }

// Fills the layout step by step while it checks, so after an error the layout holds partial values
// and must not be used. The input bytes are only read; the copying is left to fillUpload.
LayoutOutcome planUpload(const std::uint8_t* bytes, std::uint64_t byteCount, std::uint32_t maxSide) {
    LayoutOutcome outcome;
    if (byteCount > MaxImageBytes) {
        outcome.error = "DDS file is larger than 2 GiB - 1";
        return outcome;
    }
    const HeaderOutcome decoded = decodeHeader(bytes, byteCount);
    if (!decoded.ok()) {
        outcome.error = decoded.error;
        return outcome;
    }
    const Header& header = decoded.header;
    switch (header.type) {
    case TextureType::Cubemap: outcome.error = "DDS cube maps are not supported"; return outcome;
    case TextureType::Texture3D: outcome.error = "DDS volume textures are not supported"; return outcome;
    default: break;
    }
    // An array size of 0 in an extended header is refused as well.
    if (header.arraySize != 1) {
        outcome.error = "DDS texture arrays are not supported";
        return outcome;
    }
    Layout& layout = outcome.layout;
    layout.format = renderFormatFromDXGI(header.dxgiFormat);
    if (layout.format == rhi::RenderFormat::UNKNOWN) {
        outcome.error = "DDS format has no GPU format";
        return outcome;
    }
    layout.blockSide = blockSide(layout.format);
    layout.formatSize = rhi::RenderFormatSize(layout.format);
    const bool oneDimensional = header.type == TextureType::Texture1D;
    if (oneDimensional && (header.height != 1 || layout.blockSide != 1)) {
        outcome.error = "DDS one-dimensional texture is not one texel high or is block-compressed";
        return outcome;
    }
    layout.dimension = oneDimensional ? rhi::RenderTextureDimension::TEXTURE_1D : rhi::RenderTextureDimension::TEXTURE_2D;

    // Sides in 64 bits: a width near 2^32 must not round up to 0.
    const std::uint64_t block = layout.blockSide;
    // Block formats need whole blocks, so a BC1 width of 9 becomes 12. The size limit is tested on
    // the rounded sides, which is also why they fit 32 bits afterwards.
    const std::uint64_t width = alignUp(header.width, block);
    const std::uint64_t height = alignUp(header.height, block);
    if (header.width == 0 || header.height == 0 || width > maxSide || height > maxSide) {
        outcome.error = "DDS side is 0 or larger than the largest texture";
        return outcome;
    }
    layout.width = std::uint32_t(width);
    layout.height = std::uint32_t(height);
    // The rounded sides count here: a 5 by 5 BC1 image becomes 8 by 8 and may have 4 levels,
    // though its own sides give 3. The second limit bounds the index into layout.levels.
    if (header.mipCount > fullChainLength(layout.width, layout.height) || header.mipCount > MaxLevels) {
        outcome.error = "DDS has more levels than its sides allow";
        return outcome;
    }
    layout.mipLevels = header.mipCount;

    // Every level starts on 512 bytes and rows lie a pitch apart that is a
    // multiple of 256; both are also whole texels, as the copy reads them, so
    // the 12-byte formats get 1,536-byte levels and pitches of 264 and so on.
    const std::uint64_t levelAlignment = std::lcm<std::uint64_t>(512, layout.formatSize);
    // Two cursors advance through the loop: running in the padded upload buffer and source in the
    // tightly packed file. For 100 by 50 texels of 4 bytes, level 0 has 400-byte rows at a pitch
    // of 512 and ends at 25,600; level 1 starts there with a pitch of 256 and ends at 32,000, so
    // level 2 starts at 32,256.
    std::uint64_t running = 0;
    std::uint64_t source = header.headerSize;
    for (std::uint32_t i = 0; i < layout.mipLevels; i++) {
        Level& level = layout.levels[i];
        level.width = std::max<std::uint32_t>(layout.width >> i, 1);
        level.height = std::max<std::uint32_t>(layout.height >> i, 1);
        const std::uint64_t rowBytes = ceilDiv(level.width, block) * layout.formatSize;
        const std::uint64_t rowElements = ceilDiv(alignUp(rowBytes, 256), layout.formatSize);
        const std::uint64_t rowPitch = rowElements * layout.formatSize;
        level.rowBytes = std::uint32_t(rowBytes);
        level.rowPitch = std::uint32_t(rowPitch);
        level.rows = std::uint32_t(ceilDiv(level.height, block));
        // The pitch again, in texels rather than bytes; for block formats each element spans a
        // whole block.
        level.rowWidth = std::uint32_t(rowElements * block);
        level.offset = alignUp(running, levelAlignment);
        running = level.offset + std::uint64_t(level.rows) * rowPitch;

        // The file's own level, from its unrounded sides.
        const std::uint32_t sourceWidth = std::max<std::uint32_t>(header.width >> i, 1);
        // Halving the rounded and unrounded sides can give different block counts. A BC1 side of 9
        // is 12 on the GPU, so level 1 is 6 there (two blocks) but 4 in the file (one block).
        const std::uint32_t sourceHeight = std::max<std::uint32_t>(header.height >> i, 1);
        level.sourceRowBytes = std::uint32_t(ceilDiv(sourceWidth, block) * layout.formatSize);
        level.sourceRows = std::uint32_t(ceilDiv(sourceHeight, block));
        level.sourceOffset = source;
        source += std::uint64_t(level.sourceRows) * level.sourceRowBytes;
    }
    if (running > MaxImageBytes) {
        outcome.error = "DDS upload is larger than 2 GiB - 1";
        return outcome;
    }
    // This check is what allows fillUpload to read without bounds checks of its own. Bytes after
    // the last level are accepted and ignored.
    if (source > byteCount) {
        outcome.error = "DDS file is shorter than its levels";
        return outcome;
    }
    layout.uploadSize = running;
    return outcome;
}

// Writes the destination from front to back, covering every byte up to uploadSize, gaps included,
// so no old buffer contents reach the GPU. The destination needs uploadSize bytes, and bytes must
// be the file the layout was planned from.
void fillUpload(const Layout& layout, const std::uint8_t* bytes, std::uint8_t* destination) {
    std::uint64_t written = 0;
    for (std::uint32_t i = 0; i < layout.mipLevels; i++) {
        const Level& level = layout.levels[i];
        // Zeros the alignment gap between the end of the previous level and this one; for the
        // first level it is empty.
        std::memset(destination + written, 0, level.offset - written);
        std::uint8_t* out = destination + level.offset;
        const std::uint8_t* in = bytes + level.sourceOffset;
        const std::uint32_t copyRows = std::min(level.rows, level.sourceRows);
        const std::uint32_t copyBytes = std::min(level.rowBytes, level.sourceRowBytes);
        // Both sizes must equal the pitch, because a single copy needs the same row distance in
        // file and buffer. 64 texels of 4 bytes qualify with 256-byte rows.
        if (copyBytes == level.rowPitch && level.sourceRowBytes == level.rowPitch) {
            // Rows already at the pitch: one piece.
            std::memcpy(out, in, std::uint64_t(copyRows) * level.rowPitch);
        } else {
            // File rows are packed and buffer rows lie a pitch apart, so each side steps by its
            // own distance. In the BC1 example of width 9, level 1 copies 8 bytes per row and
            // zeros the other 248.
            for (std::uint32_t row = 0; row < copyRows; row++) {
                std::memcpy(out + std::uint64_t(row) * level.rowPitch, in + std::uint64_t(row) * level.sourceRowBytes, copyBytes);
                std::memset(out + std::uint64_t(row) * level.rowPitch + copyBytes, 0, level.rowPitch - copyBytes);
            }
        }
        // Block rows that exist only because the height was rounded up have no data in the file
        // and become zeros.
        std::memset(out + std::uint64_t(copyRows) * level.rowPitch, 0, std::uint64_t(level.rows - copyRows) * level.rowPitch);
        written = level.offset + std::uint64_t(level.rows) * level.rowPitch;
    }
}

}  // namespace Prism::dds
