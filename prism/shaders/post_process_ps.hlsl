// Final pass of the ray-traced shading path: motion blur along the flow
// image, exposure against the averaged luminance, then the tone curve with its
// white and black points.
#include "shared/raytracing_params.hlsli"

#define MAX_MOTION_BLUR_SAMPLES 32

[[vk::binding(0, 0)]] ConstantBuffer<RaytracingParams> RtParams;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] Texture2D<float2> gFlow;
[[vk::binding(3, 0)]] Texture2D<float> gLumaAvg;
[[vk::binding(4, 0)]] SamplerState gSampler;

float4 PSMain([[vk::location(0)]] float2 texCoord : TEXCOORD0) : SV_Target0 {
    const uint samples = clamp(RtParams.motionBlurSamples, 1u, uint(MAX_MOTION_BLUR_SAMPLES));
    const float2 flow = gFlow.SampleLevel(gSampler, texCoord, 0.0) * RtParams.motionBlurStrength / RtParams.resolution.xy;
    float3 color = float3(0.0, 0.0, 0.0);
    for (uint i = 0; i < samples; i++) {
        const float offset = samples > 1 ? float(i) / float(samples - 1) - 0.5 : 0.0;
        color += gInput.SampleLevel(gSampler, texCoord + flow * offset, 0.0).rgb;
    }
    color /= float(samples);

    const float luminance = max(gLumaAvg.Load(int3(0, 0, 0)), 1e-4);
    color *= RtParams.tonemapExposure / luminance;
    const float white = max(RtParams.tonemapWhite, 1e-4);
    color = color * (1.0 + color / (white * white)) / (1.0 + color);
    color = saturate((color - RtParams.tonemapBlack) / max(1.0 - RtParams.tonemapBlack, 1e-4));
    return float4(color, 1.0);
}
