// The game's 64 KiB cartridge copy through the bound osEPiStartDma (checks,
// the copy under the registry mutex, the roster's check, the registry update,
// the last-copy record and the completion message) beside a bare
// runtime::do_rom_read of the same bytes, in alternating blocks; `speed` is
// the bare copy's time over the bound one's (the goal is at least 0.9).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "guest/guest_memory.hpp"
#include "kesvara/pal_real_names.hpp"
#include "kesvara/reviewed_services.hpp"
#include "kesvara/section_registry.hpp"
#include "real_names_internal.hpp"
#include "runtime/cartridge.hpp"

namespace {

constexpr std::uint32_t copy_bytes = 0x10000;
constexpr std::uint32_t rom_offset = 0x200000;
constexpr std::uint32_t ram_address = 0x80200000;
constexpr std::uint32_t message = 0x80100000;
constexpr int block = 32;

void overlay_function(std::uint8_t*, guest_context*) {}

void BM_CartridgeDmaThroughTheService(benchmark::State& state) {
    std::vector<std::uint8_t> rom(0x1000000);
    for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 13);
    // A ready roster, as in a build with the game's settings.
    std::vector<std::string> names(kesvara::PalRealNames::name_count, "Name");
    std::vector<std::string_view> views(names.begin(), names.end());
    if (!kesvara::real_names_detail::Access::configure(kesvara::pal_real_names_override(), rom, views,
                                                       base::sha256_hex(rom))) {
        state.SkipWithError("the roster is not ready");
        return;
    }
    runtime::set_rom_contents(std::move(rom));
    std::uint8_t* rdram = runtime::reserve_guest_memory();
    if (rdram == nullptr) {
        state.SkipWithError("no guest memory");
        return;
    }
    // The copy loads an overlay of 64 functions the registry then verifies.
    static const std::vector<kesvara::GeneratedFunction> functions = [] {
        std::vector<kesvara::GeneratedFunction> out;
        for (std::uint32_t i = 0; i < 64; ++i) out.push_back({i * 0x200, 0x200, &overlay_function, nullptr, 0});
        return out;
    }();
    static const kesvara::GeneratedSection overlay[] = {
        {"overlay_200000_80200000", rom_offset, ram_address, copy_bytes, copy_bytes, functions.data(), functions.size()},
    };
    static bool registered = false;
    if (!registered) kesvara::register_sections(kesvara::section_registry(), {overlay, 1});
    registered = true;

    runtime::write_u32(rdram, 0x80800000u + 0x0C, 0xB0000000u);  // the cartridge handle's base
    runtime::write_u32(rdram, message + 0x04, 0x80100100u);
    runtime::write_u32(rdram, message + 0x08, ram_address);
    runtime::write_u32(rdram, message + 0x0C, rom_offset);
    runtime::write_u32(rdram, message + 0x10, copy_bytes);
    guest_function* const start_dma = kesvara::reviewed_service(0x80058860u);
    unsetenv("KESVARA_TRACE_DMA");

    using Clock = std::chrono::steady_clock;
    Clock::duration service_time{}, read_time{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < block; ++i) {
            runtime::do_rom_read(rdram, runtime::sign_extend(ram_address), 0x10000000u + rom_offset, copy_bytes);
            benchmark::ClobberMemory();
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < block; ++i) {
            guest_context ctx{};
            ctx.r4 = runtime::sign_extend(0x80800000u);
            ctx.r5 = runtime::sign_extend(message);
            start_dma(rdram, &ctx);
            benchmark::ClobberMemory();
        }
        const auto t2 = Clock::now();
        read_time += t1 - t0;
        service_time += t2 - t1;
    }
    if (kesvara::section_registry().find(ram_address) != &overlay_function) state.SkipWithError("overlay not verified");
    const double n = static_cast<double>(state.iterations()) * block;
    state.counters["service_us"] = std::chrono::duration<double, std::micro>(service_time).count() / n;
    state.counters["do_rom_read_us"] = std::chrono::duration<double, std::micro>(read_time).count() / n;
    state.counters["speed"] = static_cast<double>(read_time.count()) / static_cast<double>(service_time.count());
}
BENCHMARK(BM_CartridgeDmaThroughTheService);

}  // namespace
