// The renderer's vector and matrix types, named as the HLSL-style vector
// library they stand in for. Matrices are row-major sets of rows, element
// [i][j] is row i, column j, and vectors are rows: a point p is transformed
// as mul(p, M), and mul(A, B) is the ordinary product in that convention.
// All arithmetic is single precision.
#pragma once

#include <cmath>
#include <cstddef>
#include <type_traits>

namespace hlslpp {

struct float2 {
    float x = 0.0f, y = 0.0f;

    constexpr float2() = default;
    // Copies one number into each component. It is explicit so that a float never turns into a
    // vector unnoticed; the scalar operators below call it by name.
    constexpr explicit float2(float s) : x(s), y(s) {}
    constexpr float2(float x, float y) : x(x), y(y) {}

    // Reads the components as consecutive floats, so x and y must stay adjacent and in this order.
    // The index is not checked and must be 0 or 1; the larger types follow the same scheme with
    // their own upper bounds.
    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }
};

struct float3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    constexpr float3() = default;
    constexpr explicit float3(float s) : x(s), y(s), z(s) {}
    constexpr float3(float x, float y, float z) : x(x), y(y), z(z) {}

    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }
};

// The 16-byte alignment affects any struct that holds one: after a leading float3, which ends at
// byte 12, a float4 member starts at byte 16, leaving four bytes of padding.
struct alignas(16) float4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    constexpr float4() = default;
    constexpr explicit float4(float s) : x(s), y(s), z(s), w(s) {}
    constexpr float4(float x, float y, float z, float w) : x(x), y(y), z(z), w(w) {}
    // Use w = 1 for a point, which picks up the translation in row 3 of a matrix, and w = 0 for a
    // direction, which does not.
    constexpr float4(const float3& v, float w) : x(v.x), y(v.y), z(v.z), w(w) {}

    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }
    constexpr float3 xyz() const { return {x, y, z}; }
};

// A rotation quaternion (x, y, z, w), w the scalar part. It takes part in the
// four-component vector arithmetic (sums, scaling, dot, length, normalize);
// mul of two quaternions is the Hamilton product. The default is all zero,
// not the identity rotation.
struct alignas(16) quaternion {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    constexpr quaternion() = default;
    constexpr explicit quaternion(float s) : x(s), y(s), z(s), w(s) {}
    constexpr quaternion(float x, float y, float z, float w) : x(x), y(y), z(z), w(w) {}
    // Copies the four numbers as they are, without normalizing, so a unit quaternion needs a unit
    // input.
    constexpr explicit quaternion(const float4& v) : x(v.x), y(v.y), z(v.z), w(v.w) {}

    static constexpr quaternion identity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }

    // The rotation by angle (radians) about a unit axis: (axis·sin(angle/2), cos(angle/2)).
    static quaternion rotation_axis(const float3& axis, float angle) {
        // A quarter turn about z has a half angle of 45°, giving about (0, 0, 0.707, 0.707). An
        // axis that is not of unit length scales the vector part but not w, so the result is no
        // longer a unit quaternion.
        const float s = std::sin(angle * 0.5f);
        return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f)};
    }

    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }
    constexpr float4 xyzw() const { return {x, y, z, w}; }
};

// These sizes leave no room for padding between the floats, which the indexing operators depend
// on.
static_assert(sizeof(float2) == 8 && sizeof(float3) == 12 && sizeof(float4) == 16 && sizeof(quaternion) == 16);
static_assert(std::is_standard_layout_v<float4> && std::is_trivially_copyable_v<float4>);
static_assert(std::is_standard_layout_v<quaternion> && std::is_trivially_copyable_v<quaternion>);

namespace detail {
// Zero marks a type as not a vector. A new vector type needs a specialization here, and also
// operator[], a default constructor and a constructor from one float, because the templates below
// use them.
template <typename T> struct VectorSize : std::integral_constant<int, 0> {};
template <> struct VectorSize<float2> : std::integral_constant<int, 2> {};
template <> struct VectorSize<float3> : std::integral_constant<int, 3> {};
template <> struct VectorSize<float4> : std::integral_constant<int, 4> {};
template <> struct VectorSize<quaternion> : std::integral_constant<int, 4> {};
}  // namespace detail

// Keeps the operator templates away from unrelated types, including the matrices, which have their
// own set.
template <typename T>
concept Vector = detail::VectorSize<T>::value > 0;

// Component-wise arithmetic, as in HLSL.
template <Vector T, typename Op>
T componentWise(const T& a, const T& b, Op op) {
    T r;
    for (int i = 0; i < detail::VectorSize<T>::value; i++) r[i] = op(a[i], b[i]);
    return r;
}

