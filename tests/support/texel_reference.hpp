// CPU reference of the console's texel formats and palette (TLUT) decoding, as
// the renderer's texture-memory decode pass must produce them: the colour of
// one texel value of each format and size, and the whole decode of a tile from
// the 4 KiB of texture memory (TMEM) with its addressing rules.
#pragma once

#include <array>
#include <cstdint>

namespace test_support {

// An 8-bit RGBA colour, channels in memory order.
struct Rgba8 {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;
    bool operator==(const Rgba8 &other) const = default;
};

namespace texel {

// Texel format codes (fmt) and size codes (siz).
constexpr uint32_t RGBA = 0;
constexpr uint32_t YUV = 1;
constexpr uint32_t CI = 2;
constexpr uint32_t IA = 3;
constexpr uint32_t I = 4;

// Palette modes.
constexpr uint32_t TlutNone = 0;
constexpr uint32_t TlutRgba16 = 0x8000;
constexpr uint32_t TlutIa16 = 0xC000;

constexpr uint8_t widen5(uint32_t c) { return uint8_t(((c & 31) << 3) | ((c & 31) >> 2)); }
constexpr uint8_t widen4(uint32_t k) { return uint8_t(((k & 15) << 4) | (k & 15)); }

// RGBA5551: red bits 15-11, green 10-6, blue 5-1, alpha bit 0.
constexpr Rgba8 rgba5551(uint32_t v) {
    return {widen5(v >> 11), widen5(v >> 6), widen5(v >> 1), uint8_t((v & 1) ? 255 : 0)};
}

// 16-bit IA: intensity in the high byte, alpha in the low byte.
constexpr Rgba8 ia16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v >> 8), uint8_t(v >> 8), uint8_t(v)}; }

// 8-bit IA: intensity in the high nibble, alpha in the low nibble.
constexpr Rgba8 ia8(uint32_t v) { return {widen4(v >> 4), widen4(v >> 4), widen4(v >> 4), widen4(v)}; }

// 4-bit IA: three bits of intensity, one of alpha.
constexpr Rgba8 ia4(uint32_t n) {
    const uint32_t t = n & 0xE;
    const uint8_t intensity = uint8_t((t << 4) | (t << 1) | (t >> 2));
    return {intensity, intensity, intensity, uint8_t((n & 1) ? 255 : 0)};
}

constexpr Rgba8 grey(uint32_t g) { return {uint8_t(g), uint8_t(g), uint8_t(g), uint8_t(g)}; }

// A palette entry (big-endian 16-bit value) in a palette mode; other modes give
// transparent black.
constexpr Rgba8 paletteEntry(uint32_t tlut, uint32_t v) {
    if (tlut == TlutRgba16) {
        return rgba5551(v);
    }
    if (tlut == TlutIa16) {
        return ia16(v);
    }
    return {};
}

// The push constants of one decode.
struct DecodeParams {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fmt = 0;
    uint32_t siz = 0;
    uint32_t address = 0;
    uint32_t stride = 0;
    uint32_t tlut = 0;
    uint32_t palette = 0;
};

using Tmem = std::array<uint8_t, 4096>;

// Byte index of the texel byte at offset p: odd rows swap the two 32-bit words
// of each 64-bit TMEM word. With stride 0 every row starts at 0 (all rows read
// the same bytes), and odd rows still swap.
inline uint32_t tmemIndex(const DecodeParams &d, uint32_t y, uint32_t p, uint32_t halfBase, uint32_t mask) {
    uint32_t a = d.address + p;
    if ((y % 2) == 1) {
        const uint32_t r = d.stride != 0 ? (p / d.stride) * d.stride : 0;
        const uint32_t q = (p - r) / 4;
        a = d.address + r + (q ^ 1) * 4 + (p & 3);
    }
    return ((a & mask) | halfBase) & 0xFFF;
}

// The colour the decode pass writes at texel (x, y).
inline Rgba8 decodeTexel(const Tmem &tmem, const DecodeParams &d, uint32_t x, uint32_t y) {
    const bool rgba32 = d.fmt == RGBA && d.siz == 3;
    const uint32_t s = rgba32 ? 2 : d.siz;
    const uint32_t mask = (rgba32 || d.tlut != 0) ? 0x7FF : 0xFFF;
    const uint32_t o = y * d.stride + ((x << s) >> 1);
    const uint32_t b0 = tmem[tmemIndex(d, y, o, 0, mask)];
    const uint32_t b1 = tmem[tmemIndex(d, y, o + 1, 0, mask)];
    const uint32_t n = (x % 2 == 0) ? (b0 >> 4) : (b0 & 0xF);
    if (d.tlut != 0) {
        const uint32_t e = (d.siz == 0) ? 0x800 + d.palette * 128 + n * 8 : 0x800 + b0 * 8;
        const uint32_t v = (uint32_t(tmem[e & 0xFFF]) << 8) | tmem[(e + 1) & 0xFFF];
        return paletteEntry(d.tlut, v);
    }
    uint32_t b2, b3;
    if (rgba32) {
        b2 = tmem[tmemIndex(d, y, o, 0x800, mask)];
        b3 = tmem[tmemIndex(d, y, o + 1, 0x800, mask)];
    } else {
        b2 = tmem[tmemIndex(d, y, o + 2, 0, mask)];
        b3 = tmem[tmemIndex(d, y, o + 3, 0, mask)];
    }
    switch (d.siz) {
    case 3:
        if (d.fmt == RGBA) {
            return {uint8_t(b0), uint8_t(b1), uint8_t(b2), uint8_t(b3)};
        }
        if (d.fmt == CI || d.fmt == IA || d.fmt == I) {
            return (x % 2 == 1) ? Rgba8{uint8_t(b0), uint8_t(b1), uint8_t(b0), uint8_t(b1)}
                                : Rgba8{uint8_t(b2), uint8_t(b3), uint8_t(b2), uint8_t(b3)};
        }
        return {};
    case 2: {
        const uint32_t v = (b0 << 8) | b1;
        if (d.fmt == RGBA) {
            return rgba5551(v);
        }
        if (d.fmt == IA) {
            return {uint8_t(b0), uint8_t(b0), uint8_t(b0), uint8_t(b1)};
        }
        if (d.fmt == CI || d.fmt == I) {
            return {uint8_t(b0), uint8_t(b1), uint8_t(b0), uint8_t(b1)};
        }
        return {};
    }
    case 1:
        if (d.fmt == IA) {
            return ia8(b0);
        }
        if (d.fmt == RGBA || d.fmt == CI || d.fmt == I) {
            return grey(b0);
        }
        return {};
    case 0:
        if (d.fmt == CI) {
            return grey((d.palette << 4) | n);
        }
        if (d.fmt == IA) {
            return ia4(n);
        }
        if (d.fmt == RGBA || d.fmt == I) {
            return grey(widen4(n));
        }
        return {};
    default:
        return {};
    }
}

} // namespace texel
} // namespace test_support
