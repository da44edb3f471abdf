// The four-lane arithmetic behind the transform toolkit's hot paths: the
// slerp weight, the rotation blend and the recomposition, shared by
// lerpTransforms, recomposeMatrix and RigidBody::lerp so that all three give
// the same bits. The recomposition does in each lane the single-precision
// operations of its element-by-element formula, in the same order.
#pragma once

#include <cmath>
#include <cstring>

#include "prism/hlslpp.hpp"

namespace Prism::lanes {

typedef float Lanes __attribute__((vector_size(16)));

inline Lanes load(const hlslpp::float4& v) {
    Lanes r;
    std::memcpy(&r, &v, sizeof(r));
    return r;
}

inline Lanes load(const hlslpp::quaternion& v) {
    Lanes r;
    std::memcpy(&r, &v, sizeof(r));
    return r;
}

inline Lanes load(const hlslpp::float3& v) { return Lanes{v.x, v.y, v.z, 0.0f}; }

inline hlslpp::quaternion toQuaternion(Lanes v) { return {v[0], v[1], v[2], v[3]}; }

// The slerp variant's weight sin(t·θ) / sin(θ) (t when sin(θ) is 0) for one
// pair of rotations, as a series in t that leaves out the sine and the
// division: t·(c₀ + c₁·t² + … + c₆·t¹²) with c_k = (−1)^k·θ^(2k+1) /
// ((2k+1)!·sin θ), worked out in double. For |t| ≤ 1 (θ is at most a quarter
// turn on the shorter arc) the terms left out are below 7·10⁻¹⁰ of the
// weight; other weights take the sine itself.
struct SlerpWeight {
    float c[7] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float theta = 0.0f;
    float sinTheta = 0.0f;

    SlerpWeight() = default;
    SlerpWeight(float theta, float sinTheta) : theta(theta), sinTheta(sinTheta) {
        if (sinTheta == 0.0f) return;
        // −1 / ((2k + 2)(2k + 3)): the ratio of one term's factorial to the next.
        static constexpr double Step[6] = {-1.0 / 6.0,  -1.0 / 20.0,  -1.0 / 42.0,
                                           -1.0 / 72.0, -1.0 / 110.0, -1.0 / 156.0};
        const double th = theta, th2 = th * th;
        double term = th / double(sinTheta);
        c[0] = float(term);
        for (int k = 1; k < 7; k++) {
            term *= th2 * Step[k - 1];
            c[k] = float(term);
        }
    }

