// Sets the 256 bins of the luminance histogram to 0: one group, four bins per
// thread.
#include "shared/image_filters.hlsli"

[[vk::binding(0, 0)]] RWByteAddressBuffer LuminanceHistogram;

[numthreads(8, 8, 1)]
void CSMain(uint groupIndex : SV_GroupIndex) {
    LuminanceHistogram.Store4(groupIndex * 16, uint4(0, 0, 0, 0));
}
