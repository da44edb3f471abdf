// Shadow-vertex tracking on the game side: the shadows' vertex buffers get
// identities that last from one game frame to the next, and each graphics
// task carries a snapshot of them (kesvara/transform_submission.hpp submits
// and consumes it). Until a tracker is configured nothing is recorded.
#pragma once

#include <cstdint>
#include <span>

#include "kesvara/transform_submission.hpp"

namespace kesvara {

// The shadow vertices one graphics task draws.
struct PalShadowTaskSnapshot {
    std::uint64_t sequence = 0;
    std::uint64_t epoch = 0;
    std::uint32_t task_root = 0;
    std::uint32_t scene = 0;
    std::uint32_t frame_index = 0;
};

// true: the process-wide shadow-vertex tracker is created; false: none.
void configure_pal_shadow_vertices(bool enabled);

// `rdram` below is the console's 8 MiB of guest memory.
void observe_pal_shadow_frame(std::span<const std::uint8_t> rdram);
void observe_pal_shadow_allocation(std::uint64_t record);
void observe_pal_shadow_release(std::uint64_t record);
// The shadow vertex buffer the record's shadow now uses.
void observe_pal_shadow_vertices(std::span<const std::uint8_t> rdram, std::uint64_t record);
// Drops all shadow-vertex history.
void invalidate_pal_shadow_vertices();

}  // namespace kesvara
