// The hooks around the game's 2D drawing: the sky, the score flags, the two
// radar markers and the screen fill.
#include <cstdint>
#include <span>

#include "guest/guest_memory.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/pal_gfx.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/tracking_reports.hpp"
#include "kesvara/widescreen_hooks.hpp"
#include "kesvara/pal_patches.hpp"
#include "kesvara/widescreen_background.hpp"
#include "kesvara/widescreen_hud.hpp"
#include "kesvara/widescreen_sky.hpp"

namespace kesvara {
namespace {

constexpr std::uint32_t score_flags_routine = 0x8023A510u;
constexpr std::uint32_t training_marker_routine = 0x802A4DC0u;
constexpr std::uint32_t projected_marker_routine = 0x802A4F78u;
constexpr std::uint32_t screen_fill_routine = 0x800019FCu;
constexpr std::uint32_t sky_routine = 0x80035CC0u;
constexpr std::uint32_t intro_routine = 0x801ADD44u;
constexpr std::uint32_t intro_pointer = 0x801B77C0u;
constexpr std::uint32_t radar_pointer = 0x802B4400u;
// The low byte is zero, so the hook can OR in an argument of 0 or 1 and get a separate tag for
// each without disturbing the rest.
constexpr std::uint64_t score_flags_tag = 0x53434F5245464C00u;

std::span<std::uint8_t> guest_ram(std::uint8_t* rdram) { return {rdram, guest_ram_bytes}; }

// Read anew at each draw, so a changed setting takes effect at the next one.
bool widescreen_setting() { return platform::render_settings().aspect_ratio == 1; }

void align_marker(std::uint32_t routine, std::uint8_t* rdram, guest_context* ctx) {
    const std::span<std::uint8_t> ram = guest_ram(rdram);
    // The marker pointer is read before the original runs, because the routine may move it on. The
    // alignment needs the value the draw started from.
    const std::uint32_t marker = span_word(ram, radar_pointer);
    run_original_guest(routine, rdram, ctx);
    align_pal_radar_marker(ram, widescreen_setting(), marker);
}

}  // namespace

void draw_widescreen_score_flags(std::uint8_t* rdram, guest_context* ctx) {
    const std::span<std::uint8_t> ram = guest_ram(rdram);
    const std::uint32_t begin = span_word(ram, pal_gfx_pointer);
    const std::uint64_t a1 = ctx->r5;
    // Guest registers hold addresses sign-extended to 64 bits, as 0x80000400 becomes
    // 0xFFFFFFFF80000400. The constant is widened the same way, or the comparison would fail for
    // an address with its top bit set.
    const bool widescreen = ctx->r4 == static_cast<gpr>(static_cast<std::int32_t>(pal_gfx_pointer)) && a1 <= 1 &&
                            widescreen_setting();
    {
        // The inner block ends the scope before the graphics pointer is read again below, so the
        // reported range also covers anything the scope does as it closes.
        const PalHudScope scope(ram, widescreen, PalHudDraw::score_flags, 0);
        run_original_guest(score_flags_routine, rdram, ctx);
    }
    tracking_reports().observe_menu_canvas(ram, score_flags_tag | a1, begin, span_word(ram, pal_gfx_pointer));
}

void align_training_radar_marker(std::uint8_t* rdram, guest_context* ctx) {
    align_marker(training_marker_routine, rdram, ctx);
}

void align_projected_radar_marker(std::uint8_t* rdram, guest_context* ctx) {
    align_marker(projected_marker_routine, rdram, ctx);
}

void draw_widescreen_sky(std::uint8_t* rdram, guest_context* ctx) {
    const PalSkyWriteScope scope(guest_ram(rdram), widescreen_setting());
    guest_function* const patch = pal_wide_sky_patch();
    // The replacement routine needs both an active scope and an available patch. Otherwise the
    // original draws the sky, still within the scope.
    if (scope.active() && patch != nullptr) {
        patch(rdram, ctx);
    } else {
        run_original_guest(sky_routine, rdram, ctx);
    }
}

void draw_widescreen_intro_canvas(std::uint8_t* rdram, guest_context* ctx) {
    const std::span<std::uint8_t> ram = guest_ram(rdram);
    // All four arguments and the start pointer are saved first, since the original may change them
    // and both later calls need them.
    const std::uint64_t a0 = ctx->r4, a1 = ctx->r5, a2 = ctx->r6, a3 = ctx->r7;
    const std::uint32_t start = span_word(ram, intro_pointer);
    run_original_guest(intro_routine, rdram, ctx);
    // Comes before the second pointer reading, so the observed canvas includes what the extension
    // adds.
    extend_pal_intro_canvas(ram, widescreen_setting(), a0, a1, a2, a3, start);
    tracking_reports().observe_menu_canvas(ram, a0, start, span_word(ram, intro_pointer));
}

void draw_widescreen_screen_fill(std::uint8_t* rdram, guest_context* ctx) {
    // The scope needs a name: an unnamed temporary would end before the original fills the screen.
    const PalScreenFillScope scope(guest_ram(rdram), widescreen_setting());
    run_original_guest(screen_fill_routine, rdram, ctx);
}

}  // namespace kesvara
