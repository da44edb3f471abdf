// The draw-call preset editor's list over a 10,000-preset library beside
// 10,000 plain Selectable rows with the same names in a child region of the
// same size (goal: the editor's frame at most 2x), with the heap allocations
// per steady editor frame (operator new and Dear ImGui's allocator; goal 0
// beyond the buffers Dear ImGui sizes in its first frames).
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imgui_counted_allocator.hpp"
#include "prism/debugger/imgui_test_context.hpp"
#include "prism/prism_preset_draw_call_inspector.hpp"
#include "support/allocation_counter.hpp"

namespace {

using namespace Prism;
namespace counter = test_support::allocation_counter;

using imgui_bench::imguiAllocations;

constexpr int presetCount = 10000;

PresetDrawCallLibrary& library() {
    static PresetDrawCallLibrary lib;
    if (lib.presetMap.empty()) {
        char name[32];
        for (int i = 0; i < presetCount; i++) {
            std::snprintf(name, sizeof(name), "call_%05d", i);
            PresetDrawCall preset;
            preset.key.combineL = std::uint32_t(i);
            lib.presetMap.emplace(name, preset);
        }
    }
    return lib;
}

// Frames of one host window in a renderer-less context whose allocations go
// through the counted functions.
class Frames {
public:
    template <typename Body>
    void frame(Body&& body) {
        context.beginFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(420, 600));
        ImGui::Begin("Draw call library");
        body();
        ImGui::End();
        context.endFrame();
    }

private:
    imgui_bench::CountedImGuiAllocator allocator;  // set before the context is made
    ImGuiTestContext context{ImVec2(800.0f, 600.0f)};
};

template <typename Body>
void steadyFrames(benchmark::State& s, Body&& body) {
    Frames frames;
    for (int i = 0; i < 4; i++) {
        frames.frame(body);
    }
    const std::uint64_t before = counter::allocations.load() + imguiAllocations.load();
    counter::counting = true;
    for (auto _ : s) {
        frames.frame(body);
    }
    counter::counting = false;
    const std::uint64_t after = counter::allocations.load() + imguiAllocations.load();
    s.counters["allocations_per_frame"] = double(after - before) / double(s.iterations());
    s.SetItemsProcessed(s.iterations() * presetCount);
}

void BM_InspectLibrary(benchmark::State& s) {
    PresetDrawCallLibrary& lib = library();
    PresetDrawCallLibraryInspector inspector;
    inspector.selectedPresetName = "call_05000";
    steadyFrames(s, [&] { inspector.inspectLibrary(lib, nullptr, nullptr); });
}
BENCHMARK(BM_InspectLibrary);

void BM_PlainSelectables(benchmark::State& s) {
    const PresetDrawCallLibrary& lib = library();
    steadyFrames(s, [&] {
        const ImVec2 available = ImGui::GetContentRegionAvail();
        ImGui::BeginChild("##drawCallPresets", ImVec2(available.x, available.y - 64.0f));
        for (const auto& [name, preset] : lib.presetMap) {
            ImGui::Selectable(name.c_str());
        }
        ImGui::EndChild();
    });
}
BENCHMARK(BM_PlainSelectables);

}  // namespace
