// The RSP's vertex maths on the GPU: records, matrix convention, vertex
// colours and normals, lighting, fog and texture-coordinate generation.
//
// Matrices are CPU row-major arrays uploaded as stored and applied to row
// vectors (v x M). Declared here as HLSL's default column-major float4x4, the
// loaded matrix is the transpose, so v x M is mul(M, v).
//
// Per-vertex inputs are read through typed views with one 32-bit component per
// element: positions and velocities three floats per vertex, texture
// coordinates two; colours one packed word per vertex (bytes r, g, b, a in
// memory order); normals through a view of four signed 8-bit components (x, y,
// z, alpha); indices one element per vertex.
#ifndef RSP_COMMON_HLSLI
#define RSP_COMMON_HLSLI

// Records are tightly packed (vectors of three floats on four-byte
// boundaries), which storage-buffer layout only allows for arrays of floats.
struct RSPViewport {
    float scale[3];
    float translate[3];
};

struct RSPFog {
    float mul;
    float offset;
};

struct RSPLight {
    float posDir[3];
    float col[3];
    float colc[3];
    uint kc;
    uint kl;
    uint kq;
};

struct RSPLookAt {
    float x[3];
    float y[3];
};

float3 toFloat3(float v[3]) { return float3(v[0], v[1], v[2]); }

float4 transformRow(float4 v, float4x4 m) { return mul(m, v); }

float3 loadFloat3(Buffer<float> b, uint i) { return float3(b.Load(int(i * 3u)), b.Load(int(i * 3u + 1u)), b.Load(int(i * 3u + 2u))); }

float2 loadFloat2(Buffer<float> b, uint i) { return float2(b.Load(int(i * 2u)), b.Load(int(i * 2u + 1u))); }

// A unit vector, or zero for a zero vector.
float3 safeNormalize(float3 v) {
    const float len = length(v);
    return len > 0.0 ? v / len : float3(0.0, 0.0, 0.0);
}

// A packed colour word (r in the low byte) to a colour.
float4 unpackColor(uint c) { return float4(c & 0xFFu, (c >> 8) & 0xFFu, (c >> 16) & 0xFFu, c >> 24) / 255.0; }

// The signed normal bytes of a packed colour word.
float3 unpackNormal(uint c) { return float3(int3(c << 24, c << 16, c << 8) >> 24); }

// The previous game frame's value is the current one minus its velocity. A
// display frame's weight is its place between the previous game frame (0)
// and the current one (1): the value there is the previous one moved by
// that share of the velocity.
float3 valueAtWeight(float3 current, float3 velocity, float weight) {
    return current - velocity * (1.0 - weight);
}

float2 valueAtWeight2(float2 current, float2 velocity, float weight) {
    return current - velocity * (1.0 - weight);
}

// Screen position of a clip-space position: x and y in native pixels (y down),
// z in the viewport's depth range; w keeps the clip w for perspective.
float4 clipToScreen(float4 clip, RSPViewport viewport) {
    const float3 ndc = clip.xyz / clip.w;
    const float3 scale = toFloat3(viewport.scale);
    const float3 translate = toFloat3(viewport.translate);
    return float4(ndc.x * scale.x + translate.x, translate.y - ndc.y * scale.y, ndc.z * scale.z + translate.z, clip.w);
}

// Lighting of one vertex. `count` records start at `first`: the last is the
// ambient light, the others directional lights (kc 0: posDir is the direction
// towards the light) or point lights (posDir is the position). A directional
// light adds its colour times max(0, n . l); a point light adds it times that
// term and an attenuation of 8 / (2 kc + kl d / 8 + kq d^2 / 64), at most 1.
// The sum is clamped to 1.
float3 computeLighting(StructuredBuffer<RSPLight> lights, uint first, uint count, float3 normal, float3 position) {
    if (count == 0u) {
        return float3(0.0, 0.0, 0.0);
    }
    float3 color = toFloat3(lights[first + count - 1u].col);
    for (uint k = 0u; k + 1u < count; k++) {
        const RSPLight light = lights[first + k];
        float3 direction;
        float attenuation = 1.0;
        if (light.kc != 0u) {
            const float3 delta = toFloat3(light.posDir) - position;
            const float dist = length(delta);
            direction = delta;
            const float divisor = 2.0 * float(light.kc) + float(light.kl) * dist / 8.0 + float(light.kq) * dist * dist / 64.0;
            attenuation = min(8.0 / max(divisor, 1e-6), 1.0);
        } else {
            direction = toFloat3(light.posDir);
        }
        const float len = length(direction);
        if (len > 0.0) {
            color += toFloat3(light.col) * max(dot(normal, direction / len), 0.0) * attenuation;
        }
    }
    return min(color, 1.0);
}

// Fog replaces the vertex alpha: (z / w x mul + offset) / 255, clamped to 0..1.
float fogAlpha(RSPFog fog, float4 clip) { return saturate(((clip.z / clip.w) * fog.mul + fog.offset) / 255.0); }

// Texture generation from the normal and the look-at vectors, in texels with
// the texture scale the CPU stored in place of the coordinates (scale / 64
// texels across): spherical s = (n . x) / 2 + 1/2, linear s = acos(-(n . x)) / pi;
// t likewise with y.
float2 generateTexcoord(RSPLookAt lookAt, float3 normal, float2 scale, bool linearGeneration) {
    float2 d = float2(dot(normal, toFloat3(lookAt.x)), dot(normal, toFloat3(lookAt.y)));
    d = clamp(d, -1.0, 1.0);
    const float2 unit = linearGeneration ? (acos(-d) / 3.14159265) : (d * 0.5 + 0.5);
    return unit * scale / 64.0;
}

#endif
