// Turns a depth target into a colour image, pixel for pixel: each colour is
// the depth carried as colour (depthToColor in shared/native_formats.hlsli).
// With SAMPLE_COUNT defined (2, 4 or 8) the source is multisampled and the
// pass runs per sample into a target of the same sample count, each sample
// copying the same sample of the source.
#include "shared/native_formats.hlsli"

// The copies address the source by pixel position. The full-screen texture
// coordinate, which the vertex stage writes, is read without moving the pixel
// (it is never negative inside the viewport),
// so that the stages' interfaces match.
int2 sourcePixel(float4 position, float2 texCoord) { return int2(position.xy + min(texCoord, 0.0)); }

#ifdef SAMPLE_COUNT
[[vk::binding(1, 0)]] Texture2DMS<float> gInput;
#else
[[vk::binding(1, 0)]] Texture2D<float> gInput;
#endif

#ifdef SAMPLE_COUNT
float4 PSMain([[vk::location(0)]] float2 texCoord : TEXCOORD0, float4 position : SV_Position, uint sampleIndex : SV_SampleIndex) : SV_Target0 {
    const float depth = gInput.Load(sourcePixel(position, texCoord), int(sampleIndex));
#else
float4 PSMain([[vk::location(0)]] float2 texCoord : TEXCOORD0, float4 position : SV_Position) : SV_Target0 {
    const float depth = gInput.Load(int3(sourcePixel(position, texCoord), 0));
#endif
    return depthToColor(depth, false);
}
