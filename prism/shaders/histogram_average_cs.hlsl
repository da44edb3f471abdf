// Averages the luminance histogram into the 1 x 1 LuminanceOutput: one group
// (dispatch 1 x 1 x 1). The measured luminance is exp2 of the log luminance at
// the count-weighted mean bin of bins 1 to 255 (the dark bin 0 is left out; an
// image with only dark pixels measures the darkest bin). The output moves from
// its previous value towards the measurement by adaptationFactor(timeDelta,
// tau), so a timeDelta of 0 keeps it.
#include "shared/image_filters.hlsli"

struct HistogramAverageCB {
    uint pixelCount;
    float minLuminance;
    float luminanceRange;
    float timeDelta;
    float tau;
};

[[vk::push_constant]] ConstantBuffer<HistogramAverageCB> gConstants;
[[vk::binding(1, 0)]] ByteAddressBuffer LuminanceHistogram;
[[vk::binding(2, 0)]] RWTexture2D<float> LuminanceOutput;

groupshared float weightedSums[64];
groupshared uint darkCount;

[numthreads(8, 8, 1)]
void CSMain(uint groupIndex : SV_GroupIndex) {
    const uint4 counts = LuminanceHistogram.Load4(groupIndex * 16);
    const float firstBin = float(groupIndex * 4);
    weightedSums[groupIndex] = firstBin * counts.x + (firstBin + 1.0) * counts.y + (firstBin + 2.0) * counts.z + (firstBin + 3.0) * counts.w;
    if (groupIndex == 0) {
        darkCount = counts.x;
    }
    GroupMemoryBarrierWithGroupSync();
    [unroll] for (uint stride = 32; stride > 0; stride >>= 1) {
        if (groupIndex < stride) {
            weightedSums[groupIndex] += weightedSums[groupIndex + stride];
        }
        GroupMemoryBarrierWithGroupSync();
    }
    if (groupIndex == 0) {
        const uint measured = gConstants.pixelCount - min(darkCount, gConstants.pixelCount);
        const float meanBin = measured > 0 ? weightedSums[0] / float(measured) : 1.0;
        const float luminance = exp2(binLogLuminance(meanBin, gConstants.minLuminance, gConstants.luminanceRange));
        const float previous = LuminanceOutput[uint2(0, 0)];
        LuminanceOutput[uint2(0, 0)] = previous + (luminance - previous) * adaptationFactor(gConstants.timeDelta, gConstants.tau);
    }
}
