// The frame debugger, each beside its floor in one run:
// - the highlight pass over 10,000 calls (both modes off, transform groups,
//   native samplers) beside a loop storing one constant into every call's
//   highlight colour (goals 1.5x, 4x and 3x);
// - a right-click over 100,000 perspective triangles beside a loop loading
//   the same three screen vertices per triangle and summing them (goal 3x);
// - the debugger window with its headers collapsed over 10,000 calls beside
//   the highlight pass plus an empty Dear ImGui frame (goal 1.2x), with the
//   heap allocations per steady frame (operator new and Dear ImGui's
//   allocator; goal 0).
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "prism/prism_debugger.hpp"
#include "prism/prism_framebuffer_manager.hpp"
#include "prism/prism_preset_draw_call.hpp"
#include "prism/prism_vi.hpp"
#include "prism/prism_workload.hpp"
#include "imgui_counted_allocator.hpp"
#include "prism/debugger/imgui_test_context.hpp"
#include "support/allocation_counter.hpp"

namespace {

using namespace Prism;
namespace counter = test_support::allocation_counter;

using imgui_bench::imguiAllocations;

// 10 pairs of 10 perspective projections of 100 calls, each with two tiles
// (one native); every 8 calls in a row share a world transform (a model
// drawn in parts), the transforms spread over 16 groups, every fourth
// automatic.
Workload& highlightWorkload() {
    static Workload workload = [] {
        Workload w;
        constexpr std::uint32_t pairs = 10, projections = 10, calls = 100;
        w.fbPairs.resize(pairs);
        w.fbPairCount = pairs;
        w.drawData.rdpTiles.resize(2 * pairs * projections * calls);
        w.drawData.transformGroups.resize(16);
        for (std::uint32_t g = 0; g < 16; g++) {
            w.drawData.transformGroups[g].groupId = g % 4 == 0 ? 0xFFFFFFFFu : 0x100 + g;
        }
        std::uint32_t n = 0;
        for (FramebufferPair& pair : w.fbPairs) {
            pair.projections.resize(projections);
            pair.projectionCount = projections;
            for (Projection& projection : pair.projections) {
                projection.type = Projection::Type::Perspective;
                projection.gameCalls.resize(calls);
                projection.gameCallCount = calls;
                for (GameCall& call : projection.gameCalls) {
                    call.callDesc.triangleCount = 2;
                    call.callDesc.tileIndex = 2 * n;
                    call.callDesc.tileCount = 2;
                    call.callDesc.minTransformIndex = std::uint16_t(n / 8);
                    w.drawData.rdpTiles[2 * n].nativeSampler = 1;
                    if (n % 8 == 0) {
                        w.drawData.worldTransformGroupIndices.push_back((n / 8) % 16);
                    }
                    n++;
                }
            }
        }
        w.gameCallCount = n;
        return w;
    }();
    return workload;
}

void BM_StoreConstantHighlight(benchmark::State& s) {
    Workload& workload = highlightWorkload();
    for (auto _ : s) {
        for (std::uint32_t i = 0; i < workload.fbPairCount; i++) {
            FramebufferPair& pair = workload.fbPairs[i];
            for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
                Projection& projection = pair.projections[j];
                for (std::uint32_t k = 0; k < projection.gameCallCount; k++) {
                    storeHighlightColor(projection.gameCalls[k], 0x12345678u);
                }
            }
        }
        benchmark::ClobberMemory();
    }
    s.SetItemsProcessed(s.iterations() * workload.gameCallCount);
}
BENCHMARK(BM_StoreConstantHighlight);

// 0: both modes off; 1: transform groups; 2: native samplers.
void BM_HighlightPass(benchmark::State& s) {
    Workload& workload = highlightWorkload();
    DebuggerInspector inspector;
    inspector.viewTransformGroups = s.range(0) == 1;
    inspector.viewNativeSamplers = s.range(0) == 2;
    for (auto _ : s) {
        benchmark::DoNotOptimize(inspector.highlightPass(workload));
        benchmark::ClobberMemory();
    }
    s.SetItemsProcessed(s.iterations() * workload.gameCallCount);
}
BENCHMARK(BM_HighlightPass)->Arg(0)->Arg(1)->Arg(2);

