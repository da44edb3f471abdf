#version 460
#extension GL_EXT_ray_tracing : require

// A ray that met nothing.
layout(location = 0) rayPayloadInEXT uvec2 payload;

void main() {
    payload = uvec2(0xFFFFFFFFu, 0x4D495353u);
}
