// Resolves a multisampled colour target by drawing: the mean of the
// SAMPLE_COUNT samples of the texel at t * uvScale + uvScroll (in texels).
// Built once per supported sample count (2, 4 and 8).
#ifndef SAMPLE_COUNT
#error SAMPLE_COUNT must be defined
#endif

struct TextureCopyCB {
    float2 uvScroll;
    float2 uvScale;
};

[[vk::push_constant]] ConstantBuffer<TextureCopyCB> gConstants;
[[vk::binding(1, 0)]] Texture2DMS<float4> gInput;

float4 PSMain([[vk::location(0)]] float2 texCoord : TEXCOORD0) : SV_Target0 {
    const int2 texel = int2(floor(texCoord * gConstants.uvScale + gConstants.uvScroll));
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    [unroll] for (int s = 0; s < SAMPLE_COUNT; s++) {
        sum += gInput.Load(texel, s);
    }
    return sum / float(SAMPLE_COUNT);
}
