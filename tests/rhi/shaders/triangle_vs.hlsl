struct Output {
    float4 position : SV_Position;
};

Output VSMain(float2 position : POSITION) {
    Output output;
    output.position = float4(position, 0.0, 1.0);
    return output;
}
