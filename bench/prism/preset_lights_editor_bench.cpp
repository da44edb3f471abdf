// The light name generator on a preset holding point_01 ... point_9999 (the
// names it makes itself from point_00), which walks all of them to
// point_10000, beside the same number of bare lookups of those names in the
// preset's map, in one run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "prism/prism_preset_lights_inspector.hpp"

namespace {

using Prism::PresetLights;
using Prism::PresetLightsLibraryInspector;

struct Fixture {
    PresetLights preset;
    std::vector<std::string> names;

    Fixture() {
        std::string name = "point_00";
        for (int i = 0; i < 9999; i++) {
            name = PresetLightsLibraryInspector::nextFreeLightName(preset, name);
            preset.lights.emplace(name, PresetLights::Light{});
            names.push_back(name);
        }
        names.push_back("point_10000");
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void NextFreeLightName(benchmark::State& state) {
    const Fixture& f = fixture();
    if (f.names[9998] != "point_9999") {
        state.SkipWithError("the preset does not end at point_9999");
    }
    for (auto _ : state) {
        std::string name = PresetLightsLibraryInspector::nextFreeLightName(f.preset, "point_00");
        benchmark::DoNotOptimize(name.data());
    }
    state.counters["lookups"] = static_cast<double>(f.names.size());
}
BENCHMARK(NextFreeLightName)->Unit(benchmark::kMicrosecond);

void NextFreeLightName_Baseline(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        std::size_t found = 0;
        for (const std::string& name : f.names) {
            found += f.preset.lights.find(name) != f.preset.lights.end();
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(NextFreeLightName_Baseline)->Unit(benchmark::kMicrosecond);

}  // namespace
