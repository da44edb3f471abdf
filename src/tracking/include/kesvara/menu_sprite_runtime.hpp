// Menu-sprite tracking on the game side: the game's sprite and text draws and
// the records they use are reported here, and each graphics task carries a
// snapshot of the menu elements its display list draws
// (kesvara/transform_submission.hpp submits and consumes it). Until the menu
// tracker is configured and enabled nothing is recorded.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "kesvara/transform_submission.hpp"

namespace kesvara {

// From the before-call of a sprite or text draw to its after-call; the caller
// only stores and passes it. An invalid observation has every field zero.
struct MenuSpriteObservation {
    std::uint64_t frame_number = 0;
    std::uint64_t sequence = 0;
    std::uint32_t write_position = 0;  // display-list write position before the draw
    std::uint32_t record = 0;          // the low half of the record argument
    bool valid = false;
};

// The menu elements one graphics task draws.
struct MenuSpriteTaskSnapshot {
    struct RadarCapture {
        // Command entries; the low 23 bits of each are a display-list command offset.
        std::vector<std::uint32_t> commands;
    };
    // Display-list command offsets mapped to the menu elements they draw.
    std::unordered_map<std::uint32_t, std::uint32_t> commands;
    std::vector<RadarCapture> radar_captures;
};

// True, and menu tracking enabled, when the 16 MiB game image is the
// supported one; false otherwise.
bool configure_menu_sprite_runtime(std::span<const std::uint8_t> game_image);

// A sprite or text record the game has initialised.
void observe_menu_sprite_initialization(std::uint64_t record);
void observe_menu_text_initialization(std::uint64_t record);

// Bracket one menu sprite or text draw (record: its a0); `rdram` is the
// console's 8 MiB of guest memory.
MenuSpriteObservation observe_menu_sprite_before(std::span<const std::uint8_t> rdram, std::uint64_t record);
MenuSpriteObservation observe_menu_text_before(std::span<const std::uint8_t> rdram, std::uint64_t record);
void observe_menu_sprite_after(std::span<const std::uint8_t> rdram, MenuSpriteObservation observation);

// Drops pending observations, rectangle history and radar ownership, so the
// next menu frame is not interpolated against the old one.
void notify_menu_sprite_discontinuity();

}  // namespace kesvara