// 1,000 calls of 100 small triangles each spread over a 640x480 screen; the
// point lies on none of them, so every triangle is tested.
Workload& pickingWorkload() {
    static Workload workload = [] {
        Workload w;
        constexpr std::uint32_t calls = 1000, triangles = 100;
        w.fbPairs.resize(1);
        w.fbPairCount = 1;
        FramebufferPair& pair = w.fbPairs[0];
        pair.projections.resize(1);
        pair.projectionCount = 1;
        Projection& projection = pair.projections[0];
        projection.type = Projection::Type::Perspective;
        projection.gameCalls.resize(calls);
        projection.gameCallCount = calls;
        w.gameCallCount = calls;
        std::uint32_t seed = 1;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return float(seed >> 8) / float(1u << 24);
        };
        for (std::uint32_t c = 0; c < calls; c++) {
            projection.gameCalls[c].faceIndicesStart = std::uint32_t(w.drawData.faceIndices.size());
            projection.gameCalls[c].callDesc.triangleCount = triangles;
            for (std::uint32_t t = 0; t < triangles; t++) {
                const float x = 20.0f + 600.0f * next(), y = 20.0f + 440.0f * next();
                const std::uint32_t v = std::uint32_t(w.drawData.screenPositions.size());
                w.drawData.screenPositions.push_back({x, y, 0.5f, 1.0f});
                w.drawData.screenPositions.push_back({x + 6.0f, y, 0.5f, 1.0f});
                w.drawData.screenPositions.push_back({x, y + 6.0f, 0.5f, 1.0f});
                w.drawData.faceIndices.insert(w.drawData.faceIndices.end(), {v, v + 1, v + 2});
            }
        }
        return w;
    }();
    return workload;
}

void BM_SumTriangleVertices(benchmark::State& s) {
    const Workload& workload = pickingWorkload();
    const Projection& projection = workload.fbPairs[0].projections[0];
    const std::vector<std::uint32_t>& faces = workload.drawData.faceIndices;
    const std::vector<hlslpp::float4>& positions = workload.drawData.screenPositions;
    for (auto _ : s) {
        hlslpp::float4 sum(0.0f);
        for (std::uint32_t k = 0; k < projection.gameCallCount; k++) {
            const GameCall& call = projection.gameCalls[k];
            for (std::uint32_t t = 0; t < call.callDesc.triangleCount; t++) {
                const std::size_t f = call.faceIndicesStart + 3 * std::size_t(t);
                sum += positions[faces[f]] + positions[faces[f + 1]] + positions[faces[f + 2]];
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    s.SetItemsProcessed(s.iterations() * 100000);
}
BENCHMARK(BM_SumTriangleVertices);

// Frames of a window "Game editor" in a renderer-less ImGui context whose
// allocations go through the counted functions.
class ImGuiFrames {
public:
    void begin() {
        context.beginFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(640, 480));
        ImGui::Begin("Game editor");
    }
    void end() {
        ImGui::End();
        context.endFrame();
    }

private:
    imgui_bench::CountedImGuiAllocator allocator;  // set before the context is made
    ImGuiTestContext context;
};

void BM_RightClick(benchmark::State& s) {
    const Workload& workload = pickingWorkload();
    ImGuiFrames frames;
    DebuggerInspector inspector;
    frames.begin();
    for (auto _ : s) {
        inspector.rightClick(workload, {3.0f, 3.0f});
    }
    frames.end();
    if (!inspector.pickedCalls.empty()) {
        s.SkipWithError("the point hit a triangle");
    }
    s.SetItemsProcessed(s.iterations() * 100000);
}
BENCHMARK(BM_RightClick);

// Steady frames: a few first frames let Dear ImGui size its buffers, then
// the allocations of the timed frames are counted.
template <typename Frame>
void steadyFrames(benchmark::State& s, Frame&& frame) {
    ImGuiFrames frames;
    for (int i = 0; i < 4; i++) {
        frames.begin();
        frame();
        frames.end();
    }
    const std::uint64_t before = counter::allocations.load() + imguiAllocations.load();
    counter::counting = true;
    for (auto _ : s) {
        frames.begin();
        frame();
        frames.end();
    }
    counter::counting = false;
    const std::uint64_t after = counter::allocations.load() + imguiAllocations.load();
    s.counters["allocations_per_frame"] = double(after - before) / double(s.iterations());
}

void BM_HighlightPassAndEmptyFrame(benchmark::State& s) {
    Workload& workload = highlightWorkload();
    DebuggerInspector inspector;
    steadyFrames(s, [&] { benchmark::DoNotOptimize(inspector.highlightPass(workload)); });
}
BENCHMARK(BM_HighlightPassAndEmptyFrame);

void BM_InspectCollapsed(benchmark::State& s) {
    Workload& workload = highlightWorkload();
    DebuggerInspector inspector;
    VI vi;
    FramebufferManager framebufferManager;
    DrawCallKey key;
    bool create = false;
    steadyFrames(s, [&] {
        inspector.inspect(nullptr, vi, workload, framebufferManager, nullptr, key, create, nullptr);
    });
}
BENCHMARK(BM_InspectCollapsed);

}  // namespace
