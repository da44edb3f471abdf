// The guest-signature shims of the patches' imports: each unpacks the guest
// argument registers (and the stack words past the fourth argument), calls the
// native helper and sets v0.
#include "pal_patch_imports.h"

#include <cstdint>

#include "guest/guest_memory.hpp"
#include "kesvara/pal_patch_helpers.hpp"
#include "kesvara/widescreen_sky.hpp"

extern "C" void kesvara_pal_sky_emit_guest(std::uint8_t* rdram, guest_context* ctx) {
    const auto head = static_cast<std::uint32_t>(ctx->r4);
    const auto x = static_cast<std::int32_t>(ctx->r5);
    const auto y = static_cast<std::int32_t>(ctx->r6);
    const auto flags = static_cast<std::uint32_t>(ctx->r7);
    // The fifth argument: the word at sp + 16.
    const std::uint32_t high = runtime::read_u32(rdram, static_cast<std::uint32_t>(ctx->r29) + 16);
    runtime::set_result(ctx, kesvara_pal_sky_emit(rdram, head, x, y, flags, high != 0));
}

extern "C" void kesvara_pal_sky_aspect_guest(std::uint8_t* rdram, guest_context* ctx) {
    kesvara_pal_sky_aspect(rdram, static_cast<std::uint32_t>(ctx->r4) != 0);
}

extern "C" void kesvara_pal_paced_state_guest(std::uint8_t* rdram, guest_context* ctx) {
    runtime::set_result(ctx, kesvara_pal_paced_state(rdram) ? 1u : 0u);
}

extern "C" void kesvara_pal_high_sprite_strips_guest(std::uint8_t* rdram, guest_context* ctx) {
    const bool rewritten =
        kesvara_pal_high_sprite_strips(rdram, static_cast<std::uint32_t>(ctx->r4), static_cast<std::uint32_t>(ctx->r5),
                                       static_cast<std::uint32_t>(ctx->r6));
    runtime::set_result(ctx, rewritten ? 1u : 0u);
}
