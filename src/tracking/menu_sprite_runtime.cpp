// The menu-sprite runtime before the menu tracker exists: it is never enabled,
// so every report is dropped and every task's snapshot is null.
#include "kesvara/menu_sprite_runtime.hpp"

namespace kesvara {

bool configure_menu_sprite_runtime(std::span<const std::uint8_t>) { return false; }
void observe_menu_sprite_initialization(std::uint64_t) {}
void observe_menu_text_initialization(std::uint64_t) {}
MenuSpriteObservation observe_menu_sprite_before(std::span<const std::uint8_t>, std::uint64_t) { return {}; }
MenuSpriteObservation observe_menu_text_before(std::span<const std::uint8_t>, std::uint64_t) { return {}; }
void observe_menu_sprite_after(std::span<const std::uint8_t>, MenuSpriteObservation) {}

}  // namespace kesvara
