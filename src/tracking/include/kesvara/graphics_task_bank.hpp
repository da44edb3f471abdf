// What a graphics task's display list will do, found by walking it in guest
// memory before the renderer sees it: the model matrices it loads, which of
// two projection matrices it uses, whether it calls a given list. The walk
// follows calls, branches and segment changes, accepts only the commands the
// game's menu and match lists use and gives up at anything else.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kesvara/transform_layout.hpp"

namespace kesvara {

struct GraphicsTaskModelReferences {
    std::vector<std::uint32_t> matrices;         // physical addresses of the model-view loads, in list order
    std::optional<std::uint32_t> projection_bank;  // 0 or 1: the first recognised projection; 2: none
};

// Walks the list at `data_pointer` (segmented, KSEG0, KSEG1 or sign-extended
// KSEG) with the layout's perspective matrices and microcode pairs; empty when
// the walk fails or `rdram` is not the 8 MiB of guest memory.
std::optional<GraphicsTaskModelReferences> graphics_task_model_references(std::span<const std::uint8_t> rdram,
                                                                          std::uint64_t data_pointer,
                                                                          const TransformGuestLayout& layout);

// Whether the walk succeeds and passes through the list at `list`.
bool graphics_task_reaches_list(std::span<const std::uint8_t> rdram, std::uint64_t data_pointer, std::uint32_t list,
                                const TransformGuestLayout& layout);

// Which of the two `banks` (physical projection-matrix addresses) the list's
// first projection load uses: 0 or 1, empty when it is neither or the walk
// fails before one. The second form sets all sixteen segments first.
std::optional<std::uint32_t> graphics_task_bank(std::span<const std::uint8_t> rdram, std::uint64_t data_pointer,
                                                std::span<const std::uint32_t, 2> banks);
std::optional<std::uint32_t> graphics_task_bank(std::span<const std::uint8_t> rdram, std::uint64_t data_pointer,
                                                std::span<const std::uint32_t, 2> banks,
                                                std::span<const std::uint32_t, 16> segments);

}  // namespace kesvara
