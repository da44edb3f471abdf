// The ball's and the players' shadows built natively as projected polygons in
// the game's display list: a block per shadow (header, vertices, commands) in
// one of two 64 KiB areas at the top of guest memory, linked from the game's
// shadow record so the game draws it in its normal pass.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kesvara {

// A projected-shadow block found in guest memory.
struct ProjectedShadowBlock {
    std::uint32_t vertices = 0;  // guest address of its first vertex
    std::uint32_t commands = 0;  // guest address of its command list
    bool ball = false;
};

// After the game's ball draw or maximum-detail shadow routine: writes the
// record's projected shadow for the current frame index into guest memory and
// links it from the record when every check holds; otherwise writes nothing
// and returns false. `rdram` is the console's 8 MiB of guest memory.
bool project_pal_shadow(std::span<std::uint8_t> rdram, std::uint64_t record);

// Before the game draws the ball: puts the game's own shadow display list back
// into the ball's linked shadow record when a ball block is linked and every
// proof holds; otherwise writes nothing.
void restore_pal_ball_shadow(std::span<std::uint8_t> rdram, std::uint64_t ball_record);

// The block this builder wrote for `record` and `frame_index`; nothing when
// anything differs.
std::optional<ProjectedShadowBlock> pal_projected_shadow(std::span<const std::uint8_t> rdram, std::uint32_t record,
                                                         std::uint32_t frame_index);

// Whether the game's near-shadow display list at 0x80083AD0 is intact.
bool verified_pal_near_shadow_list(std::span<const std::uint8_t> rdram);

namespace projected_shadow_detail {

inline constexpr std::size_t command_words = 88;
using BallPrologue = std::optional<std::array<std::uint32_t, 12>>;

// The block's command list with its vertex loads addressed from `base`.
std::array<std::uint32_t, command_words> commands(std::uint32_t base, std::uint32_t primitive_colour, bool ball);

// The ball routine's prologue words of the game profile; empty without them.
BallPrologue profile_ball_prologue();

// The functions above with the ball routine's prologue words given: without
// them the ball path always refuses.
bool project(std::span<std::uint8_t> rdram, std::uint64_t record, const BallPrologue& prologue);
void restore(std::span<std::uint8_t> rdram, std::uint64_t ball_record, const BallPrologue& prologue);
std::optional<ProjectedShadowBlock> recognise(std::span<const std::uint8_t> rdram, std::uint32_t record,
                                              std::uint32_t frame_index, const BallPrologue& prologue);

}  // namespace projected_shadow_detail
}  // namespace kesvara
