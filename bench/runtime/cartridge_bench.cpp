// Cartridge copies into guest memory beside a plain memcpy of the same size,
// and the runtime's function-map lookup by guest address.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/cartridge.hpp"
#include "guest/guest_memory.hpp"
#include "runtime/overlays.hpp"

namespace {

// Times a cartridge read against a memcpy of equal length, and separately a lookup in the function
// map. The ROM contents and the map are state held by the runtime, and each benchmark fills what
// it needs before its timed loop.
constexpr std::size_t copy_size = 1 << 20;

// Reserved on the first call and kept for the life of the process; a failed reservation aborts.
std::uint8_t* guest_memory() {
    static std::uint8_t* rdram = [] {
        std::uint8_t* r = runtime::reserve_guest_memory();
        if (r == nullptr) std::abort();
        return r;
    }();
    return rdram;
}

void BM_DoRomRead1MiB(benchmark::State& state) {
    std::vector<std::uint8_t> rom(16 << 20);
    // The cast keeps the low byte, so index 20 gives 260 and stores 4.
    for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 13);
    runtime::set_rom_contents(std::move(rom));
    std::uint8_t* rdram = guest_memory();
    for (auto _ : state) {
        runtime::do_rom_read(rdram, runtime::sign_extend(0x80100000), 0x10001000, copy_size);
        // Makes the compiler assume memory is observed, so the copied bytes count as used.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * copy_size));
}
BENCHMARK(BM_DoRomRead1MiB);

void BM_Memcpy1MiB(benchmark::State& state) {
    std::vector<std::uint8_t> from(copy_size, 7), to(copy_size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), copy_size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * copy_size));
}
BENCHMARK(BM_Memcpy1MiB);

// Only its address matters here: the benchmark looks it up and does not call it.
void guest_leaf(std::uint8_t*, guest_context*) {}

void BM_FunctionMapLookup(benchmark::State& state) {
    // A map the size of a game's: thousands of functions at word-aligned addresses.
    std::vector<std::int32_t> addresses;
    for (std::int32_t i = 0; i < 6000; ++i) {
        // Computed unsigned, then stored as a negative 32-bit value; index 2 gives 0x810000C0.
        const std::int32_t address = static_cast<std::int32_t>(0x81000000u + static_cast<std::uint32_t>(i) * 0x60u);
        runtime::overlays::add_loaded_function(address, guest_leaf);
        addresses.push_back(address);
    }
    std::mt19937 rng(3);
    // Shuffling keeps the lookups from walking the addresses in ascending order, and the fixed
    // seed repeats the same order in each run.
    std::shuffle(addresses.begin(), addresses.end(), rng);
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kesvara_runtime_get_function(addresses[next]));
        // Wraps from the last index to 0 without a division in the timed loop.
        next = next + 1 == addresses.size() ? 0 : next + 1;
    }
}
BENCHMARK(BM_FunctionMapLookup);

}  // namespace
