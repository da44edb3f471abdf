/*
 * Hooks the game's per-frame routine so that the port's overlays are drawn after the game's own
 * frame. The handler table ties the routine's address to the hook, which hands a table of function
 * pointers to the overlay pass. The pass runs the original routine through that table, then draws
 * the overlays in its own fixed order.
 */
#include "kesvara/overlay_pass.hpp"

#include <array>

#include "kesvara/football_controller_editor.hpp"
#include "kesvara/guest_dispatch.hpp"
#include "kesvara/menu_sprite_runtime.hpp"
#include "kesvara/options_overlay.hpp"
#include "kesvara/pal_menu_audio.hpp"
#include "kesvara/pal_options_entry.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "kesvara/section_registry.hpp"
#include "kesvara/startup_loading.hpp"
#include "kesvara/title_prompt.hpp"
#include "kesvara/tracking_reports.hpp"
#include "overlay_pass_internal.hpp"

namespace kesvara {
namespace {

constexpr std::uint32_t per_frame_routine = 0x80000BB8u;
constexpr std::uint32_t sound_routine = 0x8004C59Cu;

void begin_menu_frame(std::span<const std::uint8_t> rdram) { tracking_reports().begin_menu_sprite_frame(rdram); }

// Runs the original directly, because the handler registered for this address is the hook that
// leads here.
void run_game(std::uint8_t* rdram, guest_context* ctx) { run_original_guest(per_frame_routine, rdram, ctx); }

bool options_showing(std::span<const std::uint8_t> rdram) { return pal_options_entry(rdram).has_value(); }

bool controller_showing(std::uint8_t* rdram, bool include_lead_in) {
    // A missing part counts as not showing, so with the options closed too the pass ends the
    // editor.
    bool (*showing)(std::uint8_t*, bool) = controller_screen_parts().showing;
    return showing != nullptr && showing(rdram, include_lead_in);
}

void draw_controller(std::uint8_t* rdram, guest_context* ctx) {
    void (*draw)(std::uint8_t*, guest_context*) = controller_screen_parts().draw;
    if (draw != nullptr) draw(rdram, ctx);
}

void end_editor() { (void)football_controller_editor().end(); }

guest_function* game_sound_routine() {
    const SectionRegistry<guest_function>& registry = section_registry();
    guest_function* routine = registry.find(sound_routine);
    // The routine found must be the one registered under "resident". Otherwise null makes the pass
    // return before it looks at the sound queue, so pending sounds stay queued.
    if (routine == nullptr || routine != registry.registered_function("resident", sound_routine)) return nullptr;
    return routine;
}

bool wide() { return platform::render_settings().aspect_ratio == 1; }

// Filled by position, in the order of the fields of `Steps`. Several neighbours share a signature,
// such as the title, loading and exit prompt steps, so swapping them would still compile but
// change the drawing order.
constexpr overlay_pass::Steps steps{
    begin_menu_frame,
    run_game,
    adapt_physical_title_model,
    draw_startup_loading,
    draw_main_select_exit,
    options_showing,
    controller_showing,
    draw_controller,
    end_editor,
    game_sound_routine,
    play_pal_menu_sound,
    platform::controls_help,
    platform::controller_family,
    wide,
    draw_pal_options_skin,
    native_options_skin_functions,
};

constexpr std::array<HookHandler, 1> handlers{{{per_frame_routine, draw_original_controller_menu}}};

}  // namespace

void draw_original_controller_menu(std::uint8_t* rdram, guest_context* ctx) {
    overlay_pass::run<MenuSpriteSemanticScope>(steps, game_controls_menu(), game_settings_menu(), rdram, ctx);
}

// The span stays valid for the whole run, since the array it views has static storage.
std::span<const HookHandler> overlay_pass_handlers() { return handlers; }

}  // namespace kesvara
