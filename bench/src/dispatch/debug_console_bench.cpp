// The game's debug text to /dev/null: 64 KiB through debug_console_write_bytes
// beside fwrite and fflush of the same bytes from a host buffer, in
// alternating blocks; `speed` is the fwrite time over the console's time
// (the goal is at least 0.8). The first baseline writes the text in one
// fwrite; the second in the console's 1,024-byte pieces, which leaves the
// console's own cost (byte order, lock) beside the stream's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "kesvara/debug_console.hpp"

namespace {

constexpr std::uint32_t text_bytes = 64 * 1024;
constexpr std::uint32_t text_address = 0x80100000u;

void BM_DebugConsoleVsFwrite(benchmark::State& state, std::uint32_t piece) {
    std::vector<std::uint8_t> rdram(0x800000);
    std::vector<unsigned char> host(text_bytes);
    for (std::uint32_t i = 0; i < text_bytes; ++i) {
        const auto byte = static_cast<std::uint8_t>(' ' + i % 90);
        rdram[(0x100000u + i) ^ 3u] = byte;
        host[i] = byte;
    }
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null == nullptr) {
        state.SkipWithError("/dev/null cannot be opened");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration console_time{}, fwrite_time{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool ok = kesvara::debug_console_write_bytes(rdram.data(), text_address, text_bytes, null);
        const auto t1 = Clock::now();
        std::size_t written = 0;
        for (std::uint32_t at = 0; at < text_bytes; at += piece)
            written += std::fwrite(host.data() + at, 1, piece, null);
        std::fflush(null);
        const auto t2 = Clock::now();
        if (!ok || written != host.size()) {
            state.SkipWithError("a write failed");
            break;
        }
        console_time += t1 - t0;
        fwrite_time += t2 - t1;
    }
    std::fclose(null);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text_bytes);
    const double n = static_cast<double>(state.iterations());
    state.counters["console_us"] = std::chrono::duration<double, std::micro>(console_time).count() / n;
    state.counters["fwrite_us"] = std::chrono::duration<double, std::micro>(fwrite_time).count() / n;
    state.counters["speed"] = static_cast<double>(fwrite_time.count()) / static_cast<double>(console_time.count());
}
BENCHMARK_CAPTURE(BM_DebugConsoleVsFwrite, one_fwrite, text_bytes);
BENCHMARK_CAPTURE(BM_DebugConsoleVsFwrite, fwrite_per_1024, 1024u);

}  // namespace
