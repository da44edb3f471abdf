// Blurs the colour channels with the 3 x 3 Gaussian (1-2-1 in each direction);
// taps beyond the edge read the edge texel (the sampler clamps). Alpha is the
// centre texel's.
#include "shared/image_filters.hlsli"

struct TextureCB {
    uint2 TextureSize;
    float2 TexelSize;
};

[[vk::push_constant]] ConstantBuffer<TextureCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput;
[[vk::binding(3, 0)]] SamplerState gSampler;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= gConstants.TextureSize)) {
        return;
    }
    const float2 centre = (float2(id.xy) + 0.5) * gConstants.TexelSize;
    float3 sum = float3(0.0, 0.0, 0.0);
    float alpha = 0.0;
    [unroll] for (int j = -1; j <= 1; j++) {
        [unroll] for (int i = -1; i <= 1; i++) {
            const float4 texel = gInput.SampleLevel(gSampler, centre + float2(i, j) * gConstants.TexelSize, 0.0);
            sum += gaussian3x3Weight(i, j) * texel.rgb;
            if (i == 0 && j == 0) {
                alpha = texel.a;
            }
        }
    }
    gOutput[id.xy] = float4(sum, alpha);
}
