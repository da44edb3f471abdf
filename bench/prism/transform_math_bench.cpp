/*
 * Times the decomposition of 4×4 matrices and the interpolation of rigid bodies built from them,
 * with lerpMatrix and the general inverse as yardsticks. Seeded transforms, and rigid bodies fed
 * from pairs of them, are built before timing starts, and the timed loops then only read them. The
 * plain benchmarks report items per second; the ones with Against in their name hand two passes
 * over the same matrices to bench_timing::alternate. Equal seeds give equal inputs, so results
 * that share a seed can be set side by side.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "alternating_timing.hpp"
#include "prism/prism_math.hpp"
#include "prism/prism_rigid_body.hpp"

namespace {

using hlslpp::float3;
using hlslpp::float4;
using hlslpp::float4x4;
using hlslpp::quaternion;

// bodies and the timed loops index up to Count, so a vector handed to them needs at least this
// many matrices.
constexpr int Count = 256;

// Transforms of a scene: rotation, positive scale, some skew, translation.
std::vector<float4x4> transforms(unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal;
    std::uniform_real_distribution<float> scale(0.5f, 3.0f), skew(-0.3f, 0.3f), position(-100.0f, 100.0f);
    std::vector<float4x4> result(Count);
    for (float4x4& m : result) {
        // Four independent normal draws, scaled to unit length, give a rotation spread evenly over
        // all orientations.
        quaternion q(normal(rng), normal(rng), normal(rng), normal(rng));
        q = q / hlslpp::length(q);
        // The compiler chooses the order in which these arguments draw from rng, so the matrices
        // may differ between compilers while staying the same for one build and seed.
        m = Prism::recomposeMatrix(q, float3(scale(rng), scale(rng), scale(rng)), float3(skew(rng), skew(rng), skew(rng)),
                                   float3(position(rng), position(rng), position(rng)), float4(0, 0, 0, 1));
    }
    return result;
}

// Rigid bodies two paired frames old, so that lerp goes through their decompositions.
std::vector<Prism::RigidBody> bodies(const std::vector<float4x4>& a, const std::vector<float4x4>& b) {
    std::vector<Prism::RigidBody> result(Count);
    for (int i = 0; i < Count; i++) {
        Prism::RigidBody& body = result[i];
        // The first pass gives a[i] as both matrices and the second goes from a[i] to b[i], so the
        // decompositions are fed in the order in which lerp later receives the pair.
        for (const float4x4* m : {&a[i], &b[i]}) {
            body.updateLinear(a[i], *m, 1);
            body.updateAngular(a[i], *m, 1, 1, 1);
            body.updatePerspective(a[i], *m, 0);
            body.updateDecomposition(*m, true);
        }
    }
    return result;
}

void BM_RigidBodyLerpThroughDecompositions(benchmark::State& state) {
    const std::vector<float4x4> a = transforms(1), b = transforms(2);
    const std::vector<Prism::RigidBody> rigid = bodies(a, b);
    float t = 0.25f;
    for (auto _ : state) {
        for (int i = 0; i < Count; i++) benchmark::DoNotOptimize(rigid[i].lerp(t, a[i], b[i], true));
        // The weight flips between 0.25 and 0.75, both exact in binary, so it varies from pass to
        // pass without drifting.
        t = t < 0.5f ? 0.75f : 0.25f;
    }
    state.SetItemsProcessed(state.iterations() * Count);
}
BENCHMARK(BM_RigidBodyLerpThroughDecompositions);

void BM_LerpMatrix(benchmark::State& state) {
    const std::vector<float4x4> a = transforms(1), b = transforms(2);
    float t = 0.25f;
    for (auto _ : state) {
        for (int i = 0; i < Count; i++) benchmark::DoNotOptimize(Prism::lerpMatrix(a[i], b[i], t));
        t = t < 0.5f ? 0.75f : 0.25f;
    }
    state.SetItemsProcessed(state.iterations() * Count);
}
BENCHMARK(BM_LerpMatrix);

void BM_DecomposeMatrix(benchmark::State& state) {
    const std::vector<float4x4> a = transforms(3);
    for (auto _ : state) {
        for (int i = 0; i < Count; i++) benchmark::DoNotOptimize(Prism::DecomposedTransform(a[i]));
    }
    state.SetItemsProcessed(state.iterations() * Count);
}
BENCHMARK(BM_DecomposeMatrix);

// A projection-like matrix: the perspective column is solved through the inverse.
void BM_DecomposeMatrixWithPerspective(benchmark::State& state) {
    std::vector<float4x4> a = transforms(3);
    for (float4x4& m : a) {
        // recomposeMatrix was given (0, 0, 0, 1) for perspective; these two entries of the fourth
        // column make the matrix projective. BM_DecomposeWithPerspectiveAgainstInverse sets the
        // same values, so both time the same input.
        m[0][3] = 0.01f;
        m[2][3] = -0.02f;
    }
    for (auto _ : state) {
        for (int i = 0; i < Count; i++) benchmark::DoNotOptimize(Prism::DecomposedTransform(a[i]));
    }
    state.SetItemsProcessed(state.iterations() * Count);
}
BENCHMARK(BM_DecomposeMatrixWithPerspective);

void BM_Inverse4x4(benchmark::State& state) {
    const std::vector<float4x4> a = transforms(3);
    for (auto _ : state) {
        for (int i = 0; i < Count; i++) benchmark::DoNotOptimize(hlslpp::inverse(a[i]));
    }
    state.SetItemsProcessed(state.iterations() * Count);
}
BENCHMARK(BM_Inverse4x4);

// Goal: a rigid body's lerp through its decompositions takes at most 6 times
// lerpMatrix on the same pair (`ratio`).
void BM_RigidBodyLerpAgainstLerpMatrix(benchmark::State& state) {
    const std::vector<float4x4> a = transforms(1), b = transforms(2);
    const std::vector<Prism::RigidBody> rigid = bodies(a, b);
    float t = 0.25f;
    bench_timing::alternate(
        state,
        [&] {
            for (int i = 0; i < Count; i++) benchmark::DoNotOptimize(rigid[i].lerp(t, a[i], b[i], true));
            // Only this pass flips t; the lerpMatrix pass reads, by reference, whatever weight was
            // left here.
            t = t < 0.5f ? 0.75f : 0.25f;
        },
        [&] {
            for (int i = 0; i < Count; i++) benchmark::DoNotOptimize(Prism::lerpMatrix(a[i], b[i], t));
        },
        16);
}
BENCHMARK(BM_RigidBodyLerpAgainstLerpMatrix)->MinTime(1.0);

// Goal: decomposeMatrix takes at most 2 times the general 4×4 inverse of the
// same matrix (`ratio`); with perspective terms the decomposition solves them
// through that inverse.
void decomposeAgainstInverse(benchmark::State& state, const std::vector<float4x4>& a) {
    bench_timing::alternate(
        state,
        [&] {
            for (int i = 0; i < Count; i++) benchmark::DoNotOptimize(Prism::DecomposedTransform(a[i]));
        },
        [&] {
            for (int i = 0; i < Count; i++) benchmark::DoNotOptimize(hlslpp::inverse(a[i]));
        },
        16);
}

// Seed 3 without perspective terms gives the same matrices as BM_DecomposeMatrix and
// BM_Inverse4x4.
void BM_DecomposeAgainstInverse(benchmark::State& state) { decomposeAgainstInverse(state, transforms(3)); }
BENCHMARK(BM_DecomposeAgainstInverse)->MinTime(1.0);

void BM_DecomposeWithPerspectiveAgainstInverse(benchmark::State& state) {
    std::vector<float4x4> a = transforms(3);
    for (float4x4& m : a) {
        m[0][3] = 0.01f;
        m[2][3] = -0.02f;
    }
    decomposeAgainstInverse(state, a);
}
BENCHMARK(BM_DecomposeWithPerspectiveAgainstInverse)->MinTime(1.0);

}  // namespace
