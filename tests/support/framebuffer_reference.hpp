// CPU reference of the console's framebuffer pixel formats as the renderer's
// framebuffer passes use them: where each pixel of a native image lies (and
// how the image lies in a GPU buffer, every 32-bit word byte-reversed), the
// colour or depth of each pixel value, the value of a colour or depth written
// back, and reinterpretation of a row at another pixel size. Colour formats
// decode through the texel reference; this adds what framebuffers alone have.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "support/texel_reference.hpp"

namespace test_support {
namespace framebuffer {

// The depth image's format code.
constexpr uint32_t Depth = 5;

// Bytes of one row of `width` pixels of size code siz (4-bit rows drop an odd
// last pixel).
constexpr uint32_t rowBytes(uint32_t width, uint32_t siz) { return (width << siz) >> 1; }

// A big-endian native image (as in guest memory), pixels read and written by
// position.
struct NativeImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t siz = 0;
    std::vector<uint8_t> bytes;

    NativeImage(uint32_t width, uint32_t height, uint32_t siz)
        : width(width), height(height), siz(siz), bytes((size_t(rowBytes(width, siz)) * height + 3) & ~size_t(3)) {}

    uint32_t address(uint32_t x, uint32_t y) const { return y * rowBytes(width, siz) + ((x << siz) >> 1); }

    // The last pixel of an odd-width 4-bit row has no byte: it reads as 0 and
    // writes nowhere.
    bool exists(uint32_t x) const { return ((x << siz) >> 1) < rowBytes(width, siz); }

    uint32_t get(uint32_t x, uint32_t y) const {
        if (!exists(x)) {
            return 0;
        }
        const uint32_t a = address(x, y);
        switch (siz) {
        case 0: return (x % 2 == 0) ? (bytes[a] >> 4) : (bytes[a] & 0xF);
        case 1: return bytes[a];
        case 2: return (uint32_t(bytes[a]) << 8) | bytes[a + 1];
        default: return (uint32_t(bytes[a]) << 24) | (uint32_t(bytes[a + 1]) << 16) | (uint32_t(bytes[a + 2]) << 8) | bytes[a + 3];
        }
    }

    void set(uint32_t x, uint32_t y, uint32_t v) {
        if (!exists(x)) {
            return;
        }
        const uint32_t a = address(x, y);
        switch (siz) {
        case 0:
            bytes[a] = (x % 2 == 0) ? uint8_t((bytes[a] & 0x0F) | ((v & 0xF) << 4)) : uint8_t((bytes[a] & 0xF0) | (v & 0xF));
            break;
        case 1: bytes[a] = uint8_t(v); break;
        case 2:
            bytes[a] = uint8_t(v >> 8);
            bytes[a + 1] = uint8_t(v);
            break;
        default:
            bytes[a] = uint8_t(v >> 24);
            bytes[a + 1] = uint8_t(v >> 16);
            bytes[a + 2] = uint8_t(v >> 8);
            bytes[a + 3] = uint8_t(v);
            break;
        }
    }
};

// The bytes as the GPU's native buffers hold them: every 32-bit word
// byte-reversed (the same operation turns them back).
inline std::vector<uint8_t> reverseWords(const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i + 4 <= out.size(); i += 4) {
        std::reverse(out.begin() + long(i), out.begin() + long(i) + 4);
    }
    return out;
}

// The colour of a framebuffer pixel value of format fmt and size siz: 32-bit
// pixels are RGBA8888 (red in the high byte); smaller ones decode as texels of
// that format and size, colour-indexed values as intensities.
inline Rgba8 decodeColor(uint32_t fmt, uint32_t siz, uint32_t v) {
    using namespace texel;
    switch (siz) {
    case 3: return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    case 2:
        if (fmt == RGBA) return rgba5551(v);
        if (fmt == IA) return ia16(v);
        if (fmt == CI || fmt == I) return {uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 8), uint8_t(v)};
        return {};
    case 1:
        if (fmt == IA) return ia8(v);
        if (fmt == RGBA || fmt == CI || fmt == I) return grey(v & 0xFF);
        return {};
    case 0:
        if (fmt == IA) return ia4(v);
        if (fmt == RGBA || fmt == CI || fmt == I) return grey(widen4(v));
        return {};
    default: return {};
    }
}

// The value written for an 8-bit colour with dithering off (for 16-bit RGBA the
// top five bits of each channel and alpha from its top bit).
inline uint32_t encodeColor(uint32_t fmt, uint32_t siz, Rgba8 c) {
    using namespace texel;
    switch (siz) {
    case 3: return (uint32_t(c.r) << 24) | (uint32_t(c.g) << 16) | (uint32_t(c.b) << 8) | c.a;
    case 2:
        if (fmt == RGBA) return (uint32_t(c.r >> 3) << 11) | (uint32_t(c.g >> 3) << 6) | (uint32_t(c.b >> 3) << 1) | (c.a >> 7);
        if (fmt == IA) return (uint32_t(c.r) << 8) | c.a;
        return (uint32_t(c.r) << 8) | c.g;
    case 1:
        if (fmt == IA) return (c.r & 0xF0) | (c.a >> 4);
        return c.r;
    default:
        if (fmt == IA) return (uint32_t(c.r >> 5) << 1) | (c.a >> 7);
        return c.r >> 4;
    }
}

// The console's 16-bit depth word: 3-bit exponent, 11-bit mantissa, 2-bit dz.
// The exponent counts the leading one bits of an 18-bit depth, the mantissa is
// the 11 bits after them (after the seventh, the lowest 11 bits).
inline uint32_t depthWordTo18(uint32_t word) {
    const uint32_t e = (word >> 13) & 7;
    const uint32_t m = (word >> 2) & 0x7FF;
    const uint32_t leading = 0x3FFFF & ~(0x3FFFF >> e);  // e leading ones
    const uint32_t shift = e < 6 ? 6 - e : 0;
    const uint32_t z = (e == 7) ? (0x3F800 | m) : (leading | (m << shift));
    return z;
}

inline double decodeDepth(uint32_t word) { return depthWordTo18(word) / 262143.0; }

inline uint32_t encodeDepth(double depth) {
    const uint32_t z = uint32_t(std::lround(std::clamp(depth, 0.0, 1.0) * 262143.0));
    uint32_t e = 0;
    while (e < 7 && (z & (0x20000u >> e)) != 0) {
        e++;
    }
    const uint32_t shift = e < 6 ? 6 - e : 0;
    const uint32_t m = (z >> shift) & 0x7FF;
    return (e << 13) | (m << 2);
}

// Bits per pixel of a size code.
constexpr uint32_t bits(uint32_t siz) { return 4u << siz; }

// A row of pixel values at size srcSiz read again at size dstSiz: the bits of
// the row, high bits of each value first, regrouped.
inline std::vector<uint32_t> reinterpretRow(const std::vector<uint32_t> &row, uint32_t srcSiz, uint32_t dstSiz) {
    std::vector<bool> stream;
    for (uint32_t v : row) {
        for (int b = int(bits(srcSiz)) - 1; b >= 0; b--) {
            stream.push_back(((uint64_t(v) >> b) & 1) != 0);
        }
    }
    std::vector<uint32_t> out;
    for (size_t i = 0; i + bits(dstSiz) <= stream.size(); i += bits(dstSiz)) {
        uint32_t v = 0;
        for (uint32_t b = 0; b < bits(dstSiz); b++) {
            v = (v << 1) | (stream[i + b] ? 1 : 0);
        }
        out.push_back(v);
    }
    return out;
}

} // namespace framebuffer
} // namespace test_support
