// Rescales gInput to OutputResolution with bicubic (Catmull-Rom) weights over
// the 4 x 4 texels around each output pixel's source position; taps beyond the
// edge read the edge texel (the sampler clamps).
#include "shared/image_filters.hlsli"

struct BicubicCB {
    uint2 InputResolution;
    uint2 OutputResolution;
};

[[vk::push_constant]] ConstantBuffer<BicubicCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput;
[[vk::binding(3, 0)]] SamplerState gSampler;

float4 tap(int2 texel) {
    return gInput.SampleLevel(gSampler, (float2(texel) + 0.5) / float2(gConstants.InputResolution), 0.0);
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= gConstants.OutputResolution)) {
        return;
    }
    const float2 position = scaledSourcePosition(id.xy, gConstants.InputResolution, gConstants.OutputResolution);
    const float2 base = floor(position);
    const float2 f = position - base;
    const float4 wx = bicubicWeights(f.x);
    const float4 wy = bicubicWeights(f.y);
    const int2 origin = int2(base) - 1;
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    [unroll] for (int j = 0; j < 4; j++) {
        float4 row = float4(0.0, 0.0, 0.0, 0.0);
        [unroll] for (int i = 0; i < 4; i++) {
            row += wx[i] * tap(origin + int2(i, j));
        }
        sum += wy[j] * row;
    }
    gOutput[id.xy] = sum;
}
