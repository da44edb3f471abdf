// The bench kernels recompiled at run time, side by side with the same C
// compiled natively and with the C generator's output; the live generator's
// speed in guest instructions per second; a synthetic 10,000-function module.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "bench_guest.hpp"
#include "recompiler/context.hpp"
#include "recompiler/live_generator.hpp"

extern "C" void translated_fr_error(guest_context*, int) { std::abort(); }

namespace {

using bench::read_bytes;

recompiler::Context bench_context() {
    const auto binary = read_bytes(BENCH_GUEST_DIR "/bench_kernels_binary.bin");
    const auto symbols = read_bytes(BENCH_GUEST_DIR "/bench_kernels_syms.bin");
    recompiler::Context context;
    if (recompiler::parse_mod_symbols(symbols, binary, {}, context) != recompiler::SymbolFileStatus::Good) {
        throw std::runtime_error("symbol file refused");
    }
    return context;
}

std::int32_t link_addresses[1] = {std::int32_t(0x80000400u)};

recompiler::LiveGeneratorOutput recompile(const recompiler::Context& context) {
    recompiler::LiveGeneratorInputs inputs;
    inputs.local_section_addresses = link_addresses;
    inputs.switch_error = switch_error;
    recompiler::LiveGenerator generator(context.functions.size(), inputs);
    std::vector<std::vector<std::uint32_t>> statics(context.sections.size());
    // The driver's own text is not wanted here: a stream without a buffer drops it.
    std::ostream text(nullptr);
    for (std::size_t i = 0; i < context.functions.size(); i++) {
        recompiler::recompile_function_live(generator, context, i, text, statics, false);
    }
    return generator.finish();
}

// The bench program in a guest-memory reservation, with its live functions.
struct Guest : bench::GuestMemory {
    Guest() : Guest(bench_context()) {}
    explicit Guest(recompiler::Context&& c)
        : bench::GuestMemory(c.rom), context(std::move(c)), live(recompile(context)) {
        if (!live.good) throw std::runtime_error("live recompilation failed");
    }
    guest_function* function(const char* name) const {
        for (std::size_t i = 0; i < context.functions.size(); i++) {
            if (context.functions[i].name == name) return live.functions[i];
        }
        throw std::runtime_error(name);
    }
    recompiler::Context context;
    recompiler::LiveGeneratorOutput live;
};

Guest& guest() {
    static Guest g;
    return g;
}

#define KERNEL_BENCH(Name, native_call, symbol, ...)                                                        \
    void BM_##Name##_Native(benchmark::State& state) {                                                     \
        for (auto _ : state) benchmark::DoNotOptimize(native::native_call);                                \
    }                                                                                                       \
    void BM_##Name##_Translated(benchmark::State& state) {                                                 \
        for (auto _ : state) benchmark::DoNotOptimize(guest().call(bench_kernels_##symbol, __VA_ARGS__));  \
    }                                                                                                       \
    void BM_##Name##_Live(benchmark::State& state) {                                                       \
        guest_function* f = guest().function(#symbol);                                                     \
        for (auto _ : state) benchmark::DoNotOptimize(guest().call(f, __VA_ARGS__));                       \
    }                                                                                                       \
    BENCHMARK(BM_##Name##_Native);                                                                          \
    BENCHMARK(BM_##Name##_Translated);                                                                      \
    BENCHMARK(BM_##Name##_Live);

KERNEL_BENCH(Crc32, crc32(4096), crc32, 4096)
KERNEL_BENCH(Sort, sort(512, 7), sort, 512, 7)
KERNEL_BENCH(MatrixMultiply, matrix_multiply(1000), matrix_multiply, 1000)
KERNEL_BENCH(CopyBytes, copy_bytes(4096), copy_bytes, 4096)
KERNEL_BENCH(Interpret, interpret(1, 10000), interpret, 1, 10000)

void BM_LiveGeneration(benchmark::State& state) {
    const auto context = bench_context();
    std::size_t words = 0;
    for (const auto& f : context.functions) words += f.words.size();
    for (auto _ : state) {
        auto out = recompile(context);
        if (!out.good) state.SkipWithError("live recompilation failed");
        benchmark::DoNotOptimize(out.code);
    }
    state.counters["instructions"] = benchmark::Counter(double(words) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LiveGeneration);

// MIPS encodings for the synthetic module.
std::uint32_t i_type(std::uint32_t op, int rs, int rt, std::int16_t imm) {
    return op << 26 | std::uint32_t(rs) << 21 | std::uint32_t(rt) << 16 | std::uint16_t(imm);
}
std::uint32_t r_type(int rs, int rt, int rd, std::uint32_t funct) {
    return std::uint32_t(rs) << 21 | std::uint32_t(rt) << 16 | std::uint32_t(rd) << 11 | funct;
}

// 10,000 functions of 24 instructions each: arithmetic, loads and stores, a
// loop and a call of the next function.
recompiler::Context synthetic_module(std::size_t count) {
    recompiler::Context context;
    const std::uint32_t base = 0x80000400u;
    const std::uint32_t words_per_function = 24;
    recompiler::Section section;
    section.ram_addr = base;
    section.size = std::uint32_t(count) * words_per_function * 4;
    section.relocatable = true;
    section.name = ".text";
    context.sections.push_back(section);
    context.section_functions.emplace_back();
    for (std::size_t i = 0; i < count; i++) {
        const std::uint32_t vram = base + std::uint32_t(i) * words_per_function * 4;
        const std::uint32_t next = i + 1 < count ? vram + words_per_function * 4 : base;
        std::vector<std::uint32_t> code = {
            i_type(9, 29, 29, -24),                        // addiu sp, sp, -24
            i_type(43, 29, 31, 20),                        // sw ra, 20(sp)
            i_type(9, 0, 8, 16),                           // addiu t0, zero, 16
            r_type(4, 5, 2, 0x21),                         // loop: addu v0, a0, a1
            i_type(35, 29, 9, 20),                         // lw t1, 20(sp)
            r_type(2, 9, 2, 0x26),                         // xor v0, v0, t1
            r_type(0, 2, 3, 0x00) | (3u << 6),             // sll v1, v0, 3
            i_type(9, 8, 8, -1),                           // addiu t0, t0, -1
            i_type(5, 8, 0, -6),                           // bne t0, zero, loop
            i_type(43, 29, 3, 16),                         // sw v1, 16(sp)
            i_type(10, 2, 10, 100),                        // slti t2, v0, 100
            i_type(4, 10, 0, 3),                           // beq t2, zero, +3
            i_type(12, 2, 2, 0xFF),                        // andi v0, v0, 0xff
            0x0C000000u | ((next >> 2) & 0x03FFFFFFu),     // jal next
            i_type(15, 0, 4, 0x1234),                      // lui a0, 0x1234
            i_type(13, 4, 4, 0x5678),                      // ori a0, a0, 0x5678
            r_type(4, 5, 0, 0x18),                         // mult a0, a1
            r_type(0, 0, 6, 0x12),                         // mflo a2
            r_type(0, 0, 7, 0x10),                         // mfhi a3
            i_type(32, 29, 11, 16),                        // lb t3, 16(sp)
            i_type(40, 29, 11, 17),                        // sb t3, 17(sp)
            i_type(35, 29, 31, 20),                        // lw ra, 20(sp)
            r_type(31, 0, 0, 0x08),                        // jr ra
            i_type(9, 29, 29, 24),                         // addiu sp, sp, 24
        };
        recompiler::Function f;
        f.vram = vram;
        f.rom = vram - base;
        f.name = "synthetic_" + std::to_string(i);
        for (std::uint32_t w : code) f.words.push_back(__builtin_bswap32(w));
        context.functions_by_vram[vram].push_back(context.functions.size());
        context.section_functions[0].push_back(context.functions.size());
        context.functions.push_back(std::move(f));
    }
    return context;
}

void BM_LiveSyntheticModule10000(benchmark::State& state) {
    const auto context = synthetic_module(10000);
    for (auto _ : state) {
        auto out = recompile(context);
        if (!out.good) state.SkipWithError("live recompilation failed");
        benchmark::DoNotOptimize(out.code);
    }
    state.counters["instructions"] =
        benchmark::Counter(double(10000 * 24) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LiveSyntheticModule10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
