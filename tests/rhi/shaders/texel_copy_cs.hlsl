// Copies every texel of a sampled texture into a buffer, one packed RGBA8 word each.
[[vk::binding(0, 0)]] Texture2D<float4> source;
[[vk::binding(1, 0)]] RWStructuredBuffer<uint> output;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    uint width, height;
    source.GetDimensions(width, height);
    if (id.x < width && id.y < height) {
        uint4 c = uint4(round(saturate(source.Load(int3(id.xy, 0))) * 255.0));
        output[id.y * width + id.x] = c.r | (c.g << 8) | (c.b << 16) | (c.a << 24);
    }
}
