// run_hook and runtime_trigger_event with 0, 1 and 4 callbacks, beside
// hand-written code that makes the same context copies and indirect calls.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "mod_hook_tables.hpp"

using namespace runtime::mods;

namespace {

// Runs one small callback through the runtime's hook and event dispatch and through hand-written
// counterparts. The tables on both sides are global, so each benchmark first calls set_up, which
// empties and refills them with the requested number of callbacks. The hand-written dispatchers
// restore the context after each callback, so its change to r2 does not outlast the dispatch.
// Keeping the callback out of line leaves a real indirect call to measure.
__attribute__((noinline)) void callback(std::uint8_t*, guest_context* ctx) {
    ctx->r2 += 1;
    benchmark::ClobberMemory();
}

// The same work written out: a saved-context stack with storage kept between
// calls, a bounds check, and the callbacks called through a pointer table.
struct HandHook {
    std::vector<guest_function*> callbacks;
};
std::vector<HandHook> hand_hooks;
// One stack per thread. With 8 contexts reserved and one base entry, up to 7 nested hooks fit
// before a push has to allocate.
thread_local std::vector<guest_context> hand_stack = [] {
    std::vector<guest_context> stack;
    stack.reserve(8);
    stack.push_back(guest_context{});
    return stack;
}();

__attribute__((noinline)) void hand_run_hook(std::uint8_t* rdram, guest_context* ctx, std::size_t slot) {
    if (slot >= hand_hooks.size()) __builtin_trap();
    // Saved even when the slot has no callbacks, so an empty hook still costs a copy.
    hand_stack.push_back(*ctx);
    for (guest_function* f : hand_hooks[slot].callbacks) {
        // The saved context is read again through back() after each callback, because a nested
        // hook could grow the stack and move its storage.
        f(rdram, ctx);
        *ctx = hand_stack.back();
    }
    hand_stack.pop_back();
}

std::vector<std::vector<guest_function*>> hand_events;

__attribute__((noinline)) void hand_trigger_event(std::uint8_t* rdram, guest_context* ctx, std::uint32_t index) {
    if (index >= hand_events.size()) __builtin_trap();
    const std::vector<guest_function*>& callbacks = hand_events[index];
    // Unlike the hook, an event without callbacks leaves before any context is copied.
    if (callbacks.empty()) return;
    const guest_context saved = *ctx;
    for (guest_function* f : callbacks) {
        f(rdram, ctx);
        *ctx = saved;
    }
}

// The tables are reset, then sized for one slot, then filled, so index 0 is the only valid one on
// the hand-written side.
void set_up(int callbacks) {
    reset_hooks();
    reset_events();
    setup_hooks(1);
    setup_events(1);
    hand_hooks.assign(1, {});
    hand_events.assign(1, {});
    for (int i = 0; i < callbacks; ++i) {
        register_hook(0, static_cast<std::size_t>(i), callback);
        register_event_callback(0, static_cast<std::size_t>(i), callback);
        hand_hooks[0].callbacks.push_back(callback);
        hand_events[0].push_back(callback);
    }
}

void BM_run_hook(benchmark::State& state) {
    set_up(static_cast<int>(state.range(0)));
    guest_context ctx{};
    for (auto _ : state) {
        // Null guest memory works because the callback ignores that argument.
        run_hook(nullptr, &ctx, 0);
        benchmark::DoNotOptimize(ctx.r2);
    }
}
BENCHMARK(BM_run_hook)->Arg(0)->Arg(1)->Arg(4);

void BM_hand_written_hook(benchmark::State& state) {
    set_up(static_cast<int>(state.range(0)));
    guest_context ctx{};
    for (auto _ : state) {
        hand_run_hook(nullptr, &ctx, 0);
        benchmark::DoNotOptimize(ctx.r2);
    }
}
BENCHMARK(BM_hand_written_hook)->Arg(0)->Arg(1)->Arg(4);

void BM_runtime_trigger_event(benchmark::State& state) {
    set_up(static_cast<int>(state.range(0)));
    guest_context ctx{};
    for (auto _ : state) {
        runtime_trigger_event(nullptr, &ctx, 0);
        benchmark::DoNotOptimize(ctx.r2);
    }
}
BENCHMARK(BM_runtime_trigger_event)->Arg(0)->Arg(1)->Arg(4);

void BM_hand_written_event(benchmark::State& state) {
    set_up(static_cast<int>(state.range(0)));
    guest_context ctx{};
    for (auto _ : state) {
        hand_trigger_event(nullptr, &ctx, 0);
        benchmark::DoNotOptimize(ctx.r2);
    }
}
BENCHMARK(BM_hand_written_event)->Arg(0)->Arg(1)->Arg(4);

}  // namespace
