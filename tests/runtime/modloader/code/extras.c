/* A native library a manifest lists; its function takes and returns guest
 * registers like a translated function. Built as several variants. */
#include "guest/guest.h"

#ifdef EXTRAS_API_VERSION
unsigned int runtime_api_version = EXTRAS_API_VERSION;
#endif

void extras_add_ten(uint8_t* rdram, guest_context* ctx) {
    (void)rdram;
    ctx->r2 = (gpr)(int64_t)(int32_t)((uint32_t)ctx->r4 + 10u);
}

void extras_times_two(uint8_t* rdram, guest_context* ctx) {
    (void)rdram;
    ctx->r2 = (gpr)(int64_t)(int32_t)((uint32_t)ctx->r4 * 2u);
}
