// Positions in clip space from a vertex buffer of float2.
float4 VSMain(float2 position : POSITION) : SV_Position {
    return float4(position, 0.0, 1.0);
}
