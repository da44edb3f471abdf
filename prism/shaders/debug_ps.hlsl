// Shows one buffer of the ray-traced shading path on screen, chosen by
// RtParams.visualizationMode: mode k shows the per-pixel buffer at binding
// 27 + k of set 0 (k from 0 to 39), RtParams.resolution pixels in size and
// stretched over the viewport; any other mode draws nothing visible (alpha 0).
//
// Set 0 is the framebuffer renderer's common descriptor set: bindings 27 to 66
// are byte-address buffers there, and are declared so here. This pass only
// reads them. The G-buffer bindings hold four floats per pixel unless their
// declaration says otherwise: instance ids one signed integer, flow two
// floats, the masks and depth one float.
#include "shared/raytracing_params.hlsli"

[[vk::binding(25, 0)]] ConstantBuffer<RaytracingParams> RtParams;

[[vk::binding(27, 0)]] ByteAddressBuffer gRtBuffer27;
[[vk::binding(28, 0)]] ByteAddressBuffer gRtBuffer28;
[[vk::binding(29, 0)]] ByteAddressBuffer gRtBuffer29;
[[vk::binding(30, 0)]] ByteAddressBuffer gRtBuffer30;
[[vk::binding(31, 0)]] ByteAddressBuffer gRtBuffer31;
[[vk::binding(32, 0)]] ByteAddressBuffer gRtBuffer32;
[[vk::binding(33, 0)]] ByteAddressBuffer gRtBuffer33;
[[vk::binding(34, 0)]] ByteAddressBuffer gRtBuffer34;
[[vk::binding(35, 0)]] ByteAddressBuffer gRtBuffer35;
[[vk::binding(36, 0)]] ByteAddressBuffer gRtBuffer36;
[[vk::binding(37, 0)]] ByteAddressBuffer gRtBuffer37;
[[vk::binding(38, 0)]] ByteAddressBuffer gRtBuffer38;
[[vk::binding(39, 0)]] ByteAddressBuffer gRtBuffer39;
[[vk::binding(40, 0)]] ByteAddressBuffer gRtBuffer40;
[[vk::binding(41, 0)]] ByteAddressBuffer gRtBuffer41;
[[vk::binding(42, 0)]] ByteAddressBuffer gRtBuffer42;
[[vk::binding(43, 0)]] ByteAddressBuffer gRtBuffer43;
[[vk::binding(44, 0)]] ByteAddressBuffer gRtBuffer44;
[[vk::binding(45, 0)]] ByteAddressBuffer gRtBuffer45;
[[vk::binding(46, 0)]] ByteAddressBuffer gShadingPosition;
[[vk::binding(47, 0)]] ByteAddressBuffer gShadingNormal;
[[vk::binding(48, 0)]] ByteAddressBuffer gShadingSpecular;
[[vk::binding(49, 0)]] ByteAddressBuffer gDiffuse;
[[vk::binding(50, 0)]] ByteAddressBuffer gInstanceId;
[[vk::binding(51, 0)]] ByteAddressBuffer gDirectLightAccum;
[[vk::binding(52, 0)]] ByteAddressBuffer gIndirectLightAccum;
[[vk::binding(53, 0)]] ByteAddressBuffer gReflection;
[[vk::binding(54, 0)]] ByteAddressBuffer gRefraction;
[[vk::binding(55, 0)]] ByteAddressBuffer gTransparent;
[[vk::binding(56, 0)]] ByteAddressBuffer gFlow;
[[vk::binding(57, 0)]] ByteAddressBuffer gReactiveMask;
[[vk::binding(58, 0)]] ByteAddressBuffer gLockMask;
[[vk::binding(59, 0)]] ByteAddressBuffer gRtBuffer59;
[[vk::binding(60, 0)]] ByteAddressBuffer gDepth;
[[vk::binding(61, 0)]] ByteAddressBuffer gRtBuffer61;
[[vk::binding(62, 0)]] ByteAddressBuffer gRtBuffer62;
[[vk::binding(63, 0)]] ByteAddressBuffer gRtBuffer63;
[[vk::binding(64, 0)]] ByteAddressBuffer gRtBuffer64;
[[vk::binding(65, 0)]] ByteAddressBuffer gFilteredDirectLight;
[[vk::binding(66, 0)]] ByteAddressBuffer gFilteredIndirectLight;

