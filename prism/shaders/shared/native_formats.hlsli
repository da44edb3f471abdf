// The console's pixel and texel formats, written once for every program that
// converts between native words and colours or depth: texture-memory decoding,
// framebuffer reads and writes, reinterpretation and the render-target copies.
//
// Codes: fmt 0 RGBA, 1 YUV, 2 CI, 3 IA, 4 I, and 5 for the 16-bit depth image;
// siz 0, 1, 2, 3 for 4, 8, 16 and 32 bits per pixel.
//
// Native buffers hold the guest image with every 32-bit word in host
// (little-endian) order. Their typed views have one element per byte (siz 0
// and 1), per 16 bits (siz 2) or per 32 bits (siz 3).
#ifndef NATIVE_FORMATS_HLSLI
#define NATIVE_FORMATS_HLSLI

#define NATIVE_FMT_RGBA 0
#define NATIVE_FMT_YUV 1
#define NATIVE_FMT_CI 2
#define NATIVE_FMT_IA 3
#define NATIVE_FMT_I 4
#define NATIVE_FMT_DEPTH 5

#define DITHER_MAGIC_SQUARE 0
#define DITHER_BAYER 1
#define DITHER_NOISE 2
#define DITHER_NONE 3

#define TLUT_RGBA16 0x8000
#define TLUT_IA16 0xC000

// Bits per pixel of a size code.
uint nativeBits(uint siz) { return 4u << siz; }

// Byte of a pixel within its row: x / 2, x, 2x or 4x.
uint nativeByteInRow(uint x, uint siz) { return (x << siz) >> 1; }

// Bytes of one row; odd widths of 4-bit images drop their last pixel.
uint nativeRowBytes(uint width, uint siz) { return (width << siz) >> 1; }

// The element of a typed view that holds the pixel whose guest byte address is
// a (aligned to the pixel size), after the per-word byte reversal.
uint nativeElementIndex(uint a, uint siz) {
    if (siz <= 1u) {
        return a ^ 3u;
    }
    if (siz == 2u) {
        return (a ^ 2u) >> 1;
    }
    return a >> 2;
}

// One byte stretched to a colour channel.
float byteToUnit(uint c) { return float(c & 0xFFu) / 255.0; }
float4 bytesToUnit(uint4 c) { return float4(c & 0xFFu) / 255.0; }

// A colour channel to the nearest byte.
uint unitToByte(float c) { return uint(round(saturate(c) * 255.0)); }

// Channel widenings of the console.
uint widen5(uint c) { return ((c & 31u) << 3) | ((c & 31u) >> 2); }
uint widen4(uint k) { return ((k & 15u) << 4) | (k & 15u); }
uint widen3(uint t) { return ((t & 7u) << 5) | ((t & 7u) << 2) | ((t & 7u) >> 1); }

// RGBA5551: five bits of red, green and blue, one bit of alpha.
float4 decodeRGBA5551(uint v) {
    return float4(byteToUnit(widen5(v >> 11)), byteToUnit(widen5(v >> 6)), byteToUnit(widen5(v >> 1)), (v & 1u) != 0u ? 1.0 : 0.0);
}

// 16-bit IA: intensity in the high byte, alpha in the low byte.
float4 decodeIA16(uint v) {
    const float i = byteToUnit(v >> 8);
    return float4(i, i, i, byteToUnit(v));
}

// A framebuffer pixel or texel value of the given size and format, outside of
// any palette (colour-indexed values read as intensities). 32-bit values are
// red in the high byte; 4-bit values are in the low nibble. YUV and
// combinations the console does not have are transparent black. Texture memory
// adds its own 32-bit and 4-bit colour-indexed rules (TextureDecodeCS).
float4 decodeNativeColor(uint fmt, uint siz, uint v) {
    if (siz == 3u) {
        return bytesToUnit(uint4(v >> 24, v >> 16, v >> 8, v));
    }
    if (siz == 2u) {
        if (fmt == NATIVE_FMT_RGBA) {
            return decodeRGBA5551(v);
        }
        if (fmt == NATIVE_FMT_IA) {
            return decodeIA16(v);
        }
        if (fmt == NATIVE_FMT_CI || fmt == NATIVE_FMT_I) {
            return bytesToUnit(uint4(v >> 8, v, v >> 8, v));
        }
        return float4(0.0, 0.0, 0.0, 0.0);
    }
    if (siz == 1u) {
        if (fmt == NATIVE_FMT_IA) {
            const float i = byteToUnit(widen4(v >> 4));
            return float4(i, i, i, byteToUnit(widen4(v)));
        }
        if (fmt == NATIVE_FMT_RGBA || fmt == NATIVE_FMT_CI || fmt == NATIVE_FMT_I) {
            return byteToUnit(v).xxxx;
        }
        return float4(0.0, 0.0, 0.0, 0.0);
    }
    if (siz == 0u) {
        if (fmt == NATIVE_FMT_IA) {
            const float i = byteToUnit(widen3((v & 0xEu) >> 1));
            return float4(i, i, i, (v & 1u) != 0u ? 1.0 : 0.0);
        }
        if (fmt == NATIVE_FMT_RGBA || fmt == NATIVE_FMT_CI || fmt == NATIVE_FMT_I) {
            return byteToUnit(widen4(v)).xxxx;
        }
        return float4(0.0, 0.0, 0.0, 0.0);
    }
    return float4(0.0, 0.0, 0.0, 0.0);
}

