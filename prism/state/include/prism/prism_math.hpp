// Matrix tests and the split of a combined view-projection matrix, on the
// renderer's row-major matrices (row 3 holds the translation, column 3 the
// perspective terms).
#pragma once

#include "prism/hlslpp.hpp"

namespace Prism {

// True when any of the sixteen elements is NaN.
bool matrixIsNaN(const hlslpp::float4x4& m);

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

}  // namespace Prism
