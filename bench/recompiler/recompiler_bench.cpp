// Each kernel runs natively and translated in one run; the C generator's
// speed is reported in guest instructions per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>

#include "bench_guest.hpp"
#include "recompiler/context.hpp"
#include "recompiler/recompilation.hpp"

// Times five guest kernels both as host code and as translated code, then times C generation over
// the same bench program. Each native and translated pair passes the same arguments, so their
// figures compare directly. Translated calls go through guest(), which loads the binary on first
// use, while the generator benchmark reads the binary and its symbol file into a context of its
// own. The error function defined here aborts, so reaching it ends the whole run.
extern "C" void translated_fr_error(guest_context*, int) { std::abort(); }

namespace {

using bench::read_bytes;

// The bench program loaded once.
bench::GuestMemory& guest() {
    // A function-local static is built on the first call, so the translated benchmarks share one
    // guest memory and its state carries over between them.
    static bench::GuestMemory g(read_bytes(BENCH_GUEST_DIR "/bench_kernels_binary.bin"));
    return g;
}

void BM_Crc32_Native(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(native::crc32(4096));
}
void BM_Crc32_Translated(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(guest().call(bench_kernels_crc32, 4096));
}
void BM_Sort_Native(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(native::sort(512, 7));
}
void BM_Sort_Translated(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(guest().call(bench_kernels_sort, 512, 7));
}
void BM_MatrixMultiply_Native(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(native::matrix_multiply(1000));
}
void BM_MatrixMultiply_Translated(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(guest().call(bench_kernels_matrix_multiply, 1000));
}
void BM_CopyBytes_Native(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(native::copy_bytes(4096));
}
void BM_CopyBytes_Translated(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(guest().call(bench_kernels_copy_bytes, 4096));
}
void BM_Interpret_Native(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(native::interpret(1, 10000));
}
void BM_Interpret_Translated(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(guest().call(bench_kernels_interpret, 1, 10000));
}

void BM_CGeneration(benchmark::State& state) {
    const auto binary = read_bytes(BENCH_GUEST_DIR "/bench_kernels_binary.bin");
    const auto symbols = read_bytes(BENCH_GUEST_DIR "/bench_kernels_syms.bin");
    recompiler::Context context;
    // Returning here keeps the timed loop from starting on a context that was not filled.
    if (recompiler::parse_mod_symbols(symbols, binary, {}, context) != recompiler::SymbolFileStatus::Good) {
        state.SkipWithError("symbol file refused");
        return;
    }
    std::size_t words = 0;
    for (const auto& f : context.functions) words += f.words.size();
    // One inner list per section, so a section's index is also valid here.
    std::vector<std::vector<std::uint32_t>> statics(context.sections.size());
    for (auto _ : state) {
        // A fresh stream per iteration keeps the text from piling up across iterations.
        std::ostringstream out;
        for (std::size_t i = 0; i < context.functions.size(); i++) {
            recompiler::recompile_function(context, i, out, statics, false);
        }
        // str() copies the generated text, so that copy is part of the measured time.
        benchmark::DoNotOptimize(out.str().size());
    }
    // kIsRate divides the total by the measured time: 2,000 words over 50 iterations in 0.1 s
    // report 1,000,000 per second.
    state.counters["instructions"] = benchmark::Counter(double(words) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Crc32_Native);
BENCHMARK(BM_Crc32_Translated);
BENCHMARK(BM_Sort_Native);
BENCHMARK(BM_Sort_Translated);
BENCHMARK(BM_MatrixMultiply_Native);
BENCHMARK(BM_MatrixMultiply_Translated);
BENCHMARK(BM_CopyBytes_Native);
BENCHMARK(BM_CopyBytes_Translated);
BENCHMARK(BM_Interpret_Native);
BENCHMARK(BM_Interpret_Translated);
BENCHMARK(BM_CGeneration);

}  // namespace
