// The HUD records of a match in a synthetic guest RAM, as the HUD placement
// proves them: the radar (sprite record 0) with its piece table and texture
// words, the score flags (record 30) and a frame table whose first frame is
// placed; and the radar's owner record, buffers and one marker rectangle.
#pragma once

#include <array>
#include <cstdint>

#include "support/synthetic_guest_ram.hpp"
#include "support/synthetic_widescreen_profile.hpp"

namespace test_support {

inline constexpr std::uint32_t pal_sprite_objects = 0x8013C47Cu;
inline constexpr std::uint32_t pal_frame_table = 0x8026182Cu;
inline constexpr std::uint32_t pal_radar_pointer = 0x802B4400u;
inline constexpr std::uint32_t pal_radar_owner = 0x80145624u + 152 * 7;

inline std::uint32_t pal_sprite_record(std::uint32_t n) { return pal_sprite_objects + 60 * n; }

inline void set_pal_sprite(SyntheticGuestRam& ram, std::uint32_t n, std::uint32_t definition, std::uint32_t frames) {
    const std::uint32_t r = pal_sprite_record(n);
    ram.set_byte(r + 4, 1);
    ram.set_byte(r + 5, 11);
    ram.set_word(r + 0x14, definition);
    ram.set_word(r + 0x28, 0x3F800000u);
    ram.set_word(r + 0x2C, 0x3F800000u);
    ram.set_word(r + 0x30, frames);
}

// A match whose radar and score flags the placement proves, with the bytes of
// the synthetic profile's entries in place.
inline void set_pal_hud(SyntheticGuestRam& ram, PalScreen screen) {
    set_pal_match(ram, screen);
    if (screen == PalScreen::high_resolution) put_high_sprite_edges_code(ram);
    put_radar_piece_table(ram);
    set_pal_sprite(ram, 0, 0x80259918u, 0x80261B44u);
    ram.set_word(pal_sprite_record(0) + 0x34, 0x8006D718u);
    ram.set_word(0x80259918u, 0x00400040u);
    ram.set_word(0x8025991Cu, 0x010C0000u);
    ram.set_word(0x80259920u, 0x80201280u);
    set_pal_sprite(ram, 30, 0x80076F7Cu, pal_frame_table);
    ram.set_byte(pal_frame_table, 0x80);
}

// The radar drawing into buffer `index` for its owner record.
inline std::uint32_t set_pal_radar(SyntheticGuestRam& ram, std::uint32_t index) {
    const std::uint32_t buffer = 0x802B4408u + 2400 * index;
    ram.set_half(0x8013B418u, static_cast<std::uint16_t>(index));
    ram.set_word(0x802B2950u, pal_radar_owner);
    ram.set_word(pal_radar_owner + 0x28, 0x80000001u);
    ram.set_word(pal_radar_owner + 0x7C, 0x802A5290u);
    ram.set_word(pal_radar_owner + 0x24, buffer);
    ram.set_word(pal_radar_pointer, buffer);
    return buffer;
}

// The words of the game's radar marker: a size x size square at (x, y) in
// 10.2 units with texture word (s, t), and the steps of the resolution.
inline std::array<std::uint32_t, 6> pal_radar_marker(bool high, std::uint32_t x, std::uint32_t y, std::uint32_t s,
                                                     std::uint32_t t) {
    const std::uint32_t g = high ? 64 : 32;
    return {0xE4000000u | ((x + g) << 12) | (y + g), (x << 12) | y, 0xE1000000u, (s << 16) | t, 0xF1000000u,
            high ? 0x02000200u : 0x04000400u};
}

}  // namespace test_support
