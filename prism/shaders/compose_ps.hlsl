// Combines the separate lighting images of the ray-traced shading path into
// one colour: the diffuse albedo lit by the direct and indirect light, plus
// reflection and refraction, then the transparent layer over it by its alpha.
// The alpha is the diffuse image's.
[[vk::binding(0, 0)]] SamplerState gSampler;
[[vk::binding(2, 0)]] Texture2D<float4> gDiffuse;
[[vk::binding(3, 0)]] Texture2D<float4> gDirectLight;
[[vk::binding(4, 0)]] Texture2D<float4> gIndirectLight;
[[vk::binding(5, 0)]] Texture2D<float4> gReflection;
[[vk::binding(6, 0)]] Texture2D<float4> gRefraction;
[[vk::binding(7, 0)]] Texture2D<float4> gTransparent;

float4 PSMain([[vk::location(0)]] float2 texCoord : TEXCOORD0) : SV_Target0 {
    const float4 diffuse = gDiffuse.SampleLevel(gSampler, texCoord, 0.0);
    const float3 direct = gDirectLight.SampleLevel(gSampler, texCoord, 0.0).rgb;
    const float3 indirect = gIndirectLight.SampleLevel(gSampler, texCoord, 0.0).rgb;
    const float3 reflection = gReflection.SampleLevel(gSampler, texCoord, 0.0).rgb;
    const float3 refraction = gRefraction.SampleLevel(gSampler, texCoord, 0.0).rgb;
    const float4 transparent = gTransparent.SampleLevel(gSampler, texCoord, 0.0);
    const float3 lit = diffuse.rgb * (direct + indirect) + reflection + refraction;
    return float4(lerp(lit, transparent.rgb, transparent.a), diffuse.a);
}
