// Turns a colour image into depth, pixel for pixel: the depth is the colour
// read as carried depth (colorToDepth in shared/native_formats.hlsli) after
// each channel is taken to the byte the colour target holds: 8-bit targets
// hold bytes, 16-bit (HDR) targets values whose high byte is the channel's
// byte. The colour is copied unchanged into the colour target beside the
// depth. With SAMPLE_COUNT defined (2, 4 or 8) the
// source is multisampled and the pass runs per sample, each sample copying the
// same sample of the source.
#include "shared/native_formats.hlsli"

// The copies address the source by pixel position. The full-screen texture
// coordinate, which the vertex stage writes, is read without moving the pixel
// (it is never negative inside the viewport),
// so that the stages' interfaces match.
int2 sourcePixel(float4 position, float2 texCoord) { return int2(position.xy + min(texCoord, 0.0)); }

struct RenderTargetCopyCB {
    uint usesHDR;
};

[[vk::push_constant]] ConstantBuffer<RenderTargetCopyCB> gConstants;
#ifdef SAMPLE_COUNT
[[vk::binding(1, 0)]] Texture2DMS<float4> gInput;
#else
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
#endif

// The byte of each channel of a colour read from a target of the given kind.
float4 targetBytes(float4 color, bool usesHDR) {
    if (usesHDR) {
        const uint4 wide = uint4(round(saturate(color) * 65535.0));
        return float4(wide >> 8) / 255.0;
    }
    return round(saturate(color) * 255.0) / 255.0;
}

struct CopyOutput {
    float4 color : SV_Target0;
    float depth : SV_Depth;
};

#ifdef SAMPLE_COUNT
CopyOutput PSMain([[vk::location(0)]] float2 texCoord : TEXCOORD0, float4 position : SV_Position, uint sampleIndex : SV_SampleIndex) {
    const float4 color = gInput.Load(sourcePixel(position, texCoord), int(sampleIndex));
#else
CopyOutput PSMain([[vk::location(0)]] float2 texCoord : TEXCOORD0, float4 position : SV_Position) {
    const float4 color = gInput.Load(int3(sourcePixel(position, texCoord), 0));
#endif
    CopyOutput output;
    output.color = color;
    const bool usesHDR = gConstants.usesHDR != 0;
    output.depth = colorToDepth(targetBytes(color, usesHDR), usesHDR);
    return output;
}
