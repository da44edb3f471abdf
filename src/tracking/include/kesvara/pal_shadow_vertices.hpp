// Shadow-vertex tracking on the game side: the shadows' vertex buffers get
// identities that last from one game frame to the next, and each graphics
// task carries a snapshot of them (kesvara/transform_submission.hpp submits
// and consumes it). Until a tracker is configured nothing is recorded.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kesvara/pal_projected_shadow.hpp"
#include "kesvara/transform_submission.hpp"

namespace kesvara {

// One shadow drawn in a frame.
struct PalShadowCapture {
    std::uint32_t record = 0;     // guest address of the shadow's record
    std::uint32_t vertices = 0;   // guest address of the first vertex it is drawn from
    std::uint32_t id = 0;
    std::uint32_t second_id = 0;
    std::uint64_t generation = 0;
    std::uint64_t epoch = 0;
    bool projected = false;       // the vertices are a projected-shadow block
    bool ball = false;
};

// The shadow vertices one graphics task draws; immutable once queued.
struct PalShadowTaskSnapshot {
    std::uint64_t sequence = 0;
    std::uint64_t epoch = 0;
    std::uint32_t task_root = 0;
    std::uint32_t scene = 0;
    std::uint32_t frame_index = 0;
    std::vector<PalShadowCapture> captures;

    // The transform-group id of a load of `count` vertices from `address`
    // into vertex slot `first`; nothing when no shadow of this task's epoch
    // is drawn from there.
    std::optional<std::uint32_t> lookup(std::uint32_t address, std::uint32_t count, std::uint32_t first) const;
};

// The scene tuple that must stay the same from one frame to the next.
struct PalShadowScene {
    std::array<std::uint8_t, 5> bytes{};
    bool operator==(const PalShadowScene&) const = default;
};

class PalShadowVertices {
public:
    struct State;

    // The ball routine's prologue words prove the ball's records; without
    // them the ball's shadow gets no identity.
    explicit PalShadowVertices(
        projected_shadow_detail::BallPrologue ball_prologue = projected_shadow_detail::profile_ball_prologue());
    ~PalShadowVertices();
    PalShadowVertices(const PalShadowVertices&) = delete;
    PalShadowVertices& operator=(const PalShadowVertices&) = delete;

    // `memory` below is the console's 8 MiB of guest memory.
    void begin_frame(std::span<const std::uint8_t> memory);
    void allocation(std::uint64_t record);
    void release(std::uint64_t record);
    // Whether the record's shadow was recorded in the current frame.
    bool capture(std::span<const std::uint8_t> memory, std::uint64_t record);
    void invalidate();
    void submit(std::span<const std::uint8_t> memory, std::uint32_t task_type, const TransformTaskFingerprint& task);
    std::shared_ptr<const PalShadowTaskSnapshot> consume(const TransformTaskFingerprint& task);

private:
    std::unique_ptr<State> state_;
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

namespace shadow_vertices_detail {

inline constexpr std::uint32_t first_shadow_id = 0x60000000u;
inline constexpr std::uint32_t last_shadow_id = 0x6FFFFFFFu;

// A block of four ids from the process-wide counter; nothing once it is spent.
std::optional<std::uint32_t> take_shadow_ids();
// Moves the process-wide counter (tests of its end); returns the old value.
std::uint32_t exchange_next_shadow_id(std::uint32_t next);
// The process-wide tracker, null when none is configured.
std::shared_ptr<PalShadowVertices> configured_tracker();
// Installs `tracker` as the process-wide one; returns the one it replaces.
std::shared_ptr<PalShadowVertices> exchange_configured_tracker(std::shared_ptr<PalShadowVertices> tracker);

}  // namespace shadow_vertices_detail
}  // namespace kesvara
