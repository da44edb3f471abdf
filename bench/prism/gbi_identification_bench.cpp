// Identification against a database of the full table's shape (text segments
// up to 0x18D0 bytes, data up to 0xFC0), beside one XXH3 pass over the same
// bytes, in one run. Each pass hashes every byte once and takes digests from
// the longest segment down until one matches, so identifying costs little more
// than the pass. The game's own microcode matches shorter segments (0x1390 and
// 0x420 bytes), which takes the digests of the longer sizes on the way down.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <xxhash.h>

#include "guest/guest_memory.hpp"
#include "prism/prism_gbi.hpp"

namespace {

constexpr std::uint32_t textAddress = 0x100000;
constexpr std::uint32_t dataAddress = 0x180000;
constexpr std::uint32_t textSize = 0x18D0;
constexpr std::uint32_t dataSize = 0xFC0;

// The distinct segment sizes of the full table, with how many segments have each.
const std::vector<std::pair<std::uint32_t, int>> textSizes = {
    {0xEA0, 2},  {0xED0, 2},  {0xF68, 1},  {0xFA8, 1},  {0xFF0, 2},  {0x10B0, 1}, {0x1188, 7}, {0x1190, 3},
    {0x1198, 2}, {0x1230, 1}, {0x1370, 2}, {0x1378, 1}, {0x1390, 14}, {0x13A0, 6}, {0x13C0, 1}, {0x13C8, 2},
    {0x13D0, 3}, {0x13E0, 1}, {0x13E8, 1}, {0x13F8, 2}, {0x1400, 2}, {0x1408, 3}, {0x1410, 1}, {0x1418, 3},
    {0x1420, 1}, {0x1428, 2}, {0x1430, 13}, {0x14B0, 1}, {0x1630, 3}, {0x17E0, 4}, {0x18C0, 4}, {0x18D0, 2},
};
const std::vector<std::pair<std::uint32_t, int>> dataSizes = {
    {0x390, 8}, {0x3B0, 1}, {0x3C0, 4}, {0x3F0, 3}, {0x400, 1},
    {0x410, 9}, {0x420, 25}, {0x430, 1}, {0x800, 51}, {0xFC0, 2},
};

struct Scene {
    std::uint8_t* rdram = runtime::reserve_guest_memory();
    Prism::GBIDatabase database;
    Prism::GBIDatabase shorterMatch;

    Scene() {
        std::mt19937 rng(3);
        for (std::uint32_t i = 0; i < textSize; ++i) rdram[textAddress + i] = std::uint8_t(rng());
        for (std::uint32_t i = 0; i < dataSize; ++i) rdram[dataAddress + i] = std::uint8_t(rng());
        const Prism::GBIInstance* row = Prism::findGBIInstance("S2DEX2_FIFO_2_08");
        const Prism::GBIInstance* other = Prism::findGBIInstance("F3DEX2_FIFO_2_08");
        const auto fill = [&](std::vector<Prism::GBISegment>& segments, const auto& sizes, std::uint32_t address,
                              std::uint32_t longest) {
            for (const auto& [size, count] : sizes) {
                for (int k = 0; k < count; ++k) {
                    const bool matching = size == longest && k == 0;
                    const std::uint64_t hash = matching ? XXH3_64bits(rdram + address, size) : rng();
                    segments.push_back({size, hash, {matching ? row : other}});
                }
            }
        };
        fill(database.textSegments, textSizes, textAddress, textSize);
        fill(database.dataSegments, dataSizes, dataAddress, dataSize);
        row = other;
        fill(shorterMatch.textSegments, textSizes, textAddress, 0x1390);
        fill(shorterMatch.dataSegments, dataSizes, dataAddress, 0x420);
    }
    ~Scene() { runtime::release_guest_memory(rdram); }
};

Scene& scene() {
    static Scene s;
    return s;
}

void identify(benchmark::State& state) {
    Scene& s = scene();
    Prism::GBIManager manager(s.database);
    for (auto _ : state) {
        Prism::GBI* gbi = manager.getGBIForUCode(s.rdram, textAddress, dataAddress);
        if (gbi == nullptr || gbi->family != Prism::MicrocodeFamily::S2DEX2) state.SkipWithError("not identified");
        benchmark::DoNotOptimize(gbi);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * (textSize + dataSize));
}
BENCHMARK(identify);

void identifyShorterMatch(benchmark::State& state) {
    Scene& s = scene();
    Prism::GBIManager manager(s.shorterMatch);
    for (auto _ : state) {
        Prism::GBI* gbi = manager.getGBIForUCode(s.rdram, textAddress, dataAddress);
        if (gbi == nullptr || gbi->family != Prism::MicrocodeFamily::F3DEX2) state.SkipWithError("not identified");
        benchmark::DoNotOptimize(gbi);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * (textSize + dataSize));
}
BENCHMARK(identifyShorterMatch);

void onePass(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        benchmark::DoNotOptimize(XXH3_64bits(s.rdram + textAddress, textSize));
        benchmark::DoNotOptimize(XXH3_64bits(s.rdram + dataAddress, dataSize));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * (textSize + dataSize));
}
BENCHMARK(onePass);

// The same pass streamed, with one digest per distinct size: what hashing each
// byte once costs before any segment is compared.
void streamedDigests(benchmark::State& state) {
    Scene& s = scene();
    XXH3_state_t* xxh = XXH3_createState();
    const auto pass = [&](const auto& sizes, std::uint32_t address) {
        XXH3_64bits_reset(xxh);
        std::uint32_t hashed = 0;
        for (const auto& entry : sizes) {
            XXH3_64bits_update(xxh, s.rdram + address + hashed, entry.first - hashed);
            hashed = entry.first;
            benchmark::DoNotOptimize(XXH3_64bits_digest(xxh));
        }
    };
    for (auto _ : state) {
        pass(textSizes, textAddress);
        pass(dataSizes, dataAddress);
    }
    XXH3_freeState(xxh);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * (textSize + dataSize));
}
BENCHMARK(streamedDigests);

}  // namespace
