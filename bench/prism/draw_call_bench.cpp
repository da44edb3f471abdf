// Draw-call building: 2,000 calls per frame, each after one changed attribute
// (the texture) and with one tile, beside a plain copy of the same output
// records (GameCall, DrawCallTile, RDPTile) into the same vectors, in one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "alternating_timing.hpp"
#include "prism/prism_state.hpp"

namespace {

// Used by both frame() loops and by the item counts, so the reported rates are calls per second,
// not frames per second, and stay comparable.
constexpr int callsPerFrame = 2000;

// One cycle reading texel 0 in the second cycle's colour c: one tile per call.
constexpr std::uint32_t combineL = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 1u;
constexpr std::uint32_t combineH = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (7u << 15) | (7u << 12) |
                                   (7u << 9) | (4u << 6) | (7u << 3) | 4u;

// State is constructed from the addresses of rdram's bytes and mi, so those members have to be
// declared before it. The constructor also stores the address of queue in state, so a copied or
// moved Scene would still point at the queue of the old one.
struct Scene {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(0x1000, 0);
    std::uint32_t mi = 0;
    Prism::WorkloadQueue queue;
    Prism::State state{rdram.data(), &mi, {}};

    Scene() {
        state.ext.workloadQueue = &queue;
        // The high word is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined.
        state.rdp->combineStack[0] = (std::uint64_t(combineH) << 32) | combineL;
        // All tiles get the same settings, so the tile number that frame() changes from call to
        // call does not change the kind of work.
        for (Prism::LoadTile& tile : state.rdp->tiles) {
            tile.siz = 2;
            tile.line = 8;
            tile.cms = tile.cmt = 2;
            tile.masks = tile.maskt = 5;
            tile.lrs = tile.lrt = 124;
        }
        state.drawCall.textureOn = 1;
        state.drawCall.textureLevels = 1;
    }

    // Nothing here advances the queue, so each frame resets and refills the same write slot. The
    // callers rely on this when they read writeSlot() again after the frame.
    void frame() {
        Prism::Workload& workload = queue.writeSlot();
        workload.reset();
        workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
        workload.currentFramebufferPair().changeProjection(0, Prism::Projection::Type::Perspective);
        for (int i = 0; i < callsPerFrame; i++) {
            // Cycles through 0 to 7, so neighbouring calls always differ: call 7 uses tile 7 and
            // call 8 uses tile 0. The attribute is reported as changed for every call, the first
            // included.
            state.drawCall.textureTile = std::uint8_t(i & 7);
            state.updateDrawStatusAttribute(Prism::DrawAttribute::Texture);
            if (state.checkDrawState()) {
                state.loadDrawState();
            }
            state.drawCall.triangleCount = 1;
        }
        // No attribute change follows the last call, so the frame ends with an explicit flush.
        state.flush();
    }
};

void BM_DrawCallBuilding(benchmark::State& bench) {
    Scene scene;
    for (auto _ : bench) {
        scene.frame();
        benchmark::DoNotOptimize(scene.queue.writeSlot().gameCallCount);
    }
    bench.SetItemsProcessed(bench.iterations() * callsPerFrame);
}
BENCHMARK(BM_DrawCallBuilding);

// The same output records copied into the same vectors, without deciding
// anything.
struct PlainCopy {
    Scene scene;
    Prism::GameCall call;
    Prism::DrawCallTile callTile;
    interop::RDPTile rdpTile;

    // One real frame supplies the sample records, so the copy writes records of the same content
    // and size as the builder does. They are taken by value, because frame() resets the workload
    // they come from. Index 0 is valid only if that frame produced at least one call with a tile.
    PlainCopy() {
        scene.frame();
        const Prism::Workload& built = scene.queue.writeSlot();
        call = built.fbPairs[0].projections[0].gameCalls[0];
        callTile = built.drawData.callTiles[0];
        rdpTile = built.drawData.rdpTiles[0];
    }

    // Repeats the set-up of Scene::frame() with the same arguments, so that the two sides differ
    // only in the loop. A change to one set-up belongs in the other as well.
    void frame() {
        Prism::Workload& workload = scene.queue.writeSlot();
        workload.reset();
        workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
        Prism::FramebufferPair& pair = workload.currentFramebufferPair();
        pair.changeProjection(0, Prism::Projection::Type::Perspective);
        Prism::Projection& projection = pair.projections[0];
        for (int i = 0; i < callsPerFrame; i++) {
            Prism::GameCall& stored = Prism::growCountedVector(projection.gameCalls, projection.gameCallCount);
            stored = call;
            // The sample carries the index of the first call, so each copy gets its own, 0 to
            // 1999.
            stored.callDesc.callIndex = std::uint32_t(i);
            workload.drawData.callTiles.push_back(callTile);
            workload.drawData.rdpTiles.push_back(rdpTile);
        }
        benchmark::DoNotOptimize(projection.gameCallCount);
    }
};

void BM_PlainRecordCopy(benchmark::State& bench) {
    PlainCopy copy;
    for (auto _ : bench) {
        copy.frame();
    }
    bench.SetItemsProcessed(bench.iterations() * callsPerFrame);
}
BENCHMARK(BM_PlainRecordCopy);

// Goal: building takes at most 3 times the plain copy (`ratio`).
void BM_DrawCallBuildingAgainstPlainCopy(benchmark::State& bench) {
    // Each side owns its queue and workload, so neither resets or grows the vectors of the other
    // while they alternate.
    Scene scene;
    PlainCopy copy;
    bench_timing::alternate(
        bench,
        [&] {
            scene.frame();
            benchmark::DoNotOptimize(scene.queue.writeSlot().gameCallCount);
        },
        [&] { copy.frame(); });
}
BENCHMARK(BM_DrawCallBuildingAgainstPlainCopy)->MinTime(1.0);

}  // namespace
