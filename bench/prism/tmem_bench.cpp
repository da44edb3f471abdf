// Texture-memory replays of 4 KiB (16-bit Load Tile and Load Block) and of a
// 256-entry palette (2 KiB of TMEM) beside a memcpy of 4 KiB, and version-5 texture hashing beside one XXH3
// pass over the same byte count (a contiguous tile, and one hashed row by
// row), in one run.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "prism/prism_rdp.hpp"
#include "prism/prism_state.hpp"
#include "prism/prism_tmem_hasher.hpp"

namespace {

constexpr std::uint32_t imageAddress = 0x10000;

struct Scene {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(0x100000, 0);
    std::uint32_t mi = 0;
    Prism::State state{rdram.data(), &mi, {}};

    Scene() {
        for (std::size_t i = 0; i < rdram.size(); i++) rdram[i] = std::uint8_t(i * 13 + (i >> 8));
        for (std::size_t i = 0; i < 4096; i++) state.rdp->TMEM[i] = std::uint8_t(i * 7);
    }
};

Prism::LoadTile tile16(std::uint16_t line, std::uint16_t lrs, std::uint16_t lrt) {
    Prism::LoadTile t;
    t.siz = 2;
    t.line = line;
    t.lrs = lrs;
    t.lrt = lrt;
    return t;
}

void BM_Memcpy4K(benchmark::State& s) {
    Scene scene;
    for (auto _ : s) {
        std::memcpy(scene.state.rdp->TMEM.data(), scene.rdram.data() + imageAddress, 4096);
        benchmark::ClobberMemory();
    }
    s.SetBytesProcessed(std::int64_t(s.iterations()) * 4096);
}
BENCHMARK(BM_Memcpy4K);

void BM_TileReplay16(benchmark::State& s) {
    Scene scene;
    // 32 × 64 texels of 16 bits at line 8: 64 rows of 64 bytes.
    const Prism::LoadTile t = tile16(8, 31 << 2, 63 << 2);
    Prism::LoadTexture tex;
    tex.address = imageAddress;
    tex.siz = 2;
    tex.width = 32;
    for (auto _ : s) {
        scene.state.rdp->loadTileOperation(t, tex, false);
        benchmark::ClobberMemory();
    }
    s.SetBytesProcessed(std::int64_t(s.iterations()) * 4096);
}
BENCHMARK(BM_TileReplay16);

void BM_BlockReplay16(benchmark::State& s) {
    Scene scene;
    // 2048 texels of 16 bits, dxt 128: 512 words, a row passed every 16.
    const Prism::LoadTile t = tile16(0, 2047, 128);
    Prism::LoadTexture tex;
    tex.address = imageAddress;
    tex.siz = 2;
    for (auto _ : s) {
        scene.state.rdp->loadBlockOperation(t, tex, false);
        benchmark::ClobberMemory();
    }
    s.SetBytesProcessed(std::int64_t(s.iterations()) * 4096);
}
BENCHMARK(BM_BlockReplay16);

void BM_TLUTReplay256(benchmark::State& s) {
    Scene scene;
    // 256 palette entries into the upper half: 2 KiB of TMEM.
    Prism::LoadTile t = tile16(0, 255 << 2, 0);
    t.siz = 0;
    t.tmem = 256;
    Prism::LoadTexture tex;
    tex.address = imageAddress;
    tex.siz = 2;
    tex.width = 256;
    for (auto _ : s) {
        scene.state.rdp->loadTLUTOperation(t, tex, false);
        benchmark::ClobberMemory();
    }
    s.SetBytesProcessed(std::int64_t(s.iterations()) * 2048);
}
BENCHMARK(BM_TLUTReplay256);

void BM_XXH3(benchmark::State& s) {
    Scene scene;
    const auto bytes = std::size_t(s.range(0));
    for (auto _ : s) benchmark::DoNotOptimize(XXH3_64bits(scene.state.rdp->TMEM.data(), bytes));
    s.SetBytesProcessed(std::int64_t(s.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_XXH3)->Arg(4096)->Arg(2048);

void BM_HashContiguous(benchmark::State& s) {
    Scene scene;
    const Prism::LoadTile t = tile16(8, 0, 0);  // 32 × 64 texels, 4096 bytes in one run
    for (auto _ : s) benchmark::DoNotOptimize(Prism::TMEMHasher::hash(scene.state.rdp->TMEM.data(), t, 32, 64, 0, 5));
    s.SetBytesProcessed(std::int64_t(s.iterations()) * 4096);
}
BENCHMARK(BM_HashContiguous);

void BM_HashRowByRow(benchmark::State& s) {
    Scene scene;
    const Prism::LoadTile t = tile16(16, 0, 0);  // 32 rows of 64 bytes every 128: 2048 bytes
    for (auto _ : s) benchmark::DoNotOptimize(Prism::TMEMHasher::hash(scene.state.rdp->TMEM.data(), t, 32, 32, 0, 5));
    s.SetBytesProcessed(std::int64_t(s.iterations()) * 2048);
}
BENCHMARK(BM_HashRowByRow);

}  // namespace
