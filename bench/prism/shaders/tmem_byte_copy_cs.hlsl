// The decode pass's bindings and push constants with the least work: one TMEM
// byte per output texel, as grey.
struct TextureDecodeCB {
    uint2 Resolution;
    uint fmt;
    uint siz;
    uint address;
    uint stride;
    uint tlut;
    uint palette;
};

[[vk::push_constant]] ConstantBuffer<TextureDecodeCB> gConstants;
[[vk::binding(1, 0)]] Texture1D<uint> TMEM;
[[vk::binding(2, 0)]] RWTexture2D<float4> RGBA32;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.Resolution.x || id.y >= gConstants.Resolution.y) {
        return;
    }
    const uint index = (gConstants.address + id.y * gConstants.stride + id.x) & 0xFFFu;
    const uint b = TMEM.Load(int2(int(index), 0)) & 0xFFu;
    RGBA32[id.xy] = (float(b) / 255.0).xxxx;
}
