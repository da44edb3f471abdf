// Draws a decoded change into a render target: the colour (FbChangesDrawColorPS)
// or depth (DEPTH, FbChangesDrawDepthPS) of the change's pixel under this
// fragment, only where the change's mask is not 0.
struct FbChangesDrawCommonCB {
    uint2 Resolution;
};

[[vk::push_constant]] ConstantBuffer<FbChangesDrawCommonCB> gConstants;
#ifdef DEPTH
[[vk::binding(2, 0)]] Texture2D<float> gDepth;
#else
[[vk::binding(1, 0)]] Texture2D<float4> gColor;
#endif
[[vk::binding(3, 0)]] Texture2D<uint> gBoolean;

int3 changePixel(float2 uv) {
    const uint2 resolution = max(gConstants.Resolution, uint2(1, 1));
    return int3(min(uint2(max(uv, 0.0) * float2(resolution)), resolution - 1u), 0);
}

#ifdef DEPTH
void PSMain(in float2 uv : TEXCOORD0, out float4 pixelColor : SV_TARGET0, out float pixelDepth : SV_DEPTH) {
    const int3 p = changePixel(uv);
    if (gBoolean.Load(p) == 0u) {
        discard;
    }
    pixelDepth = gDepth.Load(p);
    pixelColor = float4(pixelDepth, pixelDepth, pixelDepth, 1.0);
}
#else
float4 PSMain(in float2 uv : TEXCOORD0) : SV_TARGET0 {
    const int3 p = changePixel(uv);
    if (gBoolean.Load(p) == 0u) {
        discard;
    }
    return gColor.Load(p);
}
#endif
