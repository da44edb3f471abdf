// Game frames for the interpolation-processor tests: a projection with its
// viewport records and rectangle, the tests' own rotation, slerp and
// recomposition (independent of the renderer's toolkit), and element-wise
// matrix comparisons.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "game_frame_builder.hpp"

namespace processor_test {

using namespace game_frame_test;

// Records the viewport of projection transform t (scale, translation in
// pixels, clip extents, origin) as the RSP does when it opens a projection.
inline void setViewport(Prism::DrawData& d, std::uint32_t t, float sx, float sy, float tx, float ty,
                        std::uint16_t origin = 2048, std::array<std::int16_t, 4> extents = {1, 1, -1, -1}) {
    if (d.rspViewports.size() <= t) {
        d.rspViewports.resize(t + 1);
        d.viewportOrigins.resize(t + 1);
        d.clipRatios.resize(4 * (std::size_t(t) + 1));
    }
    d.rspViewports[t] = {{sx, sy, 0.5f}, {tx, ty, 0.5f}};
    d.viewportOrigins[t] = origin;
    std::copy(extents.begin(), extents.end(), d.clipRatios.begin() + 4 * std::ptrdiff_t(t));
}

// A perspective projection covering a 320 x 240 screen: rectangle, viewport,
// and the pair's drawn rectangle.
inline std::uint32_t addScreenProjection(WorkloadBuilder& b, const hlslpp::float4x4& view, const hlslpp::float4x4& proj,
                                         const Prism::TransformGroup& g,
                                         Prism::Projection::Type type = Prism::Projection::Type::Perspective) {
    const std::uint32_t p = b.addProjection(type, view, proj, g);
    Prism::FramebufferPair& pair = b.workload().currentFramebufferPair();
    pair.projections[p].scissorRect = Prism::FixedRect(0, 0, 320 * 4, 240 * 4);
    pair.drawColorRect = Prism::FixedRect(0, 0, 320 * 4, 240 * 4);
    const std::uint32_t t = pair.projections[p].transformIndex;
    setViewport(b.data(), t, 160, 120, 160, 120);
    return p;
}

struct Quat {
    double x = 0, y = 0, z = 0, w = 1;
};

// A turn about y by angle a, as the quaternion (0, sin a/2, 0, cos a/2).
inline Quat turnY(double a) { return {0, std::sin(a / 2), 0, std::cos(a / 2)}; }

// The rows of the rotation of a unit quaternion for row vectors.
inline std::array<std::array<double, 3>, 3> rotationRows(const Quat& q) {
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)},
             {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
             {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)}}};
}

// Scale, then rotation, then translation, for row vectors.
inline hlslpp::float4x4 compose(const Quat& q, double scale, const std::array<double, 3>& t) {
    const auto r = rotationRows(q);
    hlslpp::float4x4 m;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            m[i][j] = float(scale * r[i][j]);
        }
        m[i][3] = 0.0f;
    }
    m[3] = hlslpp::float4(float(t[0]), float(t[1]), float(t[2]), 1.0f);
    return m;
}

// The rotation blend the rigid bodies use: the shorter arc, weight
// sin(tθ)/sin(θ) on the second quaternion, 1 − that on the first, normalised.
inline Quat blend(const Quat& a, Quat b, double t) {
    double d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    if (d <= 0) {
        b = {-b.x, -b.y, -b.z, -b.w};
        d = -d;
    }
    const double theta = std::acos(std::clamp(d, -1.0, 1.0));
    const double s = std::sin(theta) == 0 ? t : std::sin(t * theta) / std::sin(theta);
    Quat q{a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s, a.w + (b.w - a.w) * s};
    const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

inline void expectMatrixNear(const hlslpp::float4x4& actual, const hlslpp::float4x4& expected, double tolerance,
                             const char* what) {
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            const double e = expected[i][j];
            EXPECT_NEAR(actual[i][j], e, tolerance * std::max(1.0, std::fabs(e))) << what << " [" << i << "][" << j << "]";
        }
    }
}

inline hlslpp::float4x4 product(const hlslpp::float4x4& a, const hlslpp::float4x4& b) { return hlslpp::mul(a, b); }

}  // namespace processor_test
