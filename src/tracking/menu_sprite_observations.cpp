// What the game's sprite, text and frame hooks report to the process's menu
// runtime, and its configuration. Kept apart from the runtime so that a test
// can put a recorder in place of these alone.
#include "menu_sprite_runtime_internal.hpp"

#ifndef KESVARA_PAL_ROM_SHA256
#error "KESVARA_PAL_ROM_SHA256 must be defined by the build (empty when unknown)"
#endif

namespace kesvara {

using menu_detail::process_runtime;

bool configure_menu_sprite_runtime(std::span<const std::uint8_t> game_image) {
    return process_runtime().configure(game_image, KESVARA_PAL_ROM_SHA256);
}

void observe_menu_sprite_initialization(std::uint64_t record) {
    process_runtime().observe_sprite_initialization(record);
}

void observe_menu_text_initialization(std::uint64_t record) { process_runtime().observe_text_initialization(record); }

MenuSpriteObservation observe_menu_sprite_before(std::span<const std::uint8_t> rdram, std::uint64_t record) {
    return process_runtime().observe_sprite_before(rdram, record);
}

MenuSpriteObservation observe_menu_text_before(std::span<const std::uint8_t> rdram, std::uint64_t record) {
    return process_runtime().observe_text_before(rdram, record);
}

void observe_menu_sprite_after(std::span<const std::uint8_t> rdram, MenuSpriteObservation observation) {
    process_runtime().observe_after(rdram, observation);
}

void begin_menu_sprite_frame(std::span<const std::uint8_t> rdram) { process_runtime().begin_frame(rdram); }

}  // namespace kesvara
