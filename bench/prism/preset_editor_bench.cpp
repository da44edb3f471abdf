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

#include "prism/prism_preset_draw_call_inspector.hpp"
#include "support/allocation_counter.hpp"

namespace {

using namespace Prism;
namespace counter = test_support::allocation_counter;

std::atomic<std::uint64_t> imguiAllocations{0};

void* countedAlloc(std::size_t size, void*) {
    if (counter::counting.load(std::memory_order_relaxed)) {
        imguiAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    return std::malloc(size);
}

void countedFree(void* pointer, void*) { std::free(pointer); }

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
    Frames() {
        ImGui::SetAllocatorFunctions(countedAlloc, countedFree);
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(800.0f, 600.0f);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~Frames() { ImGui::DestroyContext(context); }

    template <typename Body>
    void frame(Body&& body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(420, 600));
        ImGui::Begin("Draw call library");
        body();
        ImGui::End();
        ImGui::Render();
    }

private:
    ImGuiContext* context = nullptr;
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
