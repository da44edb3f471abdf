// The checks a transform layout passes before the tracker trusts it.
#include <stdexcept>

#include "kesvara/transform_layout.hpp"

namespace kesvara {
namespace {

constexpr std::uint64_t memory_size = 0x800000;

void require(bool condition, const char* message) {
    if (!condition) throw std::invalid_argument(message);
}

// The size is that of one half, and two halves lie back to back from the base. Testing the base
// against the memory size first keeps the subtraction from wrapping, and the widened product keeps
// a huge size from doubling to a small one. A base of 0x700000 leaves 0x100000 bytes, so a half
// may take at most 0x80000.
bool arena_fits(std::uint32_t base, std::uint32_t size) {
    return size >= 64 && size % 64 == 0 && base % 8 == 0 && base < memory_size &&
           memory_size - base >= 2 * std::uint64_t{size};
}

// Room for a 64-byte matrix at an 8-byte aligned address.
bool matrix_fits(std::uint32_t address) { return address % 8 == 0 && address <= memory_size - 64; }

}  // namespace

void validate_transform_guest_layout(const TransformGuestLayout& layout) {
    for (const TransformGuestLayout::RecordPool& pool : layout.record_pools) {
        // The last record needs only its first 96 bytes in memory, not a whole stride: ten records
        // of stride 0x100 need 9 * 0x100 + 96 = 2400 bytes from the base. The count is tested
        // first because count - 1 would wrap at zero.
        require(pool.count != 0 && pool.stride >= 96 && pool.stride % 4 == 0 && pool.base % 4 == 0 &&
                    pool.base < memory_size &&
                    memory_size - pool.base >= std::uint64_t{pool.count - 1} * pool.stride + 96,
                "Invalid transform record-pool layout");
    }
    require(arena_fits(layout.arena_base, layout.arena_size), "Invalid transform arena layout");
    // Zero in both fields leaves the extended arena out. The ranges are half-open, so an extended
    // arena may start exactly where the first one ends.
    if (layout.extended_arena_base != 0 || layout.extended_arena_size != 0) {
        const std::uint64_t arena_end = layout.arena_base + 2 * std::uint64_t{layout.arena_size};
        const std::uint64_t extended_end = layout.extended_arena_base + 2 * std::uint64_t{layout.extended_arena_size};
        const bool overlap = layout.arena_base < extended_end && layout.extended_arena_base < arena_end;
        require(arena_fits(layout.extended_arena_base, layout.extended_arena_size) && !overlap,
                "Invalid extended transform arena layout");
    }
    for (std::uint32_t address : {layout.frame_index_address, layout.arena_cursor_address, layout.arena_limit_address})
        require(address % 4 == 0 && address < memory_size, "Invalid transform globals layout");
    require(layout.scene_high_address < memory_size && layout.scene_low_address < memory_size,
            "Invalid transform scene layout");
    for (std::uint32_t address : layout.perspective_addresses)
        require(matrix_fits(address), "Invalid transform perspective layout");
    require(layout.perspective_addresses[0] != layout.perspective_addresses[1],
            "Ambiguous transform perspective layout");
    for (std::uint32_t address : layout.camera_addresses) require(matrix_fits(address), "Invalid transform camera layout");
    // This bound must come before the loop, which indexes the array up to the count.
    require(layout.epoch_count <= layout.epoch_addresses.size(), "Too many transform epoch bytes");
    for (std::uint32_t i = 0; i < layout.epoch_count; ++i)
        require(layout.epoch_addresses[i] < memory_size, "Invalid transform epoch byte");
    // The replay fields are checked only when replay tracking is on. The counter is read as a
    // halfword, hence its even address.
    if (layout.replay_enabled) {
        require(layout.replay_modulus >= 2 && layout.replay_counter_address % 2 == 0 &&
                    layout.replay_counter_address < memory_size && layout.replay_state_address < memory_size,
                "Invalid transform replay continuity layout");
    }
    for (const TransformGuestLayout::Microcode& pair : layout.microcode)
        require(pair.ucode < memory_size && pair.ucode_data < memory_size, "Invalid transform microcode layout");
}

}  // namespace kesvara
