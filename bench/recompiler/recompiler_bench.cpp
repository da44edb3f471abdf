// Each kernel runs natively and translated in one run; the C generator's
// speed is reported in guest instructions per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "recompiler/context.hpp"
#include "recompiler/recompilation.hpp"
#include "runtime/guest_memory.hpp"

namespace native {
#include "guest/bench_kernels.c"
}

extern "C" {
void bench_kernels_crc32(uint8_t* rdram, guest_context* ctx);
void bench_kernels_sort(uint8_t* rdram, guest_context* ctx);
void bench_kernels_matrix_multiply(uint8_t* rdram, guest_context* ctx);
void bench_kernels_copy_bytes(uint8_t* rdram, guest_context* ctx);
void bench_kernels_interpret(uint8_t* rdram, guest_context* ctx);
void translated_fr_error(guest_context*, int) { std::abort(); }
}

namespace {

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bench program loaded once into a guest-memory reservation.
struct Guest {
    Guest() : rdram(runtime::reserve_guest_memory()) {
        const auto binary = read_file(BENCH_GUEST_DIR "/bench_kernels_binary.bin");
        for (std::size_t i = 0; i + 4 <= binary.size(); i += 4) {
            runtime::write_u32(rdram, 0x80000400u + std::uint32_t(i),
                               std::uint32_t(binary[i]) << 24 | std::uint32_t(binary[i + 1]) << 16 |
                                   std::uint32_t(binary[i + 2]) << 8 | binary[i + 3]);
        }
    }
    std::int32_t call(guest_function* f, std::uint32_t a0, std::uint32_t a1 = 0) {
        std::memset(&ctx, 0, sizeof(ctx));
        ctx.r29 = runtime::sign_extend(0x80300000u);
        ctx.f_odd = &ctx.f0.u32l + 1;
        ctx.r4 = runtime::sign_extend(a0);
        ctx.r5 = runtime::sign_extend(a1);
        f(rdram, &ctx);
        return std::int32_t(ctx.r2);
    }
    std::uint8_t* rdram;
    guest_context ctx{};
};

Guest& guest() {
    static Guest g;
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
    const auto binary = read_file(BENCH_GUEST_DIR "/bench_kernels_binary.bin");
    const auto symbols = read_file(BENCH_GUEST_DIR "/bench_kernels_syms.bin");
    recompiler::Context context;
    if (recompiler::parse_mod_symbols(symbols, binary, {}, context) != recompiler::SymbolFileStatus::Good) {
        state.SkipWithError("symbol file refused");
        return;
    }
    context.rom = binary;
    std::size_t words = 0;
    for (const auto& f : context.functions) words += f.words.size();
    std::vector<std::vector<std::uint32_t>> statics(context.sections.size());
    for (auto _ : state) {
        std::ostringstream out;
        for (std::size_t i = 0; i < context.functions.size(); i++) {
            recompiler::recompile_function(context, i, out, statics, false);
        }
        benchmark::DoNotOptimize(out.str().size());
    }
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
