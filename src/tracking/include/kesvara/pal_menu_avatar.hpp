// The proof, from guest memory alone, that the game's menu screen with one or
// two 3D avatars is showing: which model records make up each avatar, where
// their matrix slots are, and the two extra records drawn with the grid.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "kesvara/transform_records.hpp"

namespace kesvara {

struct PalMenuAvatarProof {
    // The leading part is the tracker's model scope.
    TransformModelScope scope;
    // For each entry of scope.records, the physical addresses of its matrix
    // slot in the first and in the second arena half.
    std::array<std::array<std::uint32_t, 2>, 38> matrix_slots{};
};

// The proof of the supported release's avatar screen, or nothing.
std::optional<PalMenuAvatarProof> verified_pal_menu_avatar(std::span<const std::uint8_t> rdram);

// Which arena half (0 or 1) the task's display list uses for every proven
// record, or nothing.
std::optional<std::uint32_t> pal_menu_avatar_task_bank(std::span<const std::uint8_t> rdram,
                                                       std::uint64_t data_pointer, const PalMenuAvatarProof& proof);

namespace avatar_detail {

// The words of the overlay's three code blocks that mark the avatar screen's
// object nodes: 15 at 0x802BDA2C, 16 at 0x802A0C48, 16 at 0x802A8434. An
// empty block is never present.
struct CodeBlocks {
    std::span<const std::uint32_t> first;   // at 0x802BDA2C
    std::span<const std::uint32_t> second;  // at 0x802A0C48, the two-avatar kind
    std::span<const std::uint32_t> third;   // at 0x802A8434
};

std::optional<PalMenuAvatarProof> verified_pal_menu_avatar(std::span<const std::uint8_t> rdram,
                                                           const CodeBlocks& blocks);

}  // namespace avatar_detail

}  // namespace kesvara
