// The guest records and tables the projected shadows and their tracker read,
// and reads of guest memory by the console's memory rule.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace kesvara::shadow_guest {

// Gives the shadow code one map of guest addresses and record offsets, and the accessors that read
// and write them. Ram and WritableRam turn guest addresses into offsets in the 8 MiB span, with
// the same byte order in both directions. The small predicates test that an address found in guest
// data is the start of a record, slot or buffer before it is followed. Callers must check that the
// span has memory_size bytes, because the accessors do not.
inline constexpr std::size_t memory_size = 0x800000;

inline constexpr std::uint32_t pool1_base = 0x80145624u;
inline constexpr std::uint32_t pool1_stride = 152;
// The last byte offset in the pool: 285 records of 152 bytes, less one.
inline constexpr std::uint32_t pool1_last = 0xA937u;
inline constexpr std::uint32_t pool2_base = 0x8014FF5Cu;
inline constexpr std::uint32_t pool2_stride = 96;
// Likewise 900 records of 96 bytes, less one.
inline constexpr std::uint32_t pool2_last = 0x1517Fu;

inline constexpr std::uint32_t ball_record_pointer = 0x802B57D0u;
inline constexpr std::uint32_t ball_child_pointer = 0x802B43F4u;
inline constexpr std::uint32_t scene_pointer = 0x8009E02Cu;
inline constexpr std::uint32_t scene_record = 0x8013B418u;
inline constexpr std::uint32_t scene_high = 0x8013B446u;
inline constexpr std::uint32_t scene_low = 0x8013B44Cu;
inline constexpr std::uint32_t first_epoch_byte = 0x8013B452u;
inline constexpr std::uint32_t replay_state_byte = 0x8012DE27u;
inline constexpr std::uint32_t third_epoch_byte = 0x800C81A4u;
inline constexpr std::uint32_t replay_counter = 0x8012DDF0u;
inline constexpr std::uint32_t frame_index_word = 0x8009DED0u;
inline constexpr std::uint32_t shadow_style_word = 0x800839E0u;
inline constexpr std::uint32_t near_slots = 0x801A07CCu;
inline constexpr std::uint32_t near_slot_size = 256;
inline constexpr std::uint32_t near_slot_count = 25;
inline constexpr std::uint32_t vertex_slots = 0x800A5250u;
// 140 slots of 64 bytes, less one.
inline constexpr std::uint32_t vertex_slots_last = 0x22FFu;
inline constexpr std::uint32_t buffer_low = 0x801B0000u;
// The highest start that leaves 0x500 bytes below 0x80700000, enough for two vertex sets of 0x280.
inline constexpr std::uint32_t buffer_high = 0x806FFB00u;
inline constexpr std::uint32_t joints = 0x8012AAF0u;
inline constexpr std::uint32_t arena_cursor = 0x800B1A48u;
inline constexpr std::uint32_t arena_limit = 0x800B1A4Cu;

inline constexpr std::uint32_t ball_routine = 0x802A472Cu;
inline constexpr std::uint32_t player_routine = 0x80037498u;
inline constexpr std::uint32_t ball_list = 0x802B2538u;
inline constexpr std::uint32_t ball_shadow_list = 0x802B2780u;
inline constexpr std::uint32_t near_list = 0x80083AD0u;
inline constexpr std::uint32_t near_list_b = 0x80083B90u;
inline constexpr std::uint32_t near_list_c = 0x80083BC8u;
inline constexpr std::uint32_t soft_list_16 = 0x80083CE0u;
inline constexpr std::uint32_t soft_list_8 = 0x80083D60u;
inline constexpr std::uint32_t match_scene = 0x604u;

// Record fields.
inline constexpr std::uint32_t at_list = 0x24;
inline constexpr std::uint32_t at_flags = 0x28;
inline constexpr std::uint32_t at_parent = 0x44;
inline constexpr std::uint32_t at_first_child = 0x48;
inline constexpr std::uint32_t at_link_a = 0x4C;
inline constexpr std::uint32_t at_link_b = 0x50;
inline constexpr std::uint32_t at_shadow_vertices = 0x5C;
inline constexpr std::uint32_t at_routine = 0x7C;
inline constexpr std::uint32_t at_vertex_slot = 0x80;
inline constexpr std::uint32_t at_near_slot = 0x84;
inline constexpr std::uint32_t both_flags = 0x80004000u;

