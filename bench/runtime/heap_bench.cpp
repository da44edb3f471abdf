// Allocate-and-free pairs on the guest heap, empty and 90% full: the cost
// must not depend on how full the heap is.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "guest/guest_memory.hpp"
#include "runtime/heap.hpp"

namespace {

constexpr std::uint32_t heap_start = 0x81000000u;
constexpr std::uint64_t arena_size = 0xA0000000u - heap_start;

// Sizes a mod might ask for: strings, small records, buffers.
constexpr std::uint32_t pair_sizes[] = {16, 24, 40, 64, 100, 256, 1000, 4096};

struct GuestHeap {
    GuestHeap() {
        rdram = runtime::reserve_guest_memory();
        if (rdram == nullptr) std::abort();
        runtime::init_heap(rdram, heap_start);
    }
    ~GuestHeap() { runtime::release_guest_memory(rdram); }

    // Fills the heap with a mix of sizes to a little above the fraction, then
    // frees random blocks down to it, leaving holes of many size classes so
    // the free lists are populated. Returns the bytes in use.
    std::uint64_t fill(double fraction) {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> kind(0, 99);
        struct Block {
            void* p;
            std::uint64_t bytes;
        };
        std::vector<Block> blocks;
        const auto target = static_cast<std::uint64_t>(static_cast<double>(arena_size) * fraction);
        std::uint64_t used = 0;
        while (used < target + arena_size / 20) {
            const int k = kind(rng);
            const std::uint32_t size = k < 70 ? 8 + rng() % 256 : k < 95 ? 256 + rng() % 8192 : 8192 + rng() % 262144;
            void* p = runtime::alloc(rdram, size);
            if (p == nullptr) break;
            blocks.push_back({p, size + runtime::heap_block_overhead});
            used += blocks.back().bytes;
        }
        std::shuffle(blocks.begin(), blocks.end(), rng);
        while (used > target && !blocks.empty()) {
            runtime::free(rdram, blocks.back().p);
            used -= blocks.back().bytes;
            blocks.pop_back();
        }
        return used;
    }

    std::uint8_t* rdram = nullptr;
};

void run_pairs(benchmark::State& state, GuestHeap& heap) {
    std::size_t i = 0;
    for (auto _ : state) {
        void* p = runtime::alloc(heap.rdram, pair_sizes[i++ & 7]);
        benchmark::DoNotOptimize(p);
        runtime::free(heap.rdram, p);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_HeapAllocFreeEmpty(benchmark::State& state) {
    GuestHeap heap;
    run_pairs(state, heap);
}
BENCHMARK(BM_HeapAllocFreeEmpty);

void BM_HeapAllocFreeNinetyPercentFull(benchmark::State& state) {
    GuestHeap heap;
    const std::uint64_t used = heap.fill(0.9);
    run_pairs(state, heap);
    state.counters["full"] = static_cast<double>(used) / static_cast<double>(arena_size);
}
BENCHMARK(BM_HeapAllocFreeNinetyPercentFull);

}  // namespace
