#include "kesvara/options_overlay.hpp"

#include "kesvara/section_registry.hpp"
#include "kesvara/tracking_hooks.hpp"

namespace kesvara {

PalOptionsSkinFunctions native_options_skin_functions() {
    return {track_initialize_sprite, section_registry().find(0x80007C2Cu), track_menu_sprite, track_menu_text};
}

}  // namespace kesvara
