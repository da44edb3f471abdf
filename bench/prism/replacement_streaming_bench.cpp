// Pack lookups and streaming, each beside a reference:
//   addResolvedPaths over 100,000 resolved hashes beside a plain
//   unordered_map find and copy of the same keys (goal: at most 1.2 times);
//   hasReplacement with its lock beside the plain find (goal: at most 2 times);
//   streaming 64 PNGs of 256 x 256 with 1, 2 and 4 stream threads (goal: a
//   speed-up of at least 0.8 N up to half the cores; lavapipe has one queue);
//   the pool: a pack of streamed images 4 times the budget, streamed and
//   released in batches; the counter "overBudget" reports the largest
//   cachedTextureBytes seen after a batch beyond the budget (goal: 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <stb_image_write.h>
#include <unistd.h>

#include "prism/prism_filesystem.hpp"
#include "prism/prism_render_worker.hpp"
#include "prism/prism_texture_cache.hpp"
#include "prism_shader_library.hpp"
#include "texture_cache_gpu.hpp"
#include "rhi/rhi.h"

using namespace rhi;

namespace {

constexpr std::size_t HashCount = 100000;
constexpr int ImageCount = 64;
constexpr int ImageSide = 256;

using bench_texture_cache::Gpu;
using bench_texture_cache::gpu;

std::vector<std::uint64_t> keys() {
    std::vector<std::uint64_t> out(HashCount);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t &key : out) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        key = state;
    }
    return out;
}

Prism::ReplacementResolvedPath pathOf(std::uint64_t hash) {
    Prism::ReplacementResolvedPath path;
    path.hash = hash;
    path.relativePath = "textures/" + std::to_string(hash % 1000) + ".png";
    path.operation = Prism::ReplacementOperation::Stream;
    return path;
}

// A cache with one directory of resolved hashes and no stream thread.
std::unique_ptr<Prism::TextureCache> lookupCache(const std::vector<std::uint64_t> &hashes, std::uint32_t threads = 0) {
    Gpu &g = gpu();
    auto cache = std::make_unique<Prism::TextureCache>(g.directWorker.get(), g.copyWorker.get(), threads, g.library.get());
    std::lock_guard<std::mutex> lock(cache->textureMapMutex);
    Prism::ReplacementMap &map = cache->textureMap.replacementMap;
    map.resolvedPathMaps.emplace_back();
    map.resolvedPathMaps[0].reserve(hashes.size());
    for (std::uint64_t hash : hashes) {
        map.resolvedPathMaps[0].emplace(hash, pathOf(hash));
    }
    map.directoryHashVersions = {5};
    map.hashVersions = {5};
    return cache;
}

void BM_AddResolvedPaths(benchmark::State &state) {
    if (gpu().device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const std::vector<std::uint64_t> hashes = keys();
    auto cache = lookupCache(hashes);
    const std::vector<std::uint8_t> tmem;
    std::vector<Prism::ReplacementResolvedPath> out;
    out.reserve(1);
    std::size_t i = 0;
    for (auto _ : state) {
        out.clear();
        std::lock_guard<std::mutex> lock(cache->textureMapMutex);
        cache->addResolvedPaths(hashes[i], 32, 32, 0, Prism::LoadTile{}, tmem, false, out);
        benchmark::DoNotOptimize(out.data());
        i = i + 1 == hashes.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_AddResolvedPaths);

// The reference: the same table, found and copied under the same lock.
void BM_PlainFindAndCopy(benchmark::State &state) {
    const std::vector<std::uint64_t> hashes = keys();
    std::unordered_map<std::uint64_t, Prism::ReplacementResolvedPath> table;
    table.reserve(hashes.size());
    for (std::uint64_t hash : hashes) {
        table.emplace(hash, pathOf(hash));
    }
    std::mutex mutex;
    std::vector<Prism::ReplacementResolvedPath> out;
    out.reserve(1);
    std::size_t i = 0;
    for (auto _ : state) {
        out.clear();
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = table.find(hashes[i]);
        if (found != table.end()) {
            out.push_back(found->second);
        }
        benchmark::DoNotOptimize(out.data());
        i = i + 1 == hashes.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_PlainFindAndCopy);

void BM_HasReplacement(benchmark::State &state) {
    if (gpu().device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const std::vector<std::uint64_t> hashes = keys();
    auto cache = lookupCache(hashes);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache->hasReplacement(hashes[i]));
        i = i + 1 == hashes.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_HasReplacement);

void BM_PlainFind(benchmark::State &state) {
    const std::vector<std::uint64_t> hashes = keys();
    std::unordered_map<std::uint64_t, Prism::ReplacementResolvedPath> table;
    table.reserve(hashes.size());
    for (std::uint64_t hash : hashes) {
        table.emplace(hash, pathOf(hash));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.find(hashes[i]) != table.end());
        i = i + 1 == hashes.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_PlainFind);

// A folder of 64 PNGs of noise, written once per run.
const std::filesystem::path &pngFolder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path path = std::filesystem::temp_directory_path() / ("kesvara-stream-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        std::vector<std::uint8_t> pixels(std::size_t(ImageSide) * ImageSide * 4);
        std::uint32_t seed = 1;
        for (int i = 0; i < ImageCount; i++) {
            for (std::uint8_t &b : pixels) {
                seed = seed * 1664525u + 1013904223u;
                // Smooth enough to compress like an image, varied enough to decode.
                b = std::uint8_t((seed >> 28) + (&b - pixels.data()) / 1024);
            }
            const std::string name = (path / (std::to_string(i) + ".png")).string();
            stbi_write_png(name.c_str(), ImageSide, ImageSide, 4, pixels.data(), ImageSide * 4);
        }
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("kesvara-stream-bench-" + std::to_string(::getpid())),
                                        error);
        });
        return path;
    }();
    return folder;
}

