/*
 * Redirects a handful of the game's drawing and set-up routines to higher-detail handlers, listed
 * as rows of guest address and handler. Some rows point straight at a patch; the shadow rows point
 * at wrappers that run the drawing first and then project the shadow of the record passed in a0.
 * Optional patches that are null get no row, so the table's length depends on the build.
 */
#include "kesvara/detail_hooks.hpp"

#include <array>

#include "kesvara/guest_dispatch.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/pal_patches.hpp"
#include "kesvara/tracking_reports.hpp"

namespace kesvara {
namespace {

constexpr std::uint32_t high_initializer_routine = 0x80008C30u;
constexpr std::uint32_t framebuffer_allocator_routine = 0x8001D480u;
constexpr std::uint32_t model_detail_routine = 0x800300D0u;
constexpr std::uint32_t sprite_routine = 0x807AA008u;
constexpr std::uint32_t shadow_routine = 0x80037498u;
constexpr std::uint32_t ball_routine = 0x802A472Cu;

// After the game drew the record: its projected shadow and the vertices the
// shadow now uses.
void project_shadow(std::span<std::uint8_t> ram, std::uint64_t record) {
    const TrackingReports& reports = tracking_reports();
    reports.project_pal_shadow(ram, record);
    reports.observe_pal_shadow_vertices(ram, record);
}

}  // namespace

void draw_ball_with_projected_shadow(std::uint8_t* rdram, guest_context* ctx) {
    // Taken before the call, because the game's routine is free to overwrite r4 and the projection
    // afterwards still needs the record.
    const auto ball = static_cast<std::uint64_t>(ctx->r4);
    const std::span<std::uint8_t> ram{rdram, guest_ram_bytes};
    // Has to precede the draw, so that the game works from its own shadow list.
    tracking_reports().restore_pal_ball_shadow(ram, ball);
    run_original_guest(ball_routine, rdram, ctx);
    project_shadow(ram, ball);
}

void draw_max_detail_shadows(std::uint8_t* rdram, guest_context* ctx) {
    const auto record = static_cast<std::uint64_t>(ctx->r4);
    // The row carries this hook only when the build has the patch.
    guest_function* const patch = pal_max_detail_shadows_patch();
    if (patch != nullptr) {
        patch(rdram, ctx);
    } else {
        run_original_guest(shadow_routine, rdram, ctx);
    }
    project_shadow({rdram, guest_ram_bytes}, record);
}

std::span<const HookHandler> detail_hook_handlers() {
    static const auto rows = [] {
        struct Rows {
            std::array<HookHandler, 6> handlers;
            std::size_t count = 0;
        } out;
        // Fills the array from the front, and a null handler uses up no slot: with all three
        // optional patches null, count ends at 3 and the ball's row sits at index 2.
        const auto add = [&out](std::uint32_t address, guest_function* handler) {
            if (handler != nullptr) out.handlers[out.count++] = {address, handler};
        };
        add(high_initializer_routine, kesvara_pal_fixed_high_initializer);
        add(framebuffer_allocator_routine, kesvara_pal_framebuffer_allocator);
        // Patches that come with the profile's sources; without one the row
        // stays empty and the game's routine answers.
        add(model_detail_routine, pal_max_detail_models_patch());
        // Tests the patch but registers the wrapper, which is never null and so would always pass
        // the check in add.
        if (pal_max_detail_shadows_patch() != nullptr) add(shadow_routine, draw_max_detail_shadows);
        add(ball_routine, draw_ball_with_projected_shadow);
        add(sprite_routine, pal_high_sprite_edges_patch());
        return out;
    }();
    // Ends at count, so unfilled slots stay out of the span; the rows are static, which keeps the
    // span valid after return.
    return {rows.handlers.data(), rows.count};
}

}  // namespace kesvara
