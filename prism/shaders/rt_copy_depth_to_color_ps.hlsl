// Turns a depth target into a colour image, pixel for pixel: each colour is
// the depth carried as colour (depthToColor in shared/native_formats.hlsli).
// With SAMPLE_COUNT defined (2, 4 or 8) the source is multisampled and the
// pass runs per sample into a target of the same sample count, each sample
// copying the same sample of the source.
#include "shared/native_formats.hlsli"

#ifdef SAMPLE_COUNT
[[vk::binding(1, 0)]] Texture2DMS<float> gInput;
#else
[[vk::binding(1, 0)]] Texture2D<float> gInput;
#endif

#ifdef SAMPLE_COUNT
float4 PSMain(float4 position : SV_Position, uint sampleIndex : SV_SampleIndex) : SV_Target0 {
    const float depth = gInput.Load(int2(position.xy), int(sampleIndex));
#else
float4 PSMain(float4 position : SV_Position) : SV_Target0 {
    const float depth = gInput.Load(int3(int2(position.xy), 0));
#endif
    return depthToColor(depth, false);
}
