// Colour from push constants, scaled by a specialisation constant.
struct Constants {
    float4 Color;
};

[[vk::constant_id(0)]] const float Scale = 1.0;
[[vk::push_constant]] ConstantBuffer<Constants> constants;

float4 PSMain() : SV_Target0 {
    return constants.Color * Scale;
}
