// A workload of random vertices for the vertex-pass tests: random world
// transforms, perspective view-projections and viewports, and the tests' own
// evaluation of what the passes must produce, in double precision.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "prism/prism_workload.hpp"

namespace vertex_scene {

using Vec4 = std::array<double, 4>;

inline Vec4 mulRow(const Vec4& v, const hlslpp::float4x4& m) {
    Vec4 out{};
    for (int j = 0; j < 4; j++) {
        for (int i = 0; i < 4; i++) {
            out[j] += v[i] * double(m[i][j]);
        }
    }
    return out;
}

inline hlslpp::float4x4 matrix(const std::array<float, 16>& rows) {
    hlslpp::float4x4 m = hlslpp::float4x4::identity();
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            m[i][j] = rows[i * 4 + j];
        }
    }
    return m;
}

struct Random {
    std::mt19937 rng;
    explicit Random(std::uint32_t seed) : rng(seed) {}
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    std::uint32_t below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); }
};

// Rotation about z, a scale and a translation well in front of the camera.
inline hlslpp::float4x4 randomWorld(Random& r) {
    const float a = r.uniform(-3.1f, 3.1f), s = r.uniform(0.5f, 2.0f);
    const float c = std::cos(a) * s, n = std::sin(a) * s;
    return matrix({c, n, 0, 0, -n, c, 0, 0, 0, 0, s, 0, r.uniform(-50, 50), r.uniform(-50, 50), r.uniform(-400, -250), 1});
}

// Perspective for row vectors: w = -z, near 1, far 1000.
inline hlslpp::float4x4 randomViewProj(Random& r) {
    const float nearZ = 1.0f, farZ = 1000.0f;
    const float a = -(farZ + nearZ) / (farZ - nearZ), b = -2.0f * farZ * nearZ / (farZ - nearZ);
    return matrix({r.uniform(0.5f, 3.0f), 0, 0, 0, 0, r.uniform(0.5f, 3.0f), 0, 0, 0, 0, a, -1, 0, 0, b, 0});
}

inline interop::RSPViewport randomViewport(Random& r) {
    interop::RSPViewport v;
    v.scale = {r.uniform(50, 200), r.uniform(50, 200), r.uniform(0.25f, 1.0f)};
    v.translate = {r.uniform(0, 320), r.uniform(0, 240), r.uniform(0, 1)};
    return v;
}

// Three world transforms after the default one, two projections after the
// default one, each with its viewport.
inline void addTransforms(Prism::Workload& w, Random& r) {
    Prism::DrawData& d = w.drawData;
    for (int i = 0; i < 3; i++) {
        d.worldTransforms.push_back(randomWorld(r));
        d.prevWorldTransforms.push_back(randomWorld(r));
        d.invTWorldTransforms.push_back(randomWorld(r));
    }
    for (int i = 0; i < 2; i++) {
        d.viewProjTransforms.push_back(randomViewProj(r));
        d.rspViewports.push_back(randomViewport(r));
    }
    // Entry 0 of the world lists the passes may read: the default identity.
    d.prevWorldTransforms.insert(d.prevWorldTransforms.begin(), hlslpp::float4x4::identity());
    d.invTWorldTransforms.insert(d.invTWorldTransforms.begin(), hlslpp::float4x4::identity());
}

// Appends n unlit, unfogged vertices with random attributes; projections 1 or
// 2 and any world transform.
inline void addVertices(Prism::Workload& w, Random& r, std::uint32_t n) {
    Prism::DrawData& d = w.drawData;
    for (std::uint32_t i = 0; i < n; i++) {
        for (int c = 0; c < 3; c++) {
            d.positions.push_back(r.uniform(-50, 50));
            d.velocities.push_back(r.uniform(-5, 5));
        }
        for (int c = 0; c < 2; c++) {
            d.texcoords.push_back(r.uniform(0, 256));
            d.texcoordVelocities.push_back(r.uniform(-4, 4));
        }
        for (int c = 0; c < 4; c++) {
            d.colorNormalBytes.push_back(std::uint8_t(r.below(256)));
        }
        d.viewProjIndices.push_back(std::uint16_t(1 + r.below(2)));
        d.worldIndices.push_back(std::uint16_t(r.below(4)));
        d.fogIndices.push_back(0);
        d.lightIndices.push_back(0);
        d.lightCounts.push_back(0);
        d.lookAtIndices.push_back(0);
    }
}

// The screen position of vertex i in a display frame of weight `weight`
// (its place between the previous game frame, 0, and the current one, 1):
// the position there through its world transform and its projection, then
// its viewport (x and y in pixels with y down, z in the viewport's depth
// range, w the clip w).
inline Vec4 expectedScreen(const Prism::DrawData& d, std::uint32_t i, double weight) {
    Vec4 p{0, 0, 0, 1};
    for (int c = 0; c < 3; c++) {
        const double pos = d.positions[i * 3 + c], vel = d.velocities[i * 3 + c];
        p[c] = (pos - vel) + vel * weight;
    }
    const std::uint32_t proj = d.viewProjIndices[i];
    const Vec4 clip = mulRow(mulRow(p, d.worldTransforms[d.worldIndices[i]]), d.viewProjTransforms[proj]);
    const interop::RSPViewport& v = d.rspViewports[proj];
    return {clip[0] / clip[3] * v.scale.x + v.translate.x, v.translate.y - clip[1] / clip[3] * v.scale.y,
            clip[2] / clip[3] * v.scale.z + v.translate.z, clip[3]};
}

}  // namespace vertex_scene
