// The roster's check of a cartridge copy that does not touch the player table
// beside the copy itself: PalRealNames::apply on a 4 KiB transfer outside the
// table and a 4 KiB runtime::do_rom_read, in alternating blocks; `share` is
// apply's time over the copy's (the goal is at most 0.02).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "guest/guest_memory.hpp"
#include "kesvara/pal_real_names.hpp"
#include "real_names_internal.hpp"
#include "runtime/cartridge.hpp"

namespace {

constexpr std::uint32_t copy_bytes = 4096;
constexpr std::uint32_t rom_offset = 0x100000;     // well before the player table
constexpr std::uint32_t ram_address = 0x80100000;  // physical 0x100000
constexpr int block = 64;

void BM_RealNamesApplyOutsideTable(benchmark::State& state) {
    std::vector<std::uint8_t> rom(0x1000000);
    for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 13);
    // A ready roster: configured against the synthetic image's own digest.
    std::vector<std::string> names(kesvara::PalRealNames::name_count, "Name");
    std::vector<std::string_view> views(names.begin(), names.end());
    kesvara::PalRealNames roster;
    if (!kesvara::real_names_detail::Access::configure(roster, rom, views, base::sha256_hex(rom))) {
        state.SkipWithError("the roster is not ready");
        return;
    }
    runtime::set_rom_contents(std::move(rom));
    std::uint8_t* rdram = runtime::reserve_guest_memory();
    if (rdram == nullptr) {
        state.SkipWithError("no guest memory");
        return;
    }
    const std::span<std::uint8_t> ram(rdram, 0x800000);

    using Clock = std::chrono::steady_clock;
    Clock::duration apply_time{}, read_time{};
    std::uint64_t written = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < block; ++i) {
            runtime::do_rom_read(rdram, runtime::sign_extend(ram_address), 0x10000000u + rom_offset, copy_bytes);
            benchmark::ClobberMemory();
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < block; ++i) {
            benchmark::DoNotOptimize(roster);
            written += roster.apply(ram, rom_offset, ram_address, copy_bytes);
            benchmark::ClobberMemory();
        }
        const auto t2 = Clock::now();
        read_time += t1 - t0;
        apply_time += t2 - t1;
    }
    if (written != 0) state.SkipWithError("apply wrote outside the table");
    const double n = static_cast<double>(state.iterations()) * block;
    state.counters["apply_ns"] = std::chrono::duration<double, std::nano>(apply_time).count() / n;
    state.counters["do_rom_read_ns"] = std::chrono::duration<double, std::nano>(read_time).count() / n;
    state.counters["share"] = static_cast<double>(apply_time.count()) / static_cast<double>(read_time.count());
}
BENCHMARK(BM_RealNamesApplyOutsideTable);

}  // namespace
