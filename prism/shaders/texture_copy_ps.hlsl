// Draws a texture region into a colour target: the pixel at full-screen
// coordinate t reads the texel at t * uvScale + uvScroll (in texels).
struct TextureCopyCB {
    float2 uvScroll;
    float2 uvScale;
};

[[vk::push_constant]] ConstantBuffer<TextureCopyCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;

float4 PSMain([[vk::location(0)]] float2 texCoord : TEXCOORD0) : SV_Target0 {
    const float2 texel = texCoord * gConstants.uvScale + gConstants.uvScroll;
    return gInput.Load(int3(floor(texel), 0));
}