    float operator()(float t) const {
        if (!(std::fabs(t) <= 1.0f)) return sinTheta != 0.0f ? std::sin(t * theta) / sinTheta : t;
        // Estrin's scheme: three levels instead of six dependent steps.
        const float u = t * t, u2 = u * u, u4 = u2 * u2;
        const float p01 = c[0] + c[1] * u, p23 = c[2] + c[3] * u, p45 = c[4] + c[5] * u;
        const float p03 = p01 + p23 * u2, p46 = p45 + c[6] * u2;
        return t * (p03 + p46 * u4);
    }
};

// from + delta·s divided by its length: the normalised lerp of two rotations.
inline Lanes blendRotation(Lanes from, Lanes delta, float s) {
    const Lanes q = from + delta * s;
    const Lanes squares = q * q;
    const Lanes pairs = squares + __builtin_shufflevector(squares, squares, 2, 3, 2, 3);
    return q / std::sqrt(pairs[0] + pairs[1]);
}

// S × Kz × Ky × Kx × R × T × P into out (see recomposeMatrix). Lane 3 of
// scale, skew and translation is not read.
inline void recompose(Lanes q, Lanes scale, Lanes skew, Lanes translation, Lanes perspective, hlslpp::float4x4& out) {
    // Each element of the rotation's rows is k + m·(p1·q1 + r·(p2·q2)): with
    // k = 1, m = −2 the diagonal's 1 − 2(…), with k = 0, m = 2 the others'
    // 2(…), and r = ±1 the sign inside. Lane 3 has k = m = 0 and comes out 0.
    auto row = [](Lanes p1, Lanes q1, Lanes p2, Lanes q2, Lanes r, Lanes k, Lanes m) {
        return k + m * (p1 * q1 + r * (p2 * q2));
    };
    // (y·y + z·z), (x·y + w·z), (x·z − w·y)
    Lanes a = row(__builtin_shufflevector(q, q, 1, 0, 0, 3), __builtin_shufflevector(q, q, 1, 1, 2, 3),
                  __builtin_shufflevector(q, q, 2, 3, 3, 3), __builtin_shufflevector(q, q, 2, 2, 1, 3),
                  Lanes{1.0f, 1.0f, -1.0f, 0.0f}, Lanes{1.0f, 0.0f, 0.0f, 0.0f}, Lanes{-2.0f, 2.0f, 2.0f, 0.0f});
    // (x·y − w·z), (x·x + z·z), (y·z + w·x)
    Lanes b = row(__builtin_shufflevector(q, q, 0, 0, 1, 3), __builtin_shufflevector(q, q, 1, 0, 2, 3),
                  __builtin_shufflevector(q, q, 3, 2, 3, 3), __builtin_shufflevector(q, q, 2, 2, 0, 3),
                  Lanes{-1.0f, 1.0f, 1.0f, 0.0f}, Lanes{0.0f, 1.0f, 0.0f, 0.0f}, Lanes{2.0f, -2.0f, 2.0f, 0.0f});
    // (x·z + w·y), (y·z − w·x), (x·x + y·y)
    Lanes c = row(__builtin_shufflevector(q, q, 0, 1, 0, 3), __builtin_shufflevector(q, q, 2, 2, 0, 3),
                  __builtin_shufflevector(q, q, 3, 3, 1, 3), __builtin_shufflevector(q, q, 1, 0, 1, 3),
                  Lanes{1.0f, -1.0f, 1.0f, 0.0f}, Lanes{0.0f, 0.0f, 1.0f, 0.0f}, Lanes{2.0f, 2.0f, -2.0f, 0.0f});

    // The shears, each the identity with one element below the diagonal.
    if (std::fabs(skew[0]) > 0.0f) c = c + b * skew[0];
    if (std::fabs(skew[1]) > 0.0f) c = c + a * skew[1];
    if (std::fabs(skew[2]) > 0.0f) b = b + a * skew[2];

    a = a * scale[0];
    b = b * scale[1];
    c = c * scale[2];

    // The affine matrix with the translation in row 3, times the identity
    // whose column 3 is the perspective: only column 3 changes. Rows 0–2 get
    // x·px + y·py + z·pz of their first three elements; row 3 adds w.
    const Lanes t = translation;
    const float px = perspective[0], py = perspective[1], pz = perspective[2], pw = perspective[3];
    Lanes rows[4];
    if (px == 0.0f && py == 0.0f && pz == 0.0f) {
        // No perspective terms: the sums of rows 0–2 are zero, which their
        // fourth lanes already hold (NaN where an element is not finite, as
        // the sums would be).
        rows[0] = a;
        rows[1] = b;
        rows[2] = c;
        rows[3] = Lanes{t[0], t[1], t[2], t[0] * px + t[1] * py + t[2] * pz + pw};
    } else {
        // The columns come from a transpose; adding −0 leaves a sum as it is.
        const Lanes ab01 = __builtin_shufflevector(a, b, 0, 4, 1, 5), ct01 = __builtin_shufflevector(c, t, 0, 4, 1, 5);
        const Lanes ab23 = __builtin_shufflevector(a, b, 2, 6, 3, 7), ct23 = __builtin_shufflevector(c, t, 2, 6, 3, 7);
        const Lanes x = __builtin_shufflevector(ab01, ct01, 0, 1, 4, 5);
        const Lanes y = __builtin_shufflevector(ab01, ct01, 2, 3, 6, 7);
        const Lanes z = __builtin_shufflevector(ab23, ct23, 0, 1, 4, 5);
        const Lanes w = __builtin_shufflevector(Lanes{-0.0f, -0.0f, -0.0f, 0.0f}, perspective, 0, 1, 2, 7);
        const Lanes column = x * px + y * py + z * pz + w;
        rows[0] = __builtin_shufflevector(a, column, 0, 1, 2, 4);
        rows[1] = __builtin_shufflevector(b, column, 0, 1, 2, 5);
        rows[2] = __builtin_shufflevector(c, column, 0, 1, 2, 6);
        rows[3] = __builtin_shufflevector(t, column, 0, 1, 2, 7);
    }
    static_assert(sizeof(rows) == sizeof(hlslpp::float4x4));
    std::memcpy(&out, rows, sizeof(rows));
}

typedef int LaneMask __attribute__((vector_size(16)));

// a where mask is set, b where not.
inline Lanes select(LaneMask mask, Lanes a, Lanes b) {
    LaneMask x, y;
    std::memcpy(&x, &a, sizeof(x));
    std::memcpy(&y, &b, sizeof(y));
    const LaneMask r = (x & mask) | (y & ~mask);
    Lanes out;
    std::memcpy(&out, &r, sizeof(out));
    return out;
}

// Set where std::fabs(v) > 0, the test recompose makes of each shear: clear
// for zeros of either sign and for NaN.
inline LaneMask absGreaterThanZero(Lanes v) {
    LaneMask bits;
    std::memcpy(&bits, &v, sizeof(bits));
    bits &= 0x7FFFFFFF;
    Lanes a;
    std::memcpy(&a, &bits, sizeof(a));
    return a > Lanes{0.0f, 0.0f, 0.0f, 0.0f};
}

// Lane j of row i becomes lane i of row j.
inline void transpose(Lanes& r0, Lanes& r1, Lanes& r2, Lanes& r3) {
    const Lanes t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5), t1 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
    const Lanes t2 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5), t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
    r0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    r1 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    r2 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    r3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// The correctly rounded square root of each lane, as std::sqrt gives.
