/*
 * Checks single-precision vector, matrix and quaternion arithmetic against values worked out by
 * hand, in double or by a second route. Points are row vectors throughout, so translation sits in
 * row 3, perspective terms sit in column 3 and a product applies its left factor first. The
 * decomposition tests build a matrix from known parts, take it apart again and compare the parts
 * or the recomposed matrix, treating a quaternion and its negative as one rotation where the sign
 * is open. Random inputs come from generators with fixed seeds, so a failing index can be run
 * again. The tests share helpers but no state, and may run in any order.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <random>

#include "prism/hlslpp.hpp"
#include "prism/prism_math.hpp"
#include "prism/prism_math_lanes.hpp"

namespace {

using hlslpp::float2;
using hlslpp::float3;
using hlslpp::float3x3;
using hlslpp::float4;
using hlslpp::float4x4;
using hlslpp::quaternion;

// Reference arithmetic in double, written out element by element.
using Double4x4 = double[4][4];

// Widening a float to double is exact, so a reference calculation starts from the same values as
// the code under test.
void toDouble(const float4x4& m, Double4x4& d) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) d[i][j] = m[i][j];
}

// Draws 16 values and so advances the caller's generator. Nothing here rules out a nearly singular
// result, so tests that invert the matrix filter by determinant themselves.
float4x4 randomMatrix(std::mt19937& rng, float low = -4.0f, float high = 4.0f) {
    std::uniform_real_distribution<float> value(low, high);
    float4x4 m;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) m[i][j] = value(rng);
    return m;
}

// The tolerance is absolute, so it has to suit the largest element compared.
void expectNear(const float4x4& actual, const float4x4& expected, float tolerance) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) EXPECT_NEAR(actual[i][j], expected[i][j], tolerance) << "[" << i << "][" << j << "]";
}

TEST(VectorTypes, LayoutAndDefaults) {
    static_assert(sizeof(float4x4) == 64 && alignof(float4x4) == 16);
    // Default construction gives the identity. Many tests below rely on this and set just the
    // elements that differ.
    const float4x4 identity;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) EXPECT_EQ(identity[i][j], i == j ? 1.0f : 0.0f);
    const float4x4 m(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const float* raw = &m[0][0];
    for (int k = 0; k < 4; k++) EXPECT_EQ(raw[k], float(k)) << "rows are stored one after another";
    // Element 9 is number 2 · 4 + 1 in row order, hence row 2, column 1. The transpose moves it to
    // row 1, column 2.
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
    // Tested through the sign bit because −0 compares equal to 0. Negating by subtraction from 0
    // would give +0 and fail.
    EXPECT_TRUE(std::signbit((-float3(0, 0, 0)).x));
    EXPECT_NE(a, b);
    // 1 · 4 + 2 · (−5) + 3 · 6 = 12, exact in float.
    EXPECT_EQ(dot(a, b), 12.0f);
    EXPECT_EQ(cross(float3(1, 0, 0), float3(0, 1, 0)), float3(0, 0, 1));
    EXPECT_EQ(length(float4(3, 0, 4, 0)), 5.0f);
    EXPECT_FLOAT_EQ(length(normalize(float3(1, 2, 3))), 1.0f);
    // 0 + 4 · 0.25 = 1 and 10 + 10 · 0.25 = 12.5.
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
            // The expected value is column j of the matrix weighted by p. A matrix treated as
            // acting on column vectors would use row j and fail.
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
        // t is already the identity, so row 3 is enough to make it a translation: (1 + 10, 2 + 20,
        // 3 + 30).
        t[3] = float4(10, 20, 30, 1);
        EXPECT_EQ(mul(float4(1, 2, 3, 1), t), float4(11, 22, 33, 1));
    }
}

// Reference inverse in double by Gauss-Jordan elimination with pivoting.
bool referenceInverse(Double4x4 m, Double4x4& inv) {
    // inv starts as the identity and receives the same row operations as m. An array parameter is
    // a pointer, so the elimination works in the caller's matrix, which holds the identity after
    // success.
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) inv[i][j] = i == j;
    for (int c = 0; c < 4; c++) {
        // Taking the row with the largest entry in the column avoids dividing by a small number,
        // which would magnify rounding errors.
        int pivot = c;
        for (int r = c + 1; r < 4; r++)
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
        // Counts as singular. inv is then half transformed, so the caller must discard it.
        if (std::fabs(m[pivot][c]) < 1e-9) return false;
        std::swap(m[c], m[pivot]);
        std::swap(inv[c], inv[pivot]);
        // Read before the loop below, which overwrites m[c][c] when j reaches c. The factor f
        // further down is saved for the same reason.
        const double scale = 1.0 / m[c][c];
        for (int j = 0; j < 4; j++) m[c][j] *= scale, inv[c][j] *= scale;
        for (int r = 0; r < 4; r++) {
            // The pivot row must stay: its own factor is 1, so it would be subtracted from itself
            // and vanish.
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
    // Counts accepted matrices, not attempts, so rejected draws do not reduce the number of
    // comparisons.
    while (checked < 200) {
        const float4x4 m = randomMatrix(rng);
        Double4x4 dm, expected;
        toDouble(m, dm);
        if (!referenceInverse(dm, expected)) continue;
        if (std::fabs(hlslpp::determinant(m)) < 0.5f) continue;  // well-conditioned only
        const float4x4 inv = inverse(m);
        // The bound grows with the element: 1e-3 near zero, but 1e-2 for an expected value of 9.
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                EXPECT_NEAR(inv[i][j], expected[i][j], 1e-3 * (1.0 + std::fabs(expected[i][j])));
        expectNear(mul(m, inv), float4x4::identity(), 1e-4f);
        checked++;
    }
    EXPECT_EQ(inverse(float4x4::identity()), float4x4::identity());
    // The product of the diagonal, 2 · 3 · 4 · 0.5 = 12.
    EXPECT_EQ(hlslpp::determinant(float4x4(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0.5f)), 12.0f);
}

// Four inverses at once are the cofactor inverse above, bit for bit, on
// general and on affine matrices (column 3 zero but the corner).
TEST(VectorTypes, FourLaneInverseGivesTheCofactorInverseBits) {
    std::mt19937 rng(12);
    for (int n = 0; n < 400; n++) {
        float4x4 four[4];
        for (int k = 0; k < 4; k++) {
            float4x4& m = four[k];
            do {
                // Mixes kinds within one batch. For n = 0 the lanes are wide general, narrow
                // affine, narrow general and wide affine, so a shortcut taken for the whole batch
                // because of one lane would change another lane's bits.
                m = randomMatrix(rng, (n + k) % 3 == 0 ? -100.0f : -4.0f, (n + k) % 3 == 0 ? 100.0f : 4.0f);
                if ((n + k) % 2 == 1) {
                    m[0][3] = m[1][3] = m[2][3] = 0.0f;
                    m[3][3] = 1.0f;
                }
            } while (std::fabs(hlslpp::determinant(m)) < 1e-3f);
        }
        float4x4 inverses[4];
        Prism::lanes::inverseFour(four, inverses);
        for (int k = 0; k < 4; k++) {
            const float4x4 expected = inverse(four[k]);
            // Comparing bytes also tells −0 from +0, which == on floats does not.
            EXPECT_EQ(std::memcmp(&inverses[k], &expected, sizeof(expected)), 0) << n << " " << k;
        }
    }
}

// Four recompositions at once give each set's bits from the one-matrix
// recomposition, whichever of the four have a zero shear or perspective terms.
TEST(VectorTypes, FourLaneRecomposeGivesEachSetsBits) {
    using Prism::lanes::Lanes;
    std::mt19937 rng(13);
    std::normal_distribution<float> normal;
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    for (int n = 0; n < 300; n++) {
        Lanes q[4], scale[3], skew[3], translation[3], perspective[4];
        Lanes sets[5][4];
        for (int j = 0; j < 4; j++) {
            // Three bits of n, shifted by lane, decide which shear terms are zero. For n = 5, lane
            // 0 gets 5 (x and z zero), lane 1 gets 2 (y is −0), lane 2 gets 1 and lane 3 gets 0,
            // so one batch holds different patterns.
            const int pattern = (n >> j) & 7;
            quaternion r(normal(rng), normal(rng), normal(rng), normal(rng));
            r = r / hlslpp::length(r);
            const float k[3] = {(pattern & 1) ? 0.0f : value(rng), (pattern & 2) ? -0.0f : value(rng),
                                (pattern & 4) ? 0.0f : value(rng)};
            // Lanes where n + j is divisible by 3 get perspective terms. That is lanes 0 and 3
            // when n is a multiple of 3, and a single lane otherwise.
            const bool plain = ((n + j) % 3) != 0;
            // sets is indexed by part and then by matrix: rotation, scale, skew, translation,
            // perspective. This is the layout that the one-matrix recompose takes.
            sets[0][j] = Lanes{r.x, r.y, r.z, r.w};
            sets[1][j] = Lanes{value(rng), value(rng), value(rng), 0.0f};
            sets[2][j] = Lanes{k[0], k[1], k[2], 0.0f};
            sets[3][j] = Lanes{10 * value(rng), 10 * value(rng), 10 * value(rng), 0.0f};
            sets[4][j] =
                plain ? Lanes{0.0f, 0.0f, 0.0f, 1.0f} : Lanes{0.01f * value(rng), 0.0f, 0.01f * value(rng), 1.0f};
        }
        // Turns the sets around for the four-lane call: q[0] holds the x of all four rotations,
        // q[1] their y, and so on. Scale, skew and translation have three such rows, as their
        // fourth element is padding.
        for (int e = 0; e < 4; e++) {
            q[e] = Lanes{sets[0][0][e], sets[0][1][e], sets[0][2][e], sets[0][3][e]};
            perspective[e] = Lanes{sets[4][0][e], sets[4][1][e], sets[4][2][e], sets[4][3][e]};
        }
        for (int e = 0; e < 3; e++) {
            scale[e] = Lanes{sets[1][0][e], sets[1][1][e], sets[1][2][e], sets[1][3][e]};
            skew[e] = Lanes{sets[2][0][e], sets[2][1][e], sets[2][2][e], sets[2][3][e]};
            translation[e] = Lanes{sets[3][0][e], sets[3][1][e], sets[3][2][e], sets[3][3][e]};
        }
        float4x4 four[4];
        Prism::lanes::recomposeFour(q, scale, skew, translation, perspective, {&four[0], &four[1], &four[2], &four[3]});
        for (int j = 0; j < 4; j++) {
            float4x4 one;
            // The reference takes the same inputs one matrix at a time, so a difference can come
            // just from the order or kind of the operations.
            Prism::lanes::recompose(sets[0][j], sets[1][j], sets[2][j], sets[3][j], sets[4][j], one);
            EXPECT_EQ(std::memcmp(&four[j], &one, sizeof(one)), 0) << n << " " << j;
        }
    }
}

TEST(VectorTypes, ThreeByThreeInverse) {
    const float3x3 m(2, 1, 0, 0, 1, 3, 1, 0, 1);
    // 2 · (1 · 1 − 3 · 0) − 1 · (0 · 1 − 3 · 1) = 2 + 3 = 5.
    EXPECT_FLOAT_EQ(hlslpp::determinant(m), 5.0f);
    const float3x3 product = mul(m, inverse(m));
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(product[i][j], i == j ? 1.0f : 0.0f, 1e-6f);
    // A row vector of ones adds up the columns: 2 + 0 + 1, 1 + 1 + 0 and 0 + 3 + 1.
    EXPECT_EQ(mul(float3(1, 1, 1), m), float3(3, 2, 4));
}

// The smallest possible step upwards. Starting from 0 it gives the least subnormal number, so a
// comparison with a tolerance would miss the change.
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
            // Column 3 includes the corner: an element [3][3] one step above 1 already makes the
            // matrix non-affine.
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
        // The rest stays the identity, so the corner alone decides. Values near 0 or 1 answer
        // false with a slack between 5e-7 and 2e-6, and −1 answers true because the sign counts.
        float4x4 m;
        m[3][3] = c.m33;
        EXPECT_EQ(Prism::isMatrixViewProj(m), c.expected) << c.m33;
    }
}

// The −1 in [2][3] makes the resulting w equal to −z, and the corner stays 0, as a perspective
// projection for row vectors has it.
float4x4 perspective(float a, float b, float c, float d) {
    return float4x4(a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, -1, 0, 0, d, 0);
}

TEST(MatrixTests, ViewProjectionSplitRecoversAKnownViewAndProjection) {
    // A camera turned about two axes and moved: rows of a rotation, then the translation.
    const float ay = 0.6f, ax = -0.3f;
    const float4x4 turnY(std::cos(ay), 0, -std::sin(ay), 0, 0, 1, 0, 0, std::sin(ay), 0, std::cos(ay), 0, 0, 0, 0, 1);
    const float4x4 turnX(1, 0, 0, 0, 0, std::cos(ax), std::sin(ax), 0, 0, -std::sin(ax), std::cos(ax), 0, 0, 0, 0, 1);
    // With row vectors the turn about y is applied first. Row 3 of the product is then replaced by
    // the camera's translation.
    float4x4 view = mul(turnY, turnX);
    view[3] = float4(12.0f, -3.0f, -40.0f, 1.0f);
    const float4x4 proj = perspective(1.2f, 1.6f, -1.02f, -20.2f);

    // The combined matrix in double, rounded once.
    Double4x4 dv, dp;
    toDouble(view, dv);
    toDouble(proj, dp);
    float4x4 vp;
    // Summing in double and rounding at the end keeps vp within one rounding of the true product,
    // so the tolerances below measure the split itself. The corner of vp comes out as −40 · −1 =
    // 40.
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
    // These elements belong to the shape of a projection, so they are required exactly and not
    // within a tolerance.
    EXPECT_EQ(outProj[2][3], -1.0f);
    EXPECT_EQ(outProj[3][3], 0.0f);
    EXPECT_EQ(outProj[0][1], 0.0f);
}

TEST(MatrixTests, ViewProjectionSplitFallsBackOnNaN) {
    float4x4 vp = perspective(1.0f, 1.0f, -1.0f, -2.0f);
    vp[0][0] = vp[1][0] = vp[2][0] = 0.0f;  // zero first column: 0 / 0
    // view starts with nonzero values, which shows that the fallback really writes the identity
    // into it.
    float4x4 view = perspective(9, 9, 9, 9), proj;
    Prism::matrixDecomposeViewProj(vp, view, proj);
    EXPECT_TRUE(Prism::isMatrixIdentity(view));
    // With an identity view the whole input becomes the projection, so view times projection still
    // equals vp.
    EXPECT_EQ(proj, vp);

    float4x4 withNaN;
    EXPECT_FALSE(Prism::matrixIsNaN(withNaN));
    // One NaN away from the corner is enough, so a test of a few chosen elements would not do.
    withNaN[2][1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(Prism::matrixIsNaN(withNaN));
}

// ---- Quaternions ----

TEST(Quaternions, HamiltonProductOfTheUnitAxes) {
    // Components are stored as x, y, z, w, so the unit element is (0, 0, 0, 1).
    const quaternion i(1, 0, 0, 0), j(0, 1, 0, 0), k(0, 0, 1, 0), one = quaternion::identity();
    struct Case {
        quaternion a, b, expected;
    };
    const Case cases[] = {
        {i, j, k}, {j, k, i}, {k, i, j}, {j, i, -k}, {k, j, -i}, {i, k, -j},
        {i, i, -one}, {j, j, -one}, {k, k, -one}, {one, k, k}, {j, one, j},
    };
    for (const Case& c : cases) {
        const quaternion r = mul(c.a, c.b);
        EXPECT_EQ(r, c.expected) << r.x << " " << r.y << " " << r.z << " " << r.w;
    }
    // Associative and norm-preserving on general values.
    const quaternion a(0.1f, -0.7f, 0.3f, 0.6f), b(0.5f, 0.5f, -0.5f, 0.5f), c(-0.2f, 0.4f, 0.8f, 0.1f);
    // The two groupings round differently, hence the tolerance, whereas the products of axes above
    // are exact.
    const quaternion left = mul(mul(a, b), c), right = mul(a, mul(b, c));
    for (int n = 0; n < 4; n++) EXPECT_NEAR(left[n], right[n], 1e-6f);
    EXPECT_NEAR(length(mul(a, b)), length(a) * length(b), 1e-6f);
    // A default quaternion is all zeros, not the identity. An invalid decomposition below is
    // recognised by that value.
    EXPECT_EQ(quaternion().xyzw(), float4(0, 0, 0, 0));
}

TEST(Quaternions, HalfTurnInSinglePrecision) {
    // The float nearest to π lies slightly above it, so the cosine of half of it is about −4.37e-8
    // and not 0, while the sine rounds to exactly 1. Code that takes half turns must therefore
    // cope with a tiny negative w.
    const quaternion h = quaternion::rotation_axis(float3(0, 1, 0), 3.1415927f);
    EXPECT_EQ(h.x, 0.0f);
    EXPECT_EQ(h.y, 1.0f);
    EXPECT_NEAR(h.w, -4.371139e-8f, 1e-12f);
    EXPECT_NE(h.w, 0.0f);
}

// ---- Builders and small helpers ----

TEST(MatrixToolkit, BuildersAndScalarHelpers) {
    EXPECT_EQ(Prism::sqr(-3.0f), 9.0f);
    EXPECT_EQ(Prism::matrixScale(2.0f), float4x4(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1));
    EXPECT_EQ(Prism::matrixScale(float3(2, 3, 4)), float4x4(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1));
    EXPECT_EQ(Prism::matrixTranslation(float3(5, 6, 7)), float4x4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1));
    EXPECT_EQ(mul(float4(1, 2, 3, 1), Prism::matrixTranslation(float3(5, 6, 7))), float4(6, 8, 10, 1));

    // Calculated with the same std::cos and std::sin calls in float, which lets the matrices be
    // compared exactly.
    const float a = 0.7f, c = std::cos(a), s = std::sin(a);
    EXPECT_EQ(Prism::matrixRotationX(a), float3x3(c, -s, 0, s, c, 0, 0, 0, 1));
    EXPECT_EQ(Prism::matrixRotationY(a), float3x3(c, 0, s, 0, 1, 0, -s, 0, c));
    EXPECT_EQ(Prism::matrixRotationZ(a), float3x3(1, 0, 0, 0, c, -s, 0, s, c));
    // X turns in the X–Y plane and Z in the Y–Z plane.
    EXPECT_EQ(mul(float3(0, 0, 1), Prism::matrixRotationX(a)), float3(0, 0, 1));
    EXPECT_EQ(mul(float3(1, 0, 0), Prism::matrixRotationZ(a)), float3(1, 0, 0));

    const float4x4 m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    EXPECT_EQ(Prism::extract3x3(m), float3x3(1, 2, 3, 5, 6, 7, 9, 10, 11));
    EXPECT_EQ(Prism::traceFrom3x3(Prism::extract3x3(m)), 18.0f);
    const float3x3 rows = Prism::rotationFrom3x3(float3x3(3, 0, 4, 0, 2, 0, 1, 1, 0));
    // Row 0 has length 5, so (3, 0, 4) becomes (0.6, 0, 0.8). Rows are scaled independently: row 2
    // keeps its lean towards row 0.
    EXPECT_EQ(rows[0], float3(0.6f, 0, 0.8f));
    EXPECT_EQ(rows[1], float3(0, 1, 0));
    EXPECT_FLOAT_EQ(rows[2].x, 1.0f / std::sqrt(2.0f));  // rows are not made orthogonal
    // A row of length zero gives 0 / 0, so callers must not pass one if they need finite numbers.
    EXPECT_TRUE(std::isnan(Prism::rotationFrom3x3(float3x3(0, 0, 0, 0, 1, 0, 0, 0, 1))[0].x));

    float4x4 other = m;
    other[1][2] -= 0.5f;
    other[3][3] += 2.0f;
    // The result is the sum of absolute differences, 0.5 + 2 = 2.5. A signed sum would give −1.5
    // and a maximum 2.
    EXPECT_EQ(Prism::matrixDifference(m, other), 2.5f);
    EXPECT_EQ(Prism::matrixDifference(m, m), 0.0f);

    // 2 · (1, 2, 3) − (4, 5, 6) = (−2, −1, 0).
    EXPECT_EQ(Prism::vecCombine(float3(1, 2, 3), float3(4, 5, 6), 2.0f, -1.0f), float3(-2, -1, 0));
    // Sets the length and does not multiply: (0, 3, 4) has length 5 and becomes 10 long. A zero
    // vector has no direction, which gives the NaN below.
    EXPECT_EQ(Prism::vecScale(float3(0, 3, 4), 10.0f), float3(0, 6, 8));
    EXPECT_TRUE(std::isnan(Prism::vecScale(float3(0, 0, 0), 1.0f).x));
}

TEST(MatrixToolkit, EpsilonEqualAtTwoToTheMinus23) {
    // The comparison is strict: a difference of exactly 2⁻²³ is already unequal, while the next
    // smaller float still passes.
    const float eps = std::ldexp(1.0f, -23);
    struct Case {
        float a, b;
        bool expected;
    };
    const Case cases[] = {{1.0f, 1.0f, true},
                          {0.0f, std::nextafter(eps, 0.0f), true},
                          {0.0f, eps, false},
                          {0.0f, -eps, false},
                          {1.0f, std::nextafter(1.0f, 2.0f), false},  // one ulp of 1 is 2⁻²³
                          {1.0f, std::nextafter(1.0f, 0.0f), true}};  // below 1 an ulp is 2⁻²⁴
    for (const Case& c : cases) EXPECT_EQ(Prism::epsilonEqual(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST(MatrixToolkit, PseudoRandomIsTheNumericalRecipesGenerator) {
    uint32_t state = 0;
    // From state 0 the new state is the increment itself, 1013904223. Its low 24 bits are 7271263,
    // and dividing by 2²⁴ gives 0.4334.
    EXPECT_NEAR(Prism::pseudoRandom(state), 0.4334010f, 1e-7f);
    EXPECT_EQ(state, 1013904223u);
    EXPECT_NEAR(Prism::pseudoRandom(state), 0.3131286f, 1e-7f);
    EXPECT_EQ(state, 1196435762u);
    EXPECT_NEAR(Prism::pseudoRandom(state), 0.8006425f, 1e-7f);
    EXPECT_EQ(state, 3519870697u);

    // Against 64-bit arithmetic, and always inside [0, 1).
    uint32_t mine = 0xDEADBEEFu;
    uint64_t reference = mine;
    for (int n = 0; n < 10000; n++) {
        const float value = Prism::pseudoRandom(mine);
        // The state is below 2³² and the multiplier below 2²¹, so the product fits in 64 bits and
        // the modulo does what 32-bit wraparound does.
        reference = (reference * 1664525u + 1013904223u) % (uint64_t(1) << 32);
        ASSERT_EQ(mine, uint32_t(reference));
        // 24 bits fit a float exactly and the divisor is a power of two, so equality is justified.
        // The largest value is 16777215 / 16777216, which is still below 1.
        ASSERT_EQ(value, float(reference & 0xFFFFFF) / 16777216.0f);
        ASSERT_GE(value, 0.0f);
        ASSERT_LT(value, 1.0f);
    }
}

TEST(MatrixToolkit, BarycentricWeightsOfBAndC) {
    const float2 a(1, 1), b(5, 2), c(2, 6);
    struct Case {
        float2 p;
        float u, v;
    };
    // The corners give (0, 0), (1, 0) and (0, 1). The centroid is ((1 + 5 + 2) / 3, (1 + 2 + 6) /
    // 3) = (8/3, 3) with both weights 1/3, and (3, 1.5) is the middle of the side from a to b.
    const Case cases[] = {{a, 0, 0}, {b, 1, 0}, {c, 0, 1}, {float2(8.0f / 3, 3), 1.0f / 3, 1.0f / 3}, {float2(3, 1.5f), 0.5f, 0}};
    for (const Case& k : cases) {
        // x is the weight of b and y that of c. The weight of a is not returned: z is 0, and a
        // caller that needs it takes 1 − x − y.
        const float3 w = Prism::barycentricCoordinates(k.p, a, b, c);
        EXPECT_NEAR(w.x, k.u, 1e-6f);
        EXPECT_NEAR(w.y, k.v, 1e-6f);
        EXPECT_EQ(w.z, 0.0f);
    }
    // Any point is a + u·(b − a) + v·(c − a), inside the triangle or not.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
    for (int n = 0; n < 100; n++) {
        const float2 p(coordinate(rng), coordinate(rng));
        const float3 w = Prism::barycentricCoordinates(p, a, b, c);
        const float2 back = a + (b - a) * w.x + (c - a) * w.y;
        EXPECT_NEAR(back.x, p.x, 1e-4f);
        EXPECT_NEAR(back.y, p.y, 1e-4f);
    }
    // A degenerate triangle divides by zero.
    const float3 w = Prism::barycentricCoordinates(float2(1, 2), a, float2(2, 2), float2(3, 3));
    // The three corners lie on one line, so a caller has to check for a finite result before using
    // the weights.
    EXPECT_FALSE(std::isfinite(w.x));
}

// A right-handed perspective projection for row vectors: depth −near maps to
// −1, −far to +1 after the division by w = −z.
float4x4 projection(float fov, float aspect, float nearZ, float farZ) {
    // f is the cotangent of half the field of view. For z = −near the depth formula gives −near
    // and w is near, so the quotient is −1.
    const float f = 1.0f / std::tan(fov * 0.5f);
    return float4x4(f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (farZ + nearZ) / (nearZ - farZ), -1, 0, 0,
                    2 * farZ * nearZ / (nearZ - farZ), 0);
}

TEST(MatrixToolkit, NearFarAndFieldOfViewFromAProjection) {
    struct Case {
        float fov, nearZ, farZ;
        float expectedNear, expectedFar, expectedFov;
    };
    const Case cases[] = {
        {1.0f, 0.5f, 100.0f, 0.5f, 100.0f, 1.0f},
        {0.3f, 10.0f, 5000.0f, 10.0f, 5000.0f, 0.3f},
        {2.5f, 1e-3f, 1.0f, 1e-3f, 1.0f, 2.5f},
        // Below the floors: near 1e-5, far 1e-4, fov 0.01.
        {0.005f, 1e-6f, 5e-5f, 1e-5f, 1e-4f, 0.01f},
    };
    for (const Case& c : cases) {
        const float4x4 p = projection(c.fov, 1.5f, c.nearZ, c.farZ);
        // The planes range from 1e-5 to 5000, so their tolerance is relative, a thousandth of the
        // value. The angle is compared with an absolute one.
        EXPECT_NEAR(Prism::nearPlaneFromProj(p), c.expectedNear, c.expectedNear * 1e-3f) << c.nearZ;
        EXPECT_NEAR(Prism::farPlaneFromProj(p), c.expectedFar, c.expectedFar * 1e-3f) << c.farZ;
        EXPECT_NEAR(Prism::fovFromProj(p), c.expectedFov, 1e-5f) << c.fov;
    }
    // The planes as the formulas have them, on hand-picked elements.
    const float4x4 p(1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 4, 0, 0, 5, 6);
    // (5 + 6) / (3 + 4): row 3 supplies the numerator and row 2 the denominator.
    EXPECT_EQ(Prism::nearPlaneFromProj(p), 11.0f / 7.0f);
    EXPECT_EQ(Prism::farPlaneFromProj(p), 1.0f);  // (5 − 6) / (3 − 4)
    // A negative angle is raised to the same floor of 0.01 as one that is too small.
    EXPECT_EQ(Prism::fovFromProj(p), 0.01f);      // atan of −2 is negative
}

// ---- Interpolation of matrices ----

TEST(MatrixToolkit, ElementwiseLerpsAndTheirGroups) {
    std::mt19937 rng(21);
    const float4x4 a = randomMatrix(rng), b = randomMatrix(rng);
    const float t = 0.25f;
    const float4x4 all = Prism::lerpMatrix(a, b, t);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) EXPECT_FLOAT_EQ(all[i][j], a[i][j] + (b[i][j] - a[i][j]) * t);
    // At weight 0 the added term is 0, so the result is exact. At weight 1 it may not be, as b − a
    // has already been rounded.
    EXPECT_EQ(Prism::lerpMatrix(a, b, 0.0f), a);
    expectNear(Prism::lerpMatrix(a, b, 1.0f), b, 1e-6f);  // a + (b − a)·1 may round

    const float4x4 upper = Prism::lerpMatrix3x3(a, b, t);
    // Outside the upper-left 3×3 the result is b's, not a's and not the identity.
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) EXPECT_EQ(upper[i][j], (i < 3 && j < 3) ? all[i][j] : b[i][j]) << i << j;

    // Each flag lerps its own group of elements; the rest are b's.
    for (int flags = 0; flags < 8; flags++) {
        // The loop runs over the 8 combinations, so a flag that leaks into another group's
        // elements is found.
        const bool linear = flags & 1, rotation = flags & 2, perspective = flags & 4;
        const float4x4 r = Prism::lerpMatrixComponents(a, b, linear, rotation, perspective, t);
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) {
                // The upper-left 3×3 follows rotation and the first three elements of row 3 follow
                // linear. The rest is column 3 with its corner, so [3][3] follows perspective and
                // not linear.
                const bool lerped = (i < 3 && j < 3) ? rotation : (i == 3 && j < 3) ? linear : perspective;
                EXPECT_EQ(r[i][j], lerped ? all[i][j] : b[i][j]) << flags << " [" << i << "][" << j << "]";
            }
    }
}

// ---- Decomposition ----

struct Parts {
    // The fields are filled by brace lists in this order. Scale, skew and translation have the
    // same type, so exchanging them would still compile and silently mix up the values.
    quaternion rotation;
    float3 scale, skew, translation;
    // The default means no perspective, so a list may stop after the translation.
    float4 perspective{0, 0, 0, 1};
};

quaternion randomUnitQuaternion(std::mt19937& rng) {
    // Four normal samples, scaled to length 1, are spread evenly over the unit quaternions.
    // Uniform samples would favour the diagonals.
    std::normal_distribution<float> normal;
    const quaternion q(normal(rng), normal(rng), normal(rng), normal(rng));
    return q / length(q);
}

float4x4 recompose(const Parts& p) {
    return Prism::recomposeMatrix(p.rotation, p.scale, p.skew, p.translation, p.perspective);
}

// The rotation matrix of a quaternion for row vectors, built in double from
// the axis and angle, not from the quaternion formula.
void expectNearVector(const float3& actual, const float3& expected, float tolerance, const char* what) {
    // Absolute up to a magnitude of 1 and relative above it: with a tolerance of 1e-5, an expected
    // 100 may be off by 1e-3.
    for (int n = 0; n < 3; n++)
        EXPECT_NEAR(actual[n], expected[n], tolerance * std::max(1.0f, std::fabs(expected[n]))) << what << "[" << n << "]";
}

void expectSameRotation(const quaternion& actual, const quaternion& expected, float tolerance) {
    // q and −q describe the same rotation, so the expected value is first brought to the side of
    // the actual one.
    const float sign = dot(actual, expected) < 0.0f ? -1.0f : 1.0f;
    for (int n = 0; n < 4; n++) EXPECT_NEAR(actual[n], sign * expected[n], tolerance) << "rotation[" << n << "]";
}

TEST(Decomposition, RecomposeFollowsTheProductOfItsFactors) {
    // S × Kz × Ky × Kx × R × T × P written out as matrix products.
    const quaternion q = quaternion(0.2f, -0.4f, 0.1f, 0.8f) / length(quaternion(0.2f, -0.4f, 0.1f, 0.8f));
    const float3 scale(1.5f, 0.5f, 2.0f), skew(0.3f, -0.2f, 0.4f), t(3, -4, 5);
    const float4 persp(0.01f, -0.02f, 0.03f, 0.9f);
    // r is the matrix for row vectors, so its first row is where the x axis goes. The transposed
    // layout would turn the other way.
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float4x4 r(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0, 2 * (x * y - w * z),
                     1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0, 2 * (x * z + w * y), 2 * (y * z - w * x),
                     1 - 2 * (x * x + y * y), 0, 0, 0, 0, 1);
    // These start as the identity. With row vectors, kz[1][0] adds skew.z times the x axis to the
    // y axis, while kx and ky lean the z axis towards y and x.
    float4x4 kx, ky, kz, p;
    kx[2][1] = skew.x;
    ky[2][0] = skew.y;
    kz[1][0] = skew.z;
    for (int i = 0; i < 4; i++) p[i][3] = persp[i];
    // Read from left to right, this is the order in which a row vector meets the factors: scale
    // first, perspective last.
    const float4x4 expected =
        mul(Prism::matrixScale(scale), mul(kz, mul(ky, mul(kx, mul(r, mul(Prism::matrixTranslation(t), p))))));
    expectNear(Prism::recomposeMatrix(q, scale, skew, t, persp), expected, 1e-5f);

    // The identity rotation and unit scale give the translation alone.
    EXPECT_EQ(Prism::recomposeMatrix(quaternion::identity(), float3(1), float3(0), t, float4(0, 0, 0, 1)),
              Prism::matrixTranslation(t));
}

TEST(Decomposition, RoundTripOverRandomTransforms) {
    std::mt19937 rng(1234);
    // Scales of at least 0.2 keep the matrices away from singular, and their positive signs mean
    // that none is mirrored.
    std::uniform_real_distribution<float> scale(0.2f, 5.0f), skew(-1.0f, 1.0f), position(-100.0f, 100.0f);
    for (int n = 0; n < 500; n++) {
        Parts in;
        in.rotation = randomUnitQuaternion(rng);
        in.scale = float3(scale(rng), scale(rng), scale(rng));
        in.skew = float3(skew(rng), skew(rng), skew(rng));
        in.translation = float3(position(rng), position(rng), position(rng));
        SCOPED_TRACE(n);

        Parts out;
        // Starts as true, so the check below proves that the call writes false.
        bool flipped = true;
        ASSERT_TRUE(Prism::decomposeMatrix(recompose(in), out.rotation, out.scale, out.skew, out.translation,
                                           out.perspective, flipped));
        EXPECT_FALSE(flipped);
        expectNearVector(out.scale, in.scale, 1e-5f, "scale");
        expectNearVector(out.skew, in.skew, 1e-5f, "skew");
        // With a corner of 1 and no perspective, row 3 passes through both directions untouched,
        // so the comparison is exact.
        EXPECT_EQ(out.translation, in.translation);
        EXPECT_EQ(out.perspective, float4(0, 0, 0, 1));
        expectSameRotation(out.rotation, in.rotation, 1e-5f);

        // The constructor has to agree with decomposeMatrix to the last bit, as both are given the
        // same matrix.
        const Prism::DecomposedTransform d(recompose(in));
        EXPECT_TRUE(d.valid);
        EXPECT_EQ(d.scale, out.scale);
        EXPECT_EQ(d.rotation, out.rotation);
    }
}

TEST(Decomposition, MirroredMatricesComeOutFlippedAndRecomposeToThemselves) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> scale(0.3f, 4.0f), skew(-0.5f, 0.5f), position(-50.0f, 50.0f);
    // One or three negative scale components mirror.
    const float3 signs[] = {{-1, 1, 1}, {1, -1, 1}, {1, 1, -1}, {-1, -1, -1}};
    for (int n = 0; n < 200; n++) {
        Parts in;
        in.rotation = randomUnitQuaternion(rng);
        const float3 magnitude(scale(rng), scale(rng), scale(rng));
        in.scale = magnitude * signs[n % 4];
        in.skew = float3(skew(rng), skew(rng), skew(rng));
        in.translation = float3(position(rng), position(rng), position(rng));
        const float4x4 m = recompose(in);
        // An odd number of negative scales turns the determinant negative, which is what marks a
        // matrix as mirrored.
        ASSERT_LT(hlslpp::determinant(m), 0.0f);
        SCOPED_TRACE(n);

        const Prism::DecomposedTransform d(m);
        ASSERT_TRUE(d.valid);
        EXPECT_TRUE(d.flipped);
        // All three scales come back negative whichever one mirrored the input: signs (−1, 1, 1)
        // become (−, −, −) together with another rotation. So the test compares magnitudes and the
        // recomposed matrix, not the rotation or skew.
        EXPECT_LT(d.scale.x, 0.0f);
        EXPECT_LT(d.scale.y, 0.0f);
        EXPECT_LT(d.scale.z, 0.0f);
        expectNearVector(hlslpp::abs(d.scale), magnitude, 1e-5f, "scale");
        EXPECT_NEAR(length(d.rotation), 1.0f, 1e-5f);
        expectNear(recompose({d.rotation, d.scale, d.skew, d.translation, d.perspective}), m, 1e-4f);
    }
}

TEST(Decomposition, PerspectiveTermsRoundTrip) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> scale(0.5f, 3.0f), skew(-0.5f, 0.5f), position(-20.0f, 20.0f),
        term(-0.05f, 0.05f);
    for (int n = 0; n < 300; n++) {
        Parts in;
        in.rotation = randomUnitQuaternion(rng);
        in.scale = float3(scale(rng), scale(rng), scale(rng));
        in.skew = float3(skew(rng), skew(rng), skew(rng));
        in.translation = float3(position(rng), position(rng), position(rng));
        // Translations up to 20 and terms up to 0.05 bound the dot product by 3, so w lies between
        // −2 and 4. This is why its tolerance below grows with its size.
        const float3 p(term(rng), term(rng), term(rng));
        // w chosen so that [3][3] comes out 1 and nothing is renormalised.
        in.perspective = float4(p, 1.0f - dot(in.translation, p));
        const float4x4 m = recompose(in);
        SCOPED_TRACE(n);

        const Prism::DecomposedTransform d(m);
        ASSERT_TRUE(d.valid);
        EXPECT_FALSE(d.flipped);
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(d.perspective[k], in.perspective[k], 1e-5f * std::max(1.0f, std::fabs(in.perspective[k])))
                << "perspective[" << k << "]";
        expectNearVector(d.scale, in.scale, 1e-4f, "scale");
        expectNearVector(d.skew, in.skew, 1e-4f, "skew");
        expectSameRotation(d.rotation, in.rotation, 1e-4f);
        expectNear(recompose({d.rotation, d.scale, d.skew, d.translation, d.perspective}), m, 1e-4f);
    }

    // A camera's view × projection ([3][3] ≠ 1) comes back up to the factor
    // [3][3] that decomposition divides out.
    float4x4 view = Prism::matrixTranslation(float3(1, 2, -30));
    view[0][1] = 0.2f;
    const float4x4 vp = mul(view, projection(1.0f, 1.3f, 1.0f, 100.0f));
    // Row 3 of the view is (1, 2, −30, 1) and w is −z, so the corner is about 30. Decomposition
    // divides by it, and the last check multiplies it back in.
    ASSERT_GE(std::fabs(vp[3][3]), 1.0f);
    const Prism::DecomposedTransform d(vp);
    ASSERT_TRUE(d.valid);
    const float4x4 back = recompose({d.rotation, d.scale, d.skew, d.translation, d.perspective});
    expectNear(back * vp[3][3], vp, 1e-3f);
}

TEST(Decomposition, SingularOrZeroCornerIsNotValidAndWritesNothing) {
    // As a z scale this leaves the third row almost without length, which has to count as singular
    // although it is not exactly 0.
    const float tiny = 1e-8f;
    float4x4 zeroCorner;
    zeroCorner[3][3] = 0.0f;
    float4x4 tinyCorner;
    // The largest float below 2⁻²³, just under the accepted limit.
    tinyCorner[3][3] = std::nextafter(std::ldexp(1.0f, -23), 0.0f);
    float4x4 zeroRow;
    zeroRow[1] = float4(0, 0, 0, 0);
    // Rows 0 and 1 are parallel, so nothing is left of row 1 once its projection on row 0 has been
    // removed.
    float4x4 equalRows(1, 2, 3, 0, 1, 2, 3, 0, 0, 0, 1, 0, 5, 5, 5, 1);
    float4x4 flat = Prism::matrixScale(float3(1, 1, tiny));
    float4x4 allZero(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const float4x4 cases[] = {zeroCorner, tinyCorner, zeroRow, equalRows, flat, allZero};
    for (const float4x4& m : cases) {
        // Nines and a true flag are no result of these inputs. If they are unchanged afterwards,
        // the rejected call wrote nothing, and callers may keep earlier values in these variables.
        quaternion rotation(9, 9, 9, 9);
        float3 scale(9), skew(9), translation(9);
        float4 perspective(9);
        bool flipped = true;
        EXPECT_FALSE(Prism::decomposeMatrix(m, rotation, scale, skew, translation, perspective, flipped));
        EXPECT_EQ(rotation, quaternion(9, 9, 9, 9));
        EXPECT_EQ(scale, float3(9));
        EXPECT_EQ(skew, float3(9));
        EXPECT_EQ(translation, float3(9));
        EXPECT_EQ(perspective, float4(9));
        EXPECT_TRUE(flipped);

        const Prism::DecomposedTransform d(m);
        // An invalid transform holds zeros, even for the rotation and the perspective w, where the
        // neutral value would be 1. So valid must be checked before the parts are used.
        EXPECT_FALSE(d.valid);
        EXPECT_FALSE(d.flipped);
        EXPECT_EQ(d.rotation, quaternion());
        EXPECT_EQ(d.scale, float3());
        EXPECT_EQ(d.perspective, float4());
    }
    // Exactly 2⁻²³ in the corner is still accepted.
    float4x4 smallCorner;
    // The boundary itself is accepted, so the limit is a strict comparison.
    smallCorner[3][3] = std::ldexp(1.0f, -23);
    EXPECT_TRUE(Prism::DecomposedTransform(smallCorner).valid);

    const Prism::DecomposedTransform none;
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.translation, float3());
}

TEST(Decomposition, EveryBranchOfTheRotationExtraction) {
    // Half-turns and near-half-turns about each axis take the branches where
    // x, y or z is the largest component; small turns take the trace branch.
    const quaternion cases[] = {
        quaternion::identity(),
        quaternion::rotation_axis(float3(1, 0, 0), 3.0f),
        quaternion::rotation_axis(float3(0, 1, 0), 3.0f),
        quaternion::rotation_axis(float3(0, 0, 1), 3.0f),
        quaternion(1, 0, 0, 0),
        quaternion(0, 1, 0, 0),
        quaternion(0, 0, 1, 0),
        quaternion::rotation_axis(normalize(float3(1, 1, 1)), 3.1f),
        quaternion::rotation_axis(normalize(float3(-1, 2, 0.5f)), 0.2f),
    };
    // For 3 radians about x, x is sin 1.5 = 0.997 and w is cos 1.5 = 0.071. Dividing by that w
    // would magnify rounding errors about 14 times, so the extraction has to divide by the largest
    // component instead.
    for (const quaternion& q : cases) {
        const Prism::DecomposedTransform d(recompose({q, float3(2, 3, 4), float3(0), float3(1, 2, 3)}));
        ASSERT_TRUE(d.valid);
        expectSameRotation(d.rotation, q, 1e-6f);
    }
}

// ---- Interpolation of decompositions ----

Prism::DecomposedTransform decomposition(const quaternion& rotation, const float3& scale, const float3& skew,
                                         const float3& translation, const float4& perspective) {
    // Fills the parts directly, without going through a matrix. A matrix is the same for b and −b,
    // so the sign of a quaternion, which the shorter-arc tests depend on, would be lost. flipped
    // keeps its default.
    Prism::DecomposedTransform d;
    d.rotation = rotation;
    d.scale = scale;
    d.skew = skew;
    d.translation = translation;
    d.perspective = perspective;
    d.valid = true;
    return d;
}

TEST(LerpTransforms, FlagsChooseBetweenLerpAndTheSecondValue) {
    const auto a = decomposition(quaternion::identity(), float3(1, 2, 3), float3(0.1f, 0.2f, 0.3f), float3(10, 20, 30),
                                 float4(0.1f, 0.2f, 0.3f, 1.0f));
    auto b = decomposition(quaternion::rotation_axis(float3(0, 0, 1), 1.0f), float3(3, 4, 5), float3(0.5f, 0.6f, 0.7f),
                           float3(30, 40, 50), float4(0.5f, 0.6f, 0.7f, 2.0f));
    // Set on one input to show that a blended result does not take it over.
    b.flipped = true;
    const float t = 0.25f;
    for (int flags = 0; flags < 32; flags++) {
        const bool linear = flags & 1, rotation = flags & 2, scale = flags & 4, skew = flags & 8, perspective = flags & 16;
        const Prism::DecomposedTransform r =
            Prism::lerpTransforms(a, b, t, linear, rotation, scale, skew, perspective, true);
        SCOPED_TRACE(flags);
        EXPECT_TRUE(r.valid);
        EXPECT_FALSE(r.flipped);
        // 10 + 20 · 0.25 = 15, and for the scale 1 + 2 · 0.25 = 1.5. These values are exact in
        // float, so no tolerance is needed.
        EXPECT_EQ(r.translation, linear ? float3(15, 25, 35) : b.translation);
        EXPECT_EQ(r.scale, scale ? float3(1.5f, 2.5f, 3.5f) : b.scale);
        EXPECT_EQ(r.skew, skew ? lerp(a.skew, b.skew, t) : b.skew);
        EXPECT_EQ(r.perspective, perspective ? lerp(a.perspective, b.perspective, t) : b.perspective);
        if (rotation) {
            // Close to a quarter of the turn; the exact weight is checked below.
            expectSameRotation(r.rotation, quaternion::rotation_axis(float3(0, 0, 1), 0.25f), 5e-3f);
            EXPECT_NEAR(length(r.rotation), 1.0f, 1e-6f);
        } else {
            EXPECT_EQ(r.rotation, b.rotation);
        }
    }
}

TEST(LerpTransforms, RotationWeightOfTheSlerpVariant) {
    // Computed in double: q = a + (q1 − a)·s, normalised, with s = t without
    // slerp and sin(t·θ) / sin(θ) with it.
    const quaternion a = quaternion::rotation_axis(normalize(float3(1, 2, 3)), 0.4f);
    const quaternion b = quaternion::rotation_axis(normalize(float3(-2, 1, 0.5f)), 2.2f);
    const auto da = decomposition(a, float3(1), float3(0), float3(0), float4(0, 0, 0, 1));
    const auto db = decomposition(b, float3(1), float3(0), float3(0), float4(0, 0, 0, 1));
    // The reference below has no sign change, so it holds just for quaternions on the same side.
    ASSERT_GT(dot(a, b), 0.0f);
    // The angle between the two as four-component vectors, which is half the turn that separates
    // the rotations.
    const double theta = std::acos(double(dot(a, b)));
    for (float t : {0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        for (bool slerp : {false, true}) {
            // One weight moves a towards b, unlike the usual slerp with separate weights for both.
            // With θ = 1 and t = 0.5 it is 0.479 / 0.841 = 0.57, past the middle. At t = 0 and t =
            // 1 both variants give 0 and 1.
            const double s = slerp ? std::sin(t * theta) / std::sin(theta) : t;
            double q[4], norm = 0;
            for (int n = 0; n < 4; n++) {
                q[n] = a[n] + (double(b[n]) - a[n]) * s;
                norm += q[n] * q[n];
            }
            // Just the rotation flag is set, so the remaining parts are taken from db and play no
            // role.
            const quaternion r = Prism::lerpTransforms(da, db, t, false, true, false, false, false, slerp).rotation;
            for (int n = 0; n < 4; n++) EXPECT_NEAR(r[n], q[n] / std::sqrt(norm), 2e-6) << t << " " << slerp;
            EXPECT_NEAR(length(r), 1.0f, 1e-6f);
        }
    }
}

TEST(LerpTransforms, ShorterArcAndEqualRotations) {
    const quaternion a = quaternion::rotation_axis(float3(0, 1, 0), 0.2f);
    const quaternion b = quaternion::rotation_axis(float3(0, 1, 0), 0.6f);
    const auto da = decomposition(a, float3(1), float3(0), float3(0), float4(0, 0, 0, 1));
    auto db = decomposition(-b, float3(1), float3(0), float3(0), float4(0, 0, 0, 1));  // the same rotation, negated
    const auto positive = decomposition(b, float3(1), float3(0), float3(0), float4(0, 0, 0, 1));
    for (bool slerp : {false, true}) {
        const quaternion r = Prism::lerpTransforms(da, db, 0.5f, false, true, false, false, false, slerp).rotation;
        // Towards −(−b) = b, exactly as if b had been given.
        EXPECT_EQ(r, Prism::lerpTransforms(da, positive, 0.5f, false, true, false, false, false, slerp).rotation);
        EXPECT_GT(r.w, 0.0f);
        // The even blend of turns by 0.2 and 0.6 about y is a turn by 0.4, whose quaternion holds
        // half of it, 0.2. The slerp weight is sin 0.1 / sin 0.2 = 0.5025 and not 0.5, so this
        // value holds for the plain blend alone.
        if (!slerp) {
            // The 0.4 rad turn halved, not the long way round.
            EXPECT_NEAR(r.y, std::sin(0.2f), 1e-6f);
            EXPECT_NEAR(r.w, std::cos(0.2f), 1e-6f);
        }
    }
    // A dot of exactly 0 also counts as the other side.
    const auto ortho = decomposition(quaternion(1, 0, 0, 0), float3(1), float3(0), float3(0), float4(0, 0, 0, 1));
    const auto one = decomposition(quaternion::identity(), float3(1), float3(0), float3(0), float4(0, 0, 0, 1));
    // The dot product is 0, so the second quaternion is negated: the mean of (0, 0, 0, 1) and (−1,
    // 0, 0, 0) is (−0.5, 0, 0, 0.5), scaled to length 1. Without the negation x would be positive.
    const quaternion half = Prism::lerpTransforms(one, ortho, 0.5f, false, true, false, false, false, false).rotation;
    EXPECT_NEAR(half.x, -std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(half.w, std::sqrt(0.5f), 1e-6f);

    // θ = 0: sin(θ) = 0 falls back to s = t and returns the rotation itself.
    db = decomposition(a, float3(1), float3(0), float3(0), float4(0, 0, 0, 1));
    for (float t : {0.0f, 0.3f, 1.0f}) {
        const quaternion r = Prism::lerpTransforms(da, db, t, false, true, false, false, false, true).rotation;
        for (int n = 0; n < 4; n++) EXPECT_NEAR(r[n], a[n], 1e-7f);
        EXPECT_FALSE(std::isnan(r.x));
    }
}

// ---- Against double-precision references ----

// Row vectors in double: the upper-left 3×3 of a matrix.
using Double3 = std::array<double, 3>;

double dotD(const Double3& a, const Double3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The decomposition worked out in double from its definition: Gram–Schmidt
// over the rows of the upper-left 3×3 of m / m[3][3] (lengths are the scale,
// the projections over the lengths the skew), every sign negated when the
// determinant is negative, and the unit quaternion of the orthonormal rows
// (as a rotation matrix for row vectors) from its largest component.
struct DoubleDecomposition {
    // In the order x, y, z, w, like the quaternion it is compared with.
    double rotation[4];
    double scale[3], skew[3];
    bool flipped;
};

DoubleDecomposition decomposeInDouble(const float4x4& m) {
    // Dividing by the corner comes first, as a matrix and its multiples describe the same mapping
    // of points. A negative corner thus does not count as a mirror.
    const double w = m[3][3];
    Double3 r[3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r[i][j] = m[i][j] / w;
    // Has to be taken now, because the steps below overwrite the rows.
    const double det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                       r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                       r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    DoubleDecomposition d{};
    // Makes the row a unit vector and returns its former length, which becomes the scale.
    auto normalise = [](Double3& v) {
        const double length = std::sqrt(dotD(v, v));
        for (double& x : v) x /= length;
        return length;
    };
    auto subtract = [](Double3& v, const Double3& u, double f) {
        for (int k = 0; k < 3; k++) v[k] -= u[k] * f;
    };
    // The order matters: a dot product is the length of a projection just when the row projected
    // on has length 1. So row 0 is normalised before row 1 is reduced, and row 1 before row 2.
    d.scale[0] = normalise(r[0]);
    double kz = dotD(r[0], r[1]);
    subtract(r[1], r[0], kz);
    d.scale[1] = normalise(r[1]);
    const double ky = dotD(r[0], r[2]), kx = dotD(r[1], r[2]);
    subtract(r[2], r[0], ky);
    subtract(r[2], r[1], kx);
    d.scale[2] = normalise(r[2]);
    // In S × K a row is its scale times the unit axis plus the skew parts, so a projection
    // contains the scale of its own row. Dividing by that scale leaves the skew: rows 2, 2 and 1
    // for kx, ky and kz.
    d.skew[0] = kx / d.scale[2];
    d.skew[1] = ky / d.scale[2];
    d.skew[2] = kz / d.scale[1];
    d.flipped = det < 0.0;
    if (d.flipped) {
        // Negating scales and axes together leaves their products, and so the matrix, unchanged,
        // but turns a mirrored set of axes into a proper rotation. The skews keep their sign,
        // since both sides of their products change.
        for (int i = 0; i < 3; i++) {
            d.scale[i] = -d.scale[i];
            for (double& x : r[i]) x = -x;
        }
    }
    // Rows of R for row vectors: R[i][j] = rotation of axis i, component j;
    // 4x² = 1 + R00 − R11 − R22 and so on, w² from the trace.
    const double squares[4] = {1 + r[0][0] - r[1][1] - r[2][2], 1 - r[0][0] + r[1][1] - r[2][2],
                               1 - r[0][0] - r[1][1] + r[2][2], 1 + r[0][0] + r[1][1] + r[2][2]};
    // The four squares add up to 4 for a rotation, so the largest is at least 1 and the division
    // below cannot be by zero. The identity gives 0, 0, 0 and 4, so w is chosen.
    int largest = 0;
    for (int k = 1; k < 4; k++)
        if (squares[k] > squares[largest]) largest = k;
    // big is the chosen component itself, and f is 1 / (4 · big).
    const double big = 0.5 * std::sqrt(squares[largest]), f = 0.25 / big;
    double* q = d.rotation;
    // For a rotation of row vectors the sums are 4xy, 4xz and 4yz and the differences 4wx, 4wy and
    // 4wz. Multiplying one that contains the chosen component by f yields the other component,
    // with its sign relative to big.
    const double sxy = r[0][1] + r[1][0], sxz = r[0][2] + r[2][0], syz = r[1][2] + r[2][1];
    const double dx = r[1][2] - r[2][1], dy = r[2][0] - r[0][2], dz = r[0][1] - r[1][0];
    switch (largest) {
        case 0: q[0] = big, q[1] = sxy * f, q[2] = sxz * f, q[3] = dx * f; break;
        case 1: q[0] = sxy * f, q[1] = big, q[2] = syz * f, q[3] = dy * f; break;
        case 2: q[0] = sxz * f, q[1] = syz * f, q[2] = big, q[3] = dz * f; break;
        default: q[0] = dx * f, q[1] = dy * f, q[2] = dz * f, q[3] = big; break;
    }
    return d;
}

// S × Kz × Ky × Kx × R × T × P multiplied out in double, with R the rotation
// matrix of the quaternion for row vectors.
void recomposeInDouble(const double q[4], const double scale[3], const double skew[3], const float3& t,
                       const float4& p, Double4x4& out) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // The seven factors in the order of the product: S, Kz, Ky, Kx, R, T, P. They start as
    // identities, so a step below sets just the elements in which its factor differs.
    Double4x4 f[7] = {};
    for (Double4x4& m : f)
        for (int i = 0; i < 4; i++) m[i][i] = 1.0;
    for (int i = 0; i < 3; i++) f[0][i][i] = scale[i];
    // skew holds x, y, z, while the factors come in the order z, y, x, so the indices run in
    // opposite directions.
    f[1][1][0] = skew[2];
    f[2][2][0] = skew[1];
    f[3][2][1] = skew[0];
    const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)},
                            {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
                            {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) f[4][i][j] = r[i][j];
    for (int j = 0; j < 3; j++) f[5][3][j] = t[j];
    for (int i = 0; i < 4; i++) f[6][i][3] = p[i];
    Double4x4 acc;
    std::memcpy(acc, f[0], sizeof(acc));
    for (int n = 1; n < 7; n++) {
        // A separate result is needed: writing into acc directly would destroy elements that later
        // sums still read.
        Double4x4 next = {};
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                for (int k = 0; k < 4; k++) next[i][j] += acc[i][k] * f[n][k][j];
        std::memcpy(acc, next, sizeof(acc));
    }
    std::memcpy(out, acc, sizeof(acc));
}

TEST(AgainstDouble, DecompositionAndRecompositionOfEdgeCases) {
    struct Case {
        const char* name;
        float3 axis;
        float angle;
        float3 scale, skew, translation;
        float3 perspective;  // w is chosen so that [3][3] comes out 1
        float corner = 1.0f;  // then the whole matrix is multiplied by this
    };
    // With zero perspective the w chosen below is 1 − 0 = 1, which leaves the matrix affine.
    const float3 affine(0, 0, 0);
    const Case cases[] = {
        {"identity", {0, 0, 1}, 0.0f, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, affine},
        {"turn and scale", {1, 2, 3}, 0.7f, {1.5f, 0.5f, 2.0f}, {0, 0, 0}, {3, -4, 5}, affine},
        {"half turn about x", {1, 0, 0}, 3.1415927f, {2, 3, 4}, {0, 0, 0}, {1, 2, 3}, affine},
        {"half turn about y", {0, 1, 0}, 3.1415927f, {2, 3, 4}, {0.2f, 0, 0}, {1, 2, 3}, affine},
        {"near half turn about z", {0.01f, 0, 1}, 3.14f, {1, 1, 1}, {0, 0.3f, 0}, {0, 0, 0}, affine},
        {"half turn about a diagonal", {1, 1, 1}, 3.1f, {1, 2, 1}, {0, 0, 0.1f}, {0, 0, 0}, affine},
        {"tiny turn", {0, 1, 0}, 1e-4f, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, affine},
        {"skewed", {-1, 2, 0.5f}, 1.2f, {0.8f, 1.7f, 2.5f}, {0.9f, -0.8f, 0.7f}, {-10, 20, 30}, affine},
        {"mirrored x", {0, 0, 1}, 0.4f, {-2, 3, 4}, {0.1f, 0.2f, 0.3f}, {5, 6, 7}, affine},
        {"mirrored z with a half turn", {1, 0, 0}, 3.1415927f, {2, 3, -4}, {0, 0, 0}, {0, 0, 0}, affine},
        {"mirrored three times", {3, -1, 2}, 2.0f, {-1.5f, -0.5f, -2.5f}, {-0.3f, 0.2f, 0.1f}, {1, 1, 1}, affine},
        {"small and large scales", {1, 0, 1}, 0.3f, {0.01f, 1000.0f, 3.0f}, {0, 0, 0}, {0, 0, 0}, affine},
        {"perspective", {0, 1, 1}, 0.5f, {1, 2, 3}, {0.2f, 0, 0}, {4, 5, 6}, {0.01f, -0.02f, 0.03f}},
        {"corner not 1", {2, 1, 0}, 1.0f, {1, 2, 3}, {0, 0.1f, 0}, {4, 5, 6}, affine, -2.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The axes in the table are not of unit length, and an unnormalised axis would not give a
        // unit quaternion.
        const quaternion q = quaternion::rotation_axis(normalize(c.axis), c.angle);
        const float4 perspective(c.perspective, 1.0f - dot(c.translation, c.perspective));
        // Multiplying the 16 elements leaves the mapping of points as it was, so the decomposition
        // should return the same parts as with a corner of 1.
        const float4x4 m = Prism::recomposeMatrix(q, c.scale, c.skew, c.translation, perspective) * c.corner;

        // Recomposition against the product in double of the same parts.
        const double qd[4] = {q.x, q.y, q.z, q.w};
        const double scale[3] = {c.scale.x, c.scale.y, c.scale.z}, skew[3] = {c.skew.x, c.skew.y, c.skew.z};
        Double4x4 expected;
        // Uses the already rounded quaternion and perspective, so the difference contains just the
        // rounding of the recomposition.
        recomposeInDouble(qd, scale, skew, c.translation, perspective, expected);
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                EXPECT_NEAR(m[i][j], expected[i][j] * c.corner, 4e-6 * std::max(1.0, std::fabs(expected[i][j])))
                    << "[" << i << "][" << j << "]";

        // Decomposition of that matrix against Gram–Schmidt in double.
        const Prism::DecomposedTransform d(m);
        ASSERT_TRUE(d.valid);
        // The reference starts from the rounded matrix m and not from the original parts, so
        // errors made while composing m are not charged to the decomposition.
        const DoubleDecomposition r = decomposeInDouble(m);
        EXPECT_EQ(d.flipped, r.flipped);
        for (int k = 0; k < 3; k++) {
            // Purely relative, since one case has scales of 0.01 and 1000 side by side. A skew can
            // be 0, so its tolerance has an absolute floor.
            EXPECT_NEAR(d.scale[k], r.scale[k], 2e-6 * std::fabs(r.scale[k])) << "scale[" << k << "]";
            EXPECT_NEAR(d.skew[k], r.skew[k], 4e-6 * std::max(1.0, std::fabs(r.skew[k]))) << "skew[" << k << "]";
        }
        // At half turns the sign of the quaternion hangs on a rounding error, so the reference is
        // first brought to the same side.
        const double sign = d.rotation.x * r.rotation[0] + d.rotation.y * r.rotation[1] +
                                        d.rotation.z * r.rotation[2] + d.rotation.w * r.rotation[3] <
                                    0.0
                                ? -1.0
                                : 1.0;
        for (int k = 0; k < 4; k++) EXPECT_NEAR(d.rotation[k], sign * r.rotation[k], 2e-6) << "rotation[" << k << "]";
        // Compared with the input, because the double decomposition does not work out perspective
        // terms.
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(d.perspective[k], perspective[k], 1e-6 * std::max(1.0f, std::fabs(perspective[k])))
                << "perspective[" << k << "]";
    }
}

// The rotation blend (slerp and plain) of lerpTransforms against the
// normalised a + (±b − a)·s worked out in double, with the shorter arc and
// s = sin(t·θ) / sin(θ), θ = acos(|a·b|).
TEST(AgainstDouble, RotationBlendOfEdgeCases) {
    struct Case {
        const char* name;
        quaternion a, b;
    };
    const quaternion one = quaternion::identity();
    const quaternion turn = quaternion::rotation_axis(normalize(float3(1, 2, 3)), 0.4f);
    const Case cases[] = {
        {"identity to itself", one, one},
        {"the same rotation", turn, turn},
        {"the same rotation negated", turn, -turn},
        {"half a turn apart", one, quaternion(1, 0, 0, 0)},
        {"half a turn apart about a diagonal", turn,
         hlslpp::mul(turn, quaternion::rotation_axis(normalize(float3(1, -1, 2)), 3.1415927f))},
        {"just under half a turn", one, quaternion::rotation_axis(float3(0, 0, 1), 3.1f)},
        {"tiny angle", turn, hlslpp::mul(turn, quaternion::rotation_axis(float3(0, 1, 0), 2e-4f))},
        {"tinier angle", turn, hlslpp::mul(turn, quaternion::rotation_axis(float3(1, 0, 0), 1e-6f))},
        {"negative dot", one, quaternion::rotation_axis(float3(0, 1, 0), 4.0f)},
        {"negative dot, far", turn, -quaternion::rotation_axis(normalize(float3(-2, 1, 0.5f)), 2.2f)},
        {"a quarter turn", one, quaternion::rotation_axis(float3(1, 0, 0), 1.5707964f)},
    };
    // Includes both ends, where the result must be one of the inputs, and weights close to them.
    const float weights[] = {0.0f, 1e-3f, 0.1f, 0.25f, 0.5f, 0.75f, 0.999f, 1.0f};
    for (const Case& c : cases) {
        for (float t : weights) {
            for (bool slerp : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.name << " t=" << t << " slerp=" << slerp);
                double d = 0;
                for (int k = 0; k < 4; k++) d += double(c.a[k]) * c.b[k];
                // A dot product of exactly 0 counts as the far side, as in the half-turn cases
                // that start from the identity.
                const double sign = d <= 0.0 ? -1.0 : 1.0;
                // Rounded unit quaternions can have a dot product slightly above 1, for which acos
                // would return NaN.
                const double theta = std::acos(std::min(1.0, std::fabs(d)));
                // Equal rotations can give θ = 0 and thus 0 / 0, so the plain weight is used
                // there. For tiny angles sin(t·θ) / sin(θ) approaches t, so the two formulas meet
                // without a jump.
                const double s = slerp && std::sin(theta) != 0.0 ? std::sin(t * theta) / std::sin(theta) : t;
                double q[4], norm = 0;
                for (int k = 0; k < 4; k++) {
                    q[k] = c.a[k] + (sign * c.b[k] - c.a[k]) * s;
                    norm += q[k] * q[k];
                }
                const auto da = decomposition(c.a, float3(1), float3(0), float3(0), float4(0, 0, 0, 1));
                const auto db = decomposition(c.b, float3(1), float3(0), float3(0), float4(0, 0, 0, 1));
                const quaternion r = Prism::lerpTransforms(da, db, t, false, true, false, false, false, slerp).rotation;
                // Compared without adjusting the sign, so the result must also lie on the side
                // that blending from a gives.
                for (int k = 0; k < 4; k++) EXPECT_NEAR(r[k], q[k] / std::sqrt(norm), 1e-6) << k;
            }
        }
    }
}

}  // namespace
