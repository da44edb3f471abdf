// The 3D layer: a frame of 10,000 filled spheres (projected, packed and
// written into Dear ImGui's background list) beside writing the same number
// of Dear ImGui vertices into a reserved vector, in one run. The
// allocations of the timed frames, operator new and Dear ImGui's own, show
// beside the time.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "prism/prism_view3d.hpp"
#include "support/allocation_counter.hpp"

namespace {

namespace V = Prism::View3D;
using hlslpp::float3;

std::atomic<std::uint64_t>& allocations = test_support::allocation_counter::allocations;
// Only the initialiser matters: it switches the counter on during static initialisation, and the
// variable exists to hold that assignment.
[[maybe_unused]] const bool counting_on = (test_support::allocation_counter::counting = true);
std::uint64_t imguiAllocations = 0;

constexpr int Spheres = 10000;
constexpr std::uint32_t Segments = 16;
constexpr float Width = 1280.0f;
constexpr float Height = 720.0f;

// std::malloc does not go through operator new, so Dear ImGui's allocations add to
// imguiAllocations and not to the other count.
void* countedAlloc(std::size_t size, void*) {
    imguiAllocations++;
    return std::malloc(size);
}
void countedFree(void* pointer, void*) { std::free(pointer); }

// A grid of 100 columns and 100 rows at depth 20: sphere 250 is column 50, row 2, centred at x =
// 0, y = -4.8.
float3 sphereCentre(int i) {
    return {static_cast<float>(i % 100) * 0.2f - 10.0f, static_cast<float>(i / 100) * 0.1f - 5.0f, 20.0f};
}

V::AppData view() {
    V::AppData data;
    data.viewDirection = float3(0.0f, 0.0f, 1.0f);
    data.viewportSize = hlslpp::float2(Width, Height);
    data.fieldOfViewY = 1.0f;
    const float f = 1.0f / std::tan(0.5f);
    // Laid out for row vectors: w becomes z and depth is (z - 0.1) / z, which is 0 at distance 0.1
    // and 0.995 for the spheres at 20. The 0.5 inside f is half of fieldOfViewY, so the two must
    // change together.
    data.viewProjection = hlslpp::float4x4(f * Height / Width, 0, 0, 0, 0, -f, 0, 0, 0, 0, 1, 1, 0, 0, -0.1f, 0);
    return data;
}

struct ImGuiContextScope {
    ImGuiContextScope() {
        // Set before CreateContext, so that the context itself comes from countedAlloc and is
        // later released by the matching countedFree.
        ImGui::SetAllocatorFunctions(countedAlloc, countedFree);
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(Width, Height);
        io.DeltaTime = 1.0f / 60.0f;
        // 10,000 spheres of 17 vertices make 170,000, more than a 16-bit index can reach; the flag
        // allows draw commands with their own vertex offset.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        io.Fonts->Build();
    }
    ~ImGuiContextScope() { ImGui::DestroyContext(); }
};

// The 3D layer has to finish between NewFrame and Render, because Render closes the draw lists for
// the frame.
void frameOfSpheres() {
    ImGui::NewFrame();
    V::newFrame();
    V::setAppData(view());
    V::setColor(0.2f, 0.4f, 0.6f, 0.5f);
    for (int i = 0; i < Spheres; i++) {
        V::drawSphereFilled(sphereCentre(i), 0.05f, Segments);
    }
    V::endFrame();
    ImGui::Render();
}

void FilledSpheres(benchmark::State& state) {
    ImGuiContextScope scope;
    // Two untimed frames let buffers grow before the counts are read; the counters then show what
    // the timed frames add, summed over all iterations and not per frame.
    frameOfSpheres();
    frameOfSpheres();
    const std::uint64_t before = allocations.load();
    const std::uint64_t imguiBefore = imguiAllocations;
    for (auto _ : state) {
        frameOfSpheres();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    state.counters["allocations"] = static_cast<double>(allocations.load() - before);
    state.counters["imgui_allocations"] = static_cast<double>(imguiAllocations - imguiBefore);
    state.counters["vertices"] = static_cast<double>(ImGui::GetBackgroundDrawList()->VtxBuffer.Size);
}
BENCHMARK(FilledSpheres)->Unit(benchmark::kMicrosecond);

// The same vertices (a centre and the rim of each disc, from a prepared unit
// circle), written into a vector reserved beforehand.
void FilledSpheres_Baseline(benchmark::State& state) {
    std::vector<ImDrawVert> vertices;
    // clear keeps this capacity and a pass writes exactly 10,000 × 17 vertices, so push_back never
    // reallocates.
    vertices.reserve(Spheres * (Segments + 1));
    float cosines[Segments];
    float sines[Segments];
    for (std::uint32_t i = 0; i < Segments; i++) {
        cosines[i] = std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / Segments);
        sines[i] = std::sin(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / Segments);
    }
    const ImVec2 uv(0.0f, 0.0f);
    // The colour of frameOfSpheres in bytes: 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153, and 0.5
    // rounds up to 128.
    const ImU32 color = IM_COL32(51, 102, 153, 128);
    for (auto _ : state) {
        vertices.clear();
        for (int s = 0; s < Spheres; s++) {
            const float3 c = sphereCentre(s);
            const ImVec2 centre(c.x * 32.0f + Width / 2, c.y * 32.0f + Height / 2);
            vertices.push_back(ImDrawVert{centre, uv, color});
            for (std::uint32_t i = 0; i < Segments; i++) {
                vertices.push_back(ImDrawVert{ImVec2(centre.x + 2.0f * cosines[i], centre.y + 2.0f * sines[i]), uv, color});
            }
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(FilledSpheres_Baseline)->Unit(benchmark::kMicrosecond);

}  // namespace
