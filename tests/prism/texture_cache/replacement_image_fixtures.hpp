// Pack images written by the tests from the file formats' definitions: DDS
// files (basic header with a four-character code or bit masks, or the
// extended header with a DXGI value), low-mip cache records, and a BC1 block
// decoder to check what the GPU samples.
#pragma once

#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace replacement_fixtures {

inline void put32(std::vector<uint8_t> &out, size_t offset, uint32_t value) {
    if (out.size() < offset + 4) out.resize(offset + 4);
    for (int i = 0; i < 4; i++) out[offset + i] = uint8_t(value >> (8 * i));
}

inline uint32_t fourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

struct DDSSpec {
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t depth = 0;
    uint32_t mipCount = 1;
    uint32_t headerFlags = 0x1007;  // CAPS, HEIGHT, WIDTH, PIXELFORMAT
    // Basic header: four-character code, or bit masks when pixelFlags has no
    // four-character flag.
    uint32_t pixelFlags = 0x4;
    uint32_t fourCC = 0;
    uint32_t bitCount = 0;
    uint32_t masks[4] = {};
    uint32_t caps2 = 0;
    // Extended header (fourCC "DX10").
    uint32_t dxgiFormat = 0;
    uint32_t resourceDimension = 3;
    uint32_t miscFlags = 0;
    uint32_t arraySize = 1;
    uint32_t headerSize = 124;
    uint32_t pixelFormatSize = 32;
};

// The header bytes ("DDS " included), 128 or 148 long.
inline std::vector<uint8_t> ddsHeader(const DDSSpec &s) {
    std::vector<uint8_t> out(128, 0);
    std::memcpy(out.data(), "DDS ", 4);
    put32(out, 4, s.headerSize);
    put32(out, 8, s.headerFlags | (s.depth != 0 ? 0x800000 : 0) | (s.mipCount != 1 ? 0x20000 : 0));
    put32(out, 12, s.height);
    put32(out, 16, s.width);
    put32(out, 24, s.depth);
    put32(out, 28, s.mipCount);
    put32(out, 76, s.pixelFormatSize);
    put32(out, 80, s.pixelFlags);
    put32(out, 84, s.fourCC);
    put32(out, 88, s.bitCount);
    for (int i = 0; i < 4; i++) put32(out, 92 + 4 * i, s.masks[i]);
    put32(out, 108, 0x1000 | (s.mipCount != 1 ? 0x400008 : 0));
    put32(out, 112, s.caps2);
    if ((s.pixelFlags & 0x4) && s.fourCC == fourCC("DX10")) {
        put32(out, 128, s.dxgiFormat);
        put32(out, 132, s.resourceDimension);
        put32(out, 136, s.miscFlags);
        put32(out, 140, s.arraySize);
        put32(out, 144, 0);
    }
    return out;
}

inline DDSSpec dx10(uint32_t dxgiFormat, uint32_t width, uint32_t height, uint32_t mipCount) {
    DDSSpec s;
    s.fourCC = fourCC("DX10");
    s.dxgiFormat = dxgiFormat;
    s.width = width;
    s.height = height;
    s.mipCount = mipCount;
    return s;
}

// Bytes of each level of a file of the given size: blocks of blockSide
// texels of blockBytes each, from the file's own sides.
inline std::vector<size_t> ddsLevelSizes(uint32_t width, uint32_t height, uint32_t levels, uint32_t blockSide, uint32_t blockBytes) {
    std::vector<size_t> sizes;
    for (uint32_t i = 0; i < levels; i++) {
        const uint32_t w = std::max(i < 32 ? width >> i : 0, 1u);
        const uint32_t h = std::max(i < 32 ? height >> i : 0, 1u);
        sizes.push_back(size_t((uint64_t(w) + blockSide - 1) / blockSide) * ((uint64_t(h) + blockSide - 1) / blockSide) * blockBytes);
    }
    return sizes;
}

// Deterministic pseudo-random bytes.
inline std::vector<uint8_t> noise(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    uint32_t state = seed * 2654435761u + 12345;
    for (uint8_t &b : out) {
        state = state * 1664525u + 1013904223u;
        b = uint8_t(state >> 24);
    }
    return out;
}

// A PNG of the given pixels (1 to 4 channels of 8 bits), by stb's writer.
inline std::vector<uint8_t> pngFromPixels(const std::vector<uint8_t> &pixels, int width, int height, int channels) {
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void *context, void *data, int size) {
            auto *bytes = static_cast<std::vector<uint8_t> *>(context);
            bytes->insert(bytes->end(), static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
        },
        &out, width, height, channels, pixels.data(), width * channels);
    return out;
}