// Both operands must have the same type: a float4 and a quaternion do not add until one is
// converted explicitly.
template <Vector T> T operator+(const T& a, const T& b) { return componentWise(a, b, [](float x, float y) { return x + y; }); }
template <Vector T> T operator-(const T& a, const T& b) { return componentWise(a, b, [](float x, float y) { return x - y; }); }
// For two quaternions this multiplies matching components and does not compose rotations; that is
// the job of mul.
template <Vector T> T operator*(const T& a, const T& b) { return componentWise(a, b, [](float x, float y) { return x * y; }); }
template <Vector T> T operator/(const T& a, const T& b) { return componentWise(a, b, [](float x, float y) { return x / y; }); }
template <Vector T> T operator*(const T& a, float s) { return a * T(s); }
template <Vector T> T operator*(float s, const T& a) { return T(s) * a; }
// A zero divisor is not caught: components become infinities, or NaN where the component is zero
// too.
template <Vector T> T operator/(const T& a, float s) { return a / T(s); }
template <Vector T>
T operator-(const T& a) {
    T r;
    for (int i = 0; i < detail::VectorSize<T>::value; i++) r[i] = -a[i];
    return r;
}
// The compound forms compute the whole result before assigning it, so a += a reads only old
// values.
template <Vector T> T& operator+=(T& a, const T& b) { return a = a + b; }
template <Vector T> T& operator-=(T& a, const T& b) { return a = a - b; }
template <Vector T> T& operator*=(T& a, float s) { return a = a * s; }
template <Vector T> T& operator/=(T& a, float s) { return a = a / s; }

