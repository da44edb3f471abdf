// Dither noise added to or subtracted from the framebuffer after blending
// (the pipelines add or reverse-subtract the output). The noise is a whole
// number of 8-bit steps, from 0 up to 4 x ditherNoiseStrength, the same for
// the three colour channels; alpha is left alone. Adding and then
// subtracting the same noise restores a target that did not saturate.
// Variants: ADD, SUB, and SUB_NEGATIVE, which subtracts the complement of the
// noise.
#include "shared/raster_params.hlsli"
#include "shared/raster_common.hlsli"

// The inputs the raster vertex program writes are declared (and kept by
// compiling without optimisation) so that the interfaces match.
float4 PSMain(in float4 vertexPosition : SV_POSITION, in float2 vertexUV : TEXCOORD, in float4 vertexSmoothColor : COLOR0,
              nointerpolation in float4 vertexFlatColor : COLOR1) : SV_TARGET0 {
    float noise = rasterNoise(uint2(vertexPosition.xy), FrParams.frameCount);
#if defined(SUB_NEGATIVE)
    noise = 1.0 - noise;
#endif
    float steps = floor(min(noise, 0.999999) * 4.0 * FrParams.ditherNoiseStrength);
    float value = steps / 255.0;
    return float4(value, value, value, 0.0);
}
