// One triangle that covers the whole viewport, made from the vertex index
// alone (three vertices, no vertex buffer). The texture coordinate t runs from
// 0 to 1 across the viewport, left to right and top to bottom; Vulkan's clip
// space points y down, so t.y = 0 is the top row of the target.
struct FullScreenOutput {
    float4 position : SV_Position;
    [[vk::location(0)]] float2 texCoord : TEXCOORD0;
};

FullScreenOutput VSMain(uint vertexIndex : SV_VertexID) {
    FullScreenOutput output;
    output.texCoord = float2(vertexIndex == 2 ? 2.0 : 0.0, vertexIndex == 1 ? 2.0 : 0.0);
    output.position = float4(output.texCoord * 2.0 - 1.0, 1.0, 1.0);
    return output;
}