// Block areas.
inline constexpr std::uint32_t area_base = 0x807E0000u;
// The areas for frame index 0 and 1 start at 0x807E0000 and 0x807F0000; the second ends exactly
// where the 8 MiB end.
inline constexpr std::uint32_t area_size = 0x10000u;
inline constexpr std::uint32_t block_size = 0x800u;
// Follows the near slots, which are 0 to 24.
inline constexpr std::uint32_t ball_slot = 25;
inline constexpr std::uint32_t block_vertices = 0x40u;
// 80 vertices of 16 bytes from 0x40 end at 0x540, below the commands. The longest list, 0x160
// bytes, ends at 0x6E0, inside the block.
inline constexpr std::uint32_t block_commands = 0x580u;
inline constexpr std::uint32_t block_magic = 0x50534844u;

// Reads by the memory rule; the span is the 8 MiB and every address is
// masked into it.
class Ram {
public:
    explicit Ram(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // Words lie in host order. The mask drops the low two bits, so an unaligned address reads the
    // word that contains it.
    std::uint32_t word(std::uint32_t address) const {
        std::uint32_t value;
        std::memcpy(&value, bytes_.data() + (address & 0x7FFFFCu), 4);
        return value;
    }
    float f32(std::uint32_t address) const { return std::bit_cast<float>(word(address)); }
    std::int16_t s16(std::uint32_t address) const {
        std::int16_t value;
        // Halfwords are swapped within their word: 0x8012DDF0 is read at offset 0x12DDF2.
        std::memcpy(&value, bytes_.data() + ((address ^ 2u) & 0x7FFFFEu), 2);
        return value;
    }
    std::uint16_t u16(std::uint32_t address) const { return static_cast<std::uint16_t>(s16(address)); }
    // Bytes are reversed within their word: 0x8013B446 is read at offset 0x13B445.
    std::uint8_t byte(std::uint32_t address) const { return bytes_[(address ^ 3u) & 0x7FFFFFu]; }

private:
    std::span<const std::uint8_t> bytes_;
};

// Maps addresses exactly as Ram does, so a value written here reads back unchanged there.
class WritableRam {
public:
    explicit WritableRam(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
    void word(std::uint32_t address, std::uint32_t value) {
        std::memcpy(bytes_.data() + (address & 0x7FFFFCu), &value, 4);
    }
    void s16(std::uint32_t address, std::int16_t value) {
        std::memcpy(bytes_.data() + ((address ^ 2u) & 0x7FFFFEu), &value, 2);
    }
    void byte(std::uint32_t address, std::uint8_t value) { bytes_[(address ^ 3u) & 0x7FFFFFu] = value; }

private:
    std::span<std::uint8_t> bytes_;
};

// A record address passed in a 64-bit register: zero-extended or the sign
// extension of its lower half.
inline std::optional<std::uint32_t> register_address(std::uint64_t value) {
    const auto low = static_cast<std::uint32_t>(value);
    const std::uint64_t high = value >> 32;
    // 0xFFFFFFFF80145624 gives 0x80145624, while 0xFFFFFFFF00145624 is refused because its lower
    // half is not negative.
    if (high == 0 || (high == 0xFFFFFFFFu && (low & 0x80000000u) != 0)) return low;
    return std::nullopt;
}

// An address below the base wraps to a large unsigned difference, so one comparison covers both
// ends; the remainder then demands a record's first byte. The physical form 0x00145624 fails.
inline bool pool1(std::uint32_t a) {
    return a - pool1_base <= pool1_last && (a - pool1_base) % pool1_stride == 0;
}
inline bool pool2(std::uint32_t a) {
    return a - pool2_base <= pool2_last && (a - pool2_base) % pool2_stride == 0;
}
inline bool vertex_slot(std::uint32_t a) {
    return a - vertex_slots <= vertex_slots_last && (a - vertex_slots) % 64 == 0;
}
inline bool vertex_buffer(std::uint32_t b) { return b % 8 == 0 && b >= buffer_low && b <= buffer_high; }
inline bool both_flag_bits(const Ram& ram, std::uint32_t record) {
    return (ram.word(record + at_flags) & both_flags) == both_flags;
}
// Bytes 0x06 and 0x04 give 0x604, the value of match_scene.
inline std::uint32_t scene_value(const Ram& ram) {
    return (std::uint32_t{ram.byte(scene_high)} << 8) | ram.byte(scene_low);
}
inline std::uint32_t near_slot_address(std::uint32_t j) { return near_slots + j * near_slot_size; }
// Neither argument is range-checked. Frame 1, slot 25 gives 0x807FC800.
inline std::uint32_t block_base(std::uint32_t frame_index, std::uint32_t slot) {
    return area_base + frame_index * area_size + slot * block_size;
}

}  // namespace kesvara::shadow_guest
