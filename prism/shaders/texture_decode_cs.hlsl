// Decodes the raw bytes of texture memory (TMEM, 4 KiB, one byte per texel of
// the one-dimensional input) into an RGBA texture of the upload's size,
// following the tile's format, texel size, address, row stride and palette.
#include "shared/native_formats.hlsli"

struct TextureDecodeCB {
    uint2 Resolution;
    uint fmt;
    uint siz;
    uint address;
    uint stride;
    uint tlut;
    uint palette;
};

[[vk::push_constant]] ConstantBuffer<TextureDecodeCB> gConstants;
[[vk::binding(1, 0)]] Texture1D<uint> TMEM;
[[vk::binding(2, 0)]] RWTexture2D<float4> RGBA32;

uint tmemByte(uint index) { return TMEM.Load(int2(int(index & 0xFFFu), 0)) & 0xFFu; }

// The TMEM byte index of the texel byte at offset p: odd rows swap the two
// 32-bit words of every 64-bit TMEM word. With a stride of 0 every row starts
// at 0, and odd rows still swap.
uint tmemIndex(uint p, uint halfBase, uint y, uint mask) {
    const uint stride = gConstants.stride;
    uint a = gConstants.address + p;
    if ((y & 1u) != 0u) {
        const uint r = (stride != 0u) ? (p / stride) * stride : 0u;
        const uint q = (p - r) >> 2;
        a = gConstants.address + r + ((q ^ 1u) << 2) + (p & 3u);
    }
    return ((a & mask) | halfBase) & 0xFFFu;
}

float4 decodeTexel(uint2 t) {
    const uint fmt = gConstants.fmt;
    const uint siz = gConstants.siz;
    const uint tlut = gConstants.tlut;
    const bool rgba32 = fmt == NATIVE_FMT_RGBA && siz == 3u;
    const uint s = rgba32 ? 2u : siz;
    const uint mask = (rgba32 || tlut != 0u) ? 0x7FFu : 0xFFFu;
    const uint o = t.y * gConstants.stride + ((t.x << s) >> 1);
    const uint b0 = tmemByte(tmemIndex(o, 0u, t.y, mask));
    const uint b1 = tmemByte(tmemIndex(o + 1u, 0u, t.y, mask));
    const uint n = ((t.x & 1u) != 0u) ? (b0 & 0xFu) : (b0 >> 4);
    if (tlut != 0u) {
        const uint e = (siz == 0u) ? (0x800u + gConstants.palette * 128u + n * 8u) : (0x800u + b0 * 8u);
        const uint v = (tmemByte(e) << 8) | tmemByte(e + 1u);
        return decodePaletteEntry(tlut, v);
    }

    uint b2, b3;
    if (rgba32) {
        b2 = tmemByte(tmemIndex(o, 0x800u, t.y, mask));
        b3 = tmemByte(tmemIndex(o + 1u, 0x800u, t.y, mask));
    } else {
        b2 = tmemByte(tmemIndex(o + 2u, 0u, t.y, mask));
        b3 = tmemByte(tmemIndex(o + 3u, 0u, t.y, mask));
    }

    if (siz == 3u) {
        if (fmt == NATIVE_FMT_RGBA) {
            return bytesToUnit(uint4(b0, b1, b2, b3));
        }
        if (fmt == NATIVE_FMT_CI || fmt == NATIVE_FMT_IA || fmt == NATIVE_FMT_I) {
            return ((t.x & 1u) != 0u) ? bytesToUnit(uint4(b0, b1, b0, b1)) : bytesToUnit(uint4(b2, b3, b2, b3));
        }
        return float4(0.0, 0.0, 0.0, 0.0);
    }
    if (siz == 2u) {
        return decodeNativeColor(fmt, siz, (b0 << 8) | b1);
    }
    if (siz == 1u) {
        return decodeNativeColor(fmt, siz, b0);
    }
    if (siz == 0u) {
        if (fmt == NATIVE_FMT_CI) {
            return byteToUnit((gConstants.palette << 4) | n).xxxx;
        }
        return decodeNativeColor(fmt, siz, n);
    }
    return float4(0.0, 0.0, 0.0, 0.0);
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.Resolution.x || id.y >= gConstants.Resolution.y) {
        return;
    }
    RGBA32[id.xy] = decodeTexel(id.xy);
}
