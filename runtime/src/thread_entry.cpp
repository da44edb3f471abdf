/*
 * Runs one guest thread on the calling host thread with a fresh register context, ending when the
 * translated function returns.
 */
#include "runtime/game_registry.hpp"
#include "guest/guest_memory.hpp"

extern "C" {

void run_thread_function(uint8_t* rdram, uint64_t addr, uint64_t sp, uint64_t arg) {
    const runtime::GameEntry* game = runtime::current_game();
    guest_context ctx;
    runtime::reset_context(&ctx);
    ctx.r29 = sp;
    ctx.r4 = arg;
    // Comes after sp and the argument are set, so the callback sees them.
    if (game != nullptr && game->thread_create_callback != nullptr) game->thread_create_callback(rdram, &ctx);
    guest_function* func = get_function(static_cast<uint32_t>(addr));
    func(rdram, &ctx);
}

}  // extern "C"
