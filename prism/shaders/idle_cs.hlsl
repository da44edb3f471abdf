// Keeps the GPU awake while the renderer is idle: one group that does nothing.
[numthreads(1, 1, 1)]
void CSMain() {
}