inline Lanes sqrt(Lanes v) {
#if defined(__SSE__)
    return __builtin_ia32_sqrtps(v);
#else
    return Lanes{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

// recompose of four sets of parts at once, given element by element: q[e] is
// element e of the four rotations, and so on. *out[j] gets the bits that
// recompose gives for set j: each element is the same sequence of
// single-precision steps as its lane there, and where recompose branches per
// matrix (a zero shear, no perspective terms) the side it takes is selected
// lane by lane.
inline void recomposeFour(const Lanes (&q)[4], const Lanes (&scale)[3], const Lanes (&skew)[3],
                          const Lanes (&translation)[3], const Lanes (&perspective)[4],
                          hlslpp::float4x4* const (&out)[4]) {
    const Lanes x = q[0], y = q[1], z = q[2], w = q[3];
    const Lanes kx = skew[0], ky = skew[1], kz = skew[2];
    const Lanes px = perspective[0], py = perspective[1], pz = perspective[2], pw = perspective[3];
    Lanes tx = translation[0], ty = translation[1], tz = translation[2];

    // k + m·(p1·q1 + r·(p2·q2)) of recompose, lane by lane of its rows.
    auto element = [](Lanes p1, Lanes q1, Lanes p2, Lanes q2, float r, float k, float m) {
        return k + m * (p1 * q1 + r * (p2 * q2));
    };
    Lanes a0 = element(y, y, z, z, 1.0f, 1.0f, -2.0f);
    Lanes a1 = element(x, y, w, z, 1.0f, 0.0f, 2.0f);
    Lanes a2 = element(x, z, w, y, -1.0f, 0.0f, 2.0f);
    Lanes b0 = element(x, y, w, z, -1.0f, 0.0f, 2.0f);
    Lanes b1 = element(x, x, z, z, 1.0f, 1.0f, -2.0f);
    Lanes b2 = element(y, z, w, x, 1.0f, 0.0f, 2.0f);
    Lanes c0 = element(x, z, w, y, 1.0f, 0.0f, 2.0f);
    Lanes c1 = element(y, z, w, x, -1.0f, 0.0f, 2.0f);
    Lanes c2 = element(x, x, y, y, 1.0f, 1.0f, -2.0f);
    // Lane 3 of each row: 0, or NaN where w is not finite.
    Lanes a3 = element(w, w, w, w, 0.0f, 0.0f, 0.0f);
    Lanes b3 = a3, c3 = a3;

    // c += b·kx, c += a·ky, b += a·kz where the shear is not zero; when all
    // four or none are, there is nothing to select.
    auto shear = [](LaneMask mask, Lanes& to0, Lanes& to1, Lanes& to2, Lanes& to3, Lanes from0, Lanes from1,
                    Lanes from2, Lanes from3, Lanes k) {
        const int all = mask[0] & mask[1] & mask[2] & mask[3], any = mask[0] | mask[1] | mask[2] | mask[3];
        if (all != 0) {
            to0 = to0 + from0 * k;
            to1 = to1 + from1 * k;
            to2 = to2 + from2 * k;
            to3 = to3 + from3 * k;
        } else if (any != 0) {
            to0 = select(mask, to0 + from0 * k, to0);
            to1 = select(mask, to1 + from1 * k, to1);
            to2 = select(mask, to2 + from2 * k, to2);
            to3 = select(mask, to3 + from3 * k, to3);
        }
    };
    shear(absGreaterThanZero(kx), c0, c1, c2, c3, b0, b1, b2, b3, kx);
    shear(absGreaterThanZero(ky), c0, c1, c2, c3, a0, a1, a2, a3, ky);
    shear(absGreaterThanZero(kz), b0, b1, b2, b3, a0, a1, a2, a3, kz);

    const Lanes sx = scale[0], sy = scale[1], sz = scale[2];
    a0 = a0 * sx, a1 = a1 * sx, a2 = a2 * sx, a3 = a3 * sx;
    b0 = b0 * sy, b1 = b1 * sy, b2 = b2 * sy, b3 = b3 * sy;
    c0 = c0 * sz, c1 = c1 * sz, c2 = c2 * sz, c3 = c3 * sz;

    // Column 3: the rows' own lane 3 without perspective terms, their sums
    // with them; row 3's sum is the same expression either way.
    const Lanes zero = {0.0f, 0.0f, 0.0f, 0.0f}, negativeZero = {-0.0f, -0.0f, -0.0f, -0.0f};
    const LaneMask plain = (px == zero) & (py == zero) & (pz == zero);
    Lanes r03 = a3, r13 = b3, r23 = c3;
    if ((plain[0] & plain[1] & plain[2] & plain[3]) == 0) {
        r03 = select(plain, a3, a0 * px + a1 * py + a2 * pz + negativeZero);
        r13 = select(plain, b3, b0 * px + b1 * py + b2 * pz + negativeZero);
        r23 = select(plain, c3, c0 * px + c1 * py + c2 * pz + negativeZero);
    }
    Lanes r33 = tx * px + ty * py + tz * pz + pw;

    // Back to one matrix per set: after the transposes, lane j of each group
    // of four is a row of out[j].
    transpose(a0, a1, a2, r03);
    transpose(b0, b1, b2, r13);
    transpose(c0, c1, c2, r23);
    transpose(tx, ty, tz, r33);
    const Lanes rows[4][4] = {{a0, b0, c0, tx}, {a1, b1, c1, ty}, {a2, b2, c2, tz}, {r03, r13, r23, r33}};
    static_assert(sizeof(rows[0]) == sizeof(hlslpp::float4x4));
    for (int m = 0; m < 4; m++) std::memcpy(static_cast<void*>(out[m]), rows[m], sizeof(rows[m]));
}

// hlslpp::inverse of the four matrices m[0..3] into out[0..3], with the same
// bits: each lane works out that function's expressions, element by element,
// for one matrix.
inline void inverseFour(const hlslpp::float4x4* m, hlslpp::float4x4* out) {
    // e[i][j]: element [i][j] of the four matrices.
    Lanes e[4][4];
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 4; k++) std::memcpy(&e[i][k], &m[k][i], sizeof(Lanes));
        transpose(e[i][0], e[i][1], e[i][2], e[i][3]);
    }
    const Lanes s0 = e[0][0] * e[1][1] - e[1][0] * e[0][1];
    const Lanes s1 = e[0][0] * e[1][2] - e[1][0] * e[0][2];
    const Lanes s2 = e[0][0] * e[1][3] - e[1][0] * e[0][3];
    const Lanes s3 = e[0][1] * e[1][2] - e[1][1] * e[0][2];
    const Lanes s4 = e[0][1] * e[1][3] - e[1][1] * e[0][3];
    const Lanes s5 = e[0][2] * e[1][3] - e[1][2] * e[0][3];
    const Lanes c0 = e[2][0] * e[3][1] - e[3][0] * e[2][1];
    const Lanes c1 = e[2][0] * e[3][2] - e[3][0] * e[2][2];
    const Lanes c2 = e[2][0] * e[3][3] - e[3][0] * e[2][3];
    const Lanes c3 = e[2][1] * e[3][2] - e[3][1] * e[2][2];
    const Lanes c4 = e[2][1] * e[3][3] - e[3][1] * e[2][3];
    const Lanes c5 = e[2][2] * e[3][3] - e[3][2] * e[2][3];
    const Lanes d = 1.0f / (s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0);
    Lanes r[4][4] = {
        {(e[1][1] * c5 - e[1][2] * c4 + e[1][3] * c3) * d, (-e[0][1] * c5 + e[0][2] * c4 - e[0][3] * c3) * d,
         (e[3][1] * s5 - e[3][2] * s4 + e[3][3] * s3) * d, (-e[2][1] * s5 + e[2][2] * s4 - e[2][3] * s3) * d},
        {(-e[1][0] * c5 + e[1][2] * c2 - e[1][3] * c1) * d, (e[0][0] * c5 - e[0][2] * c2 + e[0][3] * c1) * d,
         (-e[3][0] * s5 + e[3][2] * s2 - e[3][3] * s1) * d, (e[2][0] * s5 - e[2][2] * s2 + e[2][3] * s1) * d},
        {(e[1][0] * c4 - e[1][1] * c2 + e[1][3] * c0) * d, (-e[0][0] * c4 + e[0][1] * c2 - e[0][3] * c0) * d,
         (e[3][0] * s4 - e[3][1] * s2 + e[3][3] * s0) * d, (-e[2][0] * s4 + e[2][1] * s2 - e[2][3] * s0) * d},
        {(-e[1][0] * c3 + e[1][1] * c1 - e[1][2] * c0) * d, (e[0][0] * c3 - e[0][1] * c1 + e[0][2] * c0) * d,
         (-e[3][0] * s3 + e[3][1] * s1 - e[3][2] * s0) * d, (e[2][0] * s3 - e[2][1] * s1 + e[2][2] * s0) * d},
    };
    for (int i = 0; i < 4; i++) {
        transpose(r[i][0], r[i][1], r[i][2], r[i][3]);
        for (int k = 0; k < 4; k++) std::memcpy(static_cast<void*>(&out[k][i]), &r[i][k], sizeof(Lanes));
    }
}

}  // namespace Prism::lanes
