// The RSP's vertex stage for the vertices vertexStart to vertexStart +
// vertexCount - 1: frame blending, world and view-projection transforms,
// viewport, lighting, fog and texture-coordinate generation, writing screen
// positions, texture coordinates and colours.
#include "shared/rsp_common.hlsli"

struct RSPProcessCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};

[[vk::push_constant]] ConstantBuffer<RSPProcessCB> gConstants;
[[vk::binding(1, 0)]] Buffer<float> srcPos;
[[vk::binding(2, 0)]] Buffer<float> srcVel;
[[vk::binding(3, 0)]] Buffer<float> srcTc;
[[vk::binding(4, 0)]] Buffer<float> srcTcVel;
[[vk::binding(5, 0)]] Buffer<uint> srcCol;
[[vk::binding(6, 0)]] Buffer<int4> srcNorm;
[[vk::binding(7, 0)]] Buffer<uint> srcViewProjIndices;
[[vk::binding(8, 0)]] Buffer<uint> srcWorldIndices;
[[vk::binding(9, 0)]] Buffer<uint> srcFogIndices;
[[vk::binding(10, 0)]] Buffer<uint> srcLightIndices;
[[vk::binding(11, 0)]] Buffer<uint> srcLightCounts;
[[vk::binding(12, 0)]] Buffer<uint> srcLookAtIndices;
[[vk::binding(13, 0)]] StructuredBuffer<RSPViewport> rspViewportVector;
[[vk::binding(14, 0)]] StructuredBuffer<RSPFog> rspFogVector;
[[vk::binding(15, 0)]] StructuredBuffer<RSPLight> rspLightVector;
[[vk::binding(16, 0)]] StructuredBuffer<RSPLookAt> rspLookAtVector;
[[vk::binding(17, 0)]] StructuredBuffer<float4x4> viewProjTransforms;
[[vk::binding(18, 0)]] StructuredBuffer<float4x4> worldTransforms;
[[vk::binding(19, 0)]] RWStructuredBuffer<float4> dstPos;
[[vk::binding(20, 0)]] RWStructuredBuffer<float2> dstTc;
[[vk::binding(21, 0)]] RWStructuredBuffer<float4> dstCol;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.vertexCount) {
        return;
    }
    const uint i = gConstants.vertexStart + id.x;
    // The weight of the frame drawn before (prevFrameWeight) shapes nothing
    // this pass writes: the vertices are placed at this frame's weight.
    const float curWeight = gConstants.curFrameWeight;

    const float3 position = valueAtWeight(loadFloat3(srcPos, i), loadFloat3(srcVel, i), curWeight);
    const float4x4 world = worldTransforms[srcWorldIndices.Load(int(i))];
    const uint projection = srcViewProjIndices.Load(int(i));
    const float4 worldPosition = transformRow(float4(position, 1.0), world);
    const float4 projected = transformRow(worldPosition, viewProjTransforms[projection]);
    dstPos[i] = clipToScreen(projected, rspViewportVector[projection]);

    float4 color = unpackColor(srcCol.Load(int(i)));
    const float3 normal = safeNormalize(transformRow(float4(float3(srcNorm.Load(int(i)).xyz), 0.0), world).xyz);
    const uint lightCount = srcLightCounts.Load(int(i));
    if (lightCount != 0u) {
        color.rgb = computeLighting(rspLightVector, srcLightIndices.Load(int(i)), lightCount, normal, worldPosition.xyz);
    }

    const uint fogIndex = srcFogIndices.Load(int(i));
    if (fogIndex != 0u) {
        color.a = fogAlpha(rspFogVector[fogIndex - 1u], projected);
    }
    dstCol[i] = color;

    float2 texcoord = valueAtWeight2(loadFloat2(srcTc, i), loadFloat2(srcTcVel, i), curWeight);
    const uint lookAt = srcLookAtIndices.Load(int(i));
    if ((lookAt & 1u) != 0u) {
        texcoord = generateTexcoord(rspLookAtVector[lookAt >> 2], normal, loadFloat2(srcTc, i), (lookAt & 2u) != 0u);
    }
    dstTc[i] = texcoord;
}
