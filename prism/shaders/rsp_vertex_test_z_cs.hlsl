// Tests one vertex against the background depth: when its screen depth is not
// behind the depth under it, the face indices srcIndexStart .. + indexCount - 1
// are copied to dstIndexStart; otherwise every triangle of the range is made
// degenerate (all three corners take its first index) and draws nothing.
// The multisampled variant (MULTISAMPLING) passes when any sample passes.
struct RSPVertexTestZCB {
    float2 resolutionScale;
    uint vertexIndex;
    uint srcIndexStart;
    uint dstIndexStart;
    uint indexCount;
};

[[vk::push_constant]] ConstantBuffer<RSPVertexTestZCB> gConstants;
[[vk::binding(1, 0)]] StructuredBuffer<float4> screenPos;
[[vk::binding(2, 0)]] StructuredBuffer<uint> srcFaceIndices;
[[vk::binding(3, 0)]] RWStructuredBuffer<uint> dstFaceIndices;
#ifdef MULTISAMPLING
[[vk::binding(2, 1)]] Texture2DMS<float> gBackgroundDepth;
#else
[[vk::binding(2, 1)]] Texture2D<float> gBackgroundDepth;
#endif

bool vertexVisible() {
    const float4 position = screenPos[gConstants.vertexIndex];
    uint width, height;
#ifdef MULTISAMPLING
    uint samples;
    gBackgroundDepth.GetDimensions(width, height, samples);
#else
    gBackgroundDepth.GetDimensions(width, height);
#endif
    const float2 scaled = max(position.xy * gConstants.resolutionScale, 0.0);
    const int2 pixel = int2(min(uint2(scaled), uint2(max(width, 1u), max(height, 1u)) - 1u));
#ifdef MULTISAMPLING
    for (uint s = 0u; s < samples; s++) {
        if (position.z <= gBackgroundDepth.Load(pixel, int(s))) {
            return true;
        }
    }
    return false;
#else
    return position.z <= gBackgroundDepth.Load(int3(pixel, 0));
#endif
}

[numthreads(1, 1, 1)]
void CSMain() {
    const bool visible = vertexVisible();
    for (uint k = 0u; k < gConstants.indexCount; k++) {
        const uint source = gConstants.srcIndexStart + (visible ? k : (k - k % 3u));
        dstFaceIndices[gConstants.dstIndexStart + k] = srcFaceIndices[source];
    }
}
