// The full synchronisation of a frame of 500 calls with 1,000 tiles (two per
// call) and 50 block loads, on both roads, beside the recording of that frame
// (the draw-state work its list costs on the graphics thread), in one run; and
// its tile resolution beside a bare memcpy of the loaded bytes plus XXH3 of
// the bytes each tile samples. The GPU side is the State's headless default,
// so only the graphics thread's own work is timed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <xxhash.h>

#include "alternating_timing.hpp"
#include "prism/prism_state.hpp"
#include "prism/state/scene_driver.hpp"

namespace {

constexpr int callsPerFrame = 500;
constexpr int callsPerLoad = 10;
constexpr std::uint32_t ramSize = 0x400000;
constexpr std::uint32_t textureAddress = 0x180000;
constexpr std::uint32_t textureBytes = 32 * 32 * 2;
// Two cycles reading texel 0 and texel 1 in the first: two tiles per call.
constexpr std::uint32_t combineL = (1u << 20) | (2u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u;
constexpr std::uint32_t combineH = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (7u << 15) | (7u << 12) |
                                   (7u << 9) | (4u << 6) | (7u << 3) | 4u;

Prism::LoadTile textureTile(std::uint16_t tmem) {
    Prism::LoadTile t;
    t.siz = 2;
    t.line = 8;
    t.tmem = tmem;
    t.cms = t.cmt = 2;
    t.masks = t.maskt = 5;
    t.lrs = t.lrt = 124;
    return t;
}

struct Scene {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(ramSize, 0);
    std::uint32_t mi = 0;
    Prism::WorkloadQueue queue;
    Prism::EmulatorConfiguration emulator;
    Prism::State state{rdram.data(), &mi, {}, ramSize};

    explicit Scene(bool renderToRAM) {
        emulator.framebufferRenderToRAM = renderToRAM;
        state.ext.workloadQueue = &queue;
        state.ext.emulatorConfig = &emulator;
        for (std::uint32_t i = 0; i < ramSize; i++) rdram[i] = std::uint8_t(i * 13 + (i >> 11));
    }

    void record() {
        scene::Driver d(state);
        d.scissor(Prism::FixedRect(0, 0, 1280, 960));
        d.colorImage(0, 2, 320, 0x100000);
        d.depthImage(0x200000);
        d.otherMode(1u << 20, 0x30);
        d.combine(combineL, combineH);
        d.tile(0, textureTile(0));
        d.tile(1, textureTile(256));
        for (int i = 0; i < callsPerFrame; i++) {
            if (i % callsPerLoad == 0) {
                d.tile(7, textureTile(std::uint16_t((i / callsPerLoad) % 2 == 0 ? 0 : 256)));
                d.loadBlock(7, textureAddress + std::uint32_t(i / callsPerLoad) * textureBytes, 1024, 0);
            }
            // Every call gets its own tiles.
            d.tile(0, textureTile(0));
            d.primColor(std::uint32_t(i) * 0x01010101u);
            const std::int32_t x = (i % 20) * 64;
            const std::int32_t y = (i / 20) * 32;
            d.texRect(x, y, x + 64, y + 32, 0, 0, 0, 1024, 1024);
        }
    }

    void endFrame() {
        state.fullSync();
        queue.threadAdvanceBarrier();
    }
};

void BM_RecordFrame(benchmark::State& bench) {
    Scene scene(false);
    for (auto _ : bench) {
        scene.record();
        bench.PauseTiming();
        scene.endFrame();
        bench.ResumeTiming();
    }
}
BENCHMARK(BM_RecordFrame)->Unit(benchmark::kMicrosecond);

void fullSync(benchmark::State& bench, bool renderToRAM) {
    Scene scene(renderToRAM);
    for (auto _ : bench) {
        bench.PauseTiming();
        scene.state.checkRDRAM();
        scene.record();
        bench.ResumeTiming();
        scene.state.fullSync();
        bench.PauseTiming();
        scene.queue.threadAdvanceBarrier();
        bench.ResumeTiming();
    }
}

void BM_FullSyncDeferred(benchmark::State& bench) { fullSync(bench, false); }
BENCHMARK(BM_FullSyncDeferred)->Unit(benchmark::kMicrosecond);

void BM_FullSyncImmediate(benchmark::State& bench) { fullSync(bench, true); }
BENCHMARK(BM_FullSyncImmediate)->Unit(benchmark::kMicrosecond);

void BM_TileResolution(benchmark::State& bench) {
    Scene scene(false);
    for (auto _ : bench) {
        bench.PauseTiming();
        scene.record();
        scene.state.flush();
        Prism::Workload& workload = scene.state.currentWorkload();
        bench.ResumeTiming();
        std::uint32_t loadIndex = 0;
        std::uint32_t tileIndex = 0;
        for (std::uint32_t p = 0; p < workload.fbPairCount; p++) {
            scene.state.fullSyncFramebufferPairTiles(workload, workload.fbPairs[p], loadIndex, tileIndex);
        }
        bench.PauseTiming();
        scene.endFrame();
        bench.ResumeTiming();
    }
}
BENCHMARK(BM_TileResolution)->Unit(benchmark::kMicrosecond);

void BM_MemcpyAndXXH3OfTheSameBytes(benchmark::State& bench) {
    Scene scene(false);
    std::vector<std::uint8_t> tmem(4096);
    for (auto _ : bench) {
        for (int load = 0; load < callsPerFrame / callsPerLoad; load++) {
            std::memcpy(tmem.data() + (load % 2) * 2048, scene.rdram.data() + textureAddress + load * textureBytes,
                        textureBytes);
            for (int call = 0; call < callsPerLoad; call++) {
                benchmark::DoNotOptimize(XXH3_64bits(tmem.data(), textureBytes));
                benchmark::DoNotOptimize(XXH3_64bits(tmem.data() + 2048, textureBytes));
            }
        }
    }
}
BENCHMARK(BM_MemcpyAndXXH3OfTheSameBytes)->Unit(benchmark::kMicrosecond);

// Goals, each as `ratio`: the full synchronisation takes at most 1.5 times
// the recording of its frame on the deferred road and at most 2 times on the
// immediate road; the tile resolution at most 1.3 times the memcpy and XXH3
// of the same bytes. The preparation between the timed sections is not timed.
void fullSyncAgainstRecording(benchmark::State& bench, bool renderToRAM) {
    Scene scene(renderToRAM);
    bench_timing::AlternatingTimer timer;
    for (auto _ : bench) {
        scene.state.checkRDRAM();
        timer.baseline([&] { scene.record(); });
        timer.subject([&] { scene.state.fullSync(); });
        scene.queue.threadAdvanceBarrier();
    }
    timer.report(bench);
}

void BM_FullSyncDeferredAgainstRecording(benchmark::State& bench) { fullSyncAgainstRecording(bench, false); }
BENCHMARK(BM_FullSyncDeferredAgainstRecording)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_FullSyncImmediateAgainstRecording(benchmark::State& bench) { fullSyncAgainstRecording(bench, true); }
BENCHMARK(BM_FullSyncImmediateAgainstRecording)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_TileResolutionAgainstMemcpyAndXXH3(benchmark::State& bench) {
    Scene scene(false);
    Scene bytes(false);
    std::vector<std::uint8_t> tmem(4096);
    bench_timing::AlternatingTimer timer;
    for (auto _ : bench) {
        scene.record();
        scene.state.flush();
        Prism::Workload& workload = scene.state.currentWorkload();
        timer.subject([&] {
            std::uint32_t loadIndex = 0;
            std::uint32_t tileIndex = 0;
            for (std::uint32_t p = 0; p < workload.fbPairCount; p++) {
                scene.state.fullSyncFramebufferPairTiles(workload, workload.fbPairs[p], loadIndex, tileIndex);
            }
        });
        scene.endFrame();
        timer.baseline([&] {
            for (int load = 0; load < callsPerFrame / callsPerLoad; load++) {
                std::memcpy(tmem.data() + (load % 2) * 2048,
                            bytes.rdram.data() + textureAddress + load * textureBytes, textureBytes);
                for (int call = 0; call < callsPerLoad; call++) {
                    benchmark::DoNotOptimize(XXH3_64bits(tmem.data(), textureBytes));
                    benchmark::DoNotOptimize(XXH3_64bits(tmem.data() + 2048, textureBytes));
                }
            }
        });
    }
    timer.report(bench);
}
BENCHMARK(BM_TileResolutionAgainstMemcpyAndXXH3)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace
