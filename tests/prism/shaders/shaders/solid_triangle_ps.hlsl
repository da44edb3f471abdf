// One colour everywhere the triangle covers a sample.
struct TriangleCB {
    float4 color;
};

[[vk::push_constant]] ConstantBuffer<TriangleCB> gConstants;

float4 PSMain() : SV_Target0 {
    return gConstants.color;
}
