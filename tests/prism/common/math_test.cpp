#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "prism/hlslpp.hpp"
#include "prism/prism_math.hpp"

namespace {

using hlslpp::float3;
using hlslpp::float3x3;
using hlslpp::float4;
using hlslpp::float4x4;

// Reference arithmetic in double, written out element by element.
using Double4x4 = double[4][4];

void toDouble(const float4x4& m, Double4x4& d) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) d[i][j] = m[i][j];
}

float4x4 randomMatrix(std::mt19937& rng, float low = -4.0f, float high = 4.0f) {
    std::uniform_real_distribution<float> value(low, high);
    float4x4 m;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) m[i][j] = value(rng);
    return m;
}

void expectNear(const float4x4& actual, const float4x4& expected, float tolerance) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) EXPECT_NEAR(actual[i][j], expected[i][j], tolerance) << "[" << i << "][" << j << "]";
}

TEST(VectorTypes, LayoutAndDefaults) {
    static_assert(sizeof(float4x4) == 64 && alignof(float4x4) == 16);
    const float4x4 identity;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) EXPECT_EQ(identity[i][j], i == j ? 1.0f : 0.0f);
    const float4x4 m(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const float* raw = &m[0][0];
    for (int k = 0; k < 4; k++) EXPECT_EQ(raw[k], float(k)) << "rows are stored one after another";
    EXPECT_EQ(m[2][1], 9.0f);
    EXPECT_EQ(transpose(m)[1][2], 9.0f);
}

TEST(VectorTypes, VectorArithmetic) {
    const float3 a(1, 2, 3), b(4, -5, 6);
    EXPECT_EQ(a + b, float3(5, -3, 9));
    EXPECT_EQ(a - b, float3(-3, 7, -3));
    EXPECT_EQ(a * b, float3(4, -10, 18));
    EXPECT_EQ(a * 2.0f, float3(2, 4, 6));
    EXPECT_EQ(2.0f * a, float3(2, 4, 6));
    EXPECT_EQ(-a, float3(-1, -2, -3));
    EXPECT_TRUE(std::signbit((-float3(0, 0, 0)).x));
    EXPECT_NE(a, b);
    EXPECT_EQ(dot(a, b), 12.0f);
    EXPECT_EQ(cross(float3(1, 0, 0), float3(0, 1, 0)), float3(0, 0, 1));
    EXPECT_EQ(length(float4(3, 0, 4, 0)), 5.0f);
    EXPECT_FLOAT_EQ(length(normalize(float3(1, 2, 3))), 1.0f);
    EXPECT_EQ(lerp(hlslpp::float2(0, 10), hlslpp::float2(4, 20), 0.25f), hlslpp::float2(1, 12.5f));
    EXPECT_EQ(float4(a, 7).xyz(), a);
}

// A point is a row vector: mul(p, M) = sum over i of p[i] · row i.
TEST(VectorTypes, RowVectorsAndProductsMatchDoubleArithmetic) {
    std::mt19937 rng(7);
    for (int n = 0; n < 50; n++) {
        const float4x4 a = randomMatrix(rng), b = randomMatrix(rng);
        const float4 p(0.5f, -1.25f, 2.0f, 1.0f);
        Double4x4 da, db;
        toDouble(a, da);
        toDouble(b, db);

        const float4 q = mul(p, a);
        for (int j = 0; j < 4; j++) {
            double expected = 0;
            for (int i = 0; i < 4; i++) expected += double(p[i]) * da[i][j];
            EXPECT_NEAR(q[j], expected, 1e-4);
        }

        const float4x4 ab = mul(a, b);
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) {
                double expected = 0;
                for (int k = 0; k < 4; k++) expected += da[i][k] * db[k][j];
                EXPECT_NEAR(ab[i][j], expected, 1e-4);
            }
        // A translation in row 3 moves points with w = 1.
        float4x4 t;
        t[3] = float4(10, 20, 30, 1);
        EXPECT_EQ(mul(float4(1, 2, 3, 1), t), float4(11, 22, 33, 1));
    }
}

// Reference inverse in double by Gauss-Jordan elimination with pivoting.
bool referenceInverse(Double4x4 m, Double4x4& inv) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) inv[i][j] = i == j;
    for (int c = 0; c < 4; c++) {
        int pivot = c;
        for (int r = c + 1; r < 4; r++)
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
        if (std::fabs(m[pivot][c]) < 1e-9) return false;
        std::swap(m[c], m[pivot]);
        std::swap(inv[c], inv[pivot]);
        const double scale = 1.0 / m[c][c];
        for (int j = 0; j < 4; j++) m[c][j] *= scale, inv[c][j] *= scale;
        for (int r = 0; r < 4; r++) {
            if (r == c) continue;
            const double f = m[r][c];
            for (int j = 0; j < 4; j++) m[r][j] -= f * m[c][j], inv[r][j] -= f * inv[c][j];
        }
    }
    return true;
}

