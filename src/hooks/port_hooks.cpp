/*
 * Connects guest routine addresses to native handlers. The table here covers widescreen drawing,
 * visibility and radar markers, and install_port_hooks passes it and the tables of the other hook
 * modules to one common installer. The controller screens, the title prompt planner and, when it
 * is compiled in, the radar callback go through install functions of their own.
 */
#include "kesvara/port_hooks.hpp"

#include <array>

#include "kesvara/controller_screen_hooks.hpp"
#include "kesvara/football_controller_screen.hpp"
#include "kesvara/detail_hooks.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/match_clock.hpp"
#include "kesvara/overlay_pass.hpp"
#include "kesvara/pal_football_input.hpp"
#include "kesvara/tracking_hooks.hpp"
#include "kesvara/screen_hooks.hpp"
#include "kesvara/title_prompt.hpp"
#include "kesvara/widescreen_hooks.hpp"

#ifdef KESVARA_PAL_RADAR_BODY
#include "kesvara/pal_radar_callback.hpp"

// The radar routine of the translated game with its mark-drawing calls
// wrapped, and its calls through a register in address order.
extern "C" {
void kesvara_pal_radar_body(std::uint8_t* rdram, guest_context* ctx);
// The array is declared without a size, so the compiler cannot check reads from it.
// install_port_hooks reads entries 0 to 3, so the definition must supply at least four.
extern const std::uint32_t kesvara_pal_radar_body_register_sites[];
}
#endif

namespace kesvara {
namespace {

// The count is written out: an extra row without raising it does not compile, while a count raised
// too far leaves a last row of address 0 with a null handler.
constexpr std::array<HookHandler, 9> handlers{{
    {0x800019FCu, draw_widescreen_screen_fill},
    {0x80022D90u, test_wide_far_visibility},
    {0x80023488u, update_wide_visibility},
    {0x80024A10u, update_wide_world_corners},
    {0x80035CC0u, draw_widescreen_sky},
    {0x801ADD44u, draw_widescreen_intro_canvas},
    {0x8023A510u, draw_widescreen_score_flags},
    {0x802A4DC0u, align_training_radar_marker},
    {0x802A4F78u, align_projected_radar_marker},
}};

}  // namespace

std::span<const HookHandler> port_hook_handlers() { return handlers; }

void install_port_hooks() {
    install_hook_handlers(port_hook_handlers());
    install_hook_handlers(timing_hook_handlers());
    install_hook_handlers(detail_hook_handlers());
    install_hook_handlers(tracking_hook_handlers());
    install_hook_handlers(storage_screen_handlers());
    install_hook_handlers(rumble_screen_handlers());
    install_hook_handlers(formation_save_handlers());
    install_hook_handlers(stage_hook_handlers());
    install_hook_handlers(title_hook_handlers());
    install_hook_handlers(overlay_pass_handlers());
    install_controller_screen_hooks();
    install_hook_handlers(football_stage_handlers());
    install_football_controller_screen();
    install_title_prompt_planner(pal_title_prompt_planner());
#ifdef KESVARA_PAL_RADAR_BODY
    const std::uint32_t* const sites = kesvara_pal_radar_body_register_sites;
    install_pal_radar_callback(&kesvara_pal_radar_body, {sites[0], sites[1], sites[2], sites[3]});
#endif
}

}  // namespace kesvara
