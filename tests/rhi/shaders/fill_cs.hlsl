// Writes output[i] = i * Multiplier + Offset for every element below Count.
struct Constants {
    uint Offset;
    uint Count;
};

[[vk::constant_id(0)]] const uint Multiplier = 1;
[[vk::push_constant]] ConstantBuffer<Constants> constants;
[[vk::binding(0, 0)]] RWStructuredBuffer<uint> output;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x < constants.Count) {
        output[id.x] = id.x * Multiplier + constants.Offset;
    }
}
