// Texture-map eviction at the end of a frame that drew every cached texture
// (10,000 slots, all used this frame) beside eviction on an empty map, in one
// run: the walk stops at the first entry it looks at, so the two stay within
// a factor of 2.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "prism/prism_texture_map.hpp"

namespace {

constexpr std::uint64_t slotCount = 10000;

void BM_EvictEmptyMap(benchmark::State& s) {
    Prism::TextureMap map;
    std::vector<std::uint64_t> evicted;
    std::uint64_t frame = 1000;
    for (auto _ : s) {
        benchmark::DoNotOptimize(map.evict(frame++, evicted));
    }
}
BENCHMARK(BM_EvictEmptyMap);

void BM_EvictAllUsedThisFrame(benchmark::State& s) {
    Prism::TextureMap map;
    for (std::uint64_t h = 1; h <= slotCount; h++) {
        auto* texture = new Prism::Texture();
        texture->width = 16;
        texture->height = 16;
        map.add(h, 0, texture);
    }
    std::uint32_t index = 0;
    interop::float2 scale{};
    interop::float3 dimensions{};
    bool replaced = false, mipmaps = false, shifted = false;
    const std::uint64_t frame = 1000;
    for (std::uint64_t h = 1; h <= slotCount; h++) {
        map.use(h, frame, index, scale, dimensions, replaced, mipmaps, shifted);
    }
    std::vector<std::uint64_t> evicted;
    for (auto _ : s) {
        benchmark::DoNotOptimize(map.evict(frame, evicted));
    }
    if (map.accessList.size() != slotCount) s.SkipWithError("a slot used this frame was evicted");
}
BENCHMARK(BM_EvictAllUsedThisFrame);

}  // namespace
