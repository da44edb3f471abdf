/*
 * Fits the game's visibility tests and camera corner rays to the widescreen setting by adjusting
 * guest memory around the original routines. The three hooks share one helper, which builds the
 * layout from the projection scale found in guest memory at that moment. A refused adjustment is
 * reported once per hook on standard error, and the game goes on.
 */
#include "kesvara/widescreen_hooks.hpp"

#include <bit>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "guest/guest_memory.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/widescreen_culling.hpp"

namespace kesvara {
namespace {

constexpr std::uint32_t far_visibility_routine = 0x80022D90u;
constexpr std::uint32_t visibility_routine = 0x80023488u;
constexpr std::uint32_t world_corners_routine = 0x80024A10u;

std::span<std::uint8_t> guest_ram(std::uint8_t* rdram) { return {rdram, guest_ram_bytes}; }

// Runs one adjustment with the current setting and factor; prints the hook's
// line the first time it refuses.
template <bool (*Adjust)(std::span<std::uint8_t>, bool, const WidescreenGuestLayout&)>
void adjust(std::uint8_t* rdram, std::once_flag& warned, const char* line) {
    const bool widescreen = platform::render_settings().aspect_ratio == 1;
    const std::span<std::uint8_t> ram = guest_ram(rdram);
    // The adjustment is called with the setting off as well, so it also decides what happens in
    // the normal aspect.
    if (Adjust(ram, widescreen, pal_widescreen_layout(pal_widescreen_projection_scale(ram)))) return;
    std::call_once(warned, [line] {
        std::fputs(line, stderr);
        std::fflush(stderr);
    });
}

std::once_flag far_warned;
std::once_flag camera_warned;
std::once_flag corners_warned;

}  // namespace

void test_wide_far_visibility(std::uint8_t* rdram, guest_context* ctx) {
    // Here the adjustment comes first, so the original tests against the adjusted extents. The
    // other two hooks adjust what the original has just computed.
    adjust<ensure_widescreen_far_extents>(
        rdram, far_warned, "[Render] Original far-plane extents are outside the reviewed widescreen layout.\n");
    run_original_guest(far_visibility_routine, rdram, ctx);
}

void update_wide_visibility(std::uint8_t* rdram, guest_context* ctx) {
    run_original_guest(visibility_routine, rdram, ctx);
    adjust<apply_widescreen_culling>(
        rdram, camera_warned, "[Render] Original camera bounds are outside the reviewed widescreen layout.\n");
}

void update_wide_world_corners(std::uint8_t* rdram, guest_context* ctx) {
    run_original_guest(world_corners_routine, rdram, ctx);
    adjust<apply_widescreen_world_corners>(
        rdram, corners_warned, "[Render] Original camera corner rays are outside the reviewed widescreen layout.\n");
}

}  // namespace kesvara

extern "C" float kesvara_marker_aspect(float aspect) {
    if (kesvara::platform::render_settings().aspect_ratio != 1) return aspect;
    const float four_thirds = std::bit_cast<float>(0x3FAAAAABu);
    // The constants are the floats nearest to 4/3 and 16/9. An aspect of 1.33334 is within 0.00001
    // of 4/3 and becomes 1.7777778; 1.3334 is not and comes back unchanged, as do infinities and
    // NaN.
    if (std::isfinite(aspect) && std::fabs(aspect - four_thirds) < 1e-5f) return std::bit_cast<float>(0x3FE38E39u);
    return aspect;
}
