// Specialising a large shader module: the respecialiser against spirv-opt
// doing the same work (set the constants, freeze them, fold, remove dead
// branches and code), on the same module and the same values.
#include <benchmark/benchmark.h>
#include <spirv-tools/optimizer.hpp>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "spvspec/spirv_specializer.hpp"
#include "support/allocation_counter.hpp"

namespace {

// Every allocation of the program counts (the shared counter's operators).
std::atomic<std::uint64_t>& allocations = test_support::allocation_counter::allocations;
// Initialising this constant switches the shared counter on before main runs; the attribute
// silences the warning for a value that is not read.
[[maybe_unused]] const bool counting_on = (test_support::allocation_counter::counting = true);

// Reads the whole file and regroups it into 32-bit words in host byte order. Bytes past the last
// full word are dropped, so 10 bytes give 2 words, and a file that cannot be opened gives an empty
// vector.
std::vector<std::uint32_t> load_module() {
    std::ifstream file(SPVSPEC_BENCH_MODULE, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// The values of the 64 constants, the same for both contenders.
std::vector<std::uint32_t> constant_values() {
    // The fixed seed gives the same sequence on each call, and the modulo keeps the values between
    // 0 and 999.
    std::mt19937 rng(42);
    std::vector<std::uint32_t> values(64);
    for (auto& v : values) v = rng() % 1000;
    return values;
}

void BM_RespecialiserLargeModule(benchmark::State& state) {
    const std::vector<std::uint32_t> words = load_module();
    spvspec::Shader shader;
    if (!shader.parse(words.data(), words.size() * 4)) {
        state.SkipWithError("the module did not parse");
        return;
    }
    std::vector<spvspec::SpecConstant> constants;
    // The ids run from 0 to 63 in the order of the values, each constant carrying a single word.
    for (std::uint32_t id = 0; const std::uint32_t v : constant_values()) constants.emplace_back(id++, std::vector{v});
    std::vector<std::uint8_t> output;
    // This run comes before the allocation count is read, so storage that output gains here is not
    // charged to the timed runs, which reuse the same vector.
    spvspec::Optimizer::run(shader, constants.data(), static_cast<std::uint32_t>(constants.size()), output);
    const std::uint64_t before = allocations.load();
    for (auto _ : state) {
        spvspec::Optimizer::run(shader, constants.data(), static_cast<std::uint32_t>(constants.size()), output);
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["input_bytes"] = static_cast<double>(words.size() * 4);
    state.counters["output_bytes"] = static_cast<double>(output.size());
    // An average over the timed loop: 200 allocations in 50 iterations give 4.
    state.counters["allocations_per_run"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RespecialiserLargeModule)->Unit(benchmark::kMillisecond);

void BM_SpirvOptLargeModule(benchmark::State& state) {
    const std::vector<std::uint32_t> words = load_module();
    std::unordered_map<std::uint32_t, std::string> values;
    // The pass that sets the defaults takes its values as text, so 517 is passed as "517".
    for (std::uint32_t id = 0; const std::uint32_t v : constant_values()) values[id++] = std::to_string(v);
    std::vector<std::uint32_t> output;
    for (auto _ : state) {
        // Building the optimizer and registering its passes happens inside the loop and is timed
        // with the run.
        spvtools::Optimizer optimizer(SPV_ENV_VULKAN_1_1);
        // The order matters. Defaults must be set before freezing turns the specialisation
        // constants into ordinary ones; folding and propagation then make branch conditions
        // constant, which lets the dead branches go, and the last pass removes code that has lost
        // its users.
        optimizer.RegisterPass(spvtools::CreateSetSpecConstantDefaultValuePass(values))
            .RegisterPass(spvtools::CreateFreezeSpecConstantValuePass())
            .RegisterPass(spvtools::CreateFoldSpecConstantOpAndCompositePass())
            .RegisterPass(spvtools::CreateCCPPass())
            .RegisterPass(spvtools::CreateSimplificationPass())
            .RegisterPass(spvtools::CreateDeadBranchElimPass())
            .RegisterPass(spvtools::CreateAggressiveDCEPass());
        if (!optimizer.Run(words.data(), words.size(), &output)) {
            state.SkipWithError("spirv-opt failed");
            return;
        }
        benchmark::DoNotOptimize(output.data());
    }
    // This output is counted in words, so it is multiplied by 4 to compare with the
    // respecialiser's byte count.
    state.counters["output_bytes"] = static_cast<double>(output.size() * 4);
}
BENCHMARK(BM_SpirvOptLargeModule)->Unit(benchmark::kMillisecond);

}  // namespace

