// Smoothed world normals for the triangles of the face indices indexStart to
// indexStart + indexCount - 1, one thread per triangle: each corner's normal is
// the sum of the (area-weighted) face normals of every triangle of the range
// that uses the same vertex or a vertex at the same world position, normalised.
// A corner whose sum is zero keeps the vertex's own normal bytes.
#include "shared/rsp_common.hlsli"

struct RSPSmoothNormalCB {
    uint indexStart;
    uint indexCount;
};

[[vk::push_constant]] ConstantBuffer<RSPSmoothNormalCB> gConstants;
[[vk::binding(1, 0)]] StructuredBuffer<float4> srcWorldPos;
[[vk::binding(2, 0)]] StructuredBuffer<uint> srcCol;
[[vk::binding(3, 0)]] StructuredBuffer<uint> srcFaceIndices;
[[vk::binding(4, 0)]] RWStructuredBuffer<float4> dstWorldNorm;

float3 faceNormal(uint face) {
    const uint base = gConstants.indexStart + face * 3u;
    const float3 a = srcWorldPos[srcFaceIndices[base]].xyz;
    const float3 b = srcWorldPos[srcFaceIndices[base + 1u]].xyz;
    const float3 c = srcWorldPos[srcFaceIndices[base + 2u]].xyz;
    return cross(b - a, c - a);
}

bool sharesCorner(uint face, uint vertex, float3 position) {
    const uint base = gConstants.indexStart + face * 3u;
    for (uint k = 0u; k < 3u; k++) {
        const uint other = srcFaceIndices[base + k];
        if (other == vertex || all(srcWorldPos[other].xyz == position)) {
            return true;
        }
    }
    return false;
}

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const uint triangleCount = gConstants.indexCount / 3u;
    if (id.x >= triangleCount) {
        return;
    }
    for (uint corner = 0u; corner < 3u; corner++) {
        const uint vertex = srcFaceIndices[gConstants.indexStart + id.x * 3u + corner];
        const float3 position = srcWorldPos[vertex].xyz;
        float3 sum = float3(0.0, 0.0, 0.0);
        for (uint t = 0u; t < triangleCount; t++) {
            if (sharesCorner(t, vertex, position)) {
                sum += faceNormal(t);
            }
        }
        float3 normal = safeNormalize(sum);
        if (all(normal == 0.0)) {
            normal = safeNormalize(unpackNormal(srcCol[vertex]));
        }
        dstWorldNorm[vertex] = float4(normal, 0.0);
    }
}
