#version 460
#extension GL_EXT_ray_tracing : require

// What a ray hit: the instance's custom index, then the hit group's tag, the
// geometry and the primitive.
layout(constant_id = 0) const uint HitTag = 0u;
layout(location = 0) rayPayloadInEXT uvec2 payload;

void main() {
    payload = uvec2(uint(gl_InstanceCustomIndexEXT), (HitTag << 16) | (uint(gl_GeometryIndexEXT) << 8) | uint(gl_PrimitiveID));
}
