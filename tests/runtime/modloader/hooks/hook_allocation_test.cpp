// After a thread's first hook, running hooks and triggering events allocate
// nothing. Every operator new of this binary is counted while counting is on.
#include <gtest/gtest.h>

#include <atomic>

#include "mod_hook_tables.hpp"
#include "support/allocation_counter.hpp"

using test_support::allocation_counter::allocations;
using test_support::allocation_counter::counting;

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
    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_EQ(calls - first_calls, 1000 * (9 + 4 + 4));
    reset_hooks();
    reset_events();
}

}  // namespace
