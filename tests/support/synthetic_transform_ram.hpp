// The game state transform tracking reads, laid out in the synthetic guest
// memory: the two model-record pools, the double-buffered matrix arena and
// its globals, the scene, epoch and replay bytes, as the supported release
// keeps them. Tests of the menu and shadow trackers reuse it.
#pragma once

#include <cstdint>

#include "synthetic_guest_ram.hpp"

namespace test_support {

inline constexpr std::uint32_t pal_pool1 = 0x80145624u;  // 285 records of 152 bytes
inline constexpr std::uint32_t pal_pool2 = 0x8014FF5Cu;  // 900 records of 96 bytes
inline constexpr std::uint32_t pal_arena = 0x800A7848u;  // two halves of 0x5100 bytes
inline constexpr std::uint32_t pal_arena_half = 0x5100u;
inline constexpr std::uint32_t pal_extended_arena = 0x807C0000u;  // two halves of 0x10000 bytes
inline constexpr std::uint32_t pal_extended_arena_half = 0x10000u;
inline constexpr std::uint32_t pal_frame_index = 0x8009DED0u;
inline constexpr std::uint32_t pal_arena_cursor = 0x800B1A48u;
inline constexpr std::uint32_t pal_arena_limit = 0x800B1A4Cu;
inline constexpr std::uint32_t pal_scene_high = 0x8013B446u;
inline constexpr std::uint32_t pal_scene_low = 0x8013B44Cu;
inline constexpr std::uint32_t pal_epoch_bytes[3] = {0x8013B452u, 0x8012DE27u, 0x800C81A4u};
inline constexpr std::uint32_t pal_replay_counter = 0x8012DDF0u;
inline constexpr std::uint32_t pal_replay_state = 0x8012DE27u;
inline constexpr std::uint32_t pal_perspectives[2] = {0x800C1AC0u, 0x800C1B00u};
inline constexpr std::uint32_t pal_cameras[4] = {0x800CC388u, 0x800CC3C8u, 0x800CC408u, 0x800CC448u};
inline constexpr std::uint32_t pal_ball_pointer = 0x802B57D0u;

inline constexpr std::uint32_t pal_pool1_record(std::uint32_t index) { return pal_pool1 + 152 * index; }
inline constexpr std::uint32_t pal_pool2_record(std::uint32_t index) { return pal_pool2 + 96 * index; }
inline constexpr std::uint32_t pal_arena_start(std::uint32_t half) { return pal_arena + half * pal_arena_half; }

// The game starting a frame in arena half `half`: the frame index, and the
// cursor and limit at the start and end of that half (of the extended arena
// when asked).
inline void start_pal_frame(SyntheticGuestRam& ram, std::uint32_t half, bool extended = false) {
    const std::uint32_t base = extended ? pal_extended_arena : pal_arena;
    const std::uint32_t size = extended ? pal_extended_arena_half : pal_arena_half;
    ram.set_word(pal_frame_index, half);
    ram.set_word(pal_arena_cursor, base + half * size);
    ram.set_word(pal_arena_limit, base + (half + 1) * size);
}

inline void set_pal_scene(SyntheticGuestRam& ram, std::uint8_t high, std::uint8_t low) {
    ram.set_byte(pal_scene_high, high);
    ram.set_byte(pal_scene_low, low);
}

inline void set_pal_replay(SyntheticGuestRam& ram, std::uint8_t state, std::uint16_t counter) {
    ram.set_byte(pal_replay_state, state);
    ram.set_half(pal_replay_counter, counter);
}

// A model record the game draws: the flag word at +40 with bits 31 and 22.
inline void set_pal_record_drawn(SyntheticGuestRam& ram, std::uint32_t record, std::uint32_t flags = 0x80400000u) {
    ram.set_word(record + 40, flags);
}

// The game's matrix build for a record in the current frame: a matrix taken
// at the arena cursor, the record's pointer for this half set to it, the
// cursor advanced past it. Returns the matrix address.
inline std::uint32_t build_pal_matrix(SyntheticGuestRam& ram, std::uint32_t record, std::uint32_t step = 64) {
    const std::uint32_t half = ram.word(pal_frame_index);
    const std::uint32_t matrix = ram.word(pal_arena_cursor);
    ram.set_word(record + 24 + 4 * half, matrix);
    ram.set_word(pal_arena_cursor, matrix + step);
    return matrix;
}

}  // namespace test_support