// A palette entry (a big-endian 16-bit value) in the given palette mode.
float4 decodePaletteEntry(uint tlut, uint v) {
    if (tlut == TLUT_RGBA16) {
        return decodeRGBA5551(v);
    }
    if (tlut == TLUT_IA16) {
        return decodeIA16(v);
    }
    return float4(0.0, 0.0, 0.0, 0.0);
}

// The console's 4 x 4 dither matrices, values 0 to 7 added to an 8-bit channel
// before it is cut to five bits.
static const uint kMagicSquare[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
static const uint kBayer[16] = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};

// Dither value 0 to 7 for the pixel at p: the pattern's matrix, a hash of the
// position and the seed for noise, 0 with dithering off.
uint ditherValue(uint pattern, uint seed, uint2 p) {
    const uint cell = (p.y & 3u) * 4u + (p.x & 3u);
    if (pattern == DITHER_MAGIC_SQUARE) {
        return kMagicSquare[cell];
    }
    if (pattern == DITHER_BAYER) {
        return kBayer[cell];
    }
    if (pattern == DITHER_NOISE) {
        uint h = p.x * 0x9E3779B1u ^ p.y * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        return h & 7u;
    }
    return 0u;
}

// An 8-bit channel plus the dither value, clamped, cut to five bits.
uint encodeChannel5(float c, uint dither) { return min(unitToByte(c) + dither, 255u) >> 3; }

uint encodeRGBA5551(float4 c, uint dither) {
    return (encodeChannel5(c.r, dither) << 11) | (encodeChannel5(c.g, dither) << 6) | (encodeChannel5(c.b, dither) << 1) | (c.a >= 0.5 ? 1u : 0u);
}

// A colour to a native pixel value of the given size and format; the inverse
// of decodeNativeColor for every value it produces. Intensity formats take the
// red channel; the dither value only affects RGBA5551.
uint encodeNativeColor(uint fmt, uint siz, float4 c, uint dither) {
    if (siz == 3u) {
        return (unitToByte(c.r) << 24) | (unitToByte(c.g) << 16) | (unitToByte(c.b) << 8) | unitToByte(c.a);
    }
    if (siz == 2u) {
        if (fmt == NATIVE_FMT_RGBA) {
            return encodeRGBA5551(c, dither);
        }
        if (fmt == NATIVE_FMT_IA) {
            return (unitToByte(c.r) << 8) | unitToByte(c.a);
        }
        return (unitToByte(c.r) << 8) | unitToByte(c.g);
    }
    if (siz == 1u) {
        if (fmt == NATIVE_FMT_IA) {
            return ((unitToByte(c.r) >> 4) << 4) | (unitToByte(c.a) >> 4);
        }
        return unitToByte(c.r);
    }
    if (fmt == NATIVE_FMT_IA) {
        return ((unitToByte(c.r) >> 5) << 1) | (c.a >= 0.5 ? 1u : 0u);
    }
    return unitToByte(c.r) >> 4;
}

// The console's 16-bit depth word: an 18-bit depth compressed to a 3-bit
// exponent and an 11-bit mantissa, then two bits of depth slope (dz).
static const uint kDepthShift[8] = {6, 5, 4, 3, 2, 1, 0, 0};
static const uint kDepthBase[8] = {0x00000, 0x20000, 0x30000, 0x38000, 0x3C000, 0x3E000, 0x3F000, 0x3F800};

#define DEPTH_MAX_18 262143.0

// A depth word to a depth from 0 to 1.
float decodeDepth16(uint v) {
    const uint e = (v >> 13) & 7u;
    const uint m = (v >> 2) & 0x7FFu;
    return float(kDepthBase[e] + (m << kDepthShift[e])) / DEPTH_MAX_18;
}

// A depth from 0 to 1 to a depth word with dz 0: the exponent is the count of
// leading one bits of the 18-bit depth (at most 7).
uint encodeDepth16(float depth) {
    const uint z = min(uint(round(saturate(depth) * DEPTH_MAX_18)), 0x3FFFFu);
    uint e = 7u;
    [unroll] for (uint k = 0u; k < 7u; k++) {
        if (e == 7u && z < kDepthBase[k + 1u]) {
            e = k;
        }
    }
    const uint m = ((z - kDepthBase[e]) >> kDepthShift[e]) & 0x7FFu;
    return (e << 13) | (m << 2);
}

// Depth carried in a colour image: the depth word read as RGBA5551, so that
// the colour written back as a 16-bit RGBA pixel is the depth word. 16-bit
// colour targets (HDR) keep the same rule; their extra precision is not used.
float4 depthToColor(float depth, bool usesHDR) {
    return decodeRGBA5551(encodeDepth16(depth));
}

float colorToDepth(float4 color, bool usesHDR) {
    return decodeDepth16(encodeRGBA5551(color, 0u));
}

#endif
