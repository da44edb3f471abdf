// The RSP's CPU clip and screen step over 256-vertex batches, beside a scalar
// reference loop doing the same arithmetic element by element, and a whole
// vertex load with its draw-data appends, in one run.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "guest/guest_memory.hpp"
#include "prism/prism_rsp_operations.hpp"
#include "prism/prism_state.hpp"
#include "support/display_list_writer.hpp"

namespace {

namespace dl = test_support::dl;

constexpr int batch = 256;
constexpr std::uint32_t vertexAddress = 0x2000;

// The first two benchmarks each build their own batch with the same values, so the vector code and
// the scalar loop work on equal numbers; the load benchmark borrows only the matrix and viewport.
struct Batch {
    // Points are row vectors: clip is x, y and z times the first three rows, plus the fourth. Only
    // z feeds w, which is 300 - z; with z from -45 to 44 it stays between 256 and 345, so the
    // perspective divide never meets zero.
    hlslpp::float4x4 mvp{{0.8f, 0.6f, 0.0f, 0.0f}, {-0.6f, 0.8f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.02f, -1.0f},
                         {10.0f, -5.0f, 280.0f, 300.0f}};
    interop::RSPViewport viewport{{160.0f, 120.0f, 0.5f}, {160.0f, 120.0f, 0.5f}};
    std::array<float, 3 * batch> positions{};
    std::vector<hlslpp::float4> clip = std::vector<hlslpp::float4>(batch);
    std::vector<hlslpp::float4> screen = std::vector<hlslpp::float4>(batch);

    Batch() {
        for (int i = 0; i < batch; ++i) {
            // Multiplying by a prime before the modulo scatters neighbours: x runs -100, -63, -26
            // for i = 0, 1, 2 and stays within -100 to 99.
            positions[std::size_t(3 * i)] = float((i * 37) % 200 - 100);
            positions[std::size_t(3 * i + 1)] = float((i * 53) % 160 - 80);
            positions[std::size_t(3 * i + 2)] = float((i * 11) % 90 - 45);
        }
    }
};

void BM_ClipScreen(benchmark::State& st) {
    Batch b;
    for (auto _ : st) {
        Prism::RSPOperations::clipAndScreenBatch(b.mvp, b.viewport, b.positions.data(), batch, b.clip.data(),
                                                 b.screen.data());
        // Both outputs count as used after each pass, so the compiler can't drop stores that
        // nothing else reads.
        benchmark::DoNotOptimize(b.clip.data());
        benchmark::DoNotOptimize(b.screen.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * batch);
}
BENCHMARK(BM_ClipScreen);

// The reference: one scalar multiply-add per element, no vector types.
void BM_ScalarReference(benchmark::State& st) {
    Batch b;
    float m[16];
    for (int r = 0; r < 4; ++r) {
        // Flattened by rows, so m[12] to m[15] hold the translation.
        for (int c = 0; c < 4; ++c) m[4 * r + c] = b.mvp[r][c];
    }
    std::vector<float> clip(4 * batch), screen(4 * batch);
    for (auto _ : st) {
        for (int i = 0; i < batch; ++i) {
            const float x = b.positions[std::size_t(3 * i)], y = b.positions[std::size_t(3 * i + 1)],
                        z = b.positions[std::size_t(3 * i + 2)];
            // Forcing each x to exist as a value hinders the compiler from turning the loop over
            // vertices into vector code.
            benchmark::DoNotOptimize(x);
            float* c = &clip[std::size_t(4 * i)];
            for (int k = 0; k < 4; ++k) c[k] = x * m[k] + y * m[4 + k] + z * m[8 + k] + m[12 + k];
            float* s = &screen[std::size_t(4 * i)];
            s[0] = c[0] / c[3] * b.viewport.scale.x + b.viewport.translate.x;
            // Clip y points up and screen y down, hence the subtraction: y / w = 0.5 lands at 120
            // - 60 = 60.
            s[1] = b.viewport.translate.y - c[1] / c[3] * b.viewport.scale.y;
            s[2] = c[2] / c[3] * b.viewport.scale.z + b.viewport.translate.z;
            s[3] = 0.0f;
        }
        benchmark::DoNotOptimize(clip.data());
        benchmark::DoNotOptimize(screen.data());
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * batch);
}
BENCHMARK(BM_ScalarReference);

// A whole 256-vertex load: the copy, the per-vertex appends, the positions and
// the texture coordinates, with the workload's draw data emptied between.
void BM_VertexLoad(benchmark::State& st) {
    std::uint8_t* rdram = runtime::reserve_guest_memory();
    if (rdram == nullptr) std::abort();
    {
        // This block ends the lives of the state and the queue before the guest memory is
        // released. mi and queue are declared before state, which is given their addresses, so
        // they outlive it.
        std::uint32_t mi = 0;
        Prism::WorkloadQueue queue;
        Prism::State state(rdram, &mi, [] {});
        state.ext.workloadQueue = &queue;
        Prism::RSPOperations rsp(&state);
        // The writer takes an address with the guest base included, while setVertex takes the bare
        // offset.
        dl::Writer w(rdram, runtime::guest_base + vertexAddress);
        for (int i = 0; i < batch; ++i) {
            w.vertex({.x = std::int16_t(i % 200 - 100), .y = std::int16_t(i % 160 - 80), .z = std::int16_t(i % 90),
                      .s = std::int16_t(i * 32), .t = std::int16_t(i * 16)});
        }
        Batch b;
        state.rsp->modelViewProjMatrix = b.mvp;
        state.rsp->viewportStack[0] = b.viewport;
        state.rsp->curFramebufferProjection = 0;
        // One load ahead of the loop keeps first-use costs out of the timing.
        rsp.setVertex(vertexAddress, batch, 0);
        for (auto _ : st) {
            // A load appends its vertices, so without these clears the draw data would grow by a
            // batch per iteration. The clears themselves are part of the measured time.
            queue.writeSlot().drawData.positions.clear();
            Prism::DrawData& d = queue.writeSlot().drawData;
            d.velocities.clear();
            d.texcoords.clear();
            d.texcoordVelocities.clear();
            d.colorNormalBytes.clear();
            d.viewProjIndices.clear();
            d.worldIndices.clear();
            d.fogIndices.clear();
            d.lightIndices.clear();
            d.lightCounts.clear();
            d.lookAtIndices.clear();
            d.transformedPositions.clear();
            d.screenPositions.clear();
            rsp.setVertex(vertexAddress, batch, 0);
            benchmark::ClobberMemory();
        }
        st.SetItemsProcessed(st.iterations() * batch);
    }
    runtime::release_guest_memory(rdram);
}
BENCHMARK(BM_VertexLoad);

}  // namespace
