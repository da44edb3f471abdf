#include "prism/prism_math.hpp"

#include <algorithm>
#include <cmath>

#include "prism/prism_math_lanes.hpp"

namespace Prism {

using hlslpp::float2;
using hlslpp::float3;
using hlslpp::float3x3;
using hlslpp::float4;
using hlslpp::float4x4;
using hlslpp::quaternion;

namespace {

// 2⁻²³: below this [3][3] and the determinant count as zero.
constexpr float DecomposeEpsilon = 1.1920929e-7f;

float lerpScalar(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

float sqr(float x) { return x * x; }

bool matrixIsNaN(const float4x4& m) {
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            if (std::isnan(m[i][j])) return true;
        }
    }
    return false;
}

float4x4 matrixScale(float s) { return matrixScale(float3(s, s, s)); }

float4x4 matrixScale(const float3& v) {
    float4x4 m;
    m[0][0] = v.x;
    m[1][1] = v.y;
    m[2][2] = v.z;
    return m;
}

float4x4 matrixTranslation(const float3& v) {
    float4x4 m;
    m[3] = float4(v, 1.0f);
    return m;
}

float3x3 matrixRotationX(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {c, -s, 0.0f, s, c, 0.0f, 0.0f, 0.0f, 1.0f};
}

float3x3 matrixRotationY(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {c, 0.0f, s, 0.0f, 1.0f, 0.0f, -s, 0.0f, c};
}

float3x3 matrixRotationZ(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {1.0f, 0.0f, 0.0f, 0.0f, c, -s, 0.0f, s, c};
}

float3x3 extract3x3(const float4x4& m) { return {m[0].xyz(), m[1].xyz(), m[2].xyz()}; }

float3x3 rotationFrom3x3(const float3x3& m) {
    return {m[0] / hlslpp::length(m[0]), m[1] / hlslpp::length(m[1]), m[2] / hlslpp::length(m[2])};
}

float traceFrom3x3(const float3x3& m) { return m[0][0] + m[1][1] + m[2][2]; }

float matrixDifference(const float4x4& a, const float4x4& b) {
    float sum = 0.0f;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) sum += std::fabs(a[i][j] - b[i][j]);
    }
    return sum;
}

bool isMatrixAffine(const float4x4& m) {
    return m[0][3] == 0.0f && m[1][3] == 0.0f && m[2][3] == 0.0f && m[3][3] == 1.0f;
}

bool isMatrixIdentity(const float4x4& m) { return m == float4x4::identity(); }

bool isMatrixViewProj(const float4x4& m) {
    return std::fabs(m[3][3]) >= 1e-6f && std::fabs(1.0f - m[3][3]) >= 1e-6f;
}

void matrixDecomposeViewProj(const float4x4& vp, float4x4& view, float4x4& proj) {
    view = float4x4::identity();
    proj = float4x4::identity();
    proj[2][3] = -1.0f;
    proj[3][3] = 0.0f;

    for (int i = 0; i < 4; i++) view[i][2] = -vp[i][3];

    proj[2][2] = -vp[0][2] / vp[0][3];
    proj[3][2] = vp[3][2] - proj[2][2] * view[3][2];
    proj[0][0] = hlslpp::length(float3(vp[0][0], vp[1][0], vp[2][0]));
    proj[1][1] = hlslpp::length(float3(vp[0][1], vp[1][1], vp[2][1]));

    for (int i = 0; i < 4; i++) {
        view[i][0] = vp[i][0] / proj[0][0];
        view[i][1] = vp[i][1] / proj[1][1];
    }

    if (matrixIsNaN(view) || matrixIsNaN(proj)) {
        view = float4x4::identity();
        proj = vp;
    }
}

float4x4 lerpMatrix(const float4x4& a, const float4x4& b, float t) {
    float4x4 r;
    for (int i = 0; i < 4; i++) r[i] = a[i] + (b[i] - a[i]) * t;
    return r;
}

float4x4 lerpMatrix3x3(const float4x4& a, const float4x4& b, float t) {
    float4x4 r = b;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) r[i][j] = lerpScalar(a[i][j], b[i][j], t);
    }
    return r;
}

float4x4 lerpMatrixComponents(const float4x4& a, const float4x4& b, bool linear, bool rotation, bool perspective,
                              float t) {
    float4x4 r = b;
    if (rotation) {
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++) r[i][j] = lerpScalar(a[i][j], b[i][j], t);
        }
    }
    if (linear) {
        for (int j = 0; j < 3; j++) r[3][j] = lerpScalar(a[3][j], b[3][j], t);
    }
    if (perspective) {
        for (int i = 0; i < 4; i++) r[i][3] = lerpScalar(a[i][3], b[i][3], t);
    }
    return r;
}

float nearPlaneFromProj(const float4x4& p) {
    return std::max((p[3][2] + p[3][3]) / (p[2][2] + p[2][3]), 1e-5f);
}

