// Samples a texture at level 0 with a given sampler at a list of points.
struct SamplePointsCB {
    uint count;
};

[[vk::push_constant]] ConstantBuffer<SamplePointsCB> gConstants;
[[vk::binding(0, 0)]] Texture2D<float4> gTexture;
[[vk::binding(1, 0)]] SamplerState gSampler;
[[vk::binding(2, 0)]] StructuredBuffer<float2> gPoints;
[[vk::binding(3, 0)]] RWStructuredBuffer<float4> gOutput;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x < gConstants.count) {
        gOutput[id.x] = gTexture.SampleLevel(gSampler, gPoints[id.x], 0.0);
    }
}
