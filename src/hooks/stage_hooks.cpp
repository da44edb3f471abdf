/*
 * Ties stage changes, replays, player placement and ball correction in the guest to the tracking
 * reports, so that a jump in position is reported as a discontinuity. The replay, placement and
 * ball handlers run the original routine and add their reports around it. The options handler may
 * open the native settings menu instead and then answers the game itself.
 */
#include "kesvara/stage_hooks.hpp"

#include <array>
#include <span>

#include "kesvara/game_settings_menu.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/pal_options_entry.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "kesvara/port_preferences.hpp"
#include "kesvara/screen_hooks.hpp"
#include "kesvara/tracking_reports.hpp"

namespace kesvara {
namespace {

constexpr std::uint32_t replay_start = 0x801E68F0u;
constexpr std::uint32_t replay_end = 0x801E78F4u;
constexpr std::uint32_t player_placement = 0x802388C8u;
constexpr std::uint32_t ball_correction = 0x802B718Cu;
// Unlike the addresses above, this one carries no 0x80000000 base. It is handed as it stands to
// the position observer and must not be mixed with the virtual addresses used for dispatch.
constexpr std::uint32_t ball_pointer = 0x2B57D0u;  // physical
constexpr std::uint32_t options_selection = 0x8029F2D8u;

std::span<const std::uint8_t> guest_ram(const std::uint8_t* rdram) { return {rdram, guest_ram_bytes}; }

// Reports a cut on both sides of the routine, so that neither the step into it nor the step out of
// it counts as continuous motion. An exception from the routine skips the second report.
void bracket_with_cuts(std::uint32_t routine, std::uint8_t* rdram, guest_context* ctx) {
    notify_interpolation_discontinuity();
    run_original_guest(routine, rdram, ctx);
    notify_interpolation_discontinuity();
}

// The draft of the settings as the platform holds them now.
GameSettingsDraft current_settings_draft() {
    GameSettingsDraft draft;
    const GraphicsSettings graphics = platform::render_settings();
    draft.graphics.aspect_ratio = graphics.aspect_ratio;
    draft.graphics.resolution = graphics.resolution;
    draft.graphics.refresh_rate = graphics.refresh_rate;
    draft.graphics.fullscreen = graphics.fullscreen;
    draft.graphics.filter_2d = graphics.filter_2d;
    const std::array<platform::PortPreferences, 4> ports = platform::port_preferences();
    // The port index is shared by both sides, so the draft's vibration and family lists need an
    // entry for each of the four ports.
    for (std::size_t port = 0; port < ports.size(); ++port) {
        draft.vibration[port] = ports[port].vibration;
        draft.family[port] = ports[port].manual_family;
    }
    return draft;
}

}  // namespace

void notify_interpolation_discontinuity() {
    const TrackingReports& reports = tracking_reports();
    reports.notify_transform_discontinuity();
    reports.notify_menu_sprite_discontinuity();
    reports.invalidate_pal_shadow_vertices();
}

void begin_recorded_replay(std::uint8_t* rdram, guest_context* ctx) { bracket_with_cuts(replay_start, rdram, ctx); }

void leave_recorded_replay(std::uint8_t* rdram, guest_context* ctx) { bracket_with_cuts(replay_end, rdram, ctx); }

// One report is enough here, made after the routine has put the players in their new places.
void place_original_players(std::uint8_t* rdram, guest_context* ctx) {
    run_original_guest(player_placement, rdram, ctx);
    notify_interpolation_discontinuity();
}

void correct_recorded_ball_position(std::uint8_t* rdram, guest_context* ctx) {
    const TrackingReports& reports = tracking_reports();
    // The observation taken before the call is the only link to the state the routine is about to
    // change, so it must be made first and handed unchanged to the second observer.
    const TransformPositionObservation observation =
        reports.observe_transform_position_before(guest_ram(rdram), ball_pointer);
    run_original_guest(ball_correction, rdram, ctx);
    reports.observe_transform_position_after(guest_ram(rdram), observation);
}

void select_original_pc_settings(std::uint8_t* rdram, guest_context* ctx) {
    const std::optional<PalOptionsEntry> entry = pal_options_entry(guest_ram(rdram));
    if (entry && entry->pc_settings) {
        // The menu refuses when it is already open; the selection is taken
        // either way, and the game gets whether the menu opened.
        const bool opened = game_settings_menu().open(platform::active_input_port(), current_settings_draft());
        // The handler stands in for the guest routine, so it must leave a return value in r2,
        // where the game looks for it: 1 when the menu opened, 0 when it refused.
        ctx->r2 = opened ? 1 : 0;
        return;
    }
    run_original_guest(options_selection, rdram, ctx);
}

// The table is static because the returned span only points at its rows and would dangle with a
// local array.
std::span<const HookHandler> stage_hook_handlers() {
    static constexpr std::array<HookHandler, 10> handlers{{
        {0x800036ACu, transition_stage<0x800036ACu>},
        {0x80003710u, transition_stage<0x80003710u>},
        {0x800037BCu, transition_stage<0x800037BCu>},
        {0x80003868u, transition_stage<0x80003868u>},
        {0x80003914u, transition_stage<0x80003914u>},
        {replay_start, begin_recorded_replay},
        {replay_end, leave_recorded_replay},
        {player_placement, place_original_players},
        {ball_correction, correct_recorded_ball_position},
        {options_selection, select_original_pc_settings},
    }};
    return handlers;
}

}  // namespace kesvara