float farPlaneFromProj(const float4x4& p) {
    return std::max((p[3][2] - p[3][3]) / (p[2][2] - p[2][3]), 1e-4f);
}

float fovFromProj(const float4x4& p) { return std::max(2.0f * std::atan(-p[2][3] / p[1][1]), 0.01f); }

float pseudoRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return float(state & 0xFFFFFFu) * (1.0f / 16777216.0f);
}

float3 barycentricCoordinates(const float2& p, const float2& a, const float2& b, const float2& c) {
    const float den = b.x * c.y - b.y * c.x + a.y * (c.x - b.x) + a.x * (b.y - c.y);
    const float u = ((c.y - a.y) * p.x + (a.x - c.x) * p.y + a.y * c.x - a.x * c.y) / den;
    const float v = ((a.y - b.y) * p.x + (b.x - a.x) * p.y + a.x * b.y - b.x * a.y) / den;
    return {u, v, 0.0f};
}

bool epsilonEqual(float a, float b) { return std::fabs(a - b) < DecomposeEpsilon; }

float3 vecCombine(const float3& a, const float3& b, float as, float bs) { return a * as + b * bs; }

float3 vecScale(const float3& v, float s) { return v * s / hlslpp::length(v); }

namespace {

// Three-element rows of plain floats, passed by value: the decomposition
// works element by element, which keeps its rows in registers.
struct Row {
    float x, y, z;
};

float dot3(Row a, Row b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// r·s: vecScale(r, 1) with s the reciprocal of the known length.
Row scaleRow(Row r, float s) { return {r.x * s, r.y * s, r.z * s}; }

// vecCombine(r, other, 1, −f).
Row subtractRow(Row r, Row other, float f) { return {r.x + other.x * -f, r.y + other.y * -f, r.z + other.z * -f}; }

// n = p × P with p the affine part of n and P the identity whose column 3 is
// the perspective, so column 3 of n is p times that column: solved with the
// inverse of p. Kept out of line, away from the common affine path.
[[gnu::noinline]] float4 perspectiveOf(const float4x4& n) {
    float4x4 p = n;
    p[0][3] = p[1][3] = p[2][3] = 0.0f;
    p[3][3] = 1.0f;
    const float4 column(n[0][3], n[1][3], n[2][3], n[3][3]);
    const float4x4 inv = hlslpp::inverse(p);
    float4 result;
    for (int j = 0; j < 4; j++) result[j] = hlslpp::dot(inv[j], column);
    return result;
}

// decomposeMatrix of an n whose [3][3] is 1.
bool decomposeNormalised(const float4x4& n, quaternion& rotation, float3& scale, float3& skew, float3& translation,
                         float4& perspective, bool& flipped) {
    // The affine part (n without its perspective column) has the determinant
    // of its upper-left 3×3.
    const float det = n[0][0] * (n[1][1] * n[2][2] - n[1][2] * n[2][1]) -
                      n[0][1] * (n[1][0] * n[2][2] - n[1][2] * n[2][0]) +
                      n[0][2] * (n[1][0] * n[2][1] - n[1][1] * n[2][0]);
    if (std::fabs(det) < DecomposeEpsilon) return false;

    float4 outPerspective(0.0f, 0.0f, 0.0f, 1.0f);
    if (std::fabs(n[0][3]) >= DecomposeEpsilon || std::fabs(n[1][3]) >= DecomposeEpsilon ||
        std::fabs(n[2][3]) >= DecomposeEpsilon) {
        outPerspective = perspectiveOf(n);
    }

    // Scale and skew by Gram–Schmidt over the rows of the upper-left 3×3.
    // Each row loses its parts along the rows before it, projected through
    // the squared lengths (r1 −= r0·(r0·r1)/(r0·r0), and so on), so that only
    // the last step waits for square roots; the lengths and the skews, which
    // are the projections over the lengths, follow from the dot products.
    Row r0 = {n[0][0], n[0][1], n[0][2]};
    Row r1 = {n[1][0], n[1][1], n[1][2]};
    Row r2 = {n[2][0], n[2][1], n[2][2]};
    const float d00 = dot3(r0, r0), d01 = dot3(r0, r1), d02 = dot3(r0, r2);
    const float inverseD00 = 1.0f / d00;
    r1 = subtractRow(r1, r0, d01 * inverseD00);
    r2 = subtractRow(r2, r0, d02 * inverseD00);
    const float d11 = dot3(r1, r1), d12 = dot3(r1, r2);
    const float inverseD11 = 1.0f / d11;
    r2 = subtractRow(r2, r1, d12 * inverseD11);
    const float d22 = dot3(r2, r2);
    const float inverseD22 = 1.0f / d22;

    // A mirroring matrix (the rows keep the determinant's sign, as each was
    // only changed by multiples of the rows before it): negate the scale
    // and the axes.
    const bool outFlipped = det < 0.0f;
    const float sign = outFlipped ? -1.0f : 1.0f;
    // 1 / length as the root of 1 / length², the length as length² times that.
    const float ix = std::sqrt(inverseD00), iy = std::sqrt(inverseD11), iz = std::sqrt(inverseD22);
    const float sx = d00 * ix, sy = d11 * iy, sz = d22 * iz;
    const float kz = d01 * ix * iy, ky = d02 * ix * iz, kx = d12 * iy * iz;
    r0 = scaleRow(r0, sign * ix);
    r1 = scaleRow(r1, sign * iy);
    r2 = scaleRow(r2, sign * iz);

    quaternion q;
    const float trace = r0.x + r1.y + r2.z;
    if (trace > 0.0f) {
        float root = std::sqrt(trace + 1.0f);
        q.w = 0.5f * root;
        root = 0.5f / root;
        q.x = root * (r1.z - r2.y);
        q.y = root * (r2.x - r0.z);
        q.z = root * (r0.y - r1.x);
    } else if (r0.x >= r1.y && r0.x >= r2.z) {
        float root = std::sqrt(r0.x - r1.y - r2.z + 1.0f);
        q.x = 0.5f * root;
        root = 0.5f / root;
        q.y = root * (r0.y + r1.x);
        q.z = root * (r0.z + r2.x);
        q.w = root * (r1.z - r2.y);
    } else if (r1.y >= r2.z) {
        float root = std::sqrt(r1.y - r2.z - r0.x + 1.0f);
        q.y = 0.5f * root;
        root = 0.5f / root;
        q.z = root * (r1.z + r2.y);
        q.x = root * (r1.x + r0.y);
        q.w = root * (r2.x - r0.z);
    } else {
        float root = std::sqrt(r2.z - r0.x - r1.y + 1.0f);
        q.z = 0.5f * root;
        root = 0.5f / root;
        q.x = root * (r2.x + r0.z);
        q.y = root * (r2.y + r1.z);
        q.w = root * (r0.y - r1.x);
    }

    rotation = q;
    scale = float3(sign * sx, sign * sy, sign * sz);
    skew = float3(kx, ky, kz);
    translation = float3(n[3][0], n[3][1], n[3][2]);
    perspective = outPerspective;
    flipped = outFlipped;
    return true;
}

}  // namespace

bool decomposeMatrix(const float4x4& m, quaternion& rotation, float3& scale, float3& skew, float3& translation,
                     float4& perspective, bool& flipped) {
    const float w = m[3][3];
    if (std::fabs(w) < DecomposeEpsilon) return false;
    if (w == 1.0f) return decomposeNormalised(m, rotation, scale, skew, translation, perspective, flipped);

    // Normalised so that [3][3] = 1.
    const float inverseW = 1.0f / w;
    float4x4 n;
    for (int i = 0; i < 4; i++) n[i] = m[i] * inverseW;
    return decomposeNormalised(n, rotation, scale, skew, translation, perspective, flipped);
}

float4x4 recomposeMatrix(const quaternion& rotation, const float3& scale, const float3& skew, const float3& translation,
                         const float4& perspective) {
    float4x4 m;
    lanes::recompose(lanes::load(rotation), lanes::load(scale), lanes::load(skew), lanes::load(translation),
                     lanes::load(perspective), m);
    return m;
}

DecomposedTransform::DecomposedTransform(const float4x4& m) {
    valid = decomposeMatrix(m, rotation, scale, skew, translation, perspective, flipped);
}

DecomposedTransform lerpTransforms(const DecomposedTransform& a, const DecomposedTransform& b, float t, bool linear,
                                   bool rotation, bool scale, bool skew, bool perspective, bool slerp) {
    DecomposedTransform r;
    r.translation = linear ? hlslpp::lerp(a.translation, b.translation, t) : b.translation;

    if (rotation) {
        float d = hlslpp::dot(a.rotation, b.rotation);
        float sign = 1.0f;
        if (d <= 0.0f) {
            // The shorter arc: towards −b.
            sign = -1.0f;
            d = -d;
        }
        float s = t;
        if (slerp) {
            // sin(θ) of θ = acos(d) in [0, π] is sqrt(1 − d²); it is 0 only for d = 1.
            const float c = std::clamp(d, -1.0f, 1.0f);
            s = lanes::SlerpWeight(std::acos(c), std::sqrt(1.0f - c * c))(t);
        }
        const lanes::Lanes from = lanes::load(a.rotation);
        r.rotation = lanes::toQuaternion(lanes::blendRotation(from, lanes::load(b.rotation) * sign - from, s));
    } else {
        r.rotation = b.rotation;
    }

    r.scale = scale ? hlslpp::lerp(a.scale, b.scale, t) : b.scale;
    r.skew = skew ? hlslpp::lerp(a.skew, b.skew, t) : b.skew;
    r.perspective = perspective ? hlslpp::lerp(a.perspective, b.perspective, t) : b.perspective;
    r.valid = true;
    return r;
}

}  // namespace Prism
