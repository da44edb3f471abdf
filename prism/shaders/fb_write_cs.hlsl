// Encodes a render target into native framebuffer pixels: colour (FbWriteColorCS)
// in the given format and size with the given dither, or depth (DEPTH) into the
// console's 16-bit depth words, from a single-sample or (MULTISAMPLING)
// multisampled depth target. Rows offset.y to offset.y + resolution.y - 1 are
// written at their place in the native image.
//
// The target may be larger than the native image (a scaled render target):
// native pixel (x, y) reads the target pixel under its centre, the scale being
// the target's width over the native width on both axes.
#include "shared/framebuffer_common.hlsli"

[[vk::push_constant]] ConstantBuffer<FbCommonCB> gConstants;
[[vk::binding(1, 0)]] RWBuffer<uint> gOutput;
#if defined(DEPTH) && defined(MULTISAMPLING)
[[vk::binding(0, 1)]] Texture2DMS<float> gInput;
#elif defined(DEPTH)
[[vk::binding(0, 1)]] Texture2D<float> gInput;
#else
[[vk::binding(0, 1)]] Texture2D<float4> gInput;
#endif

int2 targetPixel(uint2 p, uint width) {
    uint targetWidth, targetHeight;
#if defined(DEPTH) && defined(MULTISAMPLING)
    uint samples;
    gInput.GetDimensions(targetWidth, targetHeight, samples);
#else
    gInput.GetDimensions(targetWidth, targetHeight);
#endif
    const float scale = float(targetWidth) / float(max(width, 1u));
    const float2 centre = (float2(p) + 0.5) * scale;
    return int2(min(uint2(centre), uint2(targetWidth, targetHeight) - 1u));
}

uint encodePixel(uint2 p, uint width) {
    const int2 t = targetPixel(p, width);
#if defined(DEPTH) && defined(MULTISAMPLING)
    return encodeDepth16(gInput.Load(t, 0));
#elif defined(DEPTH)
    return encodeDepth16(gInput.Load(int3(t, 0)));
#else
    const uint dither = ditherValue(gConstants.ditherPattern, gConstants.ditherRandomSeed, p);
    return encodeNativeColor(gConstants.fmt, gConstants.siz, gInput.Load(int3(t, 0)), dither);
#endif
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.resolution.x || id.y >= gConstants.resolution.y) {
        return;
    }
    const uint width = gConstants.offset.x + gConstants.resolution.x;
    const uint siz = gConstants.siz;
    const uint2 p = gConstants.offset + id.xy;
    if (siz == 0u) {
        // Two 4-bit pixels share a byte: the thread of the even pixel writes both.
        if ((p.x & 1u) != 0u || nativeByteInRow(p.x, siz) >= nativeRowBytes(width, siz)) {
            return;
        }
        const uint high = encodePixel(p, width) & 0xFu;
        const uint low = encodePixel(p + uint2(1, 0), width) & 0xFu;
        gOutput[int(nativeElementIndex(nativePixelAddress(p, width, siz), siz))] = (high << 4) | low;
        return;
    }
    gOutput[int(nativeElementIndex(nativePixelAddress(p, width, siz), siz))] = encodePixel(p, width);
}
