// A game function replaced by a mod, called through the guest-address lookup,
// beside the replacement called through the same lookup: the replaced one
// costs the jump written over its start.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "runtime/mods/mod_code.hpp"
#include "runtime/overlays.hpp"

// Guest calls of this program resolve through the runtime's function map.
extern "C" guest_function* get_function(std::uint32_t vram) {
    return kesvara_runtime_get_function(static_cast<std::int32_t>(vram));
}

namespace {

constexpr std::uint32_t game_address = 0x80000400;
constexpr std::uint32_t replacement_address = 0x81000000;

__attribute__((noinline)) void game_function(std::uint8_t*, guest_context* ctx) {
    ctx->r2 = 7;
    benchmark::ClobberMemory();
}

__attribute__((noinline)) void replacement(std::uint8_t*, guest_context* ctx) {
    ctx->r2 += 1;
    benchmark::ClobberMemory();
}

FuncEntry entries[] = {{game_function, 0, 8}};
SectionTableEntry section{0x1000, game_address, 8, entries, 1, nullptr, 0, 0};

// The game's one function, loaded at its address and replaced; the
// replacement registered at a mod address.
bool install() {
    namespace ovl = runtime::overlays;
    ovl::register_overlays({&section, 1, 1}, {nullptr, 0});
    ovl::init_overlays();
    load_overlays(0x1000, static_cast<std::int32_t>(game_address), 8);
    ovl::add_loaded_function(static_cast<std::int32_t>(replacement_address), replacement);
    return runtime::mods::patch_func(game_function, runtime::mods::ModFunction{replacement});
}

void call_through_lookup(benchmark::State& state, std::uint32_t address) {
    static const bool installed = install();
    if (!installed) {
        state.SkipWithError("the game function could not be patched");
        return;
    }
    guest_context ctx{};
    std::uint8_t* rdram = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(address);
        get_function(address)(rdram, &ctx);
    }
    benchmark::DoNotOptimize(ctx.r2);
}

void BM_replaced_game_function(benchmark::State& state) { call_through_lookup(state, game_address); }
void BM_replacement_called_directly(benchmark::State& state) { call_through_lookup(state, replacement_address); }
BENCHMARK(BM_replaced_game_function);
BENCHMARK(BM_replacement_called_directly);

}  // namespace
