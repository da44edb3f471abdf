// World-space positions, normals and velocities of the vertices vertexStart to
// vertexStart + vertexCount - 1. The two weights are two points in time between
// the previous game frame (0) and the current one (1), not shares of a mix:
// the position is the vertex at this frame's weight (curFrameWeight) through
// the world transform of this frame, and the velocity runs from the vertex at
// the weight of the frame drawn before (prevFrameWeight), through that frame's
// world transform, to it. The normal goes through the inverse-transposed world
// transform.
#include "shared/rsp_common.hlsli"

struct RSPWorldCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};

[[vk::push_constant]] ConstantBuffer<RSPWorldCB> gConstants;
[[vk::binding(1, 0)]] Buffer<float> srcPos;
[[vk::binding(2, 0)]] Buffer<float> srcVel;
[[vk::binding(3, 0)]] Buffer<int4> srcNorm;
[[vk::binding(4, 0)]] Buffer<uint> srcIndices;
[[vk::binding(5, 0)]] StructuredBuffer<float4x4> worldMats;
[[vk::binding(6, 0)]] StructuredBuffer<float4x4> invTWorldMats;
[[vk::binding(7, 0)]] StructuredBuffer<float4x4> prevWorldMats;
[[vk::binding(8, 0)]] RWStructuredBuffer<float4> dstPos;
[[vk::binding(9, 0)]] RWStructuredBuffer<float4> dstNorm;
[[vk::binding(10, 0)]] RWStructuredBuffer<float4> dstVel;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.vertexCount) {
        return;
    }
    const uint i = gConstants.vertexStart + id.x;
    const uint w = srcIndices.Load(int(i));
    const float3 position = loadFloat3(srcPos, i);
    const float3 velocity = loadFloat3(srcVel, i);
    const float4 current = transformRow(float4(valueAtWeight(position, velocity, gConstants.curFrameWeight), 1.0), worldMats[w]);
    const float4 previous =
        transformRow(float4(valueAtWeight(position, velocity, gConstants.prevFrameWeight), 1.0), prevWorldMats[w]);
    dstPos[i] = current;
    dstVel[i] = float4(current.xyz - previous.xyz, 0.0);
    const float3 normal = transformRow(float4(float3(srcNorm.Load(int(i)).xyz), 0.0), invTWorldMats[w]).xyz;
    dstNorm[i] = float4(safeNormalize(normal), 0.0);
}
