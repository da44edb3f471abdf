/*
 * Checks quarter-pixel rectangle arithmetic and the conversion between s15.16 matrices and float
 * ones. The rectangle tests feed tables of inputs through merging, intersection, containment,
 * pixel rounding and scaling, sharing one default-constructed rectangle as the null value. The
 * matrix tests write fixed-point values into a small memory buffer in the console's layout, read
 * them back through FixedMatrix and compare them with a separate conversion in double precision.
 * The last table replaces one half of a float element and expects the other half to survive.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "guest/guest_memory.hpp"
#include "prism/prism_common.hpp"

namespace {

using Prism::FixedMatrix;
using Prism::FixedRect;

// Default construction gives inverted extremes: INT_MAX for the upper left, INT_MIN for the lower
// right. Taking minima and maxima against them yields the other rectangle unchanged, so a union
// can start from this value.
const FixedRect null;

struct PairCase {
    const char* name;
    FixedRect a, b;
    FixedRect merged;        // a merged with b
    FixedRect intersection;  // a ∩ b
    // Null needs an inverted axis, while empty also covers zero width or height. The touching row
    // meets at x = 4 and gives {4, 0, 4, 4}, empty but not null; the disjoint row gives {8, 8, 4,
    // 4}, which stays inverted and is both.
    bool intersectionNull, intersectionEmpty;
    // The receiver is the container and the argument is the one inside: in the nested row, {0, 0,
    // 16, 16}.fullyInside({4, 4, 8, 8}) is true.
    bool aHoldsB, bHoldsA;  // a.fullyInside(b), b.fullyInside(a)
};

TEST(FixedRect, PairTable) {
    const PairCase cases[] = {
        {"first into null", null, {1, 2, 5, 6}, {1, 2, 5, 6}, null, true, true, false, true},
        {"two nulls", null, null, null, null, true, true, true, true},
        {"touching", {0, 0, 4, 4}, {4, 0, 8, 4}, {0, 0, 8, 4}, {4, 0, 4, 4}, false, true, false, false},
        {"disjoint", {0, 0, 4, 4}, {8, 8, 12, 12}, {0, 0, 12, 12}, {8, 8, 4, 4}, true, true, false, false},
        {"overlapping", {0, 0, 8, 8}, {4, 4, 12, 12}, {0, 0, 12, 12}, {4, 4, 8, 8}, false, false, false, false},
        {"nested", {0, 0, 16, 16}, {4, 4, 8, 8}, {0, 0, 16, 16}, {4, 4, 8, 8}, false, false, true, false},
        {"identical", {-8, -4, 8, 4}, {-8, -4, 8, 4}, {-8, -4, 8, 4}, {-8, -4, 8, 4}, false, false, true, true},
        {"zero width inside", {0, 0, 16, 16}, {4, 4, 4, 8}, {0, 0, 16, 16}, {4, 4, 4, 8}, false, true, true, false},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        FixedRect merged = c.a;
        merged.merge(c.b);
        EXPECT_EQ(merged, c.merged);
        const FixedRect both = c.a.intersection(c.b);
        EXPECT_EQ(both, c.intersection);
        EXPECT_EQ(both.isNull(), c.intersectionNull);
        EXPECT_EQ(both.isEmpty(), c.intersectionEmpty);
        EXPECT_EQ(c.a.fullyInside(c.b), c.aHoldsB);
        EXPECT_EQ(c.b.fullyInside(c.a), c.bHoldsA);
    }
}

TEST(FixedRect, NullEmptyAndReset) {
    EXPECT_EQ(null.ulx, INT_MAX);
    EXPECT_EQ(null.uly, INT_MAX);
    EXPECT_EQ(null.lrx, INT_MIN);
    EXPECT_EQ(null.lry, INT_MIN);
    EXPECT_TRUE(null.isNull());
    EXPECT_TRUE(null.isEmpty());
    const FixedRect unnormalised(8, 0, 4, 4);  // kept as given
    EXPECT_EQ(unnormalised.ulx, 8);
    EXPECT_TRUE(unnormalised.isNull());
    EXPECT_FALSE(FixedRect(0, 0, 0, 4).isNull());
    EXPECT_TRUE(FixedRect(0, 0, 0, 4).isEmpty());
    EXPECT_FALSE(FixedRect(0, 0, 1, 1).isEmpty());
    FixedRect r(1, 2, 3, 4);
    r.reset();
    EXPECT_EQ(r, null);
}

TEST(FixedRect, ContainsIncludesEveryEdge) {
    const FixedRect r(4, 8, 12, 16);
    struct Point {
        std::int32_t x, y;
        bool inside;
    };
    const Point points[] = {{4, 8, true},   {12, 8, true},  {4, 16, true}, {12, 16, true}, {8, 12, true},
                            {3, 12, false}, {13, 12, false}, {8, 7, false}, {8, 17, false}};
    for (const Point& p : points) EXPECT_EQ(r.contains(p.x, p.y), p.inside) << p.x << "," << p.y;
    for (const Point& p : points) EXPECT_FALSE(null.contains(p.x, p.y));
    // The edges must not be sorted first: x = 2 lies between 0 and 4 but is left of ulx = 4, so
    // this inverted rectangle does not hold it.
    EXPECT_FALSE(FixedRect(4, 4, 0, 8).contains(2, 6));
    EXPECT_FALSE(null.contains(INT_MAX, INT_MIN));
}

// Rounding goes toward minus or plus infinity, not toward zero: -5 is -1.25 pixels, so down gives
// -2 where integer division would give -1. Rounding INT_MAX up by adding 3 before dividing would
// overflow 32 bits.
TEST(FixedRect, PixelEdgesTable) {
    struct Case {
        std::int32_t quarters;
        bool roundUp;
        std::int32_t pixels;
    };
    const Case cases[] = {{-1, false, -1}, {1, true, 1},     {0, true, 0},   {3, true, 1},
                          {4, false, 1},   {4, true, 1},     {5, true, 2},   {-4, false, -1},
                          {-5, false, -2}, {-3, true, 0},    {-4, true, -1}, {INT_MAX, true, 536870912},
                          {INT_MAX, false, 536870911},       {INT_MIN, false, -536870912}, {INT_MIN, true, -536870912}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.quarters << (c.roundUp ? " up" : " down"));
        const FixedRect r(c.quarters, c.quarters, c.quarters, c.quarters);
        EXPECT_EQ(r.left(c.roundUp), c.pixels);
        EXPECT_EQ(r.top(c.roundUp), c.pixels);
        EXPECT_EQ(r.right(c.roundUp), c.pixels);
        EXPECT_EQ(r.bottom(c.roundUp), c.pixels);
    }
    EXPECT_EQ(FixedRect(0, 0, 1, 1).width(false, true), 1);
    EXPECT_EQ(FixedRect(0, 0, 1, 1).width(false, false), 0);
    // The first flag rounds the left or upper edge, the second the right or lower one, before the
    // subtraction. Here 0.5 goes up to 1 and 4.25 down to 4, so the width is 3.
    EXPECT_EQ(FixedRect(2, 6, 17, 30).width(true, false), 3);
    EXPECT_EQ(FixedRect(2, 6, 17, 30).height(false, true), 7);
}

// Edges snap outward to whole pixels both before and after scaling. In the first row 5 quarters
// become 2 pixels, double to 4 and return as 16 quarters; rounding only afterwards would give 12.
// In the third row 1 pixel times 1.5 rounds down to 1, hence 4. Out-of-range results saturate, and
// null stays null even though a factor of 0 would collapse its x edges to 0.
TEST(FixedRect, ScaledTable) {
    struct Case {
        FixedRect r;
        float x, y;
        FixedRect expected;
    };
    const Case cases[] = {
        {{1, 1, 5, 5}, 2.0f, 2.0f, {0, 0, 16, 16}},
        {{4, 8, 12, 16}, 1.0f, 1.0f, {4, 8, 12, 16}},
        {{4, 4, 8, 8}, 1.5f, 1.5f, {4, 4, 12, 12}},
        {{-5, -5, -1, -1}, 2.0f, 2.0f, {-16, -16, 0, 0}},
        {{0, 0, 40, 40}, 0.5f, 0.25f, {0, 0, 20, 12}},
        {{0, 0, INT_MAX, INT_MAX}, 8.0f, 8.0f, {0, 0, INT_MAX, INT_MAX}},
        {{INT_MIN, INT_MIN, 0, 0}, 8.0f, 8.0f, {INT_MIN, INT_MIN, 0, 0}},
        {null, 0.5f, 0.5f, null},
        {null, 0.0f, 3.0f, null},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r.ulx << "," << c.r.uly << "," << c.r.lrx << "," << c.r.lry << " by "
                                        << c.x << "," << c.y);
        EXPECT_EQ(c.r.scaled(c.x, c.y), c.expected);
    }
}

// The test's own model of the console's matrix layout: a 4×4 of s15.16
// values written as eight big-endian words of integer halves, then eight of
// fractions, each word holding an even column in its upper half.
constexpr std::uint32_t matrixAddress = runtime::guest_base + 0x40;

void writeConsoleMatrix(std::uint8_t* rdram, std::uint32_t address, const std::int32_t (&fixed)[4][4]) {
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 2; k++) {
            // The unsigned copies matter for negative values: with odd = -1, a signed shift by 16
            // would keep the upper bits set and overwrite the even column's half. A value of 1.5
            // is 0x00018000, split into integer half 0x0001 and, 32 bytes later, fraction half
            // 0x8000.
            const auto even = std::uint32_t(fixed[i][2 * k]);
            const auto odd = std::uint32_t(fixed[i][2 * k + 1]);
            runtime::write_u32(rdram, address + i * 8 + k * 4, (even & 0xFFFF0000u) | (odd >> 16));
            runtime::write_u32(rdram, address + 32 + i * 8 + k * 4, (even << 16) | (odd & 0xFFFFu));
        }
    }
}

// A double holds the 32-bit value and its quotient exactly, so the cast to float is the one
// rounding step. INT_MAX, just below 32768, becomes 32768.0f.
float expectedElement(std::int32_t fixed) { return float(double(fixed) / 65536.0); }

TEST(FixedMatrix, ConvertsMatricesInTheConsoleLayout) {
    std::vector<std::uint8_t> rdram(0x100);
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::int32_t> anyFixed(INT_MIN, INT_MAX);
    std::uniform_int_distribution<std::int32_t> smallFixed(-4 * 65536, 4 * 65536);
    for (int n = 0; n < 200; n++) {
        std::int32_t fixed[4][4];
        // Odd rounds cover the full range, where a float has to round; even rounds stay within
        // ±4.0 and convert exactly.
        for (auto& row : fixed)
            for (auto& value : row) value = (n % 2) ? anyFixed(rng) : smallFixed(rng);
        if (n == 0) fixed[0][0] = INT_MIN, fixed[3][3] = INT_MAX, fixed[1][2] = -1, fixed[2][1] = 1;
        writeConsoleMatrix(rdram.data(), matrixAddress, fixed);

        const FixedMatrix matrix = FixedMatrix::fromBytes(runtime::guest_pointer(rdram.data(), matrixAddress));
        const hlslpp::float4x4 converted = matrix.toMatrix4x4();
        for (int i = 0; i < 4; i++) {
            for (int j = 0; j < 4; j++) {
                ASSERT_EQ(converted[i][j], expectedElement(fixed[i][j])) << n << ": " << i << "," << j;
                ASSERT_EQ(matrix.toFloat(i, j), expectedElement(fixed[i][j])) << n << ": " << i << "," << j;
            }
        }
    }
}

TEST(FixedMatrix, IdentityAndHalfValues) {
    std::vector<std::uint8_t> rdram(0x100);
    const std::int32_t identity[4][4] = {{65536, 0, 0, 0}, {0, 65536, 0, 0}, {0, 0, 65536, 0}, {0, 0, 0, 65536}};
    writeConsoleMatrix(rdram.data(), matrixAddress, identity);
    // Unaligned source bytes convert the same.
    std::vector<std::uint8_t> shifted(0x48);
    std::copy_n(runtime::guest_pointer(rdram.data(), matrixAddress), 64, shifted.begin() + 3);
    for (const std::uint8_t* bytes : {runtime::guest_pointer(rdram.data(), matrixAddress), shifted.data() + 3}) {
        const FixedMatrix matrix = FixedMatrix::fromBytes(bytes);
        for (int k = 0; k < 16; k++) {
            // The two halves of each word are swapped once loaded, so row i, column j sits at
            // index (4 * i + j) ^ 1. Diagonal positions 0, 5, 10 and 15 become 1, 4, 11 and 14.
            const bool diagonal = k == 1 || k == 4 || k == 11 || k == 14;
            EXPECT_EQ(matrix.integer[k], diagonal ? 1 : 0) << k;
            EXPECT_EQ(matrix.fraction[k], 0) << k;
        }
        EXPECT_EQ(matrix.toMatrix4x4(), hlslpp::float4x4::identity());
    }
    // The fraction is unsigned and is added to the signed integer half: -1 + 0x8000 / 65536 =
    // -0.5.
    EXPECT_EQ(FixedMatrix::fixedToFloat(-1, 0x8000), -0.5f);
    EXPECT_EQ(FixedMatrix::fixedToFloat(0, 1), 1.52587890625e-05f);
    EXPECT_EQ(FixedMatrix::fixedToFloat(-32768, 0), -32768.0f);
    EXPECT_EQ(FixedMatrix::fixedToFloat(32767, 0xFFFF), float(2147483647.0 / 65536.0));
}

TEST(FixedMatrix, PartialUpdatesTable) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float element;
        bool integerHalf;  // else the fraction
        std::uint16_t half;
        float expected;
    };
    // Each element goes to s15.16, has one half replaced and comes back as a float. -1.75 is
    // integer -2 plus fraction 0x4000, so fraction 0x8000 gives -1.5. 1e10 saturates to
    // 0x7FFFFFFF, whose fraction 0xFFFF survives the new integer 2 as 0x2FFFF; -1e10 saturates to
    // 0x80000000, whose fraction is 0, so integer 5 gives exactly 5.0.
    const Case cases[] = {
        {"fraction of 1.0", 1.0f, false, 0x4000, 1.25f},
        {"integer of 0.25", 0.25f, true, std::uint16_t(-2), -1.75f},
        {"integer of -0.5", -0.5f, true, 3, 3.5f},
        {"fraction of -1.75", -1.75f, false, 0x8000, -1.5f},
        {"fraction of 1e10 saturates", 1e10f, false, 0x4000, 32767.25f},
        {"integer of 1e10 saturates", 1e10f, true, 2, float(double(0x2FFFF) / 65536.0)},
        {"integer of -1e10 saturates", -1e10f, true, 5, 5.0f},
        {"fraction of 32768 saturates", 32768.0f, false, 0, 32767.0f},
        {"integer of infinity saturates", inf, true, 1, float(double(0x1FFFF) / 65536.0)},
        {"fraction of -infinity saturates", -inf, false, 1, float(-2147483647.0 / 65536.0)},
        {"fraction of NaN counts as 0", std::numeric_limits<float>::quiet_NaN(), false, 0x8000, 0.5f},
        {"integer of -32768 in range", -32768.0f, true, 7, 7.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 4; i++) {
            for (int j = 0; j < 4; j++) {
                // Sixteen distinct values let the whole-matrix comparison catch a write to a wrong
                // or transposed element.
                hlslpp::float4x4 m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
                hlslpp::float4x4 expected = m;
                m[i][j] = c.element;
                expected[i][j] = c.expected;
                if (c.integerHalf) {
                    FixedMatrix::modifyMatrix4x4Integer(m, i, j, std::int16_t(c.half));
                } else {
                    FixedMatrix::modifyMatrix4x4Fraction(m, i, j, c.half);
                }
                ASSERT_EQ(m, expected) << i << "," << j;
            }
        }
    }
}

}  // namespace