// A BC1 block whose texels use only the two end colours and, when the first
// is not above the second, the transparent black of index 3: colours every
// decoder gives alike.
inline std::array<uint8_t, 8> exactBC1Block(uint32_t seed) {
    const std::vector<uint8_t> r = noise(8, seed);
    const uint16_t c0 = uint16_t(r[0] | r[1] << 8);
    const uint16_t c1 = uint16_t(r[2] | r[3] << 8);
    const bool threeColour = c0 <= c1;
    std::array<uint8_t, 8> block{};
    block[0] = uint8_t(c0);
    block[1] = uint8_t(c0 >> 8);
    block[2] = uint8_t(c1);
    block[3] = uint8_t(c1 >> 8);
    uint32_t indices = 0;
    for (int t = 0; t < 16; t++) {
        uint32_t index = (r[4 + t / 4] >> (2 * (t % 4))) & 1;
        if (threeColour && (r[4 + t / 4] >> (2 * (t % 4) + 1) & 1) && t % 3 == 0) index = 3;
        indices |= index << (2 * t);
    }
    std::memcpy(block.data() + 4, &indices, 4);
    return block;
}

inline std::vector<uint8_t> exactBC1Level(size_t blocks, uint32_t seed) {
    std::vector<uint8_t> out;
    for (size_t b = 0; b < blocks; b++) {
        const auto block = exactBC1Block(uint32_t(seed * 7919 + b));
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// RGBA8 texels of one BC1 block (row-major, 16 words, as the texel-copy
// shader packs them: r in the low byte). Interpolated colours round to
// nearest.
inline std::array<uint32_t, 16> decodeBC1Block(const uint8_t *block) {
    const uint16_t c0 = uint16_t(block[0] | block[1] << 8);
    const uint16_t c1 = uint16_t(block[2] | block[3] << 8);
    auto expand = [](uint16_t c, int channel) -> int {
        if (channel == 0) return (((c >> 11) & 31) << 3) | (((c >> 11) & 31) >> 2);
        if (channel == 1) return (((c >> 5) & 63) << 2) | (((c >> 5) & 63) >> 4);
        return ((c & 31) << 3) | ((c & 31) >> 2);
    };
    uint32_t palette[4];
    for (int i = 0; i < 4; i++) {
        int rgb[3];
        uint32_t a = 255;
        for (int ch = 0; ch < 3; ch++) {
            const int e0 = expand(c0, ch);
            const int e1 = expand(c1, ch);
            if (i == 0) rgb[ch] = e0;
            else if (i == 1) rgb[ch] = e1;
            else if (c0 > c1) rgb[ch] = i == 2 ? (2 * e0 + e1 + 1) / 3 : (e0 + 2 * e1 + 1) / 3;
            else if (i == 2) rgb[ch] = (e0 + e1 + 1) / 2;
            else rgb[ch] = 0;
        }
        if (c0 <= c1 && i == 3) a = 0;
        palette[i] = uint32_t(rgb[0]) | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]) << 16 | a << 24;
    }
    uint32_t indices;
    std::memcpy(&indices, block + 4, 4);
    std::array<uint32_t, 16> texels;
    for (int t = 0; t < 16; t++) texels[t] = palette[(indices >> (2 * t)) & 3];
    return texels;
}

// RGBA8 words of a BC1 level of blocksWide x blocksHigh blocks, cut to
// width x height texels.
inline std::vector<uint32_t> decodeBC1(const uint8_t *data, uint32_t blocksWide, uint32_t blocksHigh, uint32_t width, uint32_t height) {
    std::vector<uint32_t> texels(size_t(width) * height);
    for (uint32_t by = 0; by < blocksHigh; by++) {
        for (uint32_t bx = 0; bx < blocksWide; bx++) {
            const auto block = decodeBC1Block(data + (size_t(by) * blocksWide + bx) * 8);
            for (uint32_t t = 0; t < 16; t++) {
                const uint32_t x = bx * 4 + t % 4;
                const uint32_t y = by * 4 + t / 4;
                if (x < width && y < height) texels[size_t(y) * width + x] = block[t];
            }
        }
    }
    return texels;
}

// One low-mip cache record: header, sizes, pitches, path, then each level at
// the next multiple of 512 from the file's start (the file so far is out).
struct LowMipSpec {
    const char *magic = "LOMC";
    uint32_t version = 3;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t dxgiFormat = 71;
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> pitches;
    std::string path;
    // Level data; a level shorter than its size is padded with zeros.
    std::vector<std::vector<uint8_t>> levels;
};

inline void appendLowMipRecord(std::vector<uint8_t> &out, const LowMipSpec &s) {
    const size_t start = out.size();
    out.resize(start + 28);
    std::memcpy(out.data() + start, s.magic, 4);
    put32(out, start + 4, s.version);
    put32(out, start + 8, s.width);
    put32(out, start + 12, s.height);
    put32(out, start + 16, s.dxgiFormat);
    put32(out, start + 20, uint32_t(s.sizes.size()));
    put32(out, start + 24, uint32_t(s.path.size()));
    for (uint32_t v : s.sizes) put32(out, out.size(), v);
    for (uint32_t v : s.pitches) put32(out, out.size(), v);
    out.insert(out.end(), s.path.begin(), s.path.end());
    for (size_t i = 0; i < s.sizes.size(); i++) {
        out.resize((out.size() + 511) / 512 * 512, 0xEE);
        std::vector<uint8_t> level = i < s.levels.size() ? s.levels[i] : std::vector<uint8_t>();
        level.resize(s.sizes[i], 0);
        out.insert(out.end(), level.begin(), level.end());
    }
}

} // namespace replacement_fixtures
