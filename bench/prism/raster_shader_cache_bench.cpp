// The shader cache's per-draw calls beside the bare work they stand on, in one
// run: `submit` of a description already submitted and a `getGPUShader` hit,
// each beside XXH3_64bits of the 20 bytes plus std::unordered_map::find
// (goal: at most 1.5 times), once with the compilation threads idle and once
// while four compilations run; and the heap allocations of a steady frame of
// such calls (goal: 0). The bare lookup is also timed under an uncontended
// std::mutex, the lock each of the cache's calls takes. The compilations are stood in for by a compile step
// that keeps its thread busy until the measurement ends.
#include <benchmark/benchmark.h>

#include <xxhash.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "prism_raster_shader_cache.hpp"
#include "support/allocation_counter.hpp"

namespace {

using Prism::RasterShader;
using Prism::RasterShaderCache;
using Prism::ShaderDescription;
using Clock = std::chrono::steady_clock;
namespace counter = test_support::allocation_counter;

constexpr uint32_t FrameDraws = 256;
constexpr uint32_t BusyFlag = 1u << 31;

ShaderDescription description(uint32_t n) {
    ShaderDescription d;
    d.ccL = n * 0x9E3779B9u;
    d.ccH = n;
    d.omL = 0x00550030u ^ n;
    d.omH = 0x00100000u;
    d.flags = 1u << 3;
    return d;
}

double secondsOf(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

void BM_SeenSubmitAndHitBesideBareLookup(benchmark::State &state) {
    const uint32_t busyCompilations = uint32_t(state.range(0));
    std::atomic<bool> keepBusy{true};
    std::atomic<uint32_t> busyStarted{0};
    RasterShaderCache cache(4, 1, [&](RasterShaderCache &owner, const ShaderDescription &d) {
        if (d.flags & BusyFlag) {
            busyStarted.fetch_add(1);
            while (keepBusy.load(std::memory_order_relaxed)) {
            }
        }
        return owner.compileShader(d);
    });

    std::vector<ShaderDescription> frame;
    for (uint32_t n = 0; n < FrameDraws; n++) frame.push_back(description(n));
    for (const ShaderDescription &d : frame) cache.submit(d);
    while (cache.shaderCount() < FrameDraws) {
    }
    for (uint32_t n = 0; n < busyCompilations; n++) {
        ShaderDescription busy = description(1000 + n);
        busy.flags |= BusyFlag;
        cache.submit(busy);
    }
    while (busyStarted.load() < busyCompilations) {
    }

    // The bare side: the same hashes in a map of the same size.
    std::unordered_map<uint64_t, RasterShader *> bare;
    for (const ShaderDescription &d : frame) bare[d.hash()] = cache.getGPUShader(d);

    std::mutex bareMutex;
    double submitTime = 0.0, hitTime = 0.0, bareTime = 0.0, lockedTime = 0.0;
    uint64_t allocations = 0, frames = 0;
    uintptr_t sink = 0;
    for (auto _ : state) {
        counter::allocations = 0;
        counter::counting = true;
        Clock::time_point start = Clock::now();
        for (const ShaderDescription &d : frame) cache.submit(d);
        Clock::time_point submitted = Clock::now();
        for (const ShaderDescription &d : frame) sink += uintptr_t(cache.getGPUShader(d));
        Clock::time_point looked = Clock::now();
        counter::counting = false;
        allocations += counter::allocations;
        for (const ShaderDescription &d : frame) {
            auto it = bare.find(XXH3_64bits(&d, sizeof(d)));
            sink += uintptr_t(it->second);
        }
        Clock::time_point bared = Clock::now();
        for (const ShaderDescription &d : frame) {
            std::lock_guard<std::mutex> lock(bareMutex);
            auto it = bare.find(XXH3_64bits(&d, sizeof(d)));
            sink += uintptr_t(it->second);
        }
        lockedTime += secondsOf(Clock::now() - bared);
        submitTime += secondsOf(submitted - start);
        hitTime += secondsOf(looked - submitted);
        bareTime += secondsOf(bared - looked);
        frames++;
    }
    benchmark::DoNotOptimize(sink);
    keepBusy = false;
    cache.waitForAll();

    const double perCall = 1e9 / double(frames * FrameDraws);
    state.counters["submit_ns"] = submitTime * perCall;
    state.counters["hit_ns"] = hitTime * perCall;
    state.counters["bare_ns"] = bareTime * perCall;
    state.counters["bare_locked_ns"] = lockedTime * perCall;
    state.counters["submit_ratio"] = bareTime > 0.0 ? submitTime / bareTime : 0.0;
    state.counters["hit_ratio"] = bareTime > 0.0 ? hitTime / bareTime : 0.0;
    state.counters["allocations_per_frame"] = double(allocations) / double(frames);
}
BENCHMARK(BM_SeenSubmitAndHitBesideBareLookup)->ArgName("busy_compilations")->Arg(0)->Arg(4)->Unit(benchmark::kMicrosecond);

} // namespace
