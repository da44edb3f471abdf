// Draws the video-interface picture into the swap-chain image. The picture is
// the top-left videoResolution pixels of gInput (textureResolution pixels in
// all); the colour is raised to the power gamma, black beyond the picture,
// with alpha 1.
//   default: the regular filter; the sampler of the layout (nearest or
//            linear) reads at t mapped onto the picture;
//   PIXEL_SCALING: anti-aliased pixel scaling; every source pixel stays flat
//            and only the one-screen-pixel band around its edges is blended
//            (read with the linear sampler).
struct VideoInterfaceCB {
    float2 videoResolution;
    float2 textureResolution;
    float gamma;
};

[[vk::push_constant]] ConstantBuffer<VideoInterfaceCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] SamplerState gSampler;

float4 PSMain([[vk::location(0)]] float2 texCoord : TEXCOORD0) : SV_Target0 {
#ifdef PIXEL_SCALING
    const float2 p = texCoord * gConstants.videoResolution;
    const float2 c = floor(p + 0.5);
    const float2 q = clamp((p - c) / fwidth(p) + c, c - 0.5, c + 0.5);
    const float2 uv = q / gConstants.textureResolution;
#else
    const float2 uv = texCoord / gConstants.textureResolution * gConstants.videoResolution;
#endif
    const float2 limit = gConstants.videoResolution / gConstants.textureResolution;
    const float2 half = 0.5 / gConstants.textureResolution;
    if (uv.x >= limit.x || uv.y >= limit.y) {
        return float4(0.0, 0.0, 0.0, 1.0);
    }
    const float3 texel = gInput.SampleLevel(gSampler, clamp(uv, half, limit - half), 0.0).rgb;
    // Alpha is replaced by 1, so only the colour channels take the gamma.
    return float4(pow(abs(texel), gConstants.gamma), 1.0);
}
