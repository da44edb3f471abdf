// Where the transform tracker finds the game's state in guest memory: its
// pools of model records, its double-buffered matrix arena, its frame and
// scene globals, its camera and perspective matrices and the microcode it
// runs. Every address is a physical offset into the 8 MiB of guest memory.
#pragma once

#include <array>
#include <cstdint>

namespace kesvara {

struct TransformGuestLayout {
    struct RecordPool {
        std::uint32_t base = 0;
        std::uint32_t count = 0;
        std::uint32_t stride = 0;
    };
    struct Microcode {
        std::uint32_t ucode = 0;
        std::uint32_t ucode_data = 0;
    };

    std::array<RecordPool, 2> record_pools{};
    // Half i of the arena spans arena_base + i * arena_size for arena_size bytes.
    std::uint32_t arena_base = 0;
    std::uint32_t arena_size = 0;
    std::uint32_t frame_index_address = 0;   // word: the arena half filled this frame
    std::uint32_t arena_cursor_address = 0;  // word: the arena's allocation cursor
    std::uint32_t arena_limit_address = 0;   // word: the end of the half in use
    std::uint32_t scene_high_address = 0;    // byte
    std::uint32_t scene_low_address = 0;     // byte
    std::array<std::uint32_t, 2> perspective_addresses{};
    std::array<std::uint32_t, 4> camera_addresses{};
    std::array<Microcode, 2> microcode{};
    std::uint16_t match_scene = 0;
    std::array<std::uint32_t, 4> epoch_addresses{};  // bytes whose change cuts interpolation
    std::uint32_t epoch_count = 0;
    std::uint32_t replay_counter_address = 0;  // halfword
    std::uint32_t replay_state_address = 0;    // byte
    std::uint8_t replay_state_value = 0;
    std::uint16_t replay_modulus = 0;
    bool replay_enabled = false;
    // Two halves as above; base and size 0 when there is none.
    std::uint32_t extended_arena_base = 0;
    std::uint32_t extended_arena_size = 0;
};
static_assert(sizeof(TransformGuestLayout) == 140);

// Returns when the layout is usable; otherwise throws std::invalid_argument
// with the message of the first check that fails.
void validate_transform_guest_layout(const TransformGuestLayout& layout);

}  // namespace kesvara
