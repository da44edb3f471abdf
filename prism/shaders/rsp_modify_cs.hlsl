// Applies the recorded direct edits of screen positions. Each record is two
// words: the key, twice the global vertex index plus 1 for a depth edit, and
// the value: for x and y two signed 16-bit halves (x high) in quarter pixels,
// for depth an unsigned 16.16 value. Records apply in order: a record whose key
// a later record repeats is left to that one, so the last edit wins.
struct RSPModifyCB {
    uint modifyCount;
};

[[vk::push_constant]] ConstantBuffer<RSPModifyCB> gConstants;
[[vk::binding(1, 0)]] Buffer<uint> srcModifyPos;
[[vk::binding(2, 0)]] RWStructuredBuffer<float4> screenPos;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.modifyCount) {
        return;
    }
    const uint key = srcModifyPos.Load(int(id.x * 2u));
    for (uint later = id.x + 1u; later < gConstants.modifyCount; later++) {
        if (srcModifyPos.Load(int(later * 2u)) == key) {
            return;
        }
    }
    const uint value = srcModifyPos.Load(int(id.x * 2u + 1u));
    const uint vertex = key >> 1;
    if ((key & 1u) != 0u) {
        screenPos[vertex].z = float(value) / 65536.0;
    } else {
        const int x = int(value) >> 16;
        const int y = int(value << 16) >> 16;
        screenPos[vertex].xy = float2(x, y) * 0.25;
    }
}
