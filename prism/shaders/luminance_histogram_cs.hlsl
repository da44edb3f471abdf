// Counts the pixels of an HDR image into the 256 luminance bins of
// LuminanceHistogram (see shared/image_filters.hlsli); each group counts its
// 8 x 8 pixels in shared memory first and adds its non-zero bins once.
#include "shared/image_filters.hlsli"

struct LuminanceHistogramCB {
    uint inputWidth;
    uint inputHeight;
    float minLuminance;
    float oneOverLuminanceRange;
};

[[vk::push_constant]] ConstantBuffer<LuminanceHistogramCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> HDRTexture;
[[vk::binding(2, 0)]] RWByteAddressBuffer LuminanceHistogram;

groupshared uint groupBins[HISTOGRAM_BIN_COUNT];

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID, uint groupIndex : SV_GroupIndex) {
    [unroll] for (uint k = 0; k < 4; k++) {
        groupBins[groupIndex * 4 + k] = 0;
    }
    GroupMemoryBarrierWithGroupSync();
    if (id.x < gConstants.inputWidth && id.y < gConstants.inputHeight) {
        const float luminance = luminanceOf(HDRTexture.Load(int3(id.xy, 0)).rgb);
        uint previous;
        InterlockedAdd(groupBins[luminanceBin(luminance, gConstants.minLuminance, gConstants.oneOverLuminanceRange)], 1, previous);
    }
    GroupMemoryBarrierWithGroupSync();
    [unroll] for (uint b = 0; b < 4; b++) {
        const uint bin = groupIndex * 4 + b;
        const uint count = groupBins[bin];
        if (count != 0) {
            LuminanceHistogram.InterlockedAdd(bin * 4, count);
        }
    }
}
