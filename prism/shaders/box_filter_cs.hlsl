// Downsamples a render target by its resolution scale: output pixel p is the
// mean of the ResolutionScale.x x ResolutionScale.y input texels at
// p * ResolutionScale + (i, j) + Misalignment, each coordinate clamped to the
// input (0 .. Resolution - 1).
struct BoxFilterCB {
    int2 Resolution;
    int2 ResolutionScale;
    int2 Misalignment;
};

[[vk::push_constant]] ConstantBuffer<BoxFilterCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    uint outputWidth, outputHeight;
    gOutput.GetDimensions(outputWidth, outputHeight);
    if (id.x >= outputWidth || id.y >= outputHeight) {
        return;
    }
    const int2 scale = max(gConstants.ResolutionScale, int2(1, 1));
    const int2 first = int2(id.xy) * scale + gConstants.Misalignment;
    const int2 last = gConstants.Resolution - 1;
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    for (int j = 0; j < scale.y; j++) {
        for (int i = 0; i < scale.x; i++) {
            sum += gInput.Load(int3(clamp(first + int2(i, j), int2(0, 0), last), 0));
        }
    }
    gOutput[id.xy] = sum / float(scale.x * scale.y);
}
