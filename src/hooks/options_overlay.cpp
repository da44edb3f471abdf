/*
 * Draws the exit prompt over the main select screen and supplies the sprite and text routines used
 * for drawing menus. Each frame, whether that draw succeeded decides if the shared exit menu is
 * available. The menu's mutex is held only to copy its state out and later to publish the outcome,
 * not while drawing.
 */
#include "kesvara/options_overlay.hpp"

#include <array>
#include <mutex>
#include <span>

#include "kesvara/guest_span.hpp"
#include "kesvara/menu_sprite_runtime.hpp"
#include "kesvara/pal_main_exit.hpp"
#include "kesvara/pal_main_select.hpp"
#include "kesvara/platform/button_labels.hpp"
#include "kesvara/platform/event_pump.hpp"
#include "kesvara/platform/menu_routing.hpp"
#include "kesvara/section_registry.hpp"
#include "kesvara/tracking_hooks.hpp"

namespace kesvara {
namespace {

constexpr std::uint64_t exit_prompt_id = 0x4D41494E45584954ull;  // "MAINEXIT"

}  // namespace

PalOptionsSkinFunctions native_options_skin_functions() {
    // The second routine is looked up on each call rather than cached, so it follows what the
    // registry holds at that moment.
    return {track_initialize_sprite, section_registry().find(0x80007C2Cu), track_menu_sprite, track_menu_text};
}

void draw_main_select_exit(std::uint8_t* rdram, guest_context* ctx) {
    const std::span<std::uint8_t> ram(rdram, guest_ram_bytes);
    const bool shown = pal_main_select_active(ram, false);
    const bool wide = platform::render_settings().aspect_ratio == 1;
    // Called whether or not the screen is shown; folding it into the `shown &&` test would skip it
    // on the other frames.
    const bool lifted = lift_pal_main_select(ram, wide);
    bool drawn = shown && lifted;
    MainExitMenu& menu = main_exit_menu();
    if (drawn) {
        MainExitView view{true, false, 0};
        {
            const std::lock_guard lock(menu.mutex);
            view.open = menu.asking;
            view.selection = menu.selection;
        }
        // The glyphs are those of the port the prompts were named for.
        const platform::ExitPrompts named = platform::main_exit_prompts();
        std::array<PromptGlyphRequest, 3> requests;
        for (std::size_t i = 0; i < 3; ++i)
            requests[i] = {static_cast<std::uint8_t>(named.prompts[i].family), named.prompts[i].symbol, named.port};
        const PalOptionsSkinFunctions routines = native_options_skin_functions();
        const PalPromptSpriteFunctions functions{routines.initialize_sprite, routines.attach_texture,
                                                 routines.draw_sprite, routines.draw_text};
        const MenuSpriteSemanticScope scope(exit_prompt_id);
        drawn = draw_pal_main_exit(ram, *ctx, view, requests, functions);
    }
    const std::lock_guard lock(menu.mutex);
    // Only a change of availability resets the input state; on steady frames `armed` and
    // `previous` stay as they are.
    if (drawn == menu.available) return;
    menu.available = drawn;
    menu.armed = false;
    menu.previous = 0;
    if (!drawn) {
        // Must precede the clearing of `asking`: a prompt that vanishes while open leaves
        // `holding` true and `asking` false.
        menu.holding = menu.holding || menu.asking;
        menu.asking = false;
    }
}

}  // namespace kesvara
