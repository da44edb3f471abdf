// Dear ImGui's allocations counted beside operator new's: while the
// allocation counter counts, each allocation through these functions adds
// one to `imguiAllocations`. A `CountedImGuiAllocator` member placed before
// the context sets them before the context is made.
#pragma once

#include <imgui.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "support/allocation_counter.hpp"

namespace imgui_bench {

inline std::atomic<std::uint64_t> imguiAllocations{0};

inline void* countedAlloc(std::size_t size, void*) {
    if (test_support::allocation_counter::counting.load(std::memory_order_relaxed)) {
        imguiAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    return std::malloc(size);
}

inline void countedFree(void* pointer, void*) { std::free(pointer); }

struct CountedImGuiAllocator {
    CountedImGuiAllocator() { ImGui::SetAllocatorFunctions(countedAlloc, countedFree); }
};

}  // namespace imgui_bench
