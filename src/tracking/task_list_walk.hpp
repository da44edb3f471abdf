// The display-list walk shared by the graphics-task probe and the menu-avatar
// proof's task bank.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "kesvara/pal_menu_avatar.hpp"

namespace kesvara::probe_detail {

// The arena half (0 or 1) from which the list at `start` loads every proven
// avatar record's model-view matrix; a collected walk with the PAL microcode
// pairs and a budget of 0x4000 commands.
std::optional<std::uint32_t> avatar_task_bank(std::span<const std::uint8_t> rdram, std::uint64_t start,
                                              const PalMenuAvatarProof& proof);

}  // namespace kesvara::probe_detail
