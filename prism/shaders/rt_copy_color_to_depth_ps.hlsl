// Turns a colour image into depth, pixel for pixel: the depth is the colour
// read as carried depth (colorToDepth in shared/native_formats.hlsli, usesHDR
// telling how the colour is encoded); the colour is copied unchanged into the
// colour target beside the depth. With SAMPLE_COUNT defined (2, 4 or 8) the
// source is multisampled and the pass runs per sample, each sample copying the
// same sample of the source.
#include "shared/native_formats.hlsli"

struct RenderTargetCopyCB {
    uint usesHDR;
};

[[vk::push_constant]] ConstantBuffer<RenderTargetCopyCB> gConstants;
#ifdef SAMPLE_COUNT
[[vk::binding(1, 0)]] Texture2DMS<float4> gInput;
#else
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
#endif

struct CopyOutput {
    float4 color : SV_Target0;
    float depth : SV_Depth;
};

#ifdef SAMPLE_COUNT
CopyOutput PSMain(float4 position : SV_Position, uint sampleIndex : SV_SampleIndex) {
    const float4 color = gInput.Load(int2(position.xy), int(sampleIndex));
#else
CopyOutput PSMain(float4 position : SV_Position) {
    const float4 color = gInput.Load(int3(int2(position.xy), 0));
#endif
    CopyOutput output;
    output.color = color;
    output.depth = colorToDepth(color, gConstants.usesHDR != 0);
    return output;
}
