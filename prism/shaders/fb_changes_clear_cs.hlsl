// Resets the change counter that FbReadAnyChangesCS adds to.
[[vk::binding(0, 0)]] RWStructuredBuffer<uint> gOutputCount;

[numthreads(1, 1, 1)]
void CSMain() {
    gOutputCount[0] = 0;
}
