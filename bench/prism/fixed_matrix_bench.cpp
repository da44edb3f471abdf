#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "prism/prism_common.hpp"

namespace {

using Prism::FixedMatrix;

std::vector<FixedMatrix> matrices() {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> half(0, 0xFFFF);
    std::vector<FixedMatrix> result(256);
    for (FixedMatrix& m : result) {
        for (int k = 0; k < 16; k++) {
            m.integer[k] = std::int16_t(half(rng));
            m.fraction[k] = std::uint16_t(half(rng));
        }
    }
    return result;
}

// One element at a time, with the arithmetic of the conversion written out
// here; the compiler is kept from turning the loop into vector code, so that
// this is the scalar conversion the vector one is measured against.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize", "no-tree-slp-vectorize")))
#endif
hlslpp::float4x4 scalarConversion(const FixedMatrix& m) {
    hlslpp::float4x4 result;
#if defined(__clang__)
#pragma clang loop vectorize(disable)
#endif
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            const int index = 4 * i + (j ^ 1);
            const auto fixed = std::int32_t((std::uint32_t(std::uint16_t(m.integer[index])) << 16) | m.fraction[index]);
            result[i][j] = float(fixed) * (1.0f / 65536.0f);
        }
    }
    return result;
}

void BM_ToMatrix4x4(benchmark::State& state) {
    const std::vector<FixedMatrix> input = matrices();
    std::size_t k = 0;
    for (auto _ : state) {
        hlslpp::float4x4 result = input[k++ & 255].toMatrix4x4();
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ToMatrix4x4);

void BM_ScalarElementLoop(benchmark::State& state) {
    const std::vector<FixedMatrix> input = matrices();
    std::size_t k = 0;
    for (auto _ : state) {
        hlslpp::float4x4 result = scalarConversion(input[k++ & 255]);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ScalarElementLoop);

}  // namespace