template <Vector T>
bool operator==(const T& a, const T& b) {
    for (int i = 0; i < detail::VectorSize<T>::value; i++) {
        // The comparison is exact, with no tolerance. A NaN component makes a vector unequal even
        // to itself, while 0 and -0 compare equal.
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

template <Vector T>
float dot(const T& a, const T& b) {
    // All components take part, so w counts for a float4 or a quaternion. For example, (1, 2, 3)
    // and (4, 5, 6) give 4 + 10 + 18 = 32.
    float sum = 0.0f;
    for (int i = 0; i < detail::VectorSize<T>::value; i++) sum += a[i] * b[i];
    return sum;
}

template <Vector T> float length(const T& a) { return std::sqrt(dot(a, a)); }
// A zero vector has length 0 and yields NaN in each component, so callers that may pass one must
// test first.
template <Vector T> T normalize(const T& a) { return a / length(a); }
// The weight is not clamped: from 2 to 4, t = 0.25 gives 2.5 and t = 1.5 gives 5. Blending two
// unit quaternions generally gives a shorter one, which needs normalize before use as a rotation.
template <Vector T> T lerp(const T& a, const T& b, float t) { return a + (b - a) * t; }

template <Vector T>
T abs(const T& a) {
    T r;
    for (int i = 0; i < detail::VectorSize<T>::value; i++) r[i] = std::fabs(a[i]);
    return r;
}

// The order sets the sign: x cross y is (0, 0, 1), and y cross x is (0, 0, -1).
inline float3 cross(const float3& a, const float3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The Hamilton product a ⊗ b.
inline quaternion mul(const quaternion& a, const quaternion& b) {
    // The order matters. When a vector is rotated as q v q⁻¹, b acts first and a second, the
    // reverse of the matrix mul below, where a acts first.
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

struct float3x3 {
    // Starts as the identity, unlike the vectors, which start at zero. Rows lie 12 bytes apart
    // with no padding.
    float3 rows[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};

    // The identity.
    constexpr float3x3() = default;
    constexpr float3x3(const float3& r0, const float3& r1, const float3& r2) : rows{r0, r1, r2} {}
    constexpr float3x3(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21,
                       float m22)
        : rows{{m00, m01, m02}, {m10, m11, m12}, {m20, m21, m22}} {}

    // The empty braces call the default constructor, so this is the identity and not a zero
    // matrix.
    static constexpr float3x3 identity() { return {}; }

    float3& operator[](int i) { return rows[i]; }
    const float3& operator[](int i) const { return rows[i]; }
};

struct alignas(16) float4x4 {
    // Element [i][j] is float number 4·i + j in memory, so the translation, held in [3][0] to
    // [3][2], starts at byte 48.
    float4 rows[4] = {{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f},
                      {0.0f, 0.0f, 0.0f, 1.0f}};

    // The identity.
    constexpr float4x4() = default;
    constexpr float4x4(const float4& r0, const float4& r1, const float4& r2, const float4& r3)
        : rows{r0, r1, r2, r3} {}
    constexpr float4x4(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13,
                       float m20, float m21, float m22, float m23, float m30, float m31, float m32, float m33)
        : rows{{m00, m01, m02, m03}, {m10, m11, m12, m13}, {m20, m21, m22, m23}, {m30, m31, m32, m33}} {}

    static constexpr float4x4 identity() { return {}; }

    float4& operator[](int i) { return rows[i]; }
    const float4& operator[](int i) const { return rows[i]; }
};

static_assert(sizeof(float3x3) == 36 && sizeof(float4x4) == 64);
static_assert(std::is_standard_layout_v<float4x4> && std::is_trivially_copyable_v<float4x4>);

namespace detail {
// Kept apart from VectorSize so that a type belongs to one family only and the vector and matrix
// operators never compete.
template <typename T> struct MatrixSize : std::integral_constant<int, 0> {};
template <> struct MatrixSize<float3x3> : std::integral_constant<int, 3> {};
template <> struct MatrixSize<float4x4> : std::integral_constant<int, 4> {};
}  // namespace detail

template <typename M>
concept Matrix = detail::MatrixSize<M>::value > 0;

// Row by row, as the vector operations.
template <Matrix M, typename Op>
M rowWise(const M& a, Op op) {
    // The callback receives a row index rather than a row, so it can read several matrices at
    // once. The parameter a serves only to fix the type M.
    M r;
    for (int i = 0; i < detail::MatrixSize<M>::value; i++) r[i] = op(i);
    return r;
}

template <Matrix M> M operator+(const M& a, const M& b) { return rowWise(a, [&](int i) { return a[i] + b[i]; }); }
template <Matrix M> M operator-(const M& a, const M& b) { return rowWise(a, [&](int i) { return a[i] - b[i]; }); }
// Scaling is the only operator* for matrices; a product of two has to be written with mul.
template <Matrix M> M operator*(const M& a, float s) { return rowWise(a, [&](int i) { return a[i] * s; }); }
template <Matrix M> M operator*(float s, const M& a) { return a * s; }

template <Matrix M>
bool operator==(const M& a, const M& b) {
    for (int i = 0; i < detail::MatrixSize<M>::value; i++) {
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

template <Matrix M>
M transpose(const M& a) {
    M r;
    for (int i = 0; i < detail::MatrixSize<M>::value; i++) {
        // Writes into a separate matrix, so m = transpose(m) does not read elements already
        // replaced.
        for (int j = 0; j < detail::MatrixSize<M>::value; j++) r[i][j] = a[j][i];
    }
    return r;
}

// Row vector times matrix: the sum of the matrix rows weighted by the vector.
inline float3 mul(const float3& v, const float3x3& m) { return m[0] * v.x + m[1] * v.y + m[2] * v.z; }
// With an identity matrix whose row 3 is (10, 20, 30, 1), the point (1, 2, 3, 1) becomes (11, 22,
// 33, 1), and the direction (1, 2, 3, 0) is unchanged.
inline float4 mul(const float4& v, const float4x4& m) { return m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3] * v.w; }

// Matrix product: row i of the result is row i of a transformed by b.
inline float3x3 mul(const float3x3& a, const float3x3& b) { return {mul(a[0], b), mul(a[1], b), mul(a[2], b)}; }
// Transforming by the product equals transforming by a and then by b, so chains read left to right
// in order of application.
inline float4x4 mul(const float4x4& a, const float4x4& b) {
    return {mul(a[0], b), mul(a[1], b), mul(a[2], b), mul(a[3], b)};
}

// Expands along row 0. A diagonal of 2, 3, 4 gives 24; a negative value means the matrix mirrors
// space.
inline float determinant(const float3x3& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The adjugate divided by the determinant; a singular matrix gives infinities or NaNs.
inline float3x3 inverse(const float3x3& m) {
    // The cofactors of row 0, signs included: c01 has its two terms swapped instead of a leading
    // minus. They serve both the determinant and column 0 of the result.
    const float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const float c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const float c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const float invDet = 1.0f / (m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02);
    // Cofactors are placed transposed, so c01 and c02 go down the first column. For a diagonal of
    // 2, 3, 4, c00 is 12 and the determinant 24, giving 0.5 in the corner.
    return {c00 * invDet,
            (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * invDet,
            (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * invDet,
            c01 * invDet,
            (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * invDet,
            (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * invDet,
            c02 * invDet,
            (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * invDet,
            (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * invDet};
}

namespace detail {
// The 2×2 minors of rows 0–1 (s) and rows 2–3 (c) that both the determinant
// and the cofactor inverse of a 4×4 matrix are built from.
struct Minors4x4 {
    // Both sets number the column pairs alike: 0 to 5 stand for columns 0-1, 0-2, 0-3, 1-2, 1-3
    // and 2-3. The formulas below rely on this order.
    float s0, s1, s2, s3, s4, s5, c0, c1, c2, c3, c4, c5;

    explicit Minors4x4(const float4x4& m)
        : s0(m[0][0] * m[1][1] - m[1][0] * m[0][1]),
          s1(m[0][0] * m[1][2] - m[1][0] * m[0][2]),
          s2(m[0][0] * m[1][3] - m[1][0] * m[0][3]),
          s3(m[0][1] * m[1][2] - m[1][1] * m[0][2]),
          s4(m[0][1] * m[1][3] - m[1][1] * m[0][3]),
          s5(m[0][2] * m[1][3] - m[1][2] * m[0][3]),
          c0(m[2][0] * m[3][1] - m[3][0] * m[2][1]),
          c1(m[2][0] * m[3][2] - m[3][0] * m[2][2]),
          c2(m[2][0] * m[3][3] - m[3][0] * m[2][3]),
          c3(m[2][1] * m[3][2] - m[3][1] * m[2][2]),
          c4(m[2][1] * m[3][3] - m[3][1] * m[2][3]),
          c5(m[2][2] * m[3][3] - m[3][2] * m[2][3]) {}

    // Each minor of the upper rows meets the one of the lower rows over the two remaining columns,
    // such as s0 with c5, and the signs follow from the column pairs. For a diagonal of 2, 3, 4,
    // 1, only s0 = 6 and c5 = 4 are nonzero, giving 24.
    float determinant() const { return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0; }
};
}  // namespace detail

inline float determinant(const float4x4& m) { return detail::Minors4x4(m).determinant(); }

// The adjugate (transposed cofactors) divided by the determinant; a singular
// matrix gives infinities or NaNs.
inline float4x4 inverse(const float4x4& m) {
    // One set of minors feeds the determinant and all sixteen entries, so the matrix must not be
    // mixed with minors from another.
    const detail::Minors4x4 k(m);
    const float d = 1.0f / k.determinant();
    // Result columns 0 and 1 combine rows 1 and 0 of m with the c minors; columns 2 and 3 combine
    // rows 3 and 2 with the s minors. Result row i leaves out column i of m. For an identity with
    // row 3 set to (10, 20, 30, 1), c1 is -10 and the determinant 1, so entry [3][0] becomes -10
    // and undoes the shift.
    return {(m[1][1] * k.c5 - m[1][2] * k.c4 + m[1][3] * k.c3) * d,
            (-m[0][1] * k.c5 + m[0][2] * k.c4 - m[0][3] * k.c3) * d,
            (m[3][1] * k.s5 - m[3][2] * k.s4 + m[3][3] * k.s3) * d,
            (-m[2][1] * k.s5 + m[2][2] * k.s4 - m[2][3] * k.s3) * d,

            (-m[1][0] * k.c5 + m[1][2] * k.c2 - m[1][3] * k.c1) * d,
            (m[0][0] * k.c5 - m[0][2] * k.c2 + m[0][3] * k.c1) * d,
            (-m[3][0] * k.s5 + m[3][2] * k.s2 - m[3][3] * k.s1) * d,
            (m[2][0] * k.s5 - m[2][2] * k.s2 + m[2][3] * k.s1) * d,

            (m[1][0] * k.c4 - m[1][1] * k.c2 + m[1][3] * k.c0) * d,
            (-m[0][0] * k.c4 + m[0][1] * k.c2 - m[0][3] * k.c0) * d,
            (m[3][0] * k.s4 - m[3][1] * k.s2 + m[3][3] * k.s0) * d,
            (-m[2][0] * k.s4 + m[2][1] * k.s2 - m[2][3] * k.s0) * d,

            (-m[1][0] * k.c3 + m[1][1] * k.c1 - m[1][2] * k.c0) * d,
            (m[0][0] * k.c3 - m[0][1] * k.c1 + m[0][2] * k.c0) * d,
            (-m[3][0] * k.s3 + m[3][1] * k.s1 - m[3][2] * k.s0) * d,
            (m[2][0] * k.s3 - m[2][1] * k.s1 + m[2][2] * k.s0) * d};
}

}  // namespace hlslpp
