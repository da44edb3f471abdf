// Addresses of the game's state and display lists that several widescreen
// proofs read, and the writers of the renderer's extended commands.
#pragma once

#include <cstdint>
#include <span>

#include "kesvara/guest_span.hpp"

namespace kesvara::pal_state {

// The game's state record and the fields read here.
inline constexpr std::uint32_t state_pointer = 0x8009E02Cu;
inline constexpr std::uint32_t main_state = 0x8013B418u;
inline constexpr std::uint32_t high_resolution_flag = main_state + 0x12;
inline constexpr std::uint32_t screen_size = main_state + 0x14;  // width and height as one word
inline constexpr std::uint32_t framebuffer = main_state + 0x18;
inline constexpr std::uint32_t stage_level0 = main_state + 0x2E;
inline constexpr std::uint32_t stage_level3 = main_state + 0x34;

inline constexpr std::uint32_t low_resolution_size = 0x014000F0u;   // 320 x 240
inline constexpr std::uint32_t high_resolution_size = 0x02800220u;  // 640 x 544
inline constexpr std::uint32_t high_resolution_framebuffer = 0x80700000u;

// The display-list buffer in use.
inline constexpr std::uint32_t gfx_base = 0x800A4AA4u;

// The game's sprite-object table: 60-byte records.
inline constexpr std::uint32_t sprite_objects = 0x8013C47Cu;
inline constexpr std::uint32_t sprite_object_size = 60;

// Sequential writes of display-list words at a guest address.
struct Writer {
    std::span<std::uint8_t> ram;
    std::uint32_t at;
    void put(std::uint32_t word) {
        set_span_word(ram, at, word);
        at += 4;
    }
    void put(std::uint32_t first, std::uint32_t second) {
        put(first);
        put(second);
    }
};

// The renderer's extended commands at opcode 0x64.
inline void enable_extended(Writer& w) { w.put(0xE0525464u, 0x10000064u); }
inline void push_scissor(Writer& w) { w.put(0x64000017u, 0); }
inline void pop_scissor(Writer& w) { w.put(0x64000018u, 0); }
// From (0, 0) at origin 0 to (0, lines x 4) at origin 0x400: the whole wide screen.
inline void wide_scissor(Writer& w, std::uint32_t lines) {
    w.put(0x64000005u, 0x01000000u);
    w.put(0, lines * 4);
}
inline void rectangle_aspect(Writer& w, std::uint32_t mode) { w.put(0x64000033u, mode); }
inline void rectangle_alignment(Writer& w, std::uint32_t origins, std::uint32_t offsets) {
    w.put(0x64000006u, origins);
    w.put(offsets, offsets);
}
inline void alignment_reset(Writer& w) { rectangle_alignment(w, 0x00800800u, 0); }

}  // namespace kesvara::pal_state