float4 showFloat4(ByteAddressBuffer buffer, uint pixel) { return asfloat(buffer.Load4(pixel * 16)); }
float4 showFloat2(ByteAddressBuffer buffer, uint pixel) { return float4(asfloat(buffer.Load2(pixel * 8)), 0.0, 1.0); }
float4 showFloat(ByteAddressBuffer buffer, uint pixel) { return float4(asfloat(buffer.Load(pixel * 4)).xxx, 1.0); }
float4 showInt(ByteAddressBuffer buffer, uint pixel) {
    // Distinct ids get distinct colours.
    uint h = buffer.Load(pixel * 4) * 0x9E3779B1u;
    h ^= h >> 16;
    return float4(float((h >> 16) & 0xFFu), float((h >> 8) & 0xFFu), float(h & 0xFFu), 255.0) / 255.0;
}

float4 PSMain([[vk::location(0)]] float2 texCoord : TEXCOORD0) : SV_Target0 {
    const uint2 p = min(uint2(texCoord * RtParams.resolution.xy), uint2(max(RtParams.resolution.xy, 1.0)) - 1);
    const uint pixel = p.y * uint(RtParams.resolution.x) + p.x;
    float4 color = float4(0.0, 0.0, 0.0, 0.0);
    switch (RtParams.visualizationMode) {
    case 0: color = showFloat4(gRtBuffer27, pixel); break;
    case 1: color = showFloat4(gRtBuffer28, pixel); break;
    case 2: color = showFloat4(gRtBuffer29, pixel); break;
    case 3: color = showFloat4(gRtBuffer30, pixel); break;
    case 4: color = showFloat4(gRtBuffer31, pixel); break;
    case 5: color = showFloat4(gRtBuffer32, pixel); break;
    case 6: color = showFloat4(gRtBuffer33, pixel); break;
    case 7: color = showFloat4(gRtBuffer34, pixel); break;
    case 8: color = showFloat4(gRtBuffer35, pixel); break;
    case 9: color = showFloat4(gRtBuffer36, pixel); break;
    case 10: color = showFloat4(gRtBuffer37, pixel); break;
    case 11: color = showFloat4(gRtBuffer38, pixel); break;
    case 12: color = showFloat4(gRtBuffer39, pixel); break;
    case 13: color = showFloat4(gRtBuffer40, pixel); break;
    case 14: color = showFloat4(gRtBuffer41, pixel); break;
    case 15: color = showFloat4(gRtBuffer42, pixel); break;
    case 16: color = showFloat4(gRtBuffer43, pixel); break;
    case 17: color = showFloat4(gRtBuffer44, pixel); break;
    case 18: color = showFloat4(gRtBuffer45, pixel); break;
    case 19: color = showFloat4(gShadingPosition, pixel); break;
    case 20: color = showFloat4(gShadingNormal, pixel); break;
    case 21: color = showFloat4(gShadingSpecular, pixel); break;
    case 22: color = showFloat4(gDiffuse, pixel); break;
    case 23: color = showInt(gInstanceId, pixel); break;
    case 24: color = showFloat4(gDirectLightAccum, pixel); break;
    case 25: color = showFloat4(gIndirectLightAccum, pixel); break;
    case 26: color = showFloat4(gReflection, pixel); break;
    case 27: color = showFloat4(gRefraction, pixel); break;
    case 28: color = showFloat4(gTransparent, pixel); break;
    case 29: color = showFloat2(gFlow, pixel); break;
    case 30: color = showFloat(gReactiveMask, pixel); break;
    case 31: color = showFloat(gLockMask, pixel); break;
    case 32: color = showFloat4(gRtBuffer59, pixel); break;
    case 33: color = showFloat(gDepth, pixel); break;
    case 34: color = showFloat4(gRtBuffer61, pixel); break;
    case 35: color = showFloat4(gRtBuffer62, pixel); break;
    case 36: color = showFloat4(gRtBuffer63, pixel); break;
    case 37: color = showFloat4(gRtBuffer64, pixel); break;
    case 38: color = showFloat4(gFilteredDirectLight, pixel); break;
    case 39: color = showFloat4(gFilteredIndirectLight, pixel); break;
    default: break;
    }
    return color;
}
