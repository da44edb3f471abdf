// Proofs of the game's shadow data shared by the builder and the tracker.
#pragma once

#include <optional>
#include <span>

#include "kesvara/pal_projected_shadow.hpp"
#include "pal_shadow_guest.hpp"

namespace kesvara::shadow_guest {

// Whether the words at `address` are `words`.
bool words_at(const Ram& ram, std::uint32_t address, std::span<const std::uint32_t> words);

// The record is the game's ball, with its routine, lists and shadow child as
// the game links them: that child, or nothing.
std::optional<std::uint32_t> proven_ball(const Ram& ram, std::uint32_t ball,
                                         const projected_shadow_detail::BallPrologue& prologue);

}  // namespace kesvara::shadow_guest
