// Hooks nested on two host threads at once: each thread's return-value
// readers see the hooks that the same thread is running, and the tables are
// only read while the threads run.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <thread>
#include <vector>

#include "mod_hook_tables.hpp"

using namespace runtime::mods;

namespace {

// Slot 0: return slot of an outer function; its callback calls an inner
// function whose return slot is 1. Each thread uses its own return values.
thread_local std::vector<gpr> read_values;

void read_v0(std::uint8_t* rdram, guest_context*) {
    guest_context out{};
    modhook_get_return_s32(rdram, &out);
    read_values.push_back(out.r2);
}

void outer_callback(std::uint8_t* rdram, guest_context* ctx) {
    read_v0(rdram, ctx);
    const gpr outer = ctx->r2;
    ctx->r2 = outer + 1000;  // the inner function's result
    run_hook(rdram, ctx, 1);
    read_v0(rdram, ctx);
    ctx->r2 = 0;  // thrown away by the restore
}

TEST(HookThreads, NestedHooksOnTwoThreadsAtOnce) {
    setup_hooks(2);
    set_hook_type(0, true);
    set_hook_type(1, true);
    register_hook(0, 0, outer_callback);
    register_hook(1, 0, read_v0);

    constexpr int rounds = 2000;
    std::barrier start(2);
    bool ok[2] = {false, false};
    auto body = [&](int thread) {
        start.arrive_and_wait();
        bool good = true;
        for (int i = 0; i < rounds; ++i) {
            read_values.clear();
            guest_context ctx{};
            const gpr value = static_cast<gpr>(thread * 100000 + i);
            ctx.r2 = value;
            run_hook(nullptr, &ctx, 0);
            good = good && ctx.r2 == value &&
                   read_values == std::vector<gpr>{value, value + 1000, value};
        }
        ok[thread] = good;
    };
    std::thread first(body, 0);
    std::thread second(body, 1);
    first.join();
    second.join();
    EXPECT_TRUE(ok[0]);
    EXPECT_TRUE(ok[1]);
    reset_hooks();
}

}  // namespace
