// Render presets, in one run:
// - the per-draw-call path for keys seen before (building the key, its hash
//   and the material lookup) with empty libraries and with 100 draw-call
//   presets, beside one XXH3 pass over an 88-byte buffer plus one find in a
//   std::unordered_map<std::uint64_t, bool> (aim: within 1.3x; the
//   allocations per call are counted, 0 expected); the comparison with the
//   same work, `ratio`, times the hash and lookup of keys built beforehand
//   against the XXH3 pass and find, in alternating blocks, and
//   `with_key_ratio` both sides with the key built from each call first;
// - the memory of the seen-key set after 1,000,000 distinct keys, from the
//   allocator's statistics (aim: at most 32 bytes a key);
// - reading a 10,000-preset draw-call library beside the JSON library's parse
//   of the same text alone, and writing it beside the JSON library's dump of
//   the same value (aims: within 1.5x).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <xxhash.h>

#include "alternating_timing.hpp"
#include "prism/prism_presets.hpp"
#include "prism/prism_workload.hpp"
#include "support/allocation_counter.hpp"

namespace {

using namespace Prism;
namespace counter = test_support::allocation_counter;

// Times the draw-call preset cache and the preset text reader and writer beside plain references,
// on synthetic data. The lookup benchmarks make a key from each of a frame's calls and pass all of
// them through the library once before timing, so the timed loops meet keys that are already
// cached. The memory benchmark does the reverse and feeds new keys to an empty library. The text
// benchmarks share one static library and its text, which are built on first use, before the timed
// loop of whichever benchmark runs first.
constexpr std::uint32_t callCount = 1000;

struct Frame {
    DrawData data;
    std::vector<DrawCall> calls;

