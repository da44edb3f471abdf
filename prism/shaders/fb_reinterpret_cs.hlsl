// Re-reads a tile copy as if its native pixels had another size and format:
// each source pixel is encoded to its native value (with the source's dither
// at its place in the source target), the bits of the row are regrouped into
// destination pixels, high bits first, and each destination value is decoded
// in the destination format, through the palette when one is given.
//
// sampleScale is the number of source pixels per destination pixel (2, 4 or 8
// when destination pixels are wider, 1/2, 1/4 or 1/8 when they are narrower);
// the pass takes the same grouping from the two sizes.
// tlutFormat is 0 without palette, else the palette mode plus 1, with the
// palette number of a 4-bit tile in the mode's low four bits; the palette
// texture holds the bytes of texture memory, entry n of the palette area (its
// upper half) at byte 2048 + 8n, the 16 entries of 4-bit palette p from entry
// 16p.
#include "shared/native_formats.hlsli"

struct FbReinterpretCB {
    uint2 resolution;
    float sampleScale;
    uint srcSiz;
    uint srcFmt;
    uint dstSiz;
    uint dstFmt;
    uint tlutFormat;
    uint ditherPattern;
    uint ditherRandomSeed;
    uint2 ditherOffset;
    uint usesHDR;
};

[[vk::push_constant]] ConstantBuffer<FbReinterpretCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInputColor;
[[vk::binding(2, 0)]] Texture1D<uint> gInputTLUT;
[[vk::binding(3, 0)]] RWTexture2D<float4> gOutput;

uint sourceValue(uint2 p) {
    uint width, height;
    gInputColor.GetDimensions(width, height);
    const float4 color = gInputColor.Load(int3(min(p, uint2(width, height) - 1u), 0));
    const uint dither = ditherValue(gConstants.ditherPattern, gConstants.ditherRandomSeed, p + gConstants.ditherOffset);
    return encodeNativeColor(gConstants.srcFmt, gConstants.srcSiz, color, dither);
}

uint paletteByte(uint index) {
    uint width;
    gInputTLUT.GetDimensions(width);
    return (index < width) ? (gInputTLUT.Load(int2(int(index), 0)) & 0xFFu) : 0u;
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.resolution.x || id.y >= gConstants.resolution.y) {
        return;
    }
    const uint srcBits = nativeBits(min(gConstants.srcSiz, 3u));
    const uint dstBits = nativeBits(min(gConstants.dstSiz, 3u));
    uint value = 0u;
    if (dstBits >= srcBits) {
        // Several whole source pixels make one destination pixel.
        const uint count = dstBits / srcBits;
        const uint srcMask = (srcBits == 32u) ? 0xFFFFFFFFu : ((1u << srcBits) - 1u);
        for (uint k = 0u; k < count; k++) {
            const uint shift = (count - 1u - k) * srcBits;
            value |= (sourceValue(uint2(id.x * count + k, id.y)) & srcMask) << shift;
        }
    } else {
        // One source pixel splits into several destination pixels.
        const uint count = srcBits / dstBits;
        const uint part = id.x % count;
        const uint shift = (count - 1u - part) * dstBits;
        value = (sourceValue(uint2(id.x / count, id.y)) >> shift) & ((1u << dstBits) - 1u);
    }

    float4 color;
    const uint tlut = gConstants.tlutFormat;
    if (tlut != 0u && gConstants.dstFmt == NATIVE_FMT_CI && gConstants.dstSiz <= 1u) {
        const uint first = (gConstants.dstSiz == 0u) ? ((tlut - 1u) & 0xFu) * 16u : 0u;
        const uint entry = 2048u + (first + value) * 8u;
        color = decodePaletteEntry((tlut - 1u) & 0xC000u, (paletteByte(entry) << 8) | paletteByte(entry + 1u));
    } else {
        color = decodeNativeColor(gConstants.dstFmt, gConstants.dstSiz, value);
    }
    gOutput[id.xy] = color;
}
