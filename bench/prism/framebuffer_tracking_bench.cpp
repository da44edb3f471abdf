// Framebuffer RAM tracking beside the plain passes it is built on, in one run:
// checking 8 tracked 320×240 16-bit framebuffers for CPU writes against one
// XXH3 pass over the same bytes; snapshotting them against memcpy; the RAM
// word swap against memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <xxhash.h>

#include "prism/prism_framebuffer_manager.hpp"

namespace {

// Each framebuffer takes 320 * 240 * 2 = 153,600 bytes and starts 0x40000 = 262,144 bytes after
// the one before, so the eight never overlap. A larger kBytes must stay within kStride.
constexpr std::uint32_t kCount = 8;
constexpr std::uint32_t kBytes = 320 * 240 * 2;
constexpr std::uint32_t kStride = 0x40000;

struct Scene {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(std::size_t(kStride) * kCount);
    Prism::FramebufferManager manager;

    Scene() {
        // The fixed seed gives the same RAM contents in each Scene, so the benchmarks work on
        // identical bytes.
        std::mt19937 rng(5);
        for (auto& byte : rdram) byte = std::uint8_t(rng());
        for (std::uint32_t i = 0; i < kCount; i++) {
            Prism::Framebuffer* fb = manager.get(i * kStride, 2, 320, 240);
            fb->RAMBytes = kBytes;
        }
        // Hashing comes last, once the RAM is filled and each framebuffer has its RAMBytes. The
        // benchmarks write nothing to rdram themselves, so BM_CheckRAM measures the check on bytes
        // left as they were hashed.
        manager.hashTracking(rdram.data(), std::uint32_t(rdram.size()));
    }
};

void BM_CheckRAM(benchmark::State& state) {
    Scene scene;
    std::vector<Prism::Framebuffer*> changed;
    for (auto _ : state) {
        scene.manager.checkRAM(scene.rdram.data(), std::uint32_t(scene.rdram.size()), changed, true);
        benchmark::DoNotOptimize(changed.data());
    }
    // One iteration counts 153,600 * 8 = 1,228,800 bytes, the same as in BM_XXH3SameBytes, so the
    // two throughputs can be compared directly.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kBytes * kCount);
}
BENCHMARK(BM_CheckRAM);

void BM_XXH3SameBytes(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kCount; i++) {
            benchmark::DoNotOptimize(XXH3_64bits(scene.rdram.data() + i * kStride, kBytes));
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kBytes * kCount);
}
BENCHMARK(BM_XXH3SameBytes);

void BM_StoreRAM(benchmark::State& state) {
    Scene scene;
    // One storage object serves the whole loop, which keeps its construction out of the timing;
    // the reset before each snapshot is timed.
    Prism::FramebufferStorage storage;
    for (auto _ : state) {
        storage.reset();
        scene.manager.storeRAM(storage, scene.rdram.data(), std::uint32_t(scene.rdram.size()), 0);
        benchmark::DoNotOptimize(storage.bytes.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kBytes * kCount);
}
BENCHMARK(BM_StoreRAM);

void BM_MemcpySameBytes(benchmark::State& state) {
    Scene scene;
    std::vector<std::uint8_t> out(std::size_t(kBytes) * kCount);
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kCount; i++) {
            // The copies are packed together while the sources keep their stride: framebuffer 2 is
            // read at 524,288 and written at 307,200.
            std::memcpy(out.data() + std::size_t(i) * kBytes, scene.rdram.data() + i * kStride, kBytes);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kBytes * kCount);
}
BENCHMARK(BM_MemcpySameBytes);

void BM_WordSwap(benchmark::State& state) {
    // Both buffers are allocated and filled before the loop, and source and destination are
    // separate, as in BM_MemcpyOneFramebuffer.
    std::vector<std::uint8_t> in(kBytes, 1), out(kBytes);
    for (auto _ : state) {
        Prism::swapWords(out.data(), in.data(), kBytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kBytes);
}
BENCHMARK(BM_WordSwap);

void BM_MemcpyOneFramebuffer(benchmark::State& state) {
    std::vector<std::uint8_t> in(kBytes, 1), out(kBytes);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), kBytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kBytes);
}
BENCHMARK(BM_MemcpyOneFramebuffer);

} // namespace