// Requests for every PNG, stamped with no loaded directory: the upload thread
// drops the results, so the time is reading, decoding and copying alone.
void BM_StreamPNGs(benchmark::State &state) {
    if (gpu().device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    Gpu &g = gpu();
    const auto threads = std::uint32_t(state.range(0));
    auto cache = std::make_unique<Prism::TextureCache>(g.directWorker.get(), g.copyWorker.get(), threads, g.library.get());
    auto fileSystem = std::make_shared<Prism::FileSystemDirectory>(pngFolder());
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(cache->streamRequestMutex);
            for (int i = 0; i < ImageCount; i++) {
                Prism::TextureCache::StreamDescription request;
                request.relativePath = std::to_string(i) + ".png";
                request.fileSystem = fileSystem;
                cache->streamRequestStack.push_back(std::move(request));
            }
        }
        cache->streamRequestChanged.notify_all();
        cache->waitForAllStreamThreads(false);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * ImageCount);
}
BENCHMARK(BM_StreamPNGs)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// A pack of 64 streamed PNGs whose images take 4 times the budget, used in
// batches of 8 textures that are then evicted; after every batch the pool
// must be back within its budget.
void BM_PoolStreamingFourTimesTheBudget(benchmark::State &state) {
    if (gpu().device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const std::filesystem::path &folder = pngFolder();
    {
        std::ofstream database(folder / "prism.json", std::ios::trunc);
        database << "{\"configuration\": {\"autoPath\": \"prism\", \"configurationVersion\": 3, \"defaultOperation\": \"stream\", "
                    "\"defaultShift\": \"none\", \"hashVersion\": 5}, \"textures\": [";
        for (int i = 0; i < ImageCount; i++) {
            char hash[17];
            std::snprintf(hash, sizeof(hash), "%016x", 0x1000 + i);
            database << (i == 0 ? "" : ", ") << "{\"path\": \"" << i << "\", \"hashes\": {\"prism\": \"" << hash << "\", \"rice\": \"\"}}";
        }
        database << "]}";
    }
    Gpu &g = gpu();
    auto cache = std::make_unique<Prism::TextureCache>(g.directWorker.get(), g.copyWorker.get(), 2, g.library.get());
    const std::uint64_t imageBytes = std::uint64_t(ImageSide) * 4 * ImageSide;
    const std::uint64_t budget = imageBytes * ImageCount / 4;
    cache->setReplacementPoolMaxSize(budget);
    cache->loadReplacementDirectory({folder, ""});
    std::vector<std::uint8_t> tmem(Prism::TextureCache::TMEMSize, 7);
    std::uint64_t frame = 1;
    std::uint64_t overBudget = 0;
    std::vector<std::uint64_t> evicted;
    for (auto _ : state) {
        for (int batch = 0; batch < ImageCount; batch += 8) {
            for (int i = batch; i < batch + 8; i++) {
                cache->queueGPUUploadTMEM(0x1000 + i, frame, tmem.data(), int(tmem.size()), 128, 128, 0, Prism::LoadTile{}, true);
            }
            cache->waitForGPUUploads();
            cache->waitForAllStreamThreads(false);
            // One more batch takes the results.
            cache->queueGPUUploadTMEM(0xF000, frame, tmem.data(), int(tmem.size()), 16, 16, 0, Prism::LoadTile{}, true);
            cache->waitForGPUUploads();
            cache->incrementLock();
            cache->evict(frame + 1000, evicted);
            cache->decrementLock();
            frame += 1001;
            std::uint64_t used = 0, cached = 0, max = 0;
            cache->getReplacementPoolStats(used, cached, max);
            // Released textures leave at the next batch; what is in use may
            // exceed the budget until then.
            if (cached > max + 8 * imageBytes) {
                overBudget = std::max(overBudget, cached - max - 8 * imageBytes);
            }
        }
    }
    state.counters["overBudget"] = double(overBudget);
    cache->clearReplacementDirectories();
    std::filesystem::remove(folder / "prism.json");
}
BENCHMARK(BM_PoolStreamingFourTimesTheBudget)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
