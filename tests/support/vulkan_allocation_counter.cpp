/*
 * Replaces the global operator new and delete with versions over malloc and free. While counting
 * is set, each allocation walks its call stack, and allocations grows only if no frame lies in a
 * Vulkan library.
 */
#include "support/vulkan_allocation_counter.hpp"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace test_support::vulkan_allocation_counter {

std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};

}  // namespace test_support::vulkan_allocation_counter

namespace {

// Per thread, so that an allocation made during the stack walk is served without starting another
// walk.
thread_local bool inside = false;

bool madeForVulkan() {
    void* frames[48];
    const int count = backtrace(frames, 48);
    // Frame 0 is this function. One match among the 48 innermost frames is enough, even with the
    // program's own code nearer the allocation.
    for (int i = 1; i < count; i++) {
        Dl_info info = {};
        if (dladdr(frames[i], &info) != 0 && info.dli_fname != nullptr &&
            (std::strstr(info.dli_fname, "libVkLayer") != nullptr || std::strstr(info.dli_fname, "libvulkan") != nullptr)) {
            return true;
        }
    }
    return false;
}

void* allocate(std::size_t size) noexcept {
    using namespace test_support::vulkan_allocation_counter;
    if (counting.load(std::memory_order_relaxed) && !inside) {
        inside = true;
        if (!madeForVulkan()) {
            allocations.fetch_add(1, std::memory_order_relaxed);
        }
        inside = false;
    }
    // malloc(0) may return null, which allocateOrThrow would take for exhausted memory.
    return std::malloc(size != 0 ? size : 1);
}

void* allocateOrThrow(std::size_t size) {
    void* p = allocate(size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
// Each delete form uses free because each new form above gets its memory from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