    Frame() {
        for (std::uint32_t i = 0; i < 2 * callCount; i++) {
            DrawCallTile tile;
            tile.tmemHashOrID = 0x9E3779B97F4A7C15ull * (i + 1);
            data.callTiles.push_back(tile);
        }
        calls.resize(callCount);
        for (std::uint32_t i = 0; i < callCount; i++) {
            calls[i].tileIndex = 2 * i;
            calls[i].tileCount = 1 + i % 2;
            calls[i].combine.L = 0xFC000000u | (i % 32);
            calls[i].combine.H = 0xFFFE793Cu;
            calls[i].otherMode.L = 0x30 | (i << 8);
            calls[i].geometryMode = 0x200400u + (i % 3);
        }
    }
};

// The pair of combineL and geometryMode values repeats every 96 presets, so with 100 presets the
// last four carry the pairs of the first four under other names. Only ten material names are used;
// operator[] makes a material at its first use and later presets just set the same value again. A
// count of 0 leaves both libraries empty.
void addPresets(PresetDrawCallLibrary& drawCalls, PresetMaterialLibrary& materials, int count) {
    for (int p = 0; p < count; p++) {
        PresetDrawCall& preset = drawCalls.presetMap["preset " + std::to_string(p)];
        preset.mask.attribute = (1u << 7) | (1u << 11);
        preset.mask.geometryMode = 0xFFFFFFFFu;
        preset.key.combineL = 0xFC000000u | std::uint32_t(p % 32);
        preset.key.combineH = 0xFFFE793Cu;
        preset.key.geometryMode = 0x200400u + std::uint32_t(p % 3);
        preset.materialPresetName = "material " + std::to_string(p % 10);
        materials.presetMap[preset.materialPresetName].lightScale = 2.0f;
    }
}

void BM_KnownKeyLookup(benchmark::State& state) {
    const Frame frame;
    PresetDrawCallLibrary drawCalls;
    PresetMaterialLibrary materials;
    addPresets(drawCalls, materials, int(state.range(0)));
    // Warms the cache with each key, so that the work and allocations of a first meeting stay out
    // of the measurement.
    for (const DrawCall& call : frame.calls) {
        drawCalls.findMaterialsInCache(DrawCallKey::fromDrawCall(call, frame.data), materials);
    }
    counter::allocations = 0;
    counter::counting = true;
    std::size_t found = 0;
    for (auto _ : state) {
        for (const DrawCall& call : frame.calls) {
            // The result is a range of materials, empty when none applies. The count goes up by
            // one for a call with at least one material, not by the number of materials.
            const auto [first, last] =
                drawCalls.findMaterialsInCache(DrawCallKey::fromDrawCall(call, frame.data), materials);
            found += first != last ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    // Counting has to stop before the counter is stored below, because adding a named entry to
    // state.counters allocates by itself.
    counter::counting = false;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * callCount);
    // Divides by calls, not iterations: 5 allocations over 10 iterations give 5 / 10,000 = 0.0005.
    state.counters["allocations_per_call"] =
        double(counter::allocations.load()) / (double(state.iterations()) * callCount);
}
// The argument is the preset count that reaches addPresets through state.range(0).
BENCHMARK(BM_KnownKeyLookup)->Arg(0)->Arg(100);

// The keys are copied to byte buffers and their hashes stored before timing, so the loop measures
// only hashing and finding, and each find hits. Two buffers with equal hashes would share one map
// entry without changing that.
void BM_XXH3AndMapFind(benchmark::State& state) {
    const Frame frame;
    std::unordered_map<std::uint64_t, bool> seen;
    std::vector<std::array<unsigned char, 88>> buffers(callCount);
    for (std::uint32_t i = 0; i < callCount; i++) {
        const DrawCallKey key = DrawCallKey::fromDrawCall(frame.calls[i], frame.data);
        // Copies the key's object bytes, so DrawCallKey must stay trivially copyable and at least
        // 88 bytes long.
        std::memcpy(buffers[i].data(), &key, 88);
        seen[XXH3_64bits(buffers[i].data(), 88)] = true;
    }
    std::size_t found = 0;
    for (auto _ : state) {
        for (const auto& buffer : buffers) {
            found += seen.find(XXH3_64bits(buffer.data(), buffer.size())) != seen.end() ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * callCount);
}
BENCHMARK(BM_XXH3AndMapFind);

// For scale: the same reference with the key built from each call first.
void BM_KeyXXH3AndMapFind(benchmark::State& state) {
    const Frame frame;
    std::unordered_map<std::uint64_t, bool> seen;
    // The map is filled with hash() but searched with XXH3 over the key's bytes, so the finds
    // below hit only while both give the same value.
    for (const DrawCall& call : frame.calls) seen[DrawCallKey::fromDrawCall(call, frame.data).hash()] = true;
    std::size_t found = 0;
    for (auto _ : state) {
        for (const DrawCall& call : frame.calls) {
            const DrawCallKey key = DrawCallKey::fromDrawCall(call, frame.data);
            found += seen.find(XXH3_64bits(&key, sizeof(key))) != seen.end() ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * callCount);
}
BENCHMARK(BM_KeyXXH3AndMapFind);

// The known-key lookups against XXH3 and a find, on the same 1,000 keys,
// with empty libraries and with 100 draw-call presets.
void BM_KnownKeyLookupAgainstXXH3AndMapFind(benchmark::State& state) {
    const Frame frame;
    PresetDrawCallLibrary drawCalls;
    PresetMaterialLibrary materials;
    addPresets(drawCalls, materials, int(state.range(0)));
    // Built once so that neither timed side pays for making a key. The vector must not change
    // after this loop, since both sides walk it by reference.
    std::vector<DrawCallKey> keys;
    std::unordered_map<std::uint64_t, bool> seen;
    for (const DrawCall& call : frame.calls) {
        keys.push_back(DrawCallKey::fromDrawCall(call, frame.data));
        drawCalls.findMaterialsInCache(keys.back(), materials);
        seen[XXH3_64bits(&keys.back(), sizeof(DrawCallKey))] = true;
    }
    std::size_t found = 0;
    // Both bodies visit the same keys in the same order and add to the same total, which is handed
    // to DoNotOptimize after each pass to keep the lookups from being removed.
    bench_timing::alternate(
        state,
        [&] {
            for (const DrawCallKey& key : keys) {
                const auto [first, last] = drawCalls.findMaterialsInCache(key, materials);
                found += first != last ? 1 : 0;
            }
            benchmark::DoNotOptimize(found);
        },
        [&] {
            for (const DrawCallKey& key : keys) found += seen.find(XXH3_64bits(&key, sizeof(key))) != seen.end() ? 1 : 0;
            benchmark::DoNotOptimize(found);
        },
        4);
}
BENCHMARK(BM_KnownKeyLookupAgainstXXH3AndMapFind)->Arg(0)->Arg(100)->MinTime(1.0);

// Each side builds its key inside the timed body. That shared cost pulls the ratio towards 1:
// lookups of 20 and 10 ns give 2, but with 30 ns of key building on both sides they give 50 / 40 =
// 1.25. Read it as the cost of the whole path, not of the lookup alone.
void BM_KeyAndLookupAgainstKeyXXH3AndMapFind(benchmark::State& state) {
    const Frame frame;
    PresetDrawCallLibrary drawCalls;
    PresetMaterialLibrary materials;
    addPresets(drawCalls, materials, int(state.range(0)));
    std::unordered_map<std::uint64_t, bool> seen;
    for (const DrawCall& call : frame.calls) {
        const DrawCallKey key = DrawCallKey::fromDrawCall(call, frame.data);
        drawCalls.findMaterialsInCache(key, materials);
        seen[XXH3_64bits(&key, sizeof(key))] = true;
    }
    std::size_t found = 0;
    bench_timing::alternate(
        state,
        [&] {
            for (const DrawCall& call : frame.calls) {
                const auto [first, last] =
                    drawCalls.findMaterialsInCache(DrawCallKey::fromDrawCall(call, frame.data), materials);
                found += first != last ? 1 : 0;
            }
            benchmark::DoNotOptimize(found);
        },
        [&] {
            for (const DrawCall& call : frame.calls) {
                const DrawCallKey key = DrawCallKey::fromDrawCall(call, frame.data);
                found += seen.find(XXH3_64bits(&key, sizeof(key))) != seen.end() ? 1 : 0;
            }
            benchmark::DoNotOptimize(found);
        },
        4, "with_key_ratio");
}
BENCHMARK(BM_KeyAndLookupAgainstKeyXXH3AndMapFind)->Arg(0)->Arg(100)->MinTime(1.0);

void BM_SeenKeysMemory(benchmark::State& state) {
    constexpr std::size_t keyCount = 1000000;
    double bytesPerKey = 0;
    for (auto _ : state) {
        // The library is made inside the iteration and has no presets, so the growth measured
        // comes from remembering keys and not from presets or materials.
        PresetDrawCallLibrary drawCalls;
        const PresetMaterialLibrary materials;
        // Heap chunks in use plus the blocks mapped for large requests.
        const auto inUse = [] {
            const struct mallinfo2 info = mallinfo2();
            return info.uordblks + info.hblkhd;
        };
        const std::size_t before = inUse();
        DrawCallKey key;
        for (std::size_t i = 0; i < keyCount; i++) {
            // Changing one hash from 1 to 1,000,000 makes each key distinct while its other fields
            // stay the same.
            key.tmemHashes[0] = i + 1;
            drawCalls.findMaterialsInCache(key, materials);
        }
        // Must be read while drawCalls is alive, or its memory would already be returned. The
        // figure includes spare capacity in the containers: growth of 24,000,000 bytes gives 24
        // bytes a key. The subtraction is unsigned, so use must not fall below the first reading.
        bytesPerKey = double(inUse() - before) / double(keyCount);
        benchmark::DoNotOptimize(drawCalls.seenKeys.size());
    }
    state.counters["bytes_per_key"] = bytesPerKey;
}
// One iteration is enough, as bytesPerKey keeps only the last result.
BENCHMARK(BM_SeenKeysMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

const PresetDrawCallLibrary& bigLibrary() {
    static const PresetDrawCallLibrary library = [] {
        PresetDrawCallLibrary l;
        for (std::uint32_t p = 0; p < 10000; p++) {
            PresetDrawCall& preset = l.presetMap["grass " + std::to_string(p)];
            // Neighbouring presets share a hash: preset 0 takes multiples 1 and 2, preset 1 takes
            // 2 and 3. The pair as a whole is still different for each preset.
            for (std::uint32_t s = 0; s < 2; s++) preset.key.tmemHashes[s] = 0x9E3779B97F4A7C15ull * (p + s + 1);
            preset.key.combineL = 0xFC000000u | p;
            preset.key.combineH = 0xFFFE793Cu;
            preset.key.otherModeL = 0x30 | (p << 8);
            preset.key.geometryMode = 0x200404;
            preset.mask = DrawCallMask::defaultAll();
            // The 0x800 bit is copied from the preset's number, so presets 2048 to 4095 and 6144
            // to 8191 have it and the others do not. This gives the text two kinds of mask.
            preset.mask.attribute = 0x380 | (p & 0x800);
            preset.materialPresetName = "material " + std::to_string(p % 50);
        }
        return l;
    }();
    return library;
}

// Written by the library's own writer, so the reader and the bare parse get exactly the same
// input.
const std::string& bigText() {
    static const std::string text = [] {
        std::string t;
        writePresetLibraryText(bigLibrary(), t);
        return t;
    }();
    return text;
}

void BM_ReadDrawCallLibrary(benchmark::State& state) {
    const std::string& text = bigText();
    for (auto _ : state) {
        // A new library for each iteration makes every read fill an empty map. Its destruction is
        // timed too, as is that of the parsed value in BM_ParseOnly.
        PresetLibrary<PresetDrawCall> library;
        std::string error;
        if (!readPresetLibraryText(library, text, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(library.presetMap.size());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ReadDrawCallLibrary)->Unit(benchmark::kMillisecond);

void BM_ParseOnly(benchmark::State& state) {
    const std::string& text = bigText();
    for (auto _ : state) {
        nlohmann::json value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value.size());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_WriteDrawCallLibrary(benchmark::State& state) {
    const PresetDrawCallLibrary& library = bigLibrary();
    for (auto _ : state) {
        // Starts empty each time, so growing the string is part of the time, as it is for the
        // string that dump returns.
        std::string text;
        writePresetLibraryText(library, text);
        benchmark::DoNotOptimize(text.size());
    }
}
BENCHMARK(BM_WriteDrawCallLibrary)->Unit(benchmark::kMillisecond);

void BM_DumpOnly(benchmark::State& state) {
    // Parsed from the writer's output before timing, so the dump covers the same content as
    // BM_WriteDrawCallLibrary.
    const nlohmann::json value = nlohmann::json::parse(bigText());
    for (auto _ : state) {
        std::string text = value.dump(4);
        benchmark::DoNotOptimize(text.size());
    }
}
BENCHMARK(BM_DumpOnly)->Unit(benchmark::kMillisecond);

}  // namespace
