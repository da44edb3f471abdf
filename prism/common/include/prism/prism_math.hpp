// The renderer's matrix toolkit on its row-major matrices: element [i][j] is
// row i, column j; points are row vectors transformed as p × M; row 3 holds
// the translation and column 3 the perspective terms. Quaternions are
// (x, y, z, w). Every interpolation is a + (b − a)·t, so t = 0 gives a and
// t = 1 gives b. All arithmetic is single precision; nothing here keeps state
// of its own.
#pragma once

#include <cstdint>

#include "prism/hlslpp.hpp"

namespace Prism {

// x·x.
float sqr(float x);

// True when any of the sixteen elements is NaN.
bool matrixIsNaN(const hlslpp::float4x4& m);

// Diagonal (s, s, s, 1).
hlslpp::float4x4 matrixScale(float s);

// Diagonal (v.x, v.y, v.z, 1).
hlslpp::float4x4 matrixScale(const hlslpp::float3& v);

// The identity with row 3 = (v.x, v.y, v.z, 1).
hlslpp::float4x4 matrixTranslation(const hlslpp::float3& v);

// Rows (c, −s, 0), (s, c, 0), (0, 0, 1): a turn in the X–Y plane.
hlslpp::float3x3 matrixRotationX(float angle);

// Rows (c, 0, s), (0, 1, 0), (−s, 0, c).
hlslpp::float3x3 matrixRotationY(float angle);

// Rows (1, 0, 0), (0, c, −s), (0, s, c): a turn in the Y–Z plane.
hlslpp::float3x3 matrixRotationZ(float angle);

// The upper-left 3×3.
hlslpp::float3x3 extract3x3(const hlslpp::float4x4& m);

// Each row divided by its length (no orthogonalisation; a zero row gives NaNs).
hlslpp::float3x3 rotationFrom3x3(const hlslpp::float3x3& m);

// [0][0] + [1][1] + [2][2].
float traceFrom3x3(const hlslpp::float3x3& m);

// The sum over the sixteen elements of abs(a − b).
float matrixDifference(const hlslpp::float4x4& a, const hlslpp::float4x4& b);

// [0][3], [1][3] and [2][3] exactly 0 and [3][3] exactly 1.
bool isMatrixAffine(const hlslpp::float4x4& m);

// Every element exactly that of the identity.
bool isMatrixIdentity(const hlslpp::float4x4& m);

// abs([3][3]) >= 1e-6 and abs(1 - [3][3]) >= 1e-6: the matrix still mixes a
// view and a perspective projection.
bool isMatrixViewProj(const hlslpp::float4x4& m);

// Splits vp, taken as view × proj with proj of the form rows (a, 0, 0, 0),
// (0, b, 0, 0), (0, 0, c, -1), (0, 0, d, 0). When either result holds a NaN,
// view is the identity and proj is vp.
void matrixDecomposeViewProj(const hlslpp::float4x4& vp, hlslpp::float4x4& view, hlslpp::float4x4& proj);

// Every element lerped.
hlslpp::float4x4 lerpMatrix(const hlslpp::float4x4& a, const hlslpp::float4x4& b, float t);

// b, with the nine elements of the upper-left 3×3 lerped.
hlslpp::float4x4 lerpMatrix3x3(const hlslpp::float4x4& a, const hlslpp::float4x4& b, float t);

// b, with the groups whose flags are set lerped: rotation the upper-left 3×3,
// linear [3][0..2], perspective column 3.
hlslpp::float4x4 lerpMatrixComponents(const hlslpp::float4x4& a, const hlslpp::float4x4& b, bool linear,
                                      bool rotation, bool perspective, float t);

// max(([3][2] + [3][3]) / ([2][2] + [2][3]), 1e-5).
float nearPlaneFromProj(const hlslpp::float4x4& p);

// max(([3][2] − [3][3]) / ([2][2] − [2][3]), 1e-4).
float farPlaneFromProj(const hlslpp::float4x4& p);

// max(2·atan(−[2][3] / [1][1]), 0.01): the vertical field of view in radians.
float fovFromProj(const hlslpp::float4x4& p);

// Advances state by the linear congruential generator state·1664525 +
// 1013904223 (mod 2³²) and returns its low 24 bits scaled into [0, 1).
float pseudoRandom(uint32_t& state);

// (u, v, 0) with u the weight of b and v the weight of c for the point p in
// the triangle a, b, c; a degenerate triangle gives infinities or NaNs.
hlslpp::float3 barycentricCoordinates(const hlslpp::float2& p, const hlslpp::float2& a, const hlslpp::float2& b,
                                      const hlslpp::float2& c);

// abs(a − b) < 2⁻²³.
bool epsilonEqual(float a, float b);

// a·as + b·bs.
hlslpp::float3 vecCombine(const hlslpp::float3& a, const hlslpp::float3& b, float as, float bs);

// v·s / length(v).
hlslpp::float3 vecScale(const hlslpp::float3& v, float s);

// Splits m into rotation, scale, skew, translation and perspective so that
// recomposeMatrix gives m back. A mirroring matrix comes out with flipped set
// and the scale negated. Returns false, writing nothing, when abs([3][3]) or
// the determinant of the affine part is below 2⁻²³.
bool decomposeMatrix(const hlslpp::float4x4& m, hlslpp::quaternion& rotation, hlslpp::float3& scale,
                     hlslpp::float3& skew, hlslpp::float3& translation, hlslpp::float4& perspective, bool& flipped);

// S × Kz × Ky × Kx × R × T × P: the inverse of decomposeMatrix.
hlslpp::float4x4 recomposeMatrix(const hlslpp::quaternion& rotation, const hlslpp::float3& scale,
                                 const hlslpp::float3& skew, const hlslpp::float3& translation,
                                 const hlslpp::float4& perspective);

// One matrix taken apart by decomposeMatrix. The default is all zero and not
// valid.
struct DecomposedTransform {
    hlslpp::quaternion rotation;
    hlslpp::float3 scale;
    // x: shear between the second and third axes, y: first and third, z: first and second.
    hlslpp::float3 skew;
    hlslpp::float3 translation;
    hlslpp::float4 perspective;
    // The matrix mirrors: scale and axes were negated.
    bool flipped = false;
    bool valid = false;

    DecomposedTransform() = default;
    // Decomposes m; every member stays zero when that fails.
    explicit DecomposedTransform(const hlslpp::float4x4& m);
};

// Interpolates the components whose flags are set and takes b's for the
// others. Rotation follows the shorter arc; with slerp its weight is
// sin(t·θ) / sin(θ), applied as a normalised lerp. The result is valid and not
// flipped.
DecomposedTransform lerpTransforms(const DecomposedTransform& a, const DecomposedTransform& b, float t, bool linear,
                                   bool rotation, bool scale, bool skew, bool perspective, bool slerp);

}  // namespace Prism
