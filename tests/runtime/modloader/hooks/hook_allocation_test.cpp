// After a thread's first hook, running hooks and triggering events allocate
// nothing. Every operator new of this binary is counted while counting is on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "mod_hook_tables.hpp"

namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
void note_allocation() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

void* operator new(std::size_t size) {
    note_allocation();
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) {
    note_allocation();
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    note_allocation();
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    note_allocation();
    return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace runtime::mods;

namespace {

int calls = 0;

void plain(std::uint8_t*, guest_context* ctx) {
    ++calls;
    ctx->r2 = 1;
}

// Reads the return value and reaches a nested hook, two levels deep.
void nesting(std::uint8_t* rdram, guest_context* ctx) {
    guest_context out{};
    modhook_get_return_u64(rdram, &out);
    run_hook(rdram, ctx, 1);
    runtime_trigger_event(rdram, ctx, 0);
}

TEST(HookAllocation, NoAllocationAfterTheFirstHook) {
    setup_hooks(2);
    set_hook_type(0, true);
    register_hook(0, 0, nesting);
    register_hook(0, 1, plain);
    for (int i = 0; i < 4; ++i) register_hook(1, i, plain);
    setup_events(1);
    for (int i = 0; i < 4; ++i) register_event_callback(0, i, plain);

    guest_context ctx{};
    run_hook(nullptr, &ctx, 0);  // the thread's first hook
    const int first_calls = calls;

    counting = true;
    for (int i = 0; i < 1000; ++i) {
        run_hook(nullptr, &ctx, 0);
        run_hook(nullptr, &ctx, 1);
        runtime_trigger_event(nullptr, &ctx, 0);
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(calls - first_calls, 1000 * (9 + 4 + 4));
    reset_hooks();
    reset_events();
}

}  // namespace
