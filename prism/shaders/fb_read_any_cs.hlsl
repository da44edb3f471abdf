// Decodes native framebuffer pixels into a change image: colour, or depth when
// fmt is 5, plus a mask of the pixels written. FbReadAnyFullCS decodes every
// pixel of the rectangle; FbReadAnyChangesCS (CHANGES) only those whose native
// value differs from the previous contents, counting them.
#include "shared/framebuffer_common.hlsli"

[[vk::push_constant]] ConstantBuffer<FbCommonCB> gConstants;
[[vk::binding(1, 0)]] Buffer<uint> gNewInput;
#ifdef CHANGES
[[vk::binding(2, 0)]] Buffer<uint> gCurInput;
[[vk::binding(3, 0)]] RWStructuredBuffer<uint> gOutputCount;
#endif
[[vk::binding(0, 1)]] RWTexture2D<float4> gOutputChangeColor;
[[vk::binding(1, 1)]] RWTexture2D<float> gOutputChangeDepth;
[[vk::binding(2, 1)]] RWTexture2D<uint> gOutputChangeBoolean;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.resolution.x || id.y >= gConstants.resolution.y) {
        return;
    }
    const uint width = gConstants.offset.x + gConstants.resolution.x;
    const uint2 p = gConstants.offset + id.xy;
    const uint value = readNativePixel(gNewInput, p, width, gConstants.siz);
#ifdef CHANGES
    if (value == readNativePixel(gCurInput, p, width, gConstants.siz)) {
        gOutputChangeBoolean[id.xy] = 0u;
        return;
    }
    InterlockedAdd(gOutputCount[0], 1u);
#endif
    if (gConstants.fmt == NATIVE_FMT_DEPTH) {
        gOutputChangeDepth[id.xy] = decodeDepth16(value);
    } else {
        gOutputChangeColor[id.xy] = decodeNativeColor(gConstants.fmt, gConstants.siz, value);
    }
    gOutputChangeBoolean[id.xy] = 1u;
}
