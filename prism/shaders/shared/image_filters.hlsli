// Image maths shared by the renderer's filter, scaling and exposure passes.
#ifndef IMAGE_FILTERS_HLSLI
#define IMAGE_FILTERS_HLSLI

// ---------------------------------------------------------------- bicubic

// Catmull-Rom weights (the cubic convolution kernel with a = -0.5) of the four
// texels around a sample at fraction f (0 <= f < 1) past the second one. The
// kernel interpolates: a constant image stays constant and a linear ramp is
// reproduced exactly wherever all four taps lie inside the image.
float4 bicubicWeights(float f) {
    const float f2 = f * f;
    const float f3 = f2 * f;
    return float4(-0.5 * f3 + f2 - 0.5 * f,
                  1.5 * f3 - 2.5 * f2 + 1.0,
                  -1.5 * f3 + 2.0 * f2 + 0.5 * f,
                  0.5 * f3 - 0.5 * f2);
}

// The source position (in texels, texel centres at integers) that output
// pixel p samples when an image of inputResolution is scaled to
// outputResolution: pixel centres map onto pixel centres.
float2 scaledSourcePosition(uint2 p, uint2 inputResolution, uint2 outputResolution) {
    return (float2(p) + 0.5) * float2(inputResolution) / float2(outputResolution) - 0.5;
}

// ---------------------------------------------------------------- 3 x 3 Gaussian

// The 1-2-1 kernel in each direction: weight of the tap at offset (i, j),
// i and j in -1 .. 1; the nine weights sum to 1.
float gaussian3x3Weight(int i, int j) {
    return float((2 - abs(i)) * (2 - abs(j))) / 16.0;
}

// ---------------------------------------------------------------- luminance histogram

// 256 bins of 32-bit counts. Bin 0 holds pixels too dark to measure; bins 1 to
// 255 split log2 luminance from minLuminance over the luminance range evenly.
#define HISTOGRAM_BIN_COUNT 256
#define HISTOGRAM_DARK_LUMINANCE 0.005

float luminanceOf(float3 rgb) { return dot(rgb, float3(0.2126, 0.7152, 0.0722)); }

uint luminanceBin(float luminance, float minLuminance, float oneOverLuminanceRange) {
    if (luminance < HISTOGRAM_DARK_LUMINANCE) {
        return 0;
    }
    const float position = saturate((log2(luminance) - minLuminance) * oneOverLuminanceRange);
    return uint(position * 254.0 + 1.0);
}

// The log2 luminance at a (fractional) bin index from 1 to 255: the inverse of
// luminanceBin at the bin's lower edge.
float binLogLuminance(float bin, float minLuminance, float luminanceRange) {
    return (bin - 1.0) / 254.0 * luminanceRange + minLuminance;
}

// Exposure adaptation: how much of the way from the previous luminance to the
// measured one a step of timeDelta seconds moves, with rate tau.
float adaptationFactor(float timeDelta, float tau) {
    return 1.0 - exp(-timeDelta * tau);
}

#endif
