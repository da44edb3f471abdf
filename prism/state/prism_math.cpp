/*
 * Classifies 4x4 matrices and splits a combined view-projection matrix into its two parts, for row
 * vectors with the translation in row 3. The split checks its own result with matrixIsNaN.
 */
#include "prism/prism_math.hpp"

#include <cmath>

namespace Prism {

using hlslpp::float3;
using hlslpp::float4x4;

bool matrixIsNaN(const float4x4& m) {
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            if (std::isnan(m[i][j])) return true;
        }
    }
    return false;
}

bool isMatrixAffine(const float4x4& m) {
    return m[0][3] == 0.0f && m[1][3] == 0.0f && m[2][3] == 0.0f && m[3][3] == 1.0f;
}

bool isMatrixIdentity(const float4x4& m) { return m == float4x4::identity(); }

bool isMatrixViewProj(const float4x4& m) {
    // This entry is 1 in an affine matrix and 0 in a plain perspective one; a value away from both
    // points to a view multiplied in.
    return std::fabs(m[3][3]) >= 1e-6f && std::fabs(1.0f - m[3][3]) >= 1e-6f;
}

void matrixDecomposeViewProj(const float4x4& vp, float4x4& view, float4x4& proj) {
    view = float4x4::identity();
    proj = float4x4::identity();
    proj[2][3] = -1.0f;
    proj[3][3] = 0.0f;

    // With proj[2][3] = -1, clip w is the negated view z, so the w column gives view z back.
    for (int i = 0; i < 4; i++) view[i][2] = -vp[i][3];

    proj[2][2] = -vp[0][2] / vp[0][3];
    proj[3][2] = vp[3][2] - proj[2][2] * view[3][2];
    proj[0][0] = hlslpp::length(float3(vp[0][0], vp[1][0], vp[2][0]));
    proj[1][1] = hlslpp::length(float3(vp[0][1], vp[1][1], vp[2][1]));

    for (int i = 0; i < 4; i++) {
        view[i][0] = vp[i][0] / proj[0][0];
        view[i][1] = vp[i][1] / proj[1][1];
    }

    // A division such as 0 / 0 ends here; identity times vp still multiplies back to vp.
    if (matrixIsNaN(view) || matrixIsNaN(proj)) {
        view = float4x4::identity();
        proj = vp;
    }
}

}  // namespace Prism