TEST(VectorTypes, CofactorInverseMatchesEliminationInDouble) {
    std::mt19937 rng(11);
    int checked = 0;
    while (checked < 200) {
        const float4x4 m = randomMatrix(rng);
        Double4x4 dm, expected;
        toDouble(m, dm);
        if (!referenceInverse(dm, expected)) continue;
        if (std::fabs(hlslpp::determinant(m)) < 0.5f) continue;  // well-conditioned only
        const float4x4 inv = inverse(m);
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                EXPECT_NEAR(inv[i][j], expected[i][j], 1e-3 * (1.0 + std::fabs(expected[i][j])));
        expectNear(mul(m, inv), float4x4::identity(), 1e-4f);
        checked++;
    }
    EXPECT_EQ(inverse(float4x4::identity()), float4x4::identity());
    EXPECT_EQ(hlslpp::determinant(float4x4(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0.5f)), 12.0f);
}

TEST(VectorTypes, ThreeByThreeInverse) {
    const float3x3 m(2, 1, 0, 0, 1, 3, 1, 0, 1);
    EXPECT_FLOAT_EQ(hlslpp::determinant(m), 5.0f);
    const float3x3 product = mul(m, inverse(m));
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(product[i][j], i == j ? 1.0f : 0.0f, 1e-6f);
    EXPECT_EQ(mul(float3(1, 1, 1), m), float3(3, 2, 4));
}

float nextUp(float v) { return std::nextafter(v, std::numeric_limits<float>::infinity()); }

TEST(MatrixTests, IdentityAndAffineCompareExactly) {
    const float4x4 identity;
    EXPECT_TRUE(Prism::isMatrixIdentity(identity));
    EXPECT_TRUE(Prism::isMatrixAffine(identity));
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            float4x4 off = identity;
            off[i][j] = nextUp(off[i][j]);
            EXPECT_FALSE(Prism::isMatrixIdentity(off)) << i << "," << j;
            const bool perspectiveTerm = j == 3;
            EXPECT_EQ(Prism::isMatrixAffine(off), !perspectiveTerm) << i << "," << j;
        }
    float4x4 moved;
    moved[3] = float4(5, 6, 7, 1);
    moved[0][1] = 0.5f;
    EXPECT_FALSE(Prism::isMatrixIdentity(moved));
    EXPECT_TRUE(Prism::isMatrixAffine(moved));
}

TEST(MatrixTests, ViewProjectionByTheCornerElement) {
    struct Case {
        float m33;
        bool expected;
    };
    const Case cases[] = {{0.0f, false},  {1.0f, false},  {0.5f, true},     {-1.0f, true},      {5e-7f, false},
                          {-5e-7f, false}, {2e-6f, true}, {1.0f - 5e-7f, false}, {1.0f + 2e-6f, true}};
    for (const Case& c : cases) {
        float4x4 m;
        m[3][3] = c.m33;
        EXPECT_EQ(Prism::isMatrixViewProj(m), c.expected) << c.m33;
    }
}

float4x4 perspective(float a, float b, float c, float d) {
    return float4x4(a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, -1, 0, 0, d, 0);
}

TEST(MatrixTests, ViewProjectionSplitRecoversAKnownViewAndProjection) {
    // A camera turned about two axes and moved: rows of a rotation, then the translation.
    const float ay = 0.6f, ax = -0.3f;
    const float4x4 turnY(std::cos(ay), 0, -std::sin(ay), 0, 0, 1, 0, 0, std::sin(ay), 0, std::cos(ay), 0, 0, 0, 0, 1);
    const float4x4 turnX(1, 0, 0, 0, 0, std::cos(ax), std::sin(ax), 0, 0, -std::sin(ax), std::cos(ax), 0, 0, 0, 0, 1);
    float4x4 view = mul(turnY, turnX);
    view[3] = float4(12.0f, -3.0f, -40.0f, 1.0f);
    const float4x4 proj = perspective(1.2f, 1.6f, -1.02f, -20.2f);

    // The combined matrix in double, rounded once.
    Double4x4 dv, dp;
    toDouble(view, dv);
    toDouble(proj, dp);
    float4x4 vp;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            double sum = 0;
            for (int k = 0; k < 4; k++) sum += dv[i][k] * dp[k][j];
            vp[i][j] = float(sum);
        }

    float4x4 outView, outProj;
    Prism::matrixDecomposeViewProj(vp, outView, outProj);
    expectNear(outView, view, 1e-5f);
    expectNear(outProj, proj, 1e-4f);
    EXPECT_EQ(outProj[2][3], -1.0f);
    EXPECT_EQ(outProj[3][3], 0.0f);
    EXPECT_EQ(outProj[0][1], 0.0f);
}

TEST(MatrixTests, ViewProjectionSplitFallsBackOnNaN) {
    float4x4 vp = perspective(1.0f, 1.0f, -1.0f, -2.0f);
    vp[0][0] = vp[1][0] = vp[2][0] = 0.0f;  // zero first column: 0 / 0
    float4x4 view = perspective(9, 9, 9, 9), proj;
    Prism::matrixDecomposeViewProj(vp, view, proj);
    EXPECT_TRUE(Prism::isMatrixIdentity(view));
    EXPECT_EQ(proj, vp);

    float4x4 withNaN;
    EXPECT_FALSE(Prism::matrixIsNaN(withNaN));
    withNaN[2][1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(Prism::matrixIsNaN(withNaN));
}

}  // namespace
