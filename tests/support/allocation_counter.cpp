/*
 * Replaces the global operator new and delete with malloc and free, noting each request before its
 * memory is taken, so a request that then fails is counted too. The throwing and nothrow forms
 * share one path and differ only in what they do with a null result.
 */
#include "support/allocation_counter.hpp"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace test_support::allocation_counter {

std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};
std::atomic<bool> leave_out_vulkan{false};

}  // namespace test_support::allocation_counter

namespace {

// Whether a caller up the stack lies in the Vulkan loader, a driver of its or
// a layer.
bool made_for_vulkan() {
    void* frames[48];
    const int count = backtrace(frames, 48);
    // Starts at 1 because entry 0 is this function's own frame. Only the 48 innermost frames are
    // looked at.
    for (int i = 1; i < count; i++) {
        Dl_info info = {};
        if (dladdr(frames[i], &info) != 0 && info.dli_fname != nullptr &&
            (std::strstr(info.dli_fname, "libVkLayer") != nullptr ||
             std::strstr(info.dli_fname, "libvulkan") != nullptr)) {
            return true;
        }
    }
    return false;
}

// The stack walk may allocate itself: those allocations are not counted.
thread_local bool inside = false;

void note_allocation() noexcept {
    using namespace test_support::allocation_counter;
    if (!counting.load(std::memory_order_relaxed) || inside) return;
    if (leave_out_vulkan.load(std::memory_order_relaxed)) {
        // Without the flag, a walk that allocates would come back here and walk again without end.
        // It is per thread, so what other threads allocate meanwhile still counts.
        inside = true;
        const bool vulkan = made_for_vulkan();
        inside = false;
        if (vulkan) return;
    }
    allocations.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t size) noexcept {
    note_allocation();
    // malloc(0) may return null, which allocate_or_throw would take for exhausted memory, so an
    // empty request asks for one byte.
    return std::malloc(size != 0 ? size : 1);
}

void* allocate_or_throw(std::size_t size) {
    void* p = allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
