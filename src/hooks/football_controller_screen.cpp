/*
 * Connects the controller screen's drawing to the editor, the platform's button names and the
 * game's own routines. Installation hands out the screen test and the draw function; each draw
 * then collects its sources and routines afresh and passes them on with guest RAM and the context.
 */
#include "kesvara/football_controller_screen.hpp"

#include <span>

#include "kesvara/controller_screen_editor.hpp"
#include "kesvara/controller_screen_hooks.hpp"
#include "kesvara/guest_span.hpp"
#include "kesvara/overlay_pass.hpp"
#include "kesvara/platform/button_labels.hpp"
#include "kesvara/platform/input_ports.hpp"
#include "kesvara/section_registry.hpp"
#include "kesvara/tracking_hooks.hpp"

namespace kesvara {
namespace {

// The pad's Start button in the platform's numbering of game-controller buttons.
constexpr std::int32_t start_button = 6;

std::uint32_t start_family(std::uint32_t port) { return platform::prompt(port, platform::Action::start).family; }
// Names physical button 6 of the port's pad directly, whereas the family and the A label come from
// the prompt for an action.
std::string start_label(std::uint32_t port) { return platform::physical_button_label(port, start_button); }
std::string a_label(std::uint32_t port) { return platform::prompt(port, platform::Action::a).label; }
// Reads the flag at the time of the call, so a scheme step that clears it shows in the next draw.
bool save_failed() { return controller_save_failed; }

}  // namespace

PalControllerScreenSources native_controller_screen_sources() {
    PalControllerScreenSources sources;
    sources.ensure_editor = ensure_controller_editor;
    sources.save_failed = save_failed;
    sources.active_port = platform::active_input_port;
    sources.start_family = start_family;
    sources.start_label = start_label;
    sources.a_label = a_label;
    sources.keyboard_key = platform::keyboard_key_label;
    return sources;
}

void draw_native_football_controller(std::uint8_t* rdram, guest_context* ctx) {
    // Looked up again on every draw, since the registry answers for the sections loaded now and
    // gives null when none holds the address.
    const PalControllerScreenFunctions functions{track_initialize_sprite, section_registry().find(0x80007C2Cu),
                                                 track_menu_sprite, track_menu_text};
    draw_pal_football_controller(std::span<std::uint8_t>(rdram, guest_ram_bytes), *ctx,
                                 native_controller_screen_sources(), functions);
}

void install_football_controller_screen() {
    // The drawing and the overlay pass get the same test, so they agree on when the screen is
    // showing.
    controller_screen_detail::use_controller_screen_test(original_controller_screen);
    install_controller_screen_parts({original_controller_screen, draw_native_football_controller, football_control_label});
}

}  // namespace kesvara
